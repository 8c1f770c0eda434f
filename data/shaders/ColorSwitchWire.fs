#version 330 core
// One wire: an S-curve from the frame's left edge at height u_splineParam.x to the end point at
// (u_splineParam.z, u_splineParam.y), all in the frame's unit square (0 at the left and top edges). The curve is
// a few pixels wide whatever the frame's size; u_color is linear.
in vec2 v_uv;

uniform vec4 u_color;
uniform vec3 u_splineParam;

out vec4 o_color;

void main()
{
    float start = u_splineParam.x;
    float endY = u_splineParam.y;
    float endX = max(u_splineParam.z, 1e-4);
    if (v_uv.x > endX)
        discard;
    float t = clamp(v_uv.x / endX, 0.0, 1.0);
    float curve = mix(start, endY, t * t * (3.0 - 2.0 * t));
    // In pixels: the vertical distance to the curve over the curve's slope gives the distance across it.
    float pixelY = max(abs(dFdy(v_uv.y)), 1e-6);
    float pixelX = max(abs(dFdx(v_uv.x)), 1e-6);
    float slope = 6.0 * t * (1.0 - t) * (endY - start) / endX * pixelX / pixelY;
    float distance = abs(v_uv.y - curve) / pixelY / sqrt(1.0 + slope * slope);
    float coverage = 1.0 - smoothstep(2.0, 3.5, distance);
    if (coverage <= 0.0)
        discard;
    o_color = vec4(u_color.rgb, u_color.a * coverage);
}
