#version 330 core
// The lit colour of the brush band, blended over the scene.
in vec4 g_color;

out vec4 o_color;

void main()
{
    o_color = g_color;
}
