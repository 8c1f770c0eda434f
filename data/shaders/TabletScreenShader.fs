#version 330 core
// The text texture as it is, opaque: the screen glows the same in any light of the room.
in vec2 v_uv;

uniform sampler2D u_texture;

out vec4 o_color;

void main()
{
    o_color = vec4(texture(u_texture, v_uv).rgb, 1.0);
}
