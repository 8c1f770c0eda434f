#version 330 core
// u_color is linear (converted from the element's sRGB colour by the renderer).
in vec2 v_uv;

uniform vec4 u_color;
uniform int u_hasTexture;
uniform sampler2D u_texture;

out vec4 o_color;

void main()
{
    vec4 color = u_color;
    if (u_hasTexture != 0)
        color *= texture(u_texture, v_uv);
    o_color = color;
}
