#version 330 core
// A slice of the data drawn as a plane in the room. doc/data-slices.md gives the rules.
//
// The slice picture (u_texture) holds the shown value of up to three channels in r, g and b and, in a, whether
// the slice crosses the volume there (0 outside: nothing is drawn). Its colour follows the current render mode:
// the palette (u_mapMode 1), grey (u_mapMode 2: a slice has no depth to colour by), the channels' colour matrix
// (u_mapMode 0); one colour per channel with u_rgbaMode (each channel's brightness in u_intensity_rgba); the
// gradient's magnitude with u_gradMode. u_intensity is the render mode's brightness.
in vec2 g_uv;

uniform sampler2D u_texture;
uniform sampler2D u_colormap;
uniform int u_mapMode;
uniform int u_gradMode;
uniform int u_rgbaMode;
uniform mat4 u_colorMatrix;
uniform vec4 u_intensity_rgba;
uniform float u_intensity;

out vec4 fragColor;

vec3 Palette(float value)
{
    float rows = float(textureSize(u_colormap, 0).y);
    // Row 0 holds the highest value.
    float t = ((1.0 - clamp(value, 0.0, 1.0)) * (rows - 1.0) + 0.5) / rows;
    return texture(u_colormap, vec2(0.5, t)).rgb;
}

// The values at the fragment, or with u_gradMode the length of their gradient (central differences).
vec3 Values()
{
    vec3 here = texture(u_texture, g_uv).rgb;
    if (u_gradMode == 0)
        return here;
    vec2 texel = 1.0 / vec2(textureSize(u_texture, 0));
    vec3 dx = texture(u_texture, g_uv + vec2(texel.x, 0.0)).rgb - texture(u_texture, g_uv - vec2(texel.x, 0.0)).rgb;
    vec3 dy = texture(u_texture, g_uv + vec2(0.0, texel.y)).rgb - texture(u_texture, g_uv - vec2(0.0, texel.y)).rgb;
    return clamp(sqrt(dx * dx + dy * dy), 0.0, 1.0);
}

void main()
{
    float coverage = texture(u_texture, g_uv).a;
    if (coverage <= 0.0)
        discard;
    vec3 values = Values();
    vec3 colour;
    if (u_rgbaMode != 0)
        colour = u_intensity * (u_colorMatrix * (vec4(values, 0.0) * u_intensity_rgba)).rgb;
    else if (u_mapMode == 1)
        colour = u_intensity * Palette(values.r);
    else if (u_mapMode == 2)
        colour = vec3(u_intensity * values.r);
    else
        colour = (u_colorMatrix * vec4(u_intensity * values.r, 0.0, 0.0, 0.0)).rgb;
    fragColor = vec4(clamp(colour, 0.0, 1.0), coverage);
}
