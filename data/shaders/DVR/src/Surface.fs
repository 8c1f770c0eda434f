#version 330 core
// Placeholder volume program of the "Surface" render modes: it declares every parameter uniform and the colour
// table, and writes one constant colour. The build writes one copy per variant with that variant's defines.
uniform float u_brightness;
uniform float u_brightness4;
uniform float u_opacity;
uniform float u_contrast;
uniform vec2 u_threshold;
uniform vec2 u_select;
uniform vec3 u_channelBrightness;
uniform vec4 u_channelContrasts;
uniform vec4 u_channelThresholdsLow;
uniform vec4 u_channelThresholdsHigh;
uniform vec4 u_channelWindowsLow;
uniform vec4 u_channelWindowsHigh;
uniform sampler2D u_colormap;

out vec4 fragColor;

void main()
{
    // Every uniform takes part, so that each stays active and can be set; the sum is scaled to nothing.
    float keep = u_brightness + u_brightness4 + u_opacity + u_contrast + u_threshold.x + u_threshold.y +
                 u_select.x + u_select.y + dot(u_channelBrightness, vec3(1.0)) + dot(u_channelContrasts, vec4(1.0)) +
                 dot(u_channelThresholdsLow, vec4(1.0)) + dot(u_channelThresholdsHigh, vec4(1.0)) +
                 dot(u_channelWindowsLow, vec4(1.0)) + dot(u_channelWindowsHigh, vec4(1.0)) +
                 texture(u_colormap, vec2(0.5, 0.5)).r;
    fragColor = vec4(0.25, 0.5, 0.75, 1.0) + vec4(clamp(keep, -1.0, 1.0) * 1e-20);
}
