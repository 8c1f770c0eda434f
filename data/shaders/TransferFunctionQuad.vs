#version 330 core
// A GUI element's rectangle drawn with a program of its own: the corners (-1, -1) to (1, 1) placed by u_WVP;
// v_uv runs 0 to 1 across and 0 to 1 upwards.
in vec2 a_pos;

uniform mat4 u_WVP;

out vec2 v_uv;

void main()
{
    v_uv = a_pos * 0.5 + 0.5;
    gl_Position = u_WVP * vec4(a_pos, 0.0, 1.0);
}
