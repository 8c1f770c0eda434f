#version 330 core
// Test program in place of the slice render mode's: where the view's plane clip z = 0 crosses the block's voxels
// it writes the block's voxel there as it is (r, g, b) with alpha 1. It reads the levels a slice program receives,
// so that they stay active and can be read back.
uniform sampler3D u_voxels;
uniform mat4 u_IWVP;
uniform vec3 u_map;
uniform vec3 u_validMin;
uniform vec3 u_validMax;
uniform float u_intensity;
uniform float u_contrast;
uniform vec2 u_select;
uniform vec2 u_threshold;
uniform uint u_useZMap;
#ifdef COLORRGB
uniform vec4 u_intensity_rgba;
uniform vec4 u_channelContrasts;
#endif

in vec2 v_screen;
out vec4 fragColor;

void main()
{
    vec4 point = u_IWVP * vec4(v_screen, 0.0, 1.0);
    vec3 p = point.xyz / point.w;
    if (any(lessThan(p, u_validMin)) || any(greaterThanEqual(p, u_validMax)))
        discard;
    fragColor = vec4(texture(u_voxels, p / (2.0 * u_map) + 0.5).rgb, 1.0);
    float levels = u_intensity + u_contrast + u_select.x + u_select.y + u_threshold.x + u_threshold.y + float(u_useZMap);
#ifdef COLORRGB
    levels += dot(u_intensity_rgba, vec4(1.0)) + dot(u_channelContrasts, vec4(1.0));
#endif
    if (levels == -12345.0)
        fragColor = vec4(0.5);
}
