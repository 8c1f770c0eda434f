#version 430
// The ends of the counter's distance field. With u_preProcess 1: every voxel of the smoothed image (image
// unit 1) darker than u_threshold is background and becomes a seed; image unit 2 receives per voxel its seed
// record: the seed's coordinates in the rgb bytes and 1 in alpha, or all 0 for an object voxel (no seed yet).
// With u_preProcess 0: image unit 2 holds the flooded records and image unit 1 receives per voxel 0 on the
// background and, on objects, 128 plus 8 per voxel of distance to the nearest background voxel (at most 255;
// 255 when the region holds no background at all).
layout(local_size_x = 4, local_size_y = 4, local_size_z = 4) in;

layout(binding = 1, r8) uniform image3D u_field;
layout(binding = 2, rgba8) uniform image3D u_seeds;

uniform ivec3 u_resultSize;
uniform float u_threshold;
uniform int u_preProcess;

void main()
{
    ivec3 p = ivec3(gl_GlobalInvocationID);
    if (any(greaterThanEqual(p, u_resultSize)))
        return;
    if (u_preProcess == 1)
    {
        float value = imageLoad(u_field, p).r;
        bool object = value + 0.5 / 255.0 >= u_threshold;
        imageStore(u_seeds, p, object ? vec4(0.0) : vec4(vec3(p) / 255.0, 1.0));
        return;
    }
    vec4 record = imageLoad(u_seeds, p);
    float result = 1.0;
    if (record.a > 0.5)
    {
        vec3 seed = floor(record.rgb * 255.0 + 0.5);
        float d = length(seed - vec3(p));
        result = d < 0.5 ? 0.0 : min(255.0, 128.0 + 8.0 * d) / 255.0;
    }
    imageStore(u_field, p, vec4(result));
}
