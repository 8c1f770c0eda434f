#version 330 core
// Composites the volume colour target onto the screen: the grid is laid out at `a_pos` (distorted with
// foveation) and samples the target at its regular coordinate `a_uv`.
in vec2 a_pos;
in vec2 a_uv;
out vec2 v_uv;

void main()
{
    v_uv = a_uv * 0.5 + 0.5;
    gl_Position = vec4(a_pos, 0.0, 1.0);
}
