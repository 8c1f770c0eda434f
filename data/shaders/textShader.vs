#version 330 core
// Glyph quads in target pixels, y down from the top-left corner. Colours arrive as sRGB bytes and are made
// linear here; the frame buffer converts back on write.
in vec2 a_pos;
in vec2 a_uv;
in vec4 a_color;

uniform vec2 u_screenSize;

out vec2 v_uv;
out vec4 v_color;

void main()
{
    v_uv = a_uv;
    v_color = vec4(pow(a_color.rgb, vec3(2.2)), a_color.a);
    vec2 ndc = vec2(a_pos.x / u_screenSize.x * 2.0 - 1.0, 1.0 - a_pos.y / u_screenSize.y * 2.0);
    gl_Position = vec4(ndc, 0.0, 1.0);
}
