#pragma once
// The projection renderer: source textures, per-output resources, and one draw per output.
// Everything runs on the GUI thread with a GL 3.3 core context (or one sharing with it) current.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "base/result.h"
#include "project/project.h"
#include "render/change_region.h"
#include "render/pixel_math.h"
#include "render/source.h"

namespace lumivane {

class GlObject;
struct GlPipeline;
struct GlSourceTexture;
struct GlMeshBuffers;

// A rectangle of framebuffer pixels, origin bottom-left as GL counts them.
struct ViewportRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// The optional steps of the projection program, as bits; a draw runs only the steps its output
// needs, in a program variant built without the others.
enum ProgramStep : std::uint32_t {
    FADE_STEP = 1u << 0,         // some fade width is above 0
    CURVED_FADE_STEP = 1u << 1,  // with fades, a curve exponent other than 1
    BLACK_LIFT_STEP = 1u << 2,   // some channel's black lift above 0
    MASK_STEP = 1u << 3,         // the mask is not full coverage everywhere
    ENCODE_SRGB_STEP = 1u << 4,  // the program encodes sRGB because the target does not
    BLEND_MAP_STEP = 1u << 5,    // the output has a blend map
};
inline constexpr std::size_t PROGRAM_VARIANTS = 64;

// One recorded draw. It shares ownership of everything it draws with, so it stays valid for its
// frame even when the renderer replaces or drops those resources meanwhile.
struct ProjectionPaint {
    std::shared_ptr<const GlPipeline> pipeline;
    std::shared_ptr<const GlSourceTexture> source;
    std::shared_ptr<const GlObject> settings;   // uniform buffer holding the Settings block
    std::shared_ptr<const GlObject> mask;       // 8-bit coverage texture
    std::shared_ptr<const GlObject> blend_map;  // 16-bit brightness texture, none without a map
    std::shared_ptr<const GlMeshBuffers> mesh;
    std::uint32_t index_count = 0;
    std::uint32_t steps = 0;  // ProgramStep bits: the variant that draws
    // The output's correction map and its size, none when the draw goes through the mesh. A paint
    // over a rectangle of exactly that size draws through the map, any other through the mesh.
    std::shared_ptr<const GlObject> correction;
    PixelSize correction_size;
    // Differs from every earlier draw's value whenever what this draw shows may differ: a new
    // source picture, a rebuilt mesh, settings or mask. Equal values draw the same picture.
    std::uint64_t generation = 0;
};

// How often the cached GPU resources were rebuilt; lets callers see that nothing is redone per
// frame.
struct ResourceCounters {
    std::uint64_t mesh_uploads = 0;
    std::uint64_t settings_writes = 0;
    std::uint64_t mask_rasterisations = 0;
    std::uint64_t blend_map_uploads = 0;
    std::uint64_t correction_maps = 0;
    std::uint64_t source_textures_created = 0;
};

// The cached resources of one output with the snapshots of what they were built from.
struct OutputTarget {
    Mesh mesh_input;     // the control mesh the render mesh was derived from
    Mesh mesh_snapshot;  // the render mesh in the buffers
    std::shared_ptr<GlMeshBuffers> mesh;
    std::shared_ptr<GlObject> settings_buffer;
    Settings settings_snapshot;
    bool mask_active = false;  // mask asked for, enabled and not the full frame
    Interpolation mask_interpolation = Interpolation::Linear;
    std::vector<Polygon> boundaries_input;  // the boundaries the polygons were flattened from
    std::vector<Polygon> polygons_snapshot;
    std::vector<BoundaryStyle> styles_snapshot;  // each polygon's feather and invert switch
    PixelSize mask_size;
    std::shared_ptr<GlObject> mask_texture;
    bool mask_full = true;  // every mask texel lets light pass, so the draw need not read it
    // The blend map's values in the texture (compared by identity: they are never changed).
    std::shared_ptr<const std::vector<std::uint16_t>> blend_values;
    std::shared_ptr<GlObject> blend_texture;
    // Per pixel of the target: source position, fade and mask, made from the mesh, settings and
    // mask once they stayed unchanged for one preparation; none while they change.
    std::shared_ptr<GlObject> correction_map;
    PixelSize correction_size;
    std::uint64_t drawn_source_generation = 0;  // the source picture the last draw showed
    std::uint64_t generation = 0;               // the last draw's generation
    // The source and target size the last draw was prepared with, and the output pixels each
    // recent generation changed.
    SourceSlot drawn_source;
    PixelSize drawn_size;
    ChangeHistory changes;
};

class ProjectionRenderer final : public SourceSink {
  public:
    // Builds the program variants and the fixed objects on the current context. Whether the program
    // encodes sRGB is decided here, once, from the draw framebuffer bound now, which must have the
    // format of every target drawn into later: for an sRGB attachment each draw switches
    // GL_FRAMEBUFFER_SRGB on for itself and the hardware encodes, otherwise the program does.
    static Result<ProjectionRenderer> create();

    ProjectionRenderer(ProjectionRenderer&&) noexcept;
    ProjectionRenderer& operator=(ProjectionRenderer&&) noexcept;
    ~ProjectionRenderer() override;

    // Writes the frame into the slot's texture, reusing it while size and pixel order stay.
    // Refuses an empty or oversized frame with the texture-limit text and leaves the slot as it
    // was.
    Status upload_source(const SourceSlot& slot, const SourceFrame& frame) override;
    std::uint32_t max_texture_size() const override { return max_texture_size_; }

    // Drops the slot's texture; later draws from it show black.
    void remove_source(const SourceSlot& slot);

    // The GL name of the slot's texture, for a preview drawn by the console; nothing when the slot
    // has none.
    std::optional<std::uint32_t> source_texture(const SourceSlot& slot) const;

    // Brings the output's resources up to date for a display of `target` pixels and returns its
    // draw. Mesh buffers, settings and mask are each rebuilt only when their own input changed. An
    // output with a dense (Curved) mesh or with both fades and a mask, whose corrections did not
    // change since the last call, gets a correction map of the target's size, so that its draws
    // need not redo that work.
    ProjectionPaint prepare_output(const Output& output, PixelSize target,
                                   const DrawParams& params);

    // The pixels of the output, last prepared for `target`, that the `changed` rectangles of the
    // slot's picture may alter (empty `changed`: the whole picture); the whole target when the
    // output or the slot's picture is not known.
    DamageRegion output_change(std::uint64_t output_id, const SourceSlot& slot, PixelSize target,
                               std::span<const DamageRect> changed) const;

    // The pixels of the output's target that may differ between its draws of generation `shown`
    // and the latest one: nothing when they are equal, the whole target when not known (an
    // unknown output, a generation too old, a change other than the source picture's).
    DamageRegion change_since(std::uint64_t output_id, std::uint64_t shown) const;

    // Drops the output's resources; a later output with the same id starts afresh.
    void remove_output(std::uint64_t output_id);

    bool shader_encodes_srgb() const { return shader_encodes_srgb_; }
    const ResourceCounters& counters() const { return counters_; }
    // Size of the output's mask texture, none when the output has no resources.
    std::optional<PixelSize> mask_size(std::uint64_t output_id) const;

  private:
    struct SourceEntry {
        std::shared_ptr<GlSourceTexture> texture;
        bool image_alpha = false;
        std::uint64_t generation = 0;  // renewed by every upload
        ChangeHistory changes;         // source pixels of the recent uploads
    };

    ProjectionRenderer(std::shared_ptr<GlPipeline> pipeline, std::uint32_t max_texture_size,
                       bool shader_encodes_srgb);

    // Each returns whether it rebuilt its resource.
    bool update_mesh(OutputTarget& target, const Mesh& control, bool fresh);
    bool update_settings(OutputTarget& target, const Settings& settings, bool fresh);
    bool update_mask(OutputTarget& target, const Output& output, bool active, PixelSize target_size,
                     bool fresh);
    bool update_blend_map(OutputTarget& target, const BlendMap* map, bool fresh);
    void update_correction_map(OutputTarget& target, std::uint32_t steps, PixelSize target_size,
                               bool corrections_changed);
    // The output pixels a new draw changes when only the source picture moved on from the one
    // the output showed.
    DamageRegion source_change_on(const OutputTarget& target, const SourceEntry& source,
                                  PixelSize target_size) const;

    std::shared_ptr<GlPipeline> pipeline_;
    std::uint32_t max_texture_size_ = 0;
    bool shader_encodes_srgb_ = true;
    Mesh identity_mesh_;
    SourceEntry placeholder_;
    std::map<SourceSlot, SourceEntry> sources_;
    std::map<std::uint64_t, OutputTarget> targets_;
    ResourceCounters counters_;
    std::uint64_t last_generation_ =
        0;  // one sequence for sources and draws, so values never repeat
};

// Records the draw into the current framebuffer over `rect`, mesh (0, 0) at the rectangle's
// top-left. Expects the rectangle to be black, as every caller's panel is: what the mesh does not
// cover is black afterwards, whether left alone or written. Leaves blending off, texture unit 0
// active, no vertex array bound and GL_FRAMEBUFFER_SRGB as it was.
void paint(const ProjectionPaint& paint, const ViewportRect& rect);

// Draws again only the `region` of the draw over `rect` (its rows counted from the rectangle's
// top), each part cleared to black and scissored, into a target that keeps the rest of the
// earlier picture: the result equals a whole draw. Leaves the scissor test off.
void paint_region(const ProjectionPaint& paint, const ViewportRect& rect,
                  const DamageRegion& region);

}  // namespace lumivane
