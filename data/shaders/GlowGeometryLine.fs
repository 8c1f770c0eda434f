#version 330 core
// Solid in the middle of the band, fading out over its outer 40 %.
in vec2 g_uv;
in vec4 g_color;

out vec4 o_color;

void main()
{
    float glow = 1.0 - smoothstep(0.6, 1.0, abs(g_uv.y));
    o_color = vec4(g_color.rgb / 255.0, g_color.a / 255.0 * glow);
}
