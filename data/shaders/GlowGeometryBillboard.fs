#version 330 core
// The texture, tinted by the vertex colour unless that colour is fully transparent.
in vec2 g_uv;
in vec4 g_color;

uniform sampler2D u_texture;

out vec4 o_color;

void main()
{
    vec4 texel = texture(u_texture, g_uv);
    o_color = g_color.a > 0.0 ? texel * (g_color / 255.0) : texel;
}
