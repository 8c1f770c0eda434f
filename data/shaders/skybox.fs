#version 330 core
in vec3 v_direction;
uniform samplerCube u_texture;
uniform float u_brightness;
out vec4 o_color;

void main()
{
    o_color = vec4(texture(u_texture, v_direction).rgb * u_brightness, 1.0);
}
