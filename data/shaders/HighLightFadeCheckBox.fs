#version 330 core
// A check box that cannot be chosen now (and the palette list's swatches): as HighLightCheckBox.fs, at a third
// of its opacity unless the pointer is over it.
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
    float focus = clamp(u_focus, 0.0, 1.0);
    color.rgb = mix(color.rgb, vec3(1.0), 0.25 * focus);
    color.a *= mix(1.0 / 3.0, 1.0, focus);
    o_color = color;
}
