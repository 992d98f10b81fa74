// The projection program: warps the source through an output's mesh, crops it, fades the four
// blend edges, lifts the black level outside the fades, cuts everything outside the mask to black
// and, when the target does not encode sRGB itself, encodes the result.
// The renderer prepends "#version 330 core" and defines VERTEX_STAGE or FRAGMENT_STAGE.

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

float fade(float distance, float width, float exponent) {
    if (width <= 0.0) return 1.0;
    float t = clamp(distance / width, 0.0, 1.0);
    // The straight ramp and both end values need no power, which keeps the edge itself exactly black.
    if (exponent == 1.0 || t == 0.0 || t == 1.0) return t;
    float a = pow(t, exponent);
    float b = pow(1.0 - t, exponent);
    return a / (a + b);
}

float encode_srgb(float c) {
    return c <= 0.0031308 ? 12.92 * c : 1.055 * pow(c, 1.0 / 2.4) - 0.055;
}

void main() {
    vec4 sample_value = texture(source, settings.crop.xy + source_uv * settings.crop.zw);
    vec4 d = vec4(source_uv.x, 1.0 - source_uv.x, source_uv.y, 1.0 - source_uv.y);
    float exponent = settings.flags.x;
    float brightness = fade(d.x, settings.edges.x, exponent) * fade(d.y, settings.edges.y, exponent)
                     * fade(d.z, settings.edges.z, exponent) * fade(d.w, settings.edges.w, exponent);

    ivec2 n = textureSize(mask, 0);
    ivec2 texel = clamp(ivec2(output_uv * vec2(n)), ivec2(0), n - ivec2(1));
    float coverage = texelFetch(mask, texel, 0).r;

    float alpha = 1.0 + settings.flags.z * (sample_value.a - 1.0);
    vec3 colour = sample_value.rgb * (brightness * alpha);

    if (settings.black_offset > 0.0 && all(greaterThanEqual(d, settings.edges))) {
        // The lift tapers out through the darkest tenth of linear light, judged by the brightest channel.
        float peak = max(colour.r, max(colour.g, colour.b));
        float s = clamp(peak / 0.1, 0.0, 1.0);
        colour += vec3(settings.black_offset * (1.0 - s * s * (3.0 - 2.0 * s)));
    }
    colour *= coverage;

    if (settings.flags.y > 0.5) {
        colour = vec3(encode_srgb(colour.r), encode_srgb(colour.g), encode_srgb(colour.b));
    }
    colour_out = vec4(colour, 1.0);
}
#endif
