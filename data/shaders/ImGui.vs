#version 330 core
// The debug overlay's triangles in window pixels, y down.
in vec2 a_pos;
in vec2 a_uv;
in vec4 a_color;

uniform mat4 u_P;

out vec2 v_uv;
out vec4 v_color;

void main()
{
    v_uv = a_uv;
    v_color = a_color;
    gl_Position = u_P * vec4(a_pos, 0.0, 1.0);
}
