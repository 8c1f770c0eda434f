#version 330 core
// The texture as it is (panels rendered off-screen, fades); with u_ignoreDepth set it lies over everything.
in vec2 g_uv;
in vec4 g_color;

uniform sampler2D u_texture;
uniform int u_ignoreDepth;

out vec4 o_color;

void main()
{
    o_color = texture(u_texture, g_uv);
    gl_FragDepth = u_ignoreDepth != 0 ? 0.0 : gl_FragCoord.z;
}
