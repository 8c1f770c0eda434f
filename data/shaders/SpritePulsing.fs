#version 330 core
// A flat sprite whose opacity breathes once a second with u_time (seconds); u_color is linear.
in vec2 v_uv;

uniform vec4 u_color;
uniform float u_time;
uniform int u_hasTexture;
uniform sampler2D u_texture;

out vec4 o_color;

void main()
{
    vec4 color = u_color;
    if (u_hasTexture != 0)
        color *= texture(u_texture, v_uv);
    color.a *= 0.6 + 0.4 * sin(u_time * 6.2831853);
    o_color = color;
}
