#version 330 core
// Fast approximate anti-aliasing: finds luma edges and blends across them along the edge's normal.
// Where the local luma contrast is below the threshold the input pixel is written unchanged, so flat areas
// pass through byte for byte.
in vec2 v_uv;
uniform sampler2D u_texture;
uniform vec2 u_resolution;
out vec4 o_color;

const float k_edgeThreshold = 0.125;
const float k_edgeThresholdMin = 0.0312;
const float k_spanMax = 8.0;
const float k_reduceMul = 1.0 / 8.0;
const float k_reduceMin = 1.0 / 128.0;

float Luma(vec3 c) { return dot(c, vec3(0.299, 0.587, 0.114)); }

void main()
{
    vec2 texel = 1.0 / u_resolution;
    ivec2 pixel = ivec2(gl_FragCoord.xy);
    vec4 center = texelFetch(u_texture, pixel, 0);
    float lumaM = Luma(center.rgb);
    float lumaNW = Luma(texelFetch(u_texture, clamp(pixel + ivec2(-1, 1), ivec2(0), ivec2(u_resolution) - 1), 0).rgb);
    float lumaNE = Luma(texelFetch(u_texture, clamp(pixel + ivec2(1, 1), ivec2(0), ivec2(u_resolution) - 1), 0).rgb);
    float lumaSW = Luma(texelFetch(u_texture, clamp(pixel + ivec2(-1, -1), ivec2(0), ivec2(u_resolution) - 1), 0).rgb);
    float lumaSE = Luma(texelFetch(u_texture, clamp(pixel + ivec2(1, -1), ivec2(0), ivec2(u_resolution) - 1), 0).rgb);
    float lumaMin = min(lumaM, min(min(lumaNW, lumaNE), min(lumaSW, lumaSE)));
    float lumaMax = max(lumaM, max(max(lumaNW, lumaNE), max(lumaSW, lumaSE)));
    if (lumaMax - lumaMin < max(k_edgeThresholdMin, lumaMax * k_edgeThreshold))
    {
        o_color = center;
        return;
    }
    vec2 dir = vec2(-((lumaNW + lumaNE) - (lumaSW + lumaSE)), (lumaNW + lumaSW) - (lumaNE + lumaSE));
    float reduce = max((lumaNW + lumaNE + lumaSW + lumaSE) * 0.25 * k_reduceMul, k_reduceMin);
    float scale = 1.0 / (min(abs(dir.x), abs(dir.y)) + reduce);
    dir = clamp(dir * scale, vec2(-k_spanMax), vec2(k_spanMax)) * texel;
    vec2 uv = (vec2(pixel) + 0.5) * texel;
    vec4 a = 0.5 * (texture(u_texture, uv + dir * (1.0 / 3.0 - 0.5)) + texture(u_texture, uv + dir * (2.0 / 3.0 - 0.5)));
    vec4 b = a * 0.5 + 0.25 * (texture(u_texture, uv + dir * -0.5) + texture(u_texture, uv + dir * 0.5));
    float lumaB = Luma(b.rgb);
    o_color = (lumaB < lumaMin || lumaB > lumaMax) ? a : b;
}
