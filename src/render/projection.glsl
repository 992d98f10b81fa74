// The projection program: warps the source through an output's mesh, crops it, fades the four
// blend edges, lifts the black level outside the fades, cuts everything outside the mask to black
// and, when the target does not encode sRGB itself, encodes the result.
//
// The renderer prepends "#version 330 core" and one stage switch:
// - MESH_VERTEX with DIRECT_FRAGMENT: the whole program in one draw through the mesh;
// - MESH_VERTEX with CORRECTION_FRAGMENT: writes the output's correction map, per pixel the source
//   position, the fade brightness and the mask coverage;
// - QUAD_VERTEX with MAPPED_FRAGMENT: the whole program again, reading that map instead of
//   rasterising the mesh and recomputing fades and mask, which do not change from frame to frame.
// Each is built in one variant per set of steps a draw needs, each switch defined as 0 or 1:
// FADES (some fade width is above 0), CURVED_FADES (and the curve exponent is not 1), BLACK_LIFT
// (some channel's black lift above 0), MASK (the mask is not full coverage everywhere), BLEND_MAP (the output
// has a blend map) and ENCODE_SRGB (the target does not encode). A step left out would have multiplied by exactly 1 or added exactly 0,
// so every variant writes what the full program writes; a rasteriser without a GPU pays for every
// step, taken or not.

layout(std140) uniform Settings {
    vec4 crop;          // source region: x, y, width, height
    vec4 edges;         // fade widths: left, right, top, bottom
    vec3 flags;         // x: curve exponent, y: encode sRGB here, z: source alpha darkens colour
    float lift_softness; // the black lift's ramp beyond a fade's inner edge, in uv
    vec4 grade;         // x: gain, y: 1 / gamma, z: 1 when colour matching applies
    vec4 channel_gain;  // rgb
    vec4 channel_black; // rgb
    vec4 black_lift;    // rgb: black-level lift per channel in linear light
    vec4 placement;     // where the source lies on the content canvas: x, y, width, height
} settings;

#ifdef MESH_VERTEX
layout(location = 0) in vec2 xy;
layout(location = 1) in vec2 uv;
// 1, except at the corners of a Perspective cell, where the source position follows the cell's
// homography through perspective-correct interpolation; the output position stays linear.
layout(location = 2) in float clip_w;
out vec2 source_uv;
noperspective out vec2 output_uv;

void main() {
    gl_Position = vec4(2.0 * xy.x - 1.0, 1.0 - 2.0 * xy.y, 0.0, 1.0) * clip_w;
    source_uv = uv;
    output_uv = xy;
}
#endif

#ifdef QUAD_VERTEX
// Two triangles over the whole viewport, from the vertex number alone.
void main() {
    vec2 corner = vec2(gl_VertexID & 1, gl_VertexID >> 1);
    gl_Position = vec4(2.0 * corner - 1.0, 0.0, 1.0);
}
#endif

#if FADES
float fade(float distance, float width, float exponent) {
    if (width <= 0.0) return 1.0;
    float t = clamp(distance / width, 0.0, 1.0);
#if CURVED_FADES
    // Both end values need no power, which keeps the edge itself exactly black.
    if (exponent == 1.0 || t == 0.0 || t == 1.0) return t;
    float a = pow(t, exponent);
    float b = pow(1.0 - t, exponent);
    return a / (a + b);
#else
    return t;
#endif
}
#endif

// Distances of a source position to the four sides of the warped image.
vec4 side_distances(vec2 at) { return vec4(at.x, 1.0 - at.x, at.y, 1.0 - at.y); }

float brightness_at(vec4 d) {
#if FADES
    float exponent = settings.flags.x;
    return fade(d.x, settings.edges.x, exponent) * fade(d.y, settings.edges.y, exponent)
         * fade(d.z, settings.edges.z, exponent) * fade(d.w, settings.edges.w, exponent);
#else
    return 1.0;
#endif
}

// The share of the lift: 0 inside a fade, ramping up over the softness beyond each fade's inner
// edge (a hard step without softness); sides without a fade do not limit it.
float lift_weight(vec4 d) {
    vec4 beyond = d - settings.edges;
    if (!(settings.lift_softness > 0.0))
        return all(greaterThanEqual(beyond, vec4(0.0))) ? 1.0 : 0.0;
    vec4 t = clamp(beyond / settings.lift_softness, 0.0, 1.0);
    t = mix(vec4(1.0), t * t * (3.0 - 2.0 * t), greaterThan(settings.edges, vec4(0.0)));
    return t.x * t.y * t.z * t.w;
}

// The lift tapers out through the darkest tenth of linear light, judged by the brightest channel.
vec3 lifted(vec3 colour, float weight) {
    float peak = max(colour.r, max(colour.g, colour.b));
    float s = clamp(peak / 0.1, 0.0, 1.0);
    return colour + settings.black_lift.rgb * (weight * (1.0 - s * s * (3.0 - 2.0 * s)));
}

#if MASK
uniform sampler2D mask;

float coverage_at(vec2 at) {
    ivec2 n = textureSize(mask, 0);
    ivec2 texel = clamp(ivec2(at * vec2(n)), ivec2(0), n - ivec2(1));
    return texelFetch(mask, texel, 0).r;
}
#endif

#if BLEND_MAP
uniform sampler2D blend_map;

// Filtered bilinearly over the output, multiplied like the fades.
float blend_at(vec2 at) { return texture(blend_map, at).r; }
#else
float blend_at(vec2 at) { return 1.0; }
#endif

// Colour matching of a lit pixel, in linear light; a uniform branch skips it when it is the identity.
vec3 graded(vec3 colour) {
    if (settings.grade.z < 0.5) return colour;
    vec3 c = max(colour * (settings.grade.x * settings.channel_gain.rgb), vec3(0.0));
    if (settings.grade.y != 1.0) c = pow(c, vec3(settings.grade.y));
    return settings.channel_black.rgb + (vec3(1.0) - settings.channel_black.rgb) * c;
}

float encode_srgb(float c) {
    return c <= 0.0031308 ? 12.92 * c : 1.055 * pow(c, 1.0 / 2.4) - 0.055;
}

vec4 written(vec3 colour) {
#if ENCODE_SRGB
    colour = vec3(encode_srgb(colour.r), encode_srgb(colour.g), encode_srgb(colour.b));
#endif
    return vec4(colour, 1.0);
}

#if defined(DIRECT_FRAGMENT) || defined(MAPPED_FRAGMENT)
uniform sampler2D source;
layout(location = 0) out vec4 colour_out;

// A source placed on the canvas at its own aspect leaves black bars; a stretched one (the whole
// canvas) is sampled exactly as the crop says, clamped at its edges.
vec4 source_sample(vec2 at) {
    vec2 on_canvas = settings.crop.xy + at * settings.crop.zw;
    if (settings.placement == vec4(0.0, 0.0, 1.0, 1.0)) return texture(source, on_canvas);
    vec2 texture_at = (on_canvas - settings.placement.xy) / settings.placement.zw;
    if (any(lessThan(texture_at, vec2(0.0))) || any(greaterThan(texture_at, vec2(1.0))))
        return vec4(0.0, 0.0, 0.0, 1.0);
    return texture(source, texture_at);
}

float alpha_of(vec4 sample_value) { return 1.0 + settings.flags.z * (sample_value.a - 1.0); }
#endif

#ifdef DIRECT_FRAGMENT
in vec2 source_uv;
noperspective in vec2 output_uv;

void main() {
    vec4 sample_value = source_sample(source_uv);
    vec4 d = side_distances(source_uv);
    float brightness = brightness_at(d) * blend_at(output_uv);
    vec3 colour = sample_value.rgb * (brightness * alpha_of(sample_value));
#if BLACK_LIFT
    // Where the blend map is 0 another projector lights the screen, as inside a fade.
    if (brightness > 0.0) colour = lifted(colour, lift_weight(d));
#endif
#if MASK
    float coverage = coverage_at(output_uv);
#else
    float coverage = 1.0;
#endif
    // Unlit pixels stay black: no black level outside the mask.
    if (brightness * coverage != 0.0) colour = graded(colour);
    colour_out = written(colour * coverage);
}
#endif

#ifdef CORRECTION_FRAGMENT
in vec2 source_uv;
noperspective in vec2 output_uv;
layout(location = 0) out vec4 correction_out;

// (source position, gain, coverage): gain is the fade brightness times the blend map; the mask
// coverage stays apart because the lift and the colour matching come before it. Pixels the mesh
// leaves out keep the cleared (0, 0, 0, 0).
void main() {
    float gain = brightness_at(side_distances(source_uv)) * blend_at(output_uv);
#if MASK
    float coverage = coverage_at(output_uv);
#else
    float coverage = 1.0;
#endif
    correction_out = vec4(source_uv, gain, coverage);
}
#endif

#ifdef MAPPED_FRAGMENT
uniform sampler2D correction;
uniform ivec2 origin;  // the viewport's lower-left pixel: the map's texel (0, 0)

void main() {
    // Pixels the mesh leaves out have gain 0 and become black, as the caller's background is.
    vec4 map = texelFetch(correction, ivec2(gl_FragCoord.xy) - origin, 0);
    vec4 sample_value = source_sample(map.xy);
    vec3 colour = sample_value.rgb * (map.z * alpha_of(sample_value));
#if BLACK_LIFT
    if (map.z > 0.0) colour = lifted(colour, lift_weight(side_distances(map.xy)));
#endif
    if (map.z * map.w != 0.0) colour = graded(colour);
    colour_out = written(colour * map.w);
}
#endif
