#version 430
// The tablet's whiteboard on image unit 0 (RGBA8), 4 x 4 pixels per work group. With u_clear 1 every pixel
// becomes the clear colour (opaque white); otherwise the pixels whose centre lies within u_radius of the
// segment u_lineSegmentPoint1 .. u_lineSegmentPoint2 take u_color (0 to 255 per channel). Pixels outside the
// image are left alone.
layout(local_size_x = 4, local_size_y = 4) in;

layout(binding = 0, rgba8) uniform image2D u_board;

uniform ivec2 u_lineSegmentPoint1;
uniform ivec2 u_lineSegmentPoint2;
uniform float u_radius;
uniform ivec4 u_color;
uniform int u_clear;

void main()
{
    ivec2 pixel = ivec2(gl_GlobalInvocationID.xy);
    if (any(greaterThanEqual(pixel, imageSize(u_board))))
        return;
    if (u_clear != 0)
    {
        imageStore(u_board, pixel, vec4(1.0));
        return;
    }
    vec2 a = vec2(u_lineSegmentPoint1), b = vec2(u_lineSegmentPoint2), p = vec2(pixel);
    vec2 ab = b - a;
    float length2 = dot(ab, ab);
    float t = length2 > 0.0 ? clamp(dot(p - a, ab) / length2, 0.0, 1.0) : 0.0;
    if (distance(p, a + t * ab) <= u_radius)
        imageStore(u_board, pixel, vec4(u_color) / 255.0);
}
