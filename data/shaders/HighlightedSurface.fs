#version 330 core
// Mode 1: the whole silhouette in the highlight colour at a third of its alpha (seen through what stands in
// front). Mode 0: the rim, brighter where the surface turns away from the eye.
in vec3 v_normal;
in vec3 v_toEye;

uniform vec4 u_highlightColor;
uniform float u_mode;

out vec4 o_color;

void main()
{
    if (u_mode > 0.5)
    {
        o_color = vec4(u_highlightColor.rgb, u_highlightColor.a / 3.0);
        return;
    }
    float facing = abs(dot(normalize(v_normal), normalize(v_toEye)));
    float rim = pow(1.0 - facing, 2.0);
    o_color = vec4(u_highlightColor.rgb, u_highlightColor.a * rim);
}
