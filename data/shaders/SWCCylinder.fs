#version 330 core
// The tube lit as a round rod: the normal turns across the band.
in vec2 g_uv;
in vec4 g_color;
flat in vec3 g_side;

uniform vec3 u_sunLuminance;
uniform vec3 u_skyLuminance;
uniform vec4 u_sunDirectionWV;
uniform float u_swcAlpha;

out vec4 o_color;

void main()
{
    float across = clamp(g_uv.y, -1.0, 1.0);
    vec3 normal = normalize(g_side * across + vec3(0.0, 0.0, 1.0) * sqrt(1.0 - across * across));
    vec3 sun = normalize(u_sunDirectionWV.xyz);
    vec3 light = u_skyLuminance + u_sunLuminance * max(dot(normal, sun), 0.0);
    o_color = vec4(g_color.rgb / 255.0 * light, g_color.a / 255.0 * u_swcAlpha);
}
