#version 330 core
// As the plain label, with its corners rounded off (a radius of a tenth of each side).
in vec2 g_uv;
in vec4 g_color;

uniform sampler2D u_texture;

out vec4 o_color;

void main()
{
    const float radius = 0.1;
    vec2 inner = clamp(g_uv, vec2(radius), vec2(1.0 - radius));
    if (length(g_uv - inner) > radius)
        discard;
    vec4 texel = texture(u_texture, g_uv);
    o_color = g_color.a > 0.0 ? texel * (g_color / 255.0) : texel;
}
