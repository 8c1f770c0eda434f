#version 330 core
// Fills the depth target: one fragment per target texel, reading the scene depth at the screen point `a_pos`.
in vec2 a_pos;
in vec2 a_uv;
out vec2 v_screen;

void main()
{
    v_screen = a_pos;
    gl_Position = vec4(a_uv, 0.0, 1.0);
}
