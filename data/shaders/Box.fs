#version 330 core
// Sky light plus sun light on each face.
in vec3 g_normal;
in vec4 g_color;

uniform vec3 u_sunDirection;
uniform vec3 u_sunLuminance;
uniform vec3 u_skyLuminance;

out vec4 o_color;

void main()
{
    vec3 light = u_skyLuminance + u_sunLuminance * max(dot(normalize(g_normal), normalize(u_sunDirection)), 0.0);
    o_color = vec4(min(g_color.rgb / 255.0 * light, vec3(1.0)), g_color.a / 255.0);
}
