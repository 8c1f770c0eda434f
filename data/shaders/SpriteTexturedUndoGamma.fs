#version 330 core
// The sprite's picture with its gamma taken out (pictures stored sRGB in a linear texture), tinted by u_color;
// u_focus brightens it (0: as it is).
in vec2 v_uv;

uniform sampler2D u_texture;
uniform vec4 u_color;
uniform float u_focus;

out vec4 o_color;

void main()
{
    vec4 t = texture(u_texture, v_uv);
    vec4 c = vec4(pow(t.rgb, vec3(2.2)), t.a) * u_color;
    o_color = vec4(min(c.rgb * (1.0 + u_focus), vec3(1.0)), c.a);
}
