// The projection program: warps the source through an output's mesh, crops it, fades the four
// blend edges, lifts the black level outside the fades, cuts everything outside the mask to black
// and, when the target does not encode sRGB itself, encodes the result.
// The renderer prepends "#version 330 core", defines VERTEX_STAGE or FRAGMENT_STAGE, and builds
// one variant per set of steps a draw needs, each switch defined as 0 or 1: FADES (some fade width
// is above 0), CURVED_FADES (and the curve exponent is not 1), BLACK_LIFT (black_offset above 0),
// MASK (the mask is not full coverage everywhere) and ENCODE_SRGB (the target does not encode).
// A step left out would have multiplied by exactly 1 or added exactly 0, so every variant writes
// what the full program writes; the rasteriser on machines without a GPU pays for every step, taken
// or not.

layout(std140) uniform Settings {
    vec4 crop;          // source region: x, y, width, height
    vec4 edges;         // fade widths: left, right, top, bottom
    vec3 flags;         // x: curve exponent, y: encode sRGB here, z: source alpha darkens colour
    float black_offset; // black-level lift in linear light
} settings;

#ifdef VERTEX_STAGE
layout(location = 0) in vec2 xy;
layout(location = 1) in vec2 uv;
out vec2 source_uv;
out vec2 output_uv;

void main() {
    gl_Position = vec4(2.0 * xy.x - 1.0, 1.0 - 2.0 * xy.y, 0.0, 1.0);
    source_uv = uv;
    output_uv = xy;
}
#endif

#ifdef FRAGMENT_STAGE
uniform sampler2D source;
uniform sampler2D mask;
in vec2 source_uv;
in vec2 output_uv;
layout(location = 0) out vec4 colour_out;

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

float encode_srgb(float c) {
    return c <= 0.0031308 ? 12.92 * c : 1.055 * pow(c, 1.0 / 2.4) - 0.055;
}

void main() {
    vec4 sample_value = texture(source, settings.crop.xy + source_uv * settings.crop.zw);
#if FADES || BLACK_LIFT
    vec4 d = vec4(source_uv.x, 1.0 - source_uv.x, source_uv.y, 1.0 - source_uv.y);
#endif
#if FADES
    float exponent = settings.flags.x;
    float brightness = fade(d.x, settings.edges.x, exponent) * fade(d.y, settings.edges.y, exponent)
                     * fade(d.z, settings.edges.z, exponent) * fade(d.w, settings.edges.w, exponent);
#else
    float brightness = 1.0;
#endif

    float alpha = 1.0 + settings.flags.z * (sample_value.a - 1.0);
    vec3 colour = sample_value.rgb * (brightness * alpha);

#if BLACK_LIFT
    if (all(greaterThanEqual(d, settings.edges))) {
        // The lift tapers out through the darkest tenth of linear light, judged by the brightest channel.
        float peak = max(colour.r, max(colour.g, colour.b));
        float s = clamp(peak / 0.1, 0.0, 1.0);
        colour += vec3(settings.black_offset * (1.0 - s * s * (3.0 - 2.0 * s)));
    }
#endif

#if MASK
    ivec2 n = textureSize(mask, 0);
    ivec2 texel = clamp(ivec2(output_uv * vec2(n)), ivec2(0), n - ivec2(1));
    colour *= texelFetch(mask, texel, 0).r;
#endif

#if ENCODE_SRGB
    colour = vec3(encode_srgb(colour.r), encode_srgb(colour.g), encode_srgb(colour.b));
#endif
    colour_out = vec4(colour, 1.0);
}
#endif
