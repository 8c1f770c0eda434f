#version 330 core
// An option's check box: its icon in the element's linear colour, brightened by u_focus (0 to 1) while the
// pointer is over it.
in vec2 v_uv;

uniform vec4 u_color;
uniform int u_hasTexture;
uniform sampler2D u_texture;
uniform float u_focus;

out vec4 o_color;

void main()
{
    vec4 color = u_color;
    if (u_hasTexture != 0)
        color *= texture(u_texture, v_uv);
    color.rgb = mix(color.rgb, vec3(1.0), 0.25 * clamp(u_focus, 0.0, 1.0));
    o_color = color;
}
