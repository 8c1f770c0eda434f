#version 330 core
// Every block is ray-cast over a grid that covers the whole colour target. `a_uv` is the grid's regular
// coordinate: the place in the target. `a_pos` is where that place lands on the screen (the same point without
// foveation; pushed outwards by the distorted grid with it), so rays are built from `a_pos`.
in vec2 a_pos;
in vec2 a_uv;
out vec2 v_screen;

void main()
{
    v_screen = a_pos;
    gl_Position = vec4(a_uv, 0.0, 1.0);
}
