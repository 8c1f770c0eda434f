#version 330 core
// A flat sprite on a GUI element: the corners (-1, -1) to (1, 1) placed by u_WVP.
in vec2 a_pos;

uniform mat4 u_WVP;

out vec2 v_uv;

void main()
{
    // Pictures are stored top row first.
    v_uv = vec2(a_pos.x * 0.5 + 0.5, 0.5 - a_pos.y * 0.5);
    gl_Position = u_WVP * vec4(a_pos, 0.0, 1.0);
}
