#version 330 core
// A round point: solid to 70 % of its radius, then fading out.
in vec2 g_uv;
in vec4 g_color;

out vec4 o_color;

void main()
{
    float d = length(g_uv);
    if (d > 1.0)
        discard;
    float glow = 1.0 - smoothstep(0.7, 1.0, d);
    o_color = vec4(g_color.rgb / 255.0, g_color.a / 255.0 * glow);
}
