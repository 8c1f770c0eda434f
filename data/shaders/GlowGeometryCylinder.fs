#version 330 core
// Shaded across the band as a round rod would be, lit from the viewer.
in vec2 g_uv;
in vec4 g_color;

out vec4 o_color;

void main()
{
    float across = clamp(abs(g_uv.y), 0.0, 1.0);
    float shade = 0.45 + 0.55 * sqrt(1.0 - across * across);
    o_color = vec4(g_color.rgb / 255.0 * shade, g_color.a / 255.0);
}
