#version 330 core
// The atlas holds glyph coverage in its red channel.
in vec2 v_uv;
in vec4 v_color;

uniform sampler2D u_texture;

out vec4 o_color;

void main()
{
    float coverage = texture(u_texture, v_uv).r;
    o_color = vec4(v_color.rgb, v_color.a * coverage);
}
