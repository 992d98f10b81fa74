/*
 * Turns a JSON description of a simulated camera's world into a SimulatedWorld made of a surface,
 * a list of projectors and a camera model. read_simulated_world loads the file's bytes and hands
 * them to parse_simulated_world, which parses without exceptions and then walks the tree with
 * read_world. The helpers below throw WorldError at the first bad field, so reading stops there.
 * parse_simulated_world turns that error, or any json::exception from a wrongly typed field, into
 * a single error Result. Absent fields keep the defaults passed in or the struct defaults.
 */
#include "camera/simulated_world.h"

#include <Eigen/Dense>
#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>

namespace lumivane {
namespace {

using nlohmann::json;

// Reading fails by exception inside this file only; the caller gets a one-line error.
struct WorldError {
    // Holds the text that follows "the world is invalid: " in the final message; it names the
    // field and has no full stop of its own.
    std::string message;
};

// Returns `fallback` when `key` is absent, and does not check the fallback against the range. A
// present value must be a JSON number within [minimum, maximum], with both ends included.
double number(const json& object, const char* key, double fallback, double minimum,
              double maximum) {
    if (!object.contains(key))
        return fallback;
    const json& value = object.at(key);
    if (!value.is_number())
        throw WorldError{std::string("\"") + key + "\" must be a number"};
    const double n = value.get<double>();
    // Written as a negation, so a value that fails either comparison is rejected. For example,
    // "gamma": 0.05 with the range 0.1 to 10 fails the first test.
    if (!(n >= minimum && n <= maximum))
        throw WorldError{std::string("\"") + key + "\" must lie between " + json(minimum).dump() +
                         " and " + json(maximum).dump()};
    return n;
}

// A missing key gives the identity matrix, so pixel (x, y) maps to the plane point (x, y).
Eigen::Matrix3d homography(const json& object, const char* key) {
    if (!object.contains(key))
        return Eigen::Matrix3d::Identity();
    const json& value = object.at(key);
    if (!value.is_array() || value.size() != 9)
        throw WorldError{std::string("\"") + key + "\" must be 9 numbers, row by row"};
    Eigen::Matrix3d matrix;
    for (int i = 0; i < 9; ++i) {
        if (!value[i].is_number())
            throw WorldError{std::string("\"") + key + "\" must be 9 numbers, row by row"};
        // The nine numbers fill the matrix row by row: index 5 goes to row 5 / 3 = 1, column 5 % 3
        // = 2.
        matrix(i / 3, i % 3) = value[i].get<double>();
    }
    // A matrix whose determinant has a magnitude below 1e-12 is refused with the message that it
    // cannot be inverted.
    if (std::abs(matrix.determinant()) < 1e-12)
        throw WorldError{std::string("\"") + key + "\" cannot be inverted"};
    return matrix;
}

// The fallback is the caller's current position, so a missing "position" keeps the struct default.
// A given position needs exactly three numbers with z strictly above 0, so [0, 0, 0] is refused.
Eigen::Vector3d position(const json& object, Eigen::Vector3d fallback) {
    if (!object.contains("position"))
        return fallback;
    const json& value = object.at("position");
    if (!value.is_array() || value.size() != 3 || !value[0].is_number() || !value[1].is_number() ||
        !value[2].is_number() || value[2].get<double>() <= 0.0)
        throw WorldError{"\"position\" must be 3 numbers with z above 0"};
    return {value[0].get<double>(), value[1].get<double>(), value[2].get<double>()};
}

// Unlike the other helpers, a missing key is an error here: "surface" and "camera" must be present
// as objects, even if they are empty.
const json& object_at(const json& parent, const char* key) {
    if (!parent.contains(key) || !parent.at(key).is_object())
        throw WorldError{std::string("\"") + key + "\" must be an object"};
    return parent.at(key);
}

SimulatedWorld read_world(const json& root) {
    if (!root.is_object())
        throw WorldError{"the world must be a JSON object"};
    SimulatedWorld world;
    const json& surface = object_at(root, "surface");
    // value() throws a JSON type error if "shape" exists but is not a string;
    // parse_simulated_world reports that as a field with the wrong type.
    const std::string shape = surface.value("shape", "flat");
    if (shape == "cylinder") {
        world.surface.shape = SimulatedSurface::Shape::Cylinder;
        // The radius is in metres, so the allowed range runs from 1 mm to 1000 km.
        world.surface.radius = number(surface, "radius", 0.0, 1e-3, 1e6);
    } else if (shape != "flat") {
        throw WorldError{"\"shape\" must be \"flat\" or \"cylinder\""};
    }
    world.surface.reflectance = number(surface, "reflectance", 0.8, 0.0, 1.0);

    // An empty list is accepted and gives a world with no projectors.
    if (!root.contains("projectors") || !root.at("projectors").is_array())
        throw WorldError{"\"projectors\" must be a list"};
    for (const json& entry : root.at("projectors")) {
        if (!entry.is_object() || !entry.contains("display") || !entry.at("display").is_string())
            throw WorldError{"each projector needs a \"display\" (an id or a label)"};
        SimulatedProjector projector;
        projector.display = entry.at("display").get<std::string>();
        projector.to_plane = homography(entry, "homography");
        projector.position = position(entry, projector.position);
        projector.brightness = number(entry, "brightness", 1.0, 0.0, 1000.0);
        world.projectors.push_back(std::move(projector));
    }

    const json& camera = object_at(root, "camera");
    SimulatedCameraModel& model = world.camera;
    // The cast truncates a fractional size, so 1280.7 becomes 1280; the range check has already
    // run on the double.
    model.width = static_cast<std::uint32_t>(number(camera, "width", 1280, 1, 8192));
    model.height = static_cast<std::uint32_t>(number(camera, "height", 720, 1, 8192));
    model.to_plane = homography(camera, "homography");
    model.position = position(camera, model.position);
    model.k1 = number(camera, "k1", 0.0, -1.0, 1.0);
    model.k2 = number(camera, "k2", 0.0, -1.0, 1.0);
    model.exposure = number(camera, "exposure", 1.0, 0.0, 1e6);
    model.gain = number(camera, "gain", 1.0, 0.0, 1e6);
    model.gamma = number(camera, "gamma", 2.2, 0.1, 10.0);
    model.ambient = number(camera, "ambient", 0.0, 0.0, 1e6);
    model.noise = number(camera, "noise", 0.0, 0.0, 1.0);
    model.seed = static_cast<std::uint64_t>(number(camera, "seed", 1, 0, 9007199254740991.0));
    model.vignetting = number(camera, "vignetting", 0.0, 0.0, 1.0);
    model.frame_rate = number(camera, "frame_rate", 30.0, 0.1, 1000.0);
    model.latency_frames = static_cast<std::uint32_t>(number(camera, "latency_frames", 0, 0, 60));
    return world;
}

}  // namespace

Result<SimulatedWorld> parse_simulated_world(std::string_view text) {
    // With exceptions turned off, bad syntax yields a discarded value instead of a throw.
    const json root = json::parse(text, nullptr, false);
    if (root.is_discarded())
        return make_error("The simulated camera's world is not valid JSON.");
    try {
        return read_world(root);
    } catch (const WorldError& error) {
        return make_error("The simulated camera's world is invalid: " + error.message + ".");
    } catch (const json::exception&) {
        return make_error("The simulated camera's world is invalid: a field has the wrong type.");
    }
}

Result<SimulatedWorld> read_simulated_world(const std::filesystem::path& path) {
    // Binary mode passes the bytes through unchanged. An empty file reaches the parser and comes
    // back as the "not valid JSON" error.
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return make_error("Could not read the simulated camera's world " + path.string() + ".");
    std::ostringstream text;
    text << file.rdbuf();
    return parse_simulated_world(text.str());
}

}  // namespace lumivane
