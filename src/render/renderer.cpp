/*
 * Puts sources onto projector outputs with OpenGL. ProjectionRenderer::create builds every program
 * variant the step bits allow, upload_source keeps one sRGB texture per source slot, and
 * prepare_output turns an output's mesh, settings, mask and blend map into GL objects, rebuilding
 * only those whose inputs changed. prepare_output then picks the step bits, may render a float
 * correction map that bakes the warp, fades, mask and blend map, and returns a ProjectionPaint of
 * shared pointers that paint and paint_region draw from. Sources and outputs take generations from
 * the one counter last_generation_ and record the damage between generations, so callers can
 * repaint only what changed. The Scoped helpers save the GL state an upload or map render touches
 * and put it back afterwards.
 */
#include "render/renderer.h"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "project/mesh.h"
#include "project/perspective.h"
#include "project/spline.h"
#include "render/gl_objects.h"
#include "render/mask_raster.h"

namespace lumivane::embedded {
// The shader text, read by compile_stage as exactly projection_glsl_size bytes through a
// string_view rather than up to a terminator.
extern const unsigned char projection_glsl[];
extern const std::size_t projection_glsl_size;
}  // namespace lumivane::embedded

namespace lumivane {

// ScopedMeshArray reads attribute 0 at offset 0 and attribute 1 at offset 8 with this stride, and
// new_mesh_buffers copies mesh.points straight into the buffer, so any padding would shift both.
static_assert(sizeof(Vertex) == 16, "vertices are uploaded as four packed floats");
static_assert(sizeof(Triangle) == 12, "triangles are uploaded as three packed 32-bit indices");

// A name of 0 owns nothing, so nothing is deleted; otherwise the kind chooses the matching GL
// delete call.
GlObject::~GlObject() {
    if (name_ == 0)
        return;
    switch (kind_) {
        case Kind::Texture:
            glDeleteTextures(1, &name_);
            break;
        case Kind::Buffer:
            glDeleteBuffers(1, &name_);
            break;
        case Kind::Sampler:
            glDeleteSamplers(1, &name_);
            break;
        case Kind::Program:
            glDeleteProgram(name_);
            break;
        case Kind::Shader:
            glDeleteShader(name_);
            break;
    }
}

namespace {

// Shared by link_program, which points the sampler uniforms at these units and the Settings block
// at this binding, and by paint, new_correction_map and ScopedDrawState, which bind objects there;
// all must agree.
constexpr GLuint settings_binding = 0;
constexpr GLint source_unit = 0;
constexpr GLint mask_unit = 1;
constexpr GLint correction_unit = 2;
constexpr GLint blend_map_unit = 3;
// A render mesh denser than any control mesh (a curved one) costs the rasteriser more per frame
// than reading a correction map, as do fades and mask together; either alone costs less than the
// read.
constexpr std::size_t MAPPED_MESH_TRIANGLES = MAX_MESH_TRIANGLES;

// Labels appear in GL debug tools; a length of -1 tells GL the text ends at its terminator.
// Without the debug extension or GL 4.3 the call is skipped.
void label(GLenum identifier, GLuint name, const char* text) {
    if (GLEW_KHR_debug || GLEW_VERSION_4_3)
        glObjectLabel(identifier, name, -1, text);
}

// glGenTextures gives only a name; the texture object comes into being at its first bind.
GlObject new_texture() {
    GLuint name = 0;
    glGenTextures(1, &name);
    return {GlObject::Kind::Texture, name};
}

GlObject new_buffer() {
    GLuint name = 0;
    glGenBuffers(1, &name);
    return {GlObject::Kind::Buffer, name};
}

// Sets the unpack state for one upload and puts back what the caller had.
class ScopedUnpack {
  public:
    // Saves all five values first, then sets rows to `row_length` pixels (0 means as wide as the
    // upload), alignment 1 so rows of any byte width are read tight, no skips, and no unpack
    // buffer so the data pointer is a client address rather than a buffer offset.
    explicit ScopedUnpack(GLint row_length) {
        glGetIntegerv(GL_UNPACK_ROW_LENGTH, &row_length_);
        glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment_);
        glGetIntegerv(GL_UNPACK_SKIP_ROWS, &skip_rows_);
        glGetIntegerv(GL_UNPACK_SKIP_PIXELS, &skip_pixels_);
        glGetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &unpack_buffer_);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, row_length);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
        glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
        glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    }
    ~ScopedUnpack() {
        glPixelStorei(GL_UNPACK_ROW_LENGTH, row_length_);
        glPixelStorei(GL_UNPACK_ALIGNMENT, alignment_);
        glPixelStorei(GL_UNPACK_SKIP_ROWS, skip_rows_);
        glPixelStorei(GL_UNPACK_SKIP_PIXELS, skip_pixels_);
        glBindBuffer(GL_PIXEL_UNPACK_BUFFER, static_cast<GLuint>(unpack_buffer_));
    }
    ScopedUnpack(const ScopedUnpack&) = delete;
    ScopedUnpack& operator=(const ScopedUnpack&) = delete;

  private:
    GLint row_length_ = 0;
    GLint alignment_ = 4;
    GLint skip_rows_ = 0;
    GLint skip_pixels_ = 0;
    GLint unpack_buffer_ = 0;
};

// Keeps the caller's texture on the active unit while textures are created and written.
class ScopedTextureBinding {
  public:
    // Records the binding of whichever unit is active at construction; the destructor rebinds on
    // whichever unit is active then.
    ScopedTextureBinding() { glGetIntegerv(GL_TEXTURE_BINDING_2D, &texture_); }
    // The caller's texture may be one of ours that the upload replaced and thereby deleted.
    ~ScopedTextureBinding() {
        const auto name = static_cast<GLuint>(texture_);
        glBindTexture(GL_TEXTURE_2D, glIsTexture(name) ? name : 0);
    }
    ScopedTextureBinding(const ScopedTextureBinding&) = delete;
    ScopedTextureBinding& operator=(const ScopedTextureBinding&) = delete;

  private:
    GLint texture_ = 0;
};

// BGRA frames go up as GL_BGRA, so GL reorders the channels and the CPU never swaps bytes.
GLenum pixel_format(PixelOrder order) {
    return order == PixelOrder::Bgra ? GL_BGRA : GL_RGBA;
}

// Parameters of a texture that has only level 0.
void single_level(GLint filter) {
    // With MAX_LEVEL 0 a texture holding only level 0 is complete even under a mipmap min filter,
    // and clamped edges keep filtering from wrapping to the far side.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
}

// The sRGB internal format makes sampling return linear light. Storage is allocated without data
// and the texture is left bound on the active unit, so callers wrap this in ScopedTextureBinding.
std::shared_ptr<GlSourceTexture> new_source_texture(std::uint32_t width, std::uint32_t height,
                                                    PixelOrder order) {
    auto source =
        std::make_shared<GlSourceTexture>(GlSourceTexture{new_texture(), width, height, order});
    glBindTexture(GL_TEXTURE_2D, source->texture.name());
    single_level(GL_LINEAR);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_SRGB8_ALPHA8, static_cast<GLsizei>(width),
                 static_cast<GLsizei>(height), 0, pixel_format(order), GL_UNSIGNED_BYTE, nullptr);
    label(GL_TEXTURE, source->texture.name(), "Lumivane pixels");
    return source;
}

// Writes a frame whose pitch GL can express in whole pixels; other pitches are packed first.
void write_source_pixels(const GlSourceTexture& source, const SourceFrame& frame) {
    // row_bytes is the tight width of one row; GL_UNPACK_ROW_LENGTH counts whole pixels, so a
    // pitch that is not a multiple of 4 cannot be expressed. Example: width 3 with a 16-byte pitch
    // sets row_length 4 and GL skips the 4 padding bytes; a 14-byte pitch is copied into 12-byte
    // rows with row_length 3.
    const std::uint32_t row_bytes = 4 * frame.width;
    std::vector<std::uint8_t> packed;
    const std::uint8_t* pixels = frame.pixels.data();
    GLint row_length = static_cast<GLint>(frame.bytes_per_row / 4);
    if (frame.bytes_per_row % 4 != 0) {
        packed.resize(static_cast<std::size_t>(row_bytes) * frame.height);
        for (std::uint32_t row = 0; row < frame.height; ++row)
            std::copy_n(frame.pixels.data() + static_cast<std::size_t>(row) * frame.bytes_per_row,
                        row_bytes, packed.data() + static_cast<std::size_t>(row) * row_bytes);
        pixels = packed.data();
        row_length = static_cast<GLint>(frame.width);
    }
    ScopedUnpack unpack(row_length);
    glBindTexture(GL_TEXTURE_2D, source.texture.name());
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, static_cast<GLsizei>(frame.width),
                    static_cast<GLsizei>(frame.height), pixel_format(frame.pixel_order),
                    GL_UNSIGNED_BYTE, pixels);
}

// Filtered like the oracle's blend_map_value: bilinear between texel centres, edges clamped.
std::shared_ptr<GlObject> new_blend_texture(const BlendMap& map) {
    // Rows of 16-bit values go up with alignment 1 and row length 0, so an odd map width is read
    // without row padding.
    auto texture = std::make_shared<GlObject>(new_texture());
    ScopedTextureBinding keep;
    ScopedUnpack unpack(0);
    glBindTexture(GL_TEXTURE_2D, texture->name());
    single_level(GL_LINEAR);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_R16, static_cast<GLsizei>(map.width),
                 static_cast<GLsizei>(map.height), 0, GL_RED, GL_UNSIGNED_SHORT,
                 map.values->data());
    label(GL_TEXTURE, texture->name(), "Lumivane blend map");
    return texture;
}

// Writes only the changed rectangles of a frame whose pitch is whole pixels, each straight from
// its place in the frame's rows.
void write_changed_pixels(const GlSourceTexture& source, const SourceFrame& frame) {
    // Callers reach this only for a pitch that is a multiple of 4, so row_length in pixels lets
    // each rectangle be read in place from the full frame.
    ScopedUnpack unpack(static_cast<GLint>(frame.bytes_per_row / 4));
    glBindTexture(GL_TEXTURE_2D, source.texture.name());
    const DamageRect picture{0, 0, static_cast<std::int32_t>(frame.width),
                             static_cast<std::int32_t>(frame.height)};
    for (const DamageRect& changed : frame.changed) {
        // Rectangles are clipped to the picture first, so a change reported partly outside the
        // frame writes only its inside part and one wholly outside is skipped.
        const DamageRect rect = intersection(changed, picture);
        if (rect.empty())
            continue;
        // Byte offset of the rectangle's top-left pixel. Example: a rect at (2, 1) in a frame with
        // a 16-byte pitch starts at 1 * 16 + 2 * 4 = 24.
        const std::size_t offset =
            static_cast<std::size_t>(rect.y) * frame.bytes_per_row + rect.x * 4u;
        glTexSubImage2D(GL_TEXTURE_2D, 0, rect.x, rect.y, rect.width, rect.height,
                        pixel_format(frame.pixel_order), GL_UNSIGNED_BYTE,
                        frame.pixels.data() + offset);
    }
}

// Nearest filtering keeps each coverage texel as it was rasterised instead of blending neighbours
// at mask edges.
std::shared_ptr<GlObject> new_mask_texture(PixelSize size,
                                           const std::vector<std::uint8_t>& coverage) {
    auto texture = std::make_shared<GlObject>(new_texture());
    ScopedTextureBinding keep;
    ScopedUnpack unpack(0);
    glBindTexture(GL_TEXTURE_2D, texture->name());
    single_level(GL_NEAREST);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, static_cast<GLsizei>(size.width),
                 static_cast<GLsizei>(size.height), 0, GL_RED, GL_UNSIGNED_BYTE, coverage.data());
    label(GL_TEXTURE, texture->name(), "Lumivane pixels");
    return texture;
}

// Fills a buffer through the copy-write target so the caller's vertex, index and uniform
// bindings stay as they were.
void fill_buffer(const GlObject& buffer, const void* data, std::size_t size, GLenum usage,
                 const char* text) {
    glBindBuffer(GL_COPY_WRITE_BUFFER, buffer.name());
    // With null data glBufferData only allocates `size` bytes; update_settings relies on this and
    // writes the contents afterwards.
    glBufferData(GL_COPY_WRITE_BUFFER, static_cast<GLsizeiptr>(size), data, usage);
    glBindBuffer(GL_COPY_WRITE_BUFFER, 0);
    label(GL_BUFFER, buffer.name(), text);
}

std::shared_ptr<GlMeshBuffers> new_mesh_buffers(const Mesh& mesh) {
    // index_count is three indices per triangle, the count glDrawElements later draws.
    auto buffers = std::make_shared<GlMeshBuffers>(
        GlMeshBuffers{new_buffer(), new_buffer(), new_buffer(),
                      static_cast<std::uint32_t>(3 * mesh.triangles.size())});
    const std::vector<float> weights = clip_weights(mesh);
    fill_buffer(buffers->clip_weights, weights.data(), weights.size() * sizeof(float),
                GL_STATIC_DRAW, "Warp weights");
    fill_buffer(buffers->vertices, mesh.points.data(), mesh.points.size() * sizeof(Vertex),
                GL_STATIC_DRAW, "Warp points");
    fill_buffer(buffers->indices, mesh.triangles.data(), mesh.triangles.size() * sizeof(Triangle),
                GL_STATIC_DRAW, "Warp triangles");
    return buffers;
}

// 48 + 48 + 16 + 16 = 128 bytes: settings_block, colour_block, lift_block and fit_block, in the
// order write_settings writes them.
constexpr std::size_t SETTINGS_BYTES =
    2 * sizeof(std::array<float, 12>) + 2 * sizeof(std::array<float, 4>);

// The four blocks land at byte offsets 0, 48, 96 and 112, the layout step-by-step of the program's
// Settings block.
void write_settings(const GlObject& buffer, const Settings& settings) {
    const std::array<float, 12> block = settings_block(settings);
    const std::array<float, 12> colour = colour_block(settings);
    const std::array<float, 4> lift = lift_block(settings);
    glBindBuffer(GL_COPY_WRITE_BUFFER, buffer.name());
    glBufferSubData(GL_COPY_WRITE_BUFFER, 0, sizeof(block), block.data());
    glBufferSubData(GL_COPY_WRITE_BUFFER, sizeof(block), sizeof(colour), colour.data());
    glBufferSubData(GL_COPY_WRITE_BUFFER, sizeof(block) + sizeof(colour), sizeof(lift),
                    lift.data());
    const std::array<float, 4> fit = fit_block(settings);
    glBufferSubData(GL_COPY_WRITE_BUFFER, sizeof(block) + sizeof(colour) + sizeof(lift),
                    sizeof(fit), fit.data());
    glBindBuffer(GL_COPY_WRITE_BUFFER, 0);
}

// Every name is defined, to 1 or 0, so the shader can test each with #if. Example: FADE_STEP |
// MASK_STEP gives FADES 1 and MASK 1 and the other four 0.
std::string step_defines(std::uint32_t steps) {
    std::string defines;
    for (const auto& [bit, name] :
         {std::pair{FADE_STEP, "FADES"}, std::pair{CURVED_FADE_STEP, "CURVED_FADES"},
          std::pair{BLACK_LIFT_STEP, "BLACK_LIFT"}, std::pair{MASK_STEP, "MASK"},
          std::pair{ENCODE_SRGB_STEP, "ENCODE_SRGB"}, std::pair{BLEND_MAP_STEP, "BLEND_MAP"}})
        defines += std::string("#define ") + name + ((steps & bit) != 0 ? " 1\n" : " 0\n");
    return defines;
}

Result<GlObject> compile_stage(GLenum stage, const char* define, std::uint32_t steps) {
    const std::string_view body(reinterpret_cast<const char*>(embedded::projection_glsl),
                                embedded::projection_glsl_size);
    const std::string text = std::string("#version 330 core\n#define ") + define + "\n" +
                             step_defines(steps) + "#line 1\n" + std::string(body);
    GlObject shader(GlObject::Kind::Shader, glCreateShader(stage));
    const char* source = text.c_str();
    glShaderSource(shader.name(), 1, &source, nullptr);
    glCompileShader(shader.name());
    GLint compiled = GL_FALSE;
    glGetShaderiv(shader.name(), GL_COMPILE_STATUS, &compiled);
    if (compiled != GL_TRUE) {
        // The log is cut at 511 characters and then to its first line, so the error stays one line
        // long.
        char log[512] = {};
        glGetShaderInfoLog(shader.name(), sizeof(log), nullptr, log);
        std::string first_line(log);
        first_line = first_line.substr(0, first_line.find('\n'));
        return make_error("The projection program could not be compiled: " + first_line);
    }
    label(GL_SHADER, shader.name(), "projection.glsl");
    return shader;
}

// On any failure the GlObject wrappers delete what was created. The shaders are detached after
// linking and deleted when their Results go out of scope; the linked program keeps their code.
Result<GlObject> link_program(const char* vertex_stage, const char* fragment_stage,
                              std::uint32_t steps) {
    Result<GlObject> vertex = compile_stage(GL_VERTEX_SHADER, vertex_stage, steps);
    if (!vertex)
        return make_error(vertex.error());
    Result<GlObject> fragment = compile_stage(GL_FRAGMENT_SHADER, fragment_stage, steps);
    if (!fragment)
        return make_error(fragment.error());
    GlObject program(GlObject::Kind::Program, glCreateProgram());
    glAttachShader(program.name(), vertex.value().name());
    glAttachShader(program.name(), fragment.value().name());
    glLinkProgram(program.name());
    glDetachShader(program.name(), vertex.value().name());
    glDetachShader(program.name(), fragment.value().name());
    GLint linked = GL_FALSE;
    glGetProgramiv(program.name(), GL_LINK_STATUS, &linked);
    if (linked != GL_TRUE)
        return make_error("The projection program could not be linked.");

    // glUniform1i writes to the current program, so this program is made current briefly to point
    // each sampler at its unit.
    GLint previous = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &previous);
    glUseProgram(program.name());
    glUniform1i(glGetUniformLocation(program.name(), "source"), source_unit);
    glUniform1i(glGetUniformLocation(program.name(), "mask"), mask_unit);
    glUniform1i(glGetUniformLocation(program.name(), "correction"), correction_unit);
    glUniform1i(glGetUniformLocation(program.name(), "blend_map"), blend_map_unit);
    // A program deleted while current disappears once replaced, so it cannot be restored.
    glUseProgram(glIsProgram(static_cast<GLuint>(previous)) ? static_cast<GLuint>(previous) : 0);
    // Ties the program's Settings block to settings_binding, where paint and new_correction_map
    // bind an output's settings buffer.
    glUniformBlockBinding(program.name(), glGetUniformBlockIndex(program.name(), "Settings"),
                          settings_binding);
    label(GL_PROGRAM, program.name(), "Lumivane warp, blend and mask");
    return program;
}

// Bound to the source unit while drawing, this sampler overrides the source texture's own filter
// and wrap settings.
GlObject new_sampler() {
    GLuint name = 0;
    glGenSamplers(1, &name);
    glSamplerParameteri(name, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glSamplerParameteri(name, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glSamplerParameteri(name, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);
    glSamplerParameteri(name, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    // Source textures hold level 0 only (single_level), so this mipmap filter samples level 0
    // alone.
    glSamplerParameteri(name, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_NEAREST);
    glSamplerParameterf(name, GL_TEXTURE_MIN_LOD, 0.0f);
    glSamplerParameterf(name, GL_TEXTURE_MAX_LOD, 32.0f);
    return {GlObject::Kind::Sampler, name};
}

// Curved fades need fades; every other combination of steps can occur.
bool possible_steps(std::uint32_t steps) {
    return (steps & CURVED_FADE_STEP) == 0 || (steps & FADE_STEP) != 0;
}

// The steps each program kind is built for: the correction map leaves the encoding to the mapped
// draw, which in turn leaves fades and mask to the map.
std::uint32_t correction_steps(std::uint32_t steps) {
    return steps & ~ENCODE_SRGB_STEP;
}
std::uint32_t mapped_steps(std::uint32_t steps) {
    // Example: FADE_STEP | MASK_STEP | ENCODE_SRGB_STEP needs a correction program for FADE_STEP |
    // MASK_STEP and a mapped program for ENCODE_SRGB_STEP alone.
    return steps & (BLACK_LIFT_STEP | ENCODE_SRGB_STEP);
}

// Each possible combination gets its own direct program, while several combinations share one
// correction and one mapped slot, so the lambda builds a slot only when it is still empty. The
// first failure is returned.
Status build_programs(GlPipeline& pipeline) {
    for (std::uint32_t steps = 0; steps < PROGRAM_VARIANTS; ++steps) {
        if (!possible_steps(steps))
            continue;
        const auto build = [steps](std::optional<GlObject>& slot, const char* vertex,
                                   const char* fragment) -> Status {
            if (slot)
                return ok_status();
            Result<GlObject> program = link_program(vertex, fragment, steps);
            if (!program)
                return make_error(program.error());
            slot.emplace(std::move(program).value());
            return ok_status();
        };
        if (Status built = build(pipeline.direct[steps], "MESH_VERTEX", "DIRECT_FRAGMENT"); !built)
            return built;
        if (Status built = build(pipeline.correction[correction_steps(steps)], "MESH_VERTEX",
                                 "CORRECTION_FRAGMENT");
            !built)
            return built;
        if (Status built =
                build(pipeline.mapped[mapped_steps(steps)], "QUAD_VERTEX", "MAPPED_FRAGMENT");
            !built)
            return built;
    }
    return ok_status();
}

// The hardware can encode sRGB into an sRGB attachment; each draw switches GL_FRAMEBUFFER_SRGB on
// for itself, so that the GUI's own drawing into the same target stays unencoded.
bool target_encodes_srgb() {
    // The default framebuffer names its colour buffer GL_BACK_LEFT or GL_FRONT_LEFT, a framebuffer
    // object GL_COLOR_ATTACHMENT0. create calls this once, so the choice between shader and
    // hardware encoding holds for the renderer's life.
    GLint framebuffer = 0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &framebuffer);
    GLenum attachment = GL_COLOR_ATTACHMENT0;
    if (framebuffer == 0) {
        GLboolean double_buffered = GL_FALSE;
        glGetBooleanv(GL_DOUBLEBUFFER, &double_buffered);
        attachment = double_buffered ? GL_BACK_LEFT : GL_FRONT_LEFT;
    }
    GLint encoding = GL_LINEAR;
    glGetFramebufferAttachmentParameteriv(GL_DRAW_FRAMEBUFFER, attachment,
                                          GL_FRAMEBUFFER_ATTACHMENT_COLOR_ENCODING, &encoding);
    return encoding == GL_SRGB;
}

// True when no mask applies: none requested, the output's mask off, or only full-frame boundaries
// with plain styles. update_mask treats the mask as inactive then.
bool full_frame_mask(const Output& output, const DrawParams& params) {
    return !params.mask || !output.mask_enabled ||
           (is_full_frame_only(output.boundaries) && has_plain_boundaries(output));
}

// The steps that change what this output's draw writes. A fade width that is not above 0 (NaN
// included) and a lift that is not above 0 leave every pixel as it is, as a full mask does.
std::uint32_t needed_steps(const Settings& settings, bool mask_full, bool blend_map) {
    std::uint32_t steps = 0;
    if (std::any_of(settings.edges.begin(), settings.edges.end(),
                    [](float width) { return !(width <= 0.0f); }))
        steps |= settings.curve == 1.0f ? FADE_STEP : FADE_STEP | CURVED_FADE_STEP;
    if (lifts_black(settings))
        steps |= BLACK_LIFT_STEP;
    if (!mask_full)
        steps |= MASK_STEP;
    if (settings.encode_srgb > 0.5f)
        steps |= ENCODE_SRGB_STEP;
    if (blend_map)
        steps |= BLEND_MAP_STEP;
    return steps;
}

// Switches that would change or drop the pixels of a correction map, off while one is made.
constexpr std::array<GLenum, 6> map_breaking_capabilities{
    GL_SCISSOR_TEST, GL_BLEND, GL_DEPTH_TEST, GL_STENCIL_TEST, GL_CULL_FACE, GL_RASTERIZER_DISCARD};

// The caller's state that making a correction map changes, put back afterwards.
class ScopedDrawState {
  public:
    // Saves the mask and blend-map unit bindings by switching the active unit, after reading the
    // caller's active unit so it can be put back.
    ScopedDrawState() {
        glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &framebuffer_);
        glGetIntegerv(GL_VIEWPORT, viewport_.data());
        glGetFloatv(GL_COLOR_CLEAR_VALUE, clear_colour_.data());
        glGetIntegerv(GL_CURRENT_PROGRAM, &program_);
        glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &vertex_array_);
        glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &array_buffer_);
        glGetIntegerv(GL_ACTIVE_TEXTURE, &active_texture_);
        glGetIntegeri_v(GL_UNIFORM_BUFFER_BINDING, settings_binding, &uniform_buffer_);
        for (const GLenum capability : map_breaking_capabilities)
            enabled_.push_back(glIsEnabled(capability) == GL_TRUE);
        glActiveTexture(GL_TEXTURE0 + mask_unit);
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &mask_texture_);
        glActiveTexture(GL_TEXTURE0 + blend_map_unit);
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &blend_texture_);
    }
    ~ScopedDrawState() {
        // Unit bindings are restored first and the caller's active unit last, so restoring does
        // not leave another unit active; a texture deleted meanwhile is replaced by 0.
        glActiveTexture(GL_TEXTURE0 + blend_map_unit);
        const auto blend_texture = static_cast<GLuint>(blend_texture_);
        glBindTexture(GL_TEXTURE_2D, glIsTexture(blend_texture) ? blend_texture : 0);
        glActiveTexture(GL_TEXTURE0 + mask_unit);
        const auto mask_texture = static_cast<GLuint>(mask_texture_);
        glBindTexture(GL_TEXTURE_2D, glIsTexture(mask_texture) ? mask_texture : 0);
        glActiveTexture(static_cast<GLenum>(active_texture_));
        for (std::size_t i = 0; i < map_breaking_capabilities.size(); ++i)
            enabled_[i] ? glEnable(map_breaking_capabilities[i])
                        : glDisable(map_breaking_capabilities[i]);
        glBindBufferBase(GL_UNIFORM_BUFFER, settings_binding, static_cast<GLuint>(uniform_buffer_));
        glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(array_buffer_));
        glBindVertexArray(static_cast<GLuint>(vertex_array_));
        const auto program = static_cast<GLuint>(program_);
        glUseProgram(glIsProgram(program) ? program : 0);
        glClearColor(clear_colour_[0], clear_colour_[1], clear_colour_[2], clear_colour_[3]);
        glViewport(viewport_[0], viewport_[1], viewport_[2], viewport_[3]);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(framebuffer_));
    }
    ScopedDrawState(const ScopedDrawState&) = delete;
    ScopedDrawState& operator=(const ScopedDrawState&) = delete;

  private:
    GLint framebuffer_ = 0;
    std::array<GLint, 4> viewport_{};
    std::array<GLfloat, 4> clear_colour_{};
    GLint program_ = 0;
    GLint vertex_array_ = 0;
    GLint array_buffer_ = 0;
    GLint active_texture_ = GL_TEXTURE0;
    GLint uniform_buffer_ = 0;
    GLint mask_texture_ = 0;
    GLint blend_texture_ = 0;
    // One flag per entry of map_breaking_capabilities, in the same order.
    std::vector<bool> enabled_;
};

// Vertex arrays are not shared between GL contexts, and each projector window has its own
// context, so every draw through a mesh sets one up for itself.
class ScopedMeshArray {
  public:
    // Attributes 0 and 1 take the first and last two floats of each Vertex, attribute 2 one float
    // per vertex from the clip-weight buffer; the element buffer binding is stored in the vertex
    // array itself.
    explicit ScopedMeshArray(const GlMeshBuffers& mesh) {
        glGenVertexArrays(1, &vertex_array_);
        glBindVertexArray(vertex_array_);
        glBindBuffer(GL_ARRAY_BUFFER, mesh.vertices.name());
        glEnableVertexAttribArray(0);
        glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, sizeof(Vertex), nullptr);
        glEnableVertexAttribArray(1);
        glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, sizeof(Vertex),
                              reinterpret_cast<const void*>(2 * sizeof(float)));
        glBindBuffer(GL_ARRAY_BUFFER, mesh.clip_weights.name());
        glEnableVertexAttribArray(2);
        glVertexAttribPointer(2, 1, GL_FLOAT, GL_FALSE, sizeof(float), nullptr);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, mesh.indices.name());
    }
    // The array is unbound before it is deleted; GL_ARRAY_BUFFER is context state outside the
    // vertex array, so it is cleared separately.
    ~ScopedMeshArray() {
        glBindVertexArray(0);
        glDeleteVertexArrays(1, &vertex_array_);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
    }
    ScopedMeshArray(const ScopedMeshArray&) = delete;
    ScopedMeshArray& operator=(const ScopedMeshArray&) = delete;

  private:
    GLuint vertex_array_ = 0;
};

// Null leaves the blend-map unit untouched. Sampler 0 lets the texture's own linear filtering and
// edge clamp apply.
void bind_blend_map(const GlObject* texture) {
    if (texture == nullptr)
        return;
    glActiveTexture(GL_TEXTURE0 + blend_map_unit);
    glBindTexture(GL_TEXTURE_2D, texture->name());
    glBindSampler(blend_map_unit, 0);
}

void draw_mesh(const GlMeshBuffers& mesh, std::uint32_t index_count) {
    const ScopedMeshArray array(mesh);
    glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(index_count), GL_UNSIGNED_INT, nullptr);
}

// Renders the output's correction map at `size`; none when the target cannot take float pixels.
// Finishes the work, so that draws from other contexts sharing the map read it complete.
std::shared_ptr<GlObject> new_correction_map(const GlPipeline& pipeline, const OutputTarget& target,
                                             PixelSize size, std::uint32_t steps) {
    // keep_texture is built before keep_state and so destroyed after it, when the caller's active
    // unit is already back, so it rebinds the caller's texture on the caller's unit.
    const ScopedTextureBinding keep_texture;
    const ScopedDrawState keep_state;
    auto map = std::make_shared<GlObject>(new_texture());
    glActiveTexture(GL_TEXTURE0 + correction_unit);
    glBindTexture(GL_TEXTURE_2D, map->name());
    single_level(GL_NEAREST);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, static_cast<GLsizei>(size.width),
                 static_cast<GLsizei>(size.height), 0, GL_RGBA, GL_FLOAT, nullptr);
    label(GL_TEXTURE, map->name(), "Lumivane correction");
    GLuint framebuffer = 0;
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, framebuffer);
    glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, map->name(),
                           0);
    // A target that cannot render into 32-bit float pixels fails here; the framebuffer is still
    // deleted and the unattached texture is freed with its shared pointer.
    const bool complete = glCheckFramebufferStatus(GL_DRAW_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    if (complete) {
        glViewport(0, 0, static_cast<GLsizei>(size.width), static_cast<GLsizei>(size.height));
        for (const GLenum capability : map_breaking_capabilities)
            glDisable(capability);
        // Cleared to zero first, so pixels the mesh does not cover hold 0 in every channel of the
        // map.
        glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        // The correction program runs the mesh, fades, mask, blend map and black lift but no
        // encoding, which the mapped draw adds when it reads the map.
        glUseProgram(pipeline.correction[correction_steps(steps)]->name());
        glBindBufferBase(GL_UNIFORM_BUFFER, settings_binding, target.settings_buffer->name());
        glActiveTexture(GL_TEXTURE0 + mask_unit);
        glBindTexture(GL_TEXTURE_2D, target.mask_texture->name());
        glBindSampler(mask_unit, 0);
        bind_blend_map(target.blend_texture.get());
        draw_mesh(*target.mesh, target.mesh->index_count);
    }
    glDeleteFramebuffers(1, &framebuffer);
    if (!complete)
        return nullptr;
    // glFinish waits until the map is fully written before any other context may read it.
    glFinish();
    return map;
}

}  // namespace

// Program slots start empty and the sampler is made up front; build_programs fills the slots. The
// texture limit is raised to at least 1, and the shader encodes sRGB only when the current draw
// target cannot.
Result<ProjectionRenderer> ProjectionRenderer::create() {
    auto pipeline = std::make_shared<GlPipeline>(GlPipeline{{}, {}, {}, new_sampler()});
    if (Status built = build_programs(*pipeline); !built)
        return make_error(built.error());
    GLint limit = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &limit);
    return ProjectionRenderer(std::move(pipeline), static_cast<std::uint32_t>(std::max(limit, 1)),
                              !target_encodes_srgb());
}

ProjectionRenderer::ProjectionRenderer(std::shared_ptr<GlPipeline> pipeline,
                                       std::uint32_t max_texture_size, bool shader_encodes_srgb)
    : pipeline_(std::move(pipeline)),
      max_texture_size_(max_texture_size),
      shader_encodes_srgb_(shader_encodes_srgb),
      identity_mesh_(regular_grid(3, 3)) {
    // The placeholder is a 1x1 opaque black source, drawn for any slot that has no uploaded frame.
    // identity_mesh_ is the 3x3 grid drawn when warping is off.
    static constexpr std::uint8_t opaque_black[4] = {0, 0, 0, 255};
    ScopedTextureBinding keep;
    // A 4-byte pitch for a 1-pixel row is a multiple of 4, so write_source_pixels uploads it in
    // place.
    const SourceFrame black{1, 1, 4, opaque_black, PixelOrder::Rgba, false};
    placeholder_.texture = new_source_texture(1, 1, PixelOrder::Rgba);
    write_source_pixels(*placeholder_.texture, black);
}

ProjectionRenderer::ProjectionRenderer(ProjectionRenderer&&) noexcept = default;
ProjectionRenderer& ProjectionRenderer::operator=(ProjectionRenderer&&) noexcept = default;
ProjectionRenderer::~ProjectionRenderer() = default;

// The frame is checked before anything changes, so a rejected frame leaves the slot as it was. A
// texture of the same size and pixel order is reused; otherwise a new one replaces it, and the old
// one lives on while a ProjectionPaint still holds it.
Status ProjectionRenderer::upload_source(const SourceSlot& slot, const SourceFrame& frame) {
    if (Status valid = check_source_frame(frame, max_texture_size_); !valid)
        return valid;
    ScopedTextureBinding keep;
    SourceEntry& entry = sources_[slot];
    const GlSourceTexture* current = entry.texture.get();
    bool fresh = false;
    if (current == nullptr || current->width != frame.width || current->height != frame.height ||
        current->pixel_order != frame.pixel_order) {
        entry.texture = new_source_texture(frame.width, frame.height, frame.pixel_order);
        ++counters_.source_textures_created;
        fresh = true;
    }
    entry.image_alpha = frame.image_alpha;
    // Each upload takes a new generation from the counter shared with outputs and records what
    // changed between the slot's previous generation and this one.
    const std::uint64_t previous = entry.generation;
    entry.generation = ++last_generation_;
    // A new texture or a frame listing no changed rectangles counts as a whole-picture change.
    DamageRegion changed =
        fresh || frame.changed.empty() ? DamageRegion::whole_picture() : DamageRegion{};
    for (const DamageRect& rect : frame.changed)
        changed.add(rect);
    entry.changes.add({previous, entry.generation, changed});
    // Partial writes need a pitch that is a multiple of 4 and an existing texture with content;
    // anything else uploads the whole frame.
    if (fresh || frame.changed.empty() || frame.bytes_per_row % 4 != 0)
        write_source_pixels(*entry.texture, frame);
    else
        write_changed_pixels(*entry.texture, frame);
    return ok_status();
}

// The GL name of the slot's texture, or none when nothing was uploaded for the slot.
std::optional<std::uint32_t> ProjectionRenderer::source_texture(const SourceSlot& slot) const {
    const auto entry = sources_.find(slot);
    if (entry == sources_.end() || !entry->second.texture)
        return std::nullopt;
    return entry->second.texture->texture.name();
}

void ProjectionRenderer::remove_source(const SourceSlot& slot) {
    sources_.erase(slot);
}

void ProjectionRenderer::remove_output(std::uint64_t output_id) {
    targets_.erase(output_id);
}

std::optional<PixelSize> ProjectionRenderer::mask_size(std::uint64_t output_id) const {
    const auto found = targets_.find(output_id);
    if (found == targets_.end())
        return std::nullopt;
    return found->second.mask_size;
}

// Returns true only when new buffers were uploaded. A fresh target always builds; otherwise two
// checks run: an equal control mesh skips render_mesh, and an equal render mesh skips the upload.
bool ProjectionRenderer::update_mesh(OutputTarget& target, const Mesh& control, bool fresh) {
    // The render mesh of an unchanged control mesh is unchanged, so the costly curved solve is
    // skipped then; a changed control mesh still reuploads only when the render mesh differs.
    if (!fresh && control == target.mesh_input)
        return false;
    Mesh drawn = render_mesh(control);
    target.mesh_input = control;
    if (!fresh && drawn == target.mesh_snapshot)
        return false;
    target.mesh = new_mesh_buffers(drawn);
    target.mesh_snapshot = std::move(drawn);
    ++counters_.mesh_uploads;
    return true;
}

// Comparison is exact (Settings' defaulted ==), so any difference rewrites all 128 bytes. A fresh
// target first gets a 128-byte buffer allocated without data.
bool ProjectionRenderer::update_settings(OutputTarget& target, const Settings& settings,
                                         bool fresh) {
    if (!fresh && settings == target.settings_snapshot)
        return false;
    if (fresh) {
        target.settings_buffer = std::make_shared<GlObject>(new_buffer());
        fill_buffer(*target.settings_buffer, nullptr, SETTINGS_BYTES, GL_DYNAMIC_DRAW,
                    "Projection settings");
    }
    write_settings(*target.settings_buffer, settings);
    target.settings_snapshot = settings;
    ++counters_.settings_writes;
    return true;
}

// `active` false clears the boundaries, polygons and styles, leaving an empty polygon list and a
// 1x1 mask. Active masks take the target's size, clamped to 1..max_texture_size_ on each side.
bool ProjectionRenderer::update_mask(OutputTarget& target, const Output& output, bool active,
                                     PixelSize target_size, bool fresh) {
    // Flattening curved boundaries is skipped while the boundaries themselves are unchanged.
    const bool input_changed = fresh || active != target.mask_active ||
                               (active && (output.mask_interpolation != target.mask_interpolation ||
                                           output.boundaries != target.boundaries_input));
    // The styles need no flattening: a change of style alone rasterises again.
    const std::vector<BoundaryStyle> styles =
        active ? output.boundary_styles : std::vector<BoundaryStyle>{};
    bool polygons_changed = styles != target.styles_snapshot;
    target.styles_snapshot = styles;
    if (input_changed) {
        std::vector<Polygon> polygons =
            active ? flatten_boundaries(output) : std::vector<Polygon>{};
        target.mask_active = active;
        target.mask_interpolation = output.mask_interpolation;
        target.boundaries_input = active ? output.boundaries : std::vector<Polygon>{};
        polygons_changed = polygons_changed || fresh || polygons != target.polygons_snapshot;
        if (polygons_changed)
            target.polygons_snapshot = std::move(polygons);
    }
    PixelSize size{1, 1};
    if (!target.polygons_snapshot.empty())
        size = {std::clamp(target_size.width, 1u, max_texture_size_),
                std::clamp(target_size.height, 1u, max_texture_size_)};
    // Rasterising runs again only when the polygons or styles changed or the mask size differs,
    // such as after the output window is resized.
    if (!polygons_changed && size == target.mask_size)
        return false;
    target.mask_size = size;
    const std::vector<std::uint8_t> coverage =
        rasterise_mask(size.width, size.height, target.polygons_snapshot, target.styles_snapshot);
    // A mask whose every byte is 255 covers all pixels, so needed_steps drops MASK_STEP for it.
    target.mask_full = std::all_of(coverage.begin(), coverage.end(),
                                   [](std::uint8_t value) { return value == 255; });
    target.mask_texture = new_mask_texture(size, coverage);
    ++counters_.mask_rasterisations;
    return true;
}

// Compares the values' shared pointer, not their contents: a new values buffer reuploads even if
// equal, and the same one never does. A null map drops the texture.
bool ProjectionRenderer::update_blend_map(OutputTarget& target, const BlendMap* map, bool fresh) {
    const auto values = map ? map->values : nullptr;
    if (!fresh && values == target.blend_values)
        return false;
    target.blend_values = values;
    target.blend_texture = map ? new_blend_texture(*map) : nullptr;
    counters_.blend_map_uploads += map ? 1 : 0;
    return true;
}

// Only fade, mask and blend-map steps count here, as those are what the map bakes.
void ProjectionRenderer::update_correction_map(OutputTarget& target, std::uint32_t steps,
                                               PixelSize target_size, bool corrections_changed) {
    // While the operator edits, corrections change from frame to frame and drawing through the mesh
    // is cheaper than making a map for one draw; a map is made once they stay put.
    const std::uint32_t map_steps = steps & (FADE_STEP | MASK_STEP | BLEND_MAP_STEP);
    // map_steps & (map_steps - 1) clears the lowest set bit, leaving nonzero only when two or more
    // bits are set. Example: FADE_STEP | MASK_STEP stays nonzero, FADE_STEP alone gives 0.
    const bool worth_a_map = target.mesh_snapshot.triangles.size() > MAPPED_MESH_TRIANGLES ||
                             (map_steps & (map_steps - 1)) != 0;  // two of them or more
    const bool drawable = target_size.width > 0 && target_size.height > 0 &&
                          target_size.width <= max_texture_size_ &&
                          target_size.height <= max_texture_size_;
    // A change drops the map this frame; the next prepare_output with nothing changed makes a new
    // one.
    if (corrections_changed || !worth_a_map || !drawable) {
        target.correction_map.reset();
        target.correction_size = {};
        return;
    }
    // An existing map of the same size is kept; a resized target gets a new one.
    if (target.correction_map && target.correction_size == target_size)
        return;
    target.correction_map = new_correction_map(*pipeline_, target, target_size, steps);
    target.correction_size = target.correction_map ? target_size : PixelSize{};
    ++counters_.correction_maps;
}

// An unknown output, an unknown slot or a slot without a texture gives the whole picture;
// otherwise the source rectangles are mapped through the output's stored mesh and crop.
DamageRegion ProjectionRenderer::output_change(std::uint64_t output_id, const SourceSlot& slot,
                                               PixelSize target,
                                               std::span<const DamageRect> changed) const {
    const auto output = targets_.find(output_id);
    const auto source = sources_.find(slot);
    if (output == targets_.end() || source == sources_.end() || !source->second.texture)
        return DamageRegion::whole_picture();
    const GlSourceTexture& texture = *source->second.texture;
    return lumivane::output_change(output->second.mesh_snapshot,
                                   output->second.settings_snapshot.crop,
                                   {texture.width, texture.height}, target, changed);
}

// The damage recorded between generation `shown` and the output's current one; an unknown output
// gives the whole picture.
DamageRegion ProjectionRenderer::change_since(std::uint64_t output_id, std::uint64_t shown) const {
    const auto output = targets_.find(output_id);
    if (output == targets_.end())
        return DamageRegion::whole_picture();
    return output->second.changes.between(shown, output->second.generation);
}

DamageRegion ProjectionRenderer::source_change_on(const OutputTarget& target,
                                                  const SourceEntry& source,
                                                  PixelSize target_size) const {
    // The change maps through crop and mesh only while the picture fills the canvas as it is.
    constexpr std::array<float, 4> UNPLACED{0.0f, 0.0f, 1.0f, 1.0f};
    // A placed source (placement other than the full canvas) falls back to the whole picture.
    if (!source.texture || target.settings_snapshot.placement != UNPLACED)
        return DamageRegion::whole_picture();
    // Only the source's changes since the generation this output last drew are mapped onto the
    // target.
    const DamageRegion in_source =
        source.changes.between(target.drawn_source_generation, source.generation);
    if (in_source.whole())
        return in_source;
    return lumivane::output_change(target.mesh_snapshot, target.settings_snapshot.crop,
                                   {source.texture->width, source.texture->height}, target_size,
                                   in_source.rects());
}

// Without a texture of its own the slot draws the placeholder. Without blending, edges, lift and
// colour correction keep Settings' defaults, which change nothing.
ProjectionPaint ProjectionRenderer::prepare_output(const Output& output, PixelSize target_size,
                                                   const DrawParams& params) {
    const auto found_source = sources_.find(params.source);
    const SourceEntry& source =
        found_source == sources_.end() ? placeholder_ : found_source->second;

    Settings settings;
    settings.crop = output.crop;
    if (params.blend) {
        settings.edges = output.edges;
        settings.black_lift = output.black_lift;
        settings.black_lift_softness = output.black_lift_softness;
        settings.gain = output.gain;
        settings.gamma = output.gamma;
        settings.channel_gain = output.channel_gain;
        settings.channel_black = output.channel_black;
    }
    settings.curve = output.curve;
    settings.encode_srgb = shader_encodes_srgb_ ? 1.0f : 0.0f;
    settings.image_alpha = source.image_alpha ? 1.0f : 0.0f;
    if (source.texture)
        settings.placement = source_placement(params.canvas, params.fit, source.texture->width,
                                              source.texture->height);

    // fresh is true the first time this output id is seen; each update then creates its GL
    // objects.
    const auto [slot, fresh] = targets_.try_emplace(output.id);
    OutputTarget& target = slot->second;
    // Every update runs: none may be skipped because an earlier one already rebuilt.
    const bool mesh_rebuilt =
        update_mesh(target, params.warp ? output.mesh : identity_mesh_, fresh);
    const bool settings_rebuilt = update_settings(target, settings, fresh);
    const bool mask_rebuilt =
        update_mask(target, output, !full_frame_mask(output, params), target_size, fresh);
    const BlendMap* blend_map = params.blend && output.blend_map ? &*output.blend_map : nullptr;
    const bool blend_map_rebuilt = update_blend_map(target, blend_map, fresh);
    const bool corrections_changed =
        fresh || mesh_rebuilt || settings_rebuilt || mask_rebuilt || blend_map_rebuilt;
    const std::uint32_t steps = needed_steps(settings, target.mask_full, blend_map != nullptr);
    update_correction_map(target, steps, target_size, corrections_changed);
    // The output takes a new generation when its corrections changed or its source has a newer
    // generation. Only when nothing but the source moved on, with the same slot and target size,
    // is the damage narrowed to the source's change; otherwise it is the whole picture.
    if (corrections_changed || source.generation != target.drawn_source_generation) {
        const bool only_the_source = !corrections_changed && params.source == target.drawn_source &&
                                     target_size == target.drawn_size;
        const DamageRegion change = only_the_source ? source_change_on(target, source, target_size)
                                                    : DamageRegion::whole_picture();
        const std::uint64_t previous = target.generation;
        target.drawn_source_generation = source.generation;
        target.generation = ++last_generation_;
        target.changes.add({previous, target.generation, change});
    }
    target.drawn_source = params.source;
    target.drawn_size = target_size;

    // The paint holds shared pointers, so its objects stay alive for drawing even if a later
    // prepare_output replaces them.
    return {pipeline_,
            source.texture,
            target.settings_buffer,
            target.mask_texture,
            target.blend_texture,
            target.mesh,
            target.mesh->index_count,
            steps,
            target.correction_map,
            target.correction_size,
            target.generation};
}

// Scissor state is left as the caller set it, which lets paint_region confine the draw. When the
// shader does not encode sRGB the hardware does; GL_FRAMEBUFFER_SRGB is switched back off only if
// it was off before.
void paint(const ProjectionPaint& paint, const ViewportRect& rect) {
    glViewport(rect.x, rect.y, rect.width, rect.height);
    glDisable(GL_BLEND);
    glDisable(GL_CULL_FACE);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_STENCIL_TEST);
    const bool hardware_srgb = (paint.steps & ENCODE_SRGB_STEP) == 0;
    const bool framebuffer_srgb_was_on = glIsEnabled(GL_FRAMEBUFFER_SRGB) == GL_TRUE;
    if (hardware_srgb)
        glEnable(GL_FRAMEBUFFER_SRGB);
    // The map is used only when the viewport is exactly its size; any other size draws through the
    // mesh with every step.
    const bool mapped = paint.correction &&
                        rect.width == static_cast<int>(paint.correction_size.width) &&
                        rect.height == static_cast<int>(paint.correction_size.height);

    glBindBufferBase(GL_UNIFORM_BUFFER, settings_binding, paint.settings->name());
    if (mapped) {
        const GLuint program = paint.pipeline->mapped[mapped_steps(paint.steps)]->name();
        glUseProgram(program);
        // origin gives the program the viewport's lower-left corner in window pixels.
        glUniform2i(glGetUniformLocation(program, "origin"), rect.x, rect.y);
        glActiveTexture(GL_TEXTURE0 + correction_unit);
        glBindTexture(GL_TEXTURE_2D, paint.correction->name());
        glBindSampler(correction_unit, 0);
    } else {
        glUseProgram(paint.pipeline->direct[paint.steps]->name());
        glActiveTexture(GL_TEXTURE0 + mask_unit);
        glBindTexture(GL_TEXTURE_2D, paint.mask->name());
        glBindSampler(mask_unit, 0);
        bind_blend_map(paint.blend_map.get());
    }
    glActiveTexture(GL_TEXTURE0 + source_unit);
    glBindTexture(GL_TEXTURE_2D, paint.source->texture.name());
    // The source sampler is bound for this draw only and unbound at the end, so later users of
    // unit 0 see the texture's own parameters.
    glBindSampler(source_unit, paint.pipeline->sampler.name());

    if (mapped) {
        // The quad's corners come from the vertex number; core profile still wants an array bound.
        GLuint vertex_array = 0;
        glGenVertexArrays(1, &vertex_array);
        glBindVertexArray(vertex_array);
        glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        glBindVertexArray(0);
        glDeleteVertexArrays(1, &vertex_array);
    } else {
        draw_mesh(*paint.mesh, paint.index_count);
    }
    glBindSampler(source_unit, 0);
    if (hardware_srgb && !framebuffer_srgb_was_on)
        glDisable(GL_FRAMEBUFFER_SRGB);
}

// Each part is cleared to opaque black and then the whole paint runs with the scissor limiting
// writes to that part; parts are first clipped to the viewport.
void paint_region(const ProjectionPaint& painted, const ViewportRect& rect,
                  const DamageRegion& region) {
    const DamageRect whole{0, 0, rect.width, rect.height};
    const auto draw = [&](const DamageRect& part) {
        // Damage rows count from the top, GL scissor rows from the bottom. Example: in a 1080-high
        // viewport, a part whose bottom() is 150 and height 50 gets scissor y = rect.y + 930.
        glScissor(rect.x + part.x, rect.y + rect.height - part.bottom(), part.width, part.height);
        glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        paint(painted, rect);
    };
    glEnable(GL_SCISSOR_TEST);
    if (region.whole()) {
        draw(whole);
    } else {
        for (const DamageRect& part : region.rects())
            draw(intersection(part, whole));
    }
    glDisable(GL_SCISSOR_TEST);
}

}  // namespace lumivane
