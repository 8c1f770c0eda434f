#version 330 core
// A lit sphere: sky light plus sun light, with the depth of the sphere's surface.
in vec2 g_uv;
in vec4 g_color;
flat in vec3 g_centre;
flat in float g_radius;

uniform mat4 u_P;
uniform vec3 u_sunLuminance;
uniform vec3 u_skyLuminance;
uniform vec4 u_sunDirectionWV;
uniform float u_swcAlpha;

out vec4 o_color;

void main()
{
    float d2 = dot(g_uv, g_uv);
    if (d2 > 1.0)
        discard;
    vec3 normal = vec3(g_uv, sqrt(1.0 - d2));
    vec4 clip = u_P * vec4(g_centre + normal * g_radius, 1.0);
    gl_FragDepth = clamp(clip.z / clip.w * 0.5 + 0.5, 0.0, 1.0);
    vec3 sun = normalize(u_sunDirectionWV.xyz);
    vec3 light = u_skyLuminance + u_sunLuminance * max(dot(normal, sun), 0.0);
    o_color = vec4(g_color.rgb / 255.0 * light, g_color.a / 255.0 * u_swcAlpha);
}
