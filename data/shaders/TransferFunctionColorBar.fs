#version 330 core
// The colour bar under the transfer-function editor's colour knobs: the function's colour at each value.
in vec2 v_uv;

uniform vec4 u_color;
uniform vec4 u_colors[256];

out vec4 o_color;

void main()
{
    vec4 table = u_colors[clamp(int(v_uv.x * 255.0 + 0.5), 0, 255)];
    o_color = vec4(table.rgb, 1.0);
}
