#version 330 core
// Colours stay as the overlay gives them: the renderer turns sRGB writes off while it draws.
in vec2 v_uv;
in vec4 v_color;

uniform sampler2D u_texture;

out vec4 o_color;

void main()
{
    o_color = v_color * texture(u_texture, v_uv);
}
