#version 330 core
// The sprite's picture tinted by u_color; u_focus brightens it (0: as it is).
in vec2 v_uv;

uniform sampler2D u_texture;
uniform vec4 u_color;
uniform float u_focus;

out vec4 o_color;

void main()
{
    vec4 c = texture(u_texture, v_uv) * u_color;
    o_color = vec4(min(c.rgb * (1.0 + u_focus), vec3(1.0)), c.a);
}
