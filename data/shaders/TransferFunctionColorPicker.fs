#version 330 core
// The colour picker field: white at the left to the pure hue u_color at the right, darkened to black downwards.
// The picked colour is read back from the frame buffer, so the field writes the linear form of that sRGB colour.
in vec2 v_uv;

uniform vec4 u_color;
uniform vec3 u_hueColor;

out vec4 o_color;

void main()
{
    vec3 picked = mix(vec3(1.0), u_hueColor, v_uv.x) * v_uv.y;
    o_color = vec4(pow(picked, vec3(2.2)), 1.0);
}
