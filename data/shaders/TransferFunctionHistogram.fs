#version 330 core
// The transfer-function editor's histogram: the data's histogram (log scale, bars in the colour the function
// gives that value), the opacity curve (the colour table's alpha) and the opacity anchors as dots, on the
// element's own colour. Colours are linear; the frame buffer encodes them.
in vec2 v_uv;

uniform vec4 u_color;
uniform vec4 u_histogram[256];
uniform int u_histogramBins;
uniform float u_histogramMax;
uniform vec4 u_colors[256];
uniform vec4 u_opacityColor;
uniform vec2 u_opacityAnchors[64];
uniform int u_numOpacityAnchors;

out vec4 o_color;

// The table between its entries, so that the curve is drawn as the ramp it stands for.
vec4 TableAt(float x)
{
    float at = clamp(x, 0.0, 1.0) * 255.0;
    int below = min(int(floor(at)), 254);
    return mix(u_colors[below], u_colors[below + 1], clamp(at - float(below), 0.0, 1.0));
}

void main()
{
    vec3 color = u_color.rgb;
    vec4 table = TableAt(v_uv.x);
    if (u_histogramBins > 0 && u_histogramMax > 0.0)
    {
        int bin = clamp(int(v_uv.x * float(u_histogramBins)), 0, u_histogramBins - 1);
        vec4 counts = u_histogram[bin];
        float count = counts.r + counts.g + counts.b + counts.a;
        float height = log(1.0 + count) / log(1.0 + u_histogramMax);
        if (v_uv.y <= height)
            color = mix(color, table.rgb, 0.75);
    }
    vec2 pixel = fwidth(v_uv);
    float curve = abs(v_uv.y - table.a) / max(pixel.y, 1e-5);
    if (curve < 1.5)
        color = mix(color, pow(u_opacityColor.rgb, vec3(2.2)), 1.0 - curve / 1.5);
    for (int i = 0; i < u_numOpacityAnchors && i < 64; ++i)
    {
        vec2 d = (v_uv - u_opacityAnchors[i]) / max(pixel, vec2(1e-5));
        float r = length(d);
        if (r < 7.0)
            color = r < 5.0 ? vec3(1.0) : pow(u_opacityColor.rgb, vec3(2.2));
    }
    o_color = vec4(color, max(u_color.a, 0.9));
}
