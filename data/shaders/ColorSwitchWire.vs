#version 330 core
// The frame of the channel colour page's wires: the corners (-1, -1) to (1, 1) placed by u_WVP; v_uv is 0 at the
// frame's left and top edges.
in vec2 a_pos;

uniform mat4 u_WVP;

out vec2 v_uv;

void main()
{
    v_uv = vec2(a_pos.x * 0.5 + 0.5, 0.5 - a_pos.y * 0.5);
    gl_Position = u_WVP * vec4(a_pos, 0.0, 1.0);
}
