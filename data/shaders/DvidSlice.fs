#version 330 core
// The DVID slice picture: one grey value per slice pixel (u_size.xy pixels), each fragment showing the value of
// the pixel it falls in, so that the picture reaches the screen as the server sent it.
in vec2 g_uv;

uniform sampler2D u_texture;
uniform vec4 u_size;

out vec4 fragColor;

void main()
{
    vec2 size = max(u_size.xy, vec2(1.0));
    vec2 uv = (min(floor(g_uv * size), size - 1.0) + 0.5) / size;
    float grey = texture(u_texture, uv).r;
    fragColor = vec4(grey, grey, grey, 1.0);
}
