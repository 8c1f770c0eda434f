#version 330 core
// The DVID slice picture: one value per slice pixel (u_size.xy pixels), each fragment showing the value of the
// pixel it falls in. Grey slices are drawn from u_window.x (black) to u_window.y (white), parts of the value
// range (a 16-bit slice is stretched over its own range; 8-bit ones keep 0 to 1, as the server sent them);
// colour slices (u_colour 1) show their red, green and blue as they are.
in vec2 g_uv;

uniform sampler2D u_texture;
uniform vec4 u_size;
uniform vec2 u_window;
uniform int u_colour;

out vec4 fragColor;

void main()
{
    vec2 size = max(u_size.xy, vec2(1.0));
    vec2 uv = (min(floor(g_uv * size), size - 1.0) + 0.5) / size;
    vec4 texel = texture(u_texture, uv);
    if (u_colour == 1)
    {
        fragColor = vec4(texel.rgb, 1.0);
        return;
    }
    float span = max(u_window.y - u_window.x, 1.0 / 65535.0);
    float grey = clamp((texel.r - u_window.x) / span, 0.0, 1.0);
    fragColor = vec4(grey, grey, grey, 1.0);
}
