/*
 * Turns an MPCDI archive into regions a project can use, then fits each region's warp with a mesh.
 * read_mpcdi unpacks the archive into named entries and parses mpcdi.xml. It checks the profile
 * and version, collects every region's frame from display/buffer/region, and reads each region's
 * fileset: the PFM warp grid, an optional alpha PNG turned into a linear-light blend map, and an
 * optional beta PNG kept as raw values. fit_region takes a region from read_mpcdi and builds
 * InverseWarp by triangulating the warp grid. It maps regular Curved grids of rising density
 * through it, scores each by its spline's residual in projector pixels, and keeps the first within
 * TARGET_RESIDUAL or else the best. Each failure comes back as a one-line message in the Result.
 */
#include "mpcdi/mpcdi_import.h"

#include <stb_image.h>
#include <pugixml.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>

#include "mpcdi/archive.h"
#include "base/quoted.h"
#include "project/blend_map.h"
#include "project/mesh.h"
#include "project/spline.h"

namespace lumivane::mpcdi {
namespace {

using Entries = std::map<std::string, std::string, std::less<>>;

// The first of the attributes present, in either version's spelling.
const char* attribute(pugi::xml_node node, std::initializer_list<const char*> names) {
    // Names are tried in the order given, so when a node carries both spellings the earlier one
    // wins.
    for (const char* name : names) {
        if (pugi::xml_attribute found = node.attribute(name))
            return found.value();
    }
    // Null when no spelling is present; parse_number turns that into a failure.
    return nullptr;
}

// Accepts only text that is wholly one number, so "0.5 " or "12px" fails; null text fails too.
template <typename T>
bool parse_number(const char* text, T& value) {
    if (!text)
        return false;
    const char* end = text + std::strlen(text);
    const auto [stop, error] = std::from_chars(text, end, value);
    // stop == end rejects trailing characters that from_chars would otherwise leave unread.
    return error == std::errc{} && stop == end;
}

// Reads a region's id, its rectangle in buffer units and its projector resolution, refusing the
// region at the first missing or out-of-range value.
Result<ImportedRegion> region_frame(pugi::xml_node node) {
    ImportedRegion region;
    region.id = node.attribute("id").value();
    // pugixml's value() gives an empty string for a missing attribute, so an absent id and an
    // empty id are both refused here.
    if (region.id.empty())
        return make_error("A region has no id.");
    const std::string name = "Region " + quoted_in_message(region.id);
    std::array<float, 4>& r = region.rectangle;
    if (!parse_number(attribute(node, {"x"}), r[0]) ||
        !parse_number(attribute(node, {"y"}), r[1]) ||
        !parse_number(attribute(node, {"xsize", "xSize"}), r[2]) ||
        !parse_number(attribute(node, {"ysize", "ySize"}), r[3]))
        return make_error(name + " has no readable position and size.");
    // The 1.0001 bound lets rounding in the file pass: x = 0.5 with xsize = 0.50005 ends at
    // 1.00005 and is accepted. Every comparison is false for NaN, so a NaN field is refused.
    const bool inside = r[0] >= 0.0f && r[1] >= 0.0f && r[2] > 0.0f && r[3] > 0.0f &&
                        r[0] + r[2] <= 1.0001f && r[1] + r[3] <= 1.0001f;
    if (!inside)
        return make_error(name + " does not lie inside its buffer.");
    // width and height are unsigned, so a negative resolution fails from_chars and is refused here
    // rather than wrapping.
    if (!parse_number(attribute(node, {"Xresolution", "xResolution"}), region.width) ||
        !parse_number(attribute(node, {"Yresolution", "yResolution"}), region.height))
        return make_error(name + " has no readable resolution.");
    if (region.width < 2 || region.height < 2 || region.width > MAX_PROJECTOR_SIDE ||
        region.height > MAX_PROJECTOR_SIDE)
        return make_error(name + " has a resolution this program cannot take.");
    return region;
}

// The entry a fileset element's path names.
Result<const std::string*> named_entry(pugi::xml_node element, const Entries& entries,
                                       const std::string& region) {
    // A <path> child element is preferred; as_string(nullptr) yields null when it is absent, and
    // only then is the path attribute tried.
    const char* path = element.child("path").text().as_string(nullptr);
    if (!path)
        path = element.attribute("path").as_string(nullptr);
    // An empty path is refused the same way as a missing one.
    if (!path || !*path)
        return make_error("Region " + quoted_in_message(region) + " has a " + element.name() +
                          " without a path.");
    // The transparent std::less<> of Entries lets the lookup take a string_view without building a
    // std::string.
    const auto found = entries.find(std::string_view(path));
    if (found == entries.end())
        return make_error("Region " + quoted_in_message(region) + " names " +
                          quoted_in_message(path) + ", which the file does not hold.");
    // The pointer points into entries, so it stays valid only while that map lives; read_mpcdi
    // keeps the map alive across every read_files call.
    return &found->second;
}

// The grey of an 8- or 16-bit PNG (an RGB one as its luminance) as values in 0..1.
Result<std::vector<float>> read_map(const std::string& png, std::uint32_t& width,
                                    const std::string& what) {
    int w = 0;
    int h = 0;
    int channels = 0;
    const auto* bytes = reinterpret_cast<const stbi_uc*>(png.data());
    // stb takes an int length, so the size is capped at the largest int.
    const int size = static_cast<int>(std::min<std::size_t>(png.size(), 0x7fffffff));
    // The header is checked before decoding, so an image outside 1..MAX_PROJECTOR_SIDE on a side
    // is refused without allocating its pixels.
    if (!stbi_info_from_memory(bytes, size, &w, &h, &channels) || w < 1 || h < 1 ||
        static_cast<std::uint32_t>(w) > MAX_PROJECTOR_SIDE ||
        static_cast<std::uint32_t>(h) > MAX_PROJECTOR_SIDE)
        return make_error("The " + what + " is not a PNG this program can read.");
    // Asking stb for one channel at 16 bits makes it reduce colour to grey and widen 8-bit
    // samples, so both depths come out on the same scale.
    stbi_us* pixels = stbi_load_16_from_memory(bytes, size, &w, &h, &channels, 1);
    if (!pixels)
        return make_error("The " + what + " is not a PNG this program can read.");
    std::vector<float> values(static_cast<std::size_t>(w) * h);
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = static_cast<float>(pixels[i]) / 65535.0f;
    stbi_image_free(pixels);
    // Only the width is handed back; callers derive the height as the value count divided by it.
    width = static_cast<std::uint32_t>(w);
    return values;
}

// The gamma an alpha map declares as embedded (1 when it declares none).
Result<float> embedded_gamma(pugi::xml_node alpha, const std::string& name) {
    pugi::xml_node element = alpha.child("gammaEmbedded");
    // A gammaEmbedded child element is preferred over an attribute of the same name.
    const char* text = element ? element.text().as_string(nullptr)
                               : alpha.attribute("gammaEmbedded").as_string(nullptr);
    // With no declaration the gamma is 1, which leaves the values unchanged in alpha_blend_map's
    // pow.
    if (!text)
        return 1.0f;
    float gamma = 0.0f;
    const std::string_view view(text);
    const auto [end, error] = std::from_chars(view.data(), view.data() + view.size(), gamma);
    // !(gamma > 0) refuses zero, negatives and NaN in one test; isfinite refuses infinity, and the
    // end check refuses trailing text.
    if (error != std::errc{} || end != view.data() + view.size() || !(gamma > 0.0f) ||
        !std::isfinite(gamma))
        return make_error("The alpha map of region " + name + " declares a gamma of " +
                          quoted_in_message(text) + ", which is not a positive number.");
    return gamma;
}

// The alpha map as a blend map in linear light; none when it lets all light through everywhere.
Result<std::optional<BlendMap>> alpha_blend_map(const std::string& png, float gamma,
                                                const std::string& name) {
    std::uint32_t width = 0;
    auto values = read_map(png, width, "alpha map of region " + name);
    if (!values)
        return make_error(values.error());
    // read_map reports only the width, so the height is recovered from the count: 307200 values at
    // width 640 give 480.
    const std::uint32_t height = static_cast<std::uint32_t>(values.value().size() / width);
    // The blend-map side limits apply here on top of the projector limits read_map already
    // enforced.
    if (width < MIN_BLEND_MAP_SIDE || height < MIN_BLEND_MAP_SIDE || width > MAX_BLEND_MAP_SIDE ||
        height > MAX_BLEND_MAP_SIDE)
        return make_error("The alpha map of region " + name + " is " + std::to_string(width) +
                          " x " + std::to_string(height) + " pixels; a blend map takes " +
                          std::to_string(MIN_BLEND_MAP_SIDE) + " to " +
                          std::to_string(MAX_BLEND_MAP_SIDE) + " on each side.");
    std::vector<std::uint16_t> linear(values.value().size());
    bool full = true;
    for (std::size_t i = 0; i < linear.size(); ++i) {
        // Raising to the embedded gamma gives linear light: 0.5 with gamma 2.2 becomes about
        // 0.218, and gamma 1 leaves it at 0.5.
        const float value = std::pow(std::clamp(values.value()[i], 0.0f, 1.0f), gamma);
        linear[i] = static_cast<std::uint16_t>(std::lround(value * BLEND_MAP_FULL));
        // full stays true only while every pixel rounds to BLEND_MAP_FULL, so a single dimmer
        // pixel keeps the map.
        full = full && linear[i] == BLEND_MAP_FULL;
    }
    // A map that passes all light is dropped, leaving the region with no blend map.
    if (full)
        return std::optional<BlendMap>{};
    return std::optional<BlendMap>{make_blend_map(width, height, std::move(linear))};
}

// A warp sample counts as shown when both source coordinates are finite; NaN marks a sample with
// nothing shown, and the third channel is ignored.
bool shown(const std::array<float, 3>& sample) {
    return std::isfinite(sample[0]) && std::isfinite(sample[1]);
}

// Fills the region's warp, alpha and beta from its fileset. Only the warp is required, and the
// warp must show at least one sample.
Status read_files(ImportedRegion& region, pugi::xml_node fileset, const Entries& entries,
                  RowOrder order) {
    // name is already quoted for messages, so it is passed on as is to embedded_gamma and
    // alpha_blend_map.
    const std::string name = quoted_in_message(region.id);
    pugi::xml_node warp = fileset.child("geometryWarpFile");
    if (!warp)
        return make_error("Region " + name + " has no warp grid.");
    const auto warp_bytes = named_entry(warp, entries, region.id);
    if (!warp_bytes)
        return make_error(warp_bytes.error());
    // The row order comes from the file's dialect, so the grid comes out with rows from the top
    // whichever order the file stores.
    Result<FloatMap> grid = decode_pfm(*warp_bytes.value(), order, MAX_PROJECTOR_SIDE);
    if (!grid)
        return make_error("The warp grid of region " + name + " " + grid.error() + ".");
    region.warp = std::move(grid).value();
    // A grid of NaN only is refused here. A grid whose shown samples never fill a whole cell
    // passes and is caught in fit_region instead.
    if (std::none_of(region.warp.pixels.begin(), region.warp.pixels.end(), shown))
        return make_error("The warp grid of region " + name + " shows nothing.");
    if (pugi::xml_node alpha = fileset.child("alphaMap")) {
        const auto bytes = named_entry(alpha, entries, region.id);
        if (!bytes)
            return make_error(bytes.error());
        const Result<float> gamma = embedded_gamma(alpha, name);
        if (!gamma)
            return make_error(gamma.error());
        auto map = alpha_blend_map(*bytes.value(), gamma.value(), name);
        if (!map)
            return make_error(map.error());
        region.alpha = std::move(map).value();
    }
    // Beta values are kept as read, with no gamma conversion, and beta_width is filled by read_map
    // alongside them.
    if (pugi::xml_node beta = fileset.child("betaMap")) {
        const auto bytes = named_entry(beta, entries, region.id);
        if (!bytes)
            return make_error(bytes.error());
        auto values = read_map(*bytes.value(), region.beta_width, "beta map of region " + name);
        if (!values)
            return make_error(values.error());
        region.beta = std::move(values).value();
    }
    return ok_status();
}

// ---- fitting

struct WarpSample {
    Vec2 position;  // unit square of the projector
    // The source position read from channels 0 and 1 of the warp grid.
    Vec2 uv;
};

// Lists each shown sample with its pixel-centre position in the projector's unit square, reading
// rows from the top.
std::vector<WarpSample> shown_samples(const FloatMap& warp) {
    std::vector<WarpSample> samples;
    for (std::uint32_t r = 0; r < warp.height; ++r) {
        for (std::uint32_t c = 0; c < warp.width; ++c) {
            const auto& s = warp.pixels[static_cast<std::size_t>(r) * warp.width + c];
            if (!shown(s))
                continue;
            // Pixel centres: on a grid 4 wide, column 0 sits at 0.125 and column 3 at 0.875.
            samples.push_back({{(static_cast<float>(c) + 0.5f) / static_cast<float>(warp.width),
                                (static_cast<float>(r) + 0.5f) / static_cast<float>(warp.height)},
                               {s[0], s[1]}});
        }
    }
    return samples;
}

// The warp's samples as triangles (two per grid cell whose corners are all shown), to find the
// projector position of a source position: inside a triangle by its weights, beyond the edge of
// the shown area by the weights of the triangle it lies least outside of.
class InverseWarp {
  public:
    // Holds a reference to the grid, so the FloatMap must outlive this object; in fit_region it
    // belongs to the region.
    explicit InverseWarp(const FloatMap& warp) : warp_(warp) {
        for (std::uint32_t r = 0; r + 1 < warp.height; ++r) {
            for (std::uint32_t c = 0; c + 1 < warp.width; ++c) {
                const std::size_t a = index(c, r), b = index(c + 1, r), d = index(c, r + 1),
                                  e = index(c + 1, r + 1);
                // A cell with any unshown corner adds no triangles, so gaps in the grid stay gaps.
                if (!shown(warp.pixels[a]) || !shown(warp.pixels[b]) || !shown(warp.pixels[d]) ||
                    !shown(warp.pixels[e]))
                    continue;
                // Each cell is split along its diagonal from top-left to bottom-right into two
                // triangles.
                triangles_.push_back({a, b, e});
                triangles_.push_back({a, e, d});
            }
        }
    }

    std::optional<Vec2> position_of(Vec2 uv) const {
        // best is the largest smallest-weight seen so far; it starts at minus infinity so the
        // first usable triangle is always taken.
        float best = -std::numeric_limits<float>::infinity();
        std::optional<Vec2> found;
        for (const auto& t : triangles_) {
            const Vec2 a = uv_at(t[0]), b = uv_at(t[1]), c = uv_at(t[2]);
            const float d = orientation(a, b, c);
            // A triangle with near-zero orientation in source space has no usable weights and is
            // skipped.
            if (std::fabs(d) < 1e-12f)
                continue;
            // Barycentric weights as ratios of orientations; they sum to 1 and are all
            // non-negative only when uv lies inside the triangle.
            const float wa = orientation(uv, b, c) / d, wb = orientation(a, uv, c) / d,
                        wc = orientation(a, b, uv) / d;
            const float least = std::min({wa, wb, wc});
            // The triangle whose most negative weight is largest, meaning uv lies least outside
            // it, is kept.
            if (least <= best)
                continue;
            best = least;
            const Vec2 pa = position_at(t[0]), pb = position_at(t[1]), pc = position_at(t[2]);
            // The same weights applied to projector positions interpolate inside the triangle and
            // extrapolate linearly outside it.
            found = Vec2{wa * pa.x + wb * pb.x + wc * pc.x, wa * pa.y + wb * pb.y + wc * pc.y};
            // A weight of at least zero means uv lies inside, so the first containing triangle
            // ends the search.
            if (least >= 0.0f)
                break;
        }
        // Empty only when no triangle had usable weights.
        return found;
    }

    bool empty() const { return triangles_.empty(); }

  private:
    std::size_t index(std::uint32_t c, std::uint32_t r) const {
        return static_cast<std::size_t>(r) * warp_.width + c;
    }
    Vec2 uv_at(std::size_t i) const { return {warp_.pixels[i][0], warp_.pixels[i][1]}; }
    // Recovers column i % width and row i / width, giving the same pixel centres as shown_samples.
    Vec2 position_at(std::size_t i) const {
        return {(static_cast<float>(i % warp_.width) + 0.5f) / static_cast<float>(warp_.width),
                (static_cast<float>(i / warp_.width) + 0.5f) / static_cast<float>(warp_.height)};
    }

    const FloatMap& warp_;
    // Index triples into warp_.pixels, two for each fully shown cell.
    std::vector<std::array<std::size_t, 3>> triangles_;
};

// A Curved grid of the density through the inverse warp; none when it would fold.
std::optional<Mesh> fitted_mesh(const InverseWarp& inverse, std::uint64_t density) {
    // Each vertex's uv is mapped through the inverse warp to get its projector position.
    Mesh mesh = regular_grid(density, density);
    mesh.interpolation = Interpolation::Curved;
    for (Vertex& vertex : mesh.points) {
        const std::optional<Vec2> position = inverse.position_of(vertex.uv);
        // A position more than one unit square beyond the projector on any side rejects the whole
        // density.
        if (!position || !(position->x >= -1.0f && position->x <= 2.0f && position->y >= -1.0f &&
                           position->y <= 2.0f))
            return std::nullopt;
        vertex.position = *position;
    }
    // A mesh that is_unfolded rejects is refused, so this density is skipped.
    if (!is_unfolded(mesh))
        return std::nullopt;
    return mesh;
}

// The largest distance in projector pixels between where the mesh puts each sample's source
// position and where the file puts it.
float residual(const Mesh& mesh, const std::vector<WarpSample>& samples,
               const ImportedRegion& region) {
    // If no spline can be solved the residual is infinite, so this mesh never beats another.
    const std::optional<WarpSpline> spline = solve_warp_spline(mesh);
    if (!spline)
        return std::numeric_limits<float>::infinity();
    std::vector<Vec2> uvs;
    uvs.reserve(samples.size());
    for (const WarpSample& s : samples)
        uvs.push_back(s.uv);
    // The spline places every sample's source position, and each result is compared with the
    // sample's own projector position.
    const std::vector<Vec2> placed = evaluate_all(*spline, uvs);
    float worst = 0.0f;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        // Unit differences are scaled to pixels: 0.001 across a 1920-wide projector is 1.92
        // pixels.
        const float dx = (placed[i].x - samples[i].position.x) * static_cast<float>(region.width);
        const float dy = (placed[i].y - samples[i].position.y) * static_cast<float>(region.height);
        worst = std::max(worst, std::hypot(dx, dy));
    }
    return worst;
}

// The lift: the beta map's value where it is above zero, its mean when that is not uniform.
std::pair<float, bool> lift_of(const std::vector<float>& beta) {
    // One step of a 16-bit sample on the 0..1 scale.
    constexpr float QUANTUM = 1.0f / 65535.0f;
    float low = 1.0f;
    float high = 0.0f;
    double sum = 0.0;
    std::size_t count = 0;
    for (float value : beta) {
        // Values under half a step count as zero and are left out of the lift.
        if (value < QUANTUM * 0.5f)
            continue;
        low = std::min(low, value);
        high = std::max(high, value);
        sum += value;
        ++count;
    }
    // An empty beta map, or one that is zero everywhere, gives no lift and is not flagged.
    if (count == 0)
        return {0.0f, false};
    // The mean of the non-zero values, flagged when they spread over more than two steps; 0.1 and
    // 0.1 plus one step are not flagged.
    return {static_cast<float>(sum / static_cast<double>(count)), high - low > 2.0f * QUANTUM};
}

}  // namespace

Result<ImportedFile> read_mpcdi(std::string_view bytes) {
    // Entry count and unpacked size are capped while the archive is read.
    auto archive = read_archive(bytes, MAX_ARCHIVE_ENTRIES, MAX_UNPACKED_BYTES);
    if (!archive)
        return make_error("The file " + archive.error() + ".");
    Entries entries;
    for (ArchiveEntry& entry : archive.value())
        entries.emplace(std::move(entry.name), std::move(entry.bytes));
    const auto xml = entries.find(std::string_view("mpcdi.xml"));
    if (xml == entries.end())
        return make_error("The file holds no mpcdi.xml.");
    pugi::xml_document document;
    if (!document.load_buffer(xml->second.data(), xml->second.size()))
        return make_error("Its mpcdi.xml is not well-formed XML.");
    pugi::xml_node root = document.child("MPCDI");
    if (!root)
        return make_error("Its mpcdi.xml has no MPCDI element.");
    const std::string profile = root.attribute("profile").value();
    // Only the exact string "2d" is accepted, so a missing profile attribute also fails here.
    if (profile != "2d")
        return make_error("Its profile is " + quoted_in_message(profile) +
                          "; only 2d files can be imported.");
    const std::string version = root.attribute("version").value();
    ImportedFile file;
    // Only the major version prefix is checked, so "1.0" and "1.7" both read as Version1.
    if (version.starts_with("1."))
        file.dialect = Dialect::Version1;
    else if (version.starts_with("2."))
        file.dialect = Dialect::Version2;
    else
        return make_error("Its version " + quoted_in_message(version) + " is neither 1.x nor 2.x.");

    // Regions are collected across all buffers, in document order.
    for (pugi::xml_node buffer : root.child("display").children("buffer")) {
        for (pugi::xml_node node : buffer.children("region")) {
            // Checked before each addition, so at most MAX_OUTPUTS regions are ever held.
            if (file.regions.size() == MAX_OUTPUTS)
                return make_error("It describes more regions than a project holds (" +
                                  std::to_string(MAX_OUTPUTS) + ").");
            Result<ImportedRegion> region = region_frame(node);
            if (!region)
                return make_error(region.error());
            // Ids must be unique across all buffers, since filesets are looked up by id alone.
            for (const ImportedRegion& other : file.regions) {
                if (other.id == region.value().id)
                    return make_error("Region " + quoted_in_message(other.id) + " appears twice.");
            }
            file.regions.push_back(std::move(region).value());
        }
    }
    if (file.regions.empty())
        return make_error("It describes no region.");
    for (ImportedRegion& region : file.regions) {
        // The first fileset whose region attribute matches is used; any later ones are ignored.
        pugi::xml_node fileset =
            root.child("files").find_child_by_attribute("fileset", "region", region.id.c_str());
        if (!fileset)
            return make_error("Region " + quoted_in_message(region.id) + " has no files.");
        if (Status read = read_files(region, fileset, entries, warp_row_order(file.dialect)); !read)
            return make_error(read.error());
    }
    return file;
}

// Regions with no fully shown grid cell are refused before any fitting.
Result<FittedOutput> fit_region(const ImportedRegion& region, std::uint64_t id) {
    const std::vector<WarpSample> samples = shown_samples(region.warp);
    const InverseWarp inverse(region.warp);
    const std::string name = quoted_in_message(region.id);
    if (inverse.empty())
        return make_error("The warp grid of region " + name + " shows too little to fit.");
    std::optional<Mesh> best;
    float best_residual = std::numeric_limits<float>::infinity();
    // Densities start at MIN_GRID and advance through next_density. The loop stops once a mesh
    // meets TARGET_RESIDUAL or the density reaches MAX_GRID. Densities whose mesh folds or leaves
    // bounds are skipped.
    for (std::uint64_t density = MIN_GRID;; density = next_density(density, true)) {
        if (std::optional<Mesh> mesh = fitted_mesh(inverse, density)) {
            const float r = residual(*mesh, samples, region);
            // Strictly smaller only, so on a tie the coarser mesh found first is kept.
            if (r < best_residual) {
                best_residual = r;
                best = std::move(mesh);
            }
            // Checked only after a mesh was fitted, so a skipped density never ends the search
            // early.
            if (best_residual <= TARGET_RESIDUAL)
                break;
        }
        if (density >= MAX_GRID)
            break;
    }
    if (!best)
        return make_error("The warp of region " + name +
                          " folds over itself at every mesh density.");
    FittedOutput fitted;
    fitted.output = new_output(id);
    fitted.output.name = region.id.substr(0, MAX_NAME_BYTES);
    fitted.output.mesh = std::move(*best);
    fitted.output.crop = region.rectangle;
    fitted.output.blend_map = region.alpha;
    // A non-uniform beta map becomes its mean lift, flagged through lift_approximated.
    const auto [lift, approximated] = lift_of(region.beta);
    // The single lift value is written into every element of black_lift.
    fitted.output.black_lift.fill(lift);
    fitted.lift_approximated = approximated;
    // The residual of the chosen mesh, which can be above TARGET_RESIDUAL when no density reached
    // it.
    fitted.residual = best_residual;
    return fitted;
}

}  // namespace lumivane::mpcdi
