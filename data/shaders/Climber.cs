#version 430
// The counter's hill climbers on a tile's distance field (sampler u_voxels, inRasterSize voxels): one work
// group per seed g of u_resultSize (groups beyond it do nothing). A seed starts at g * u_climberSpacingStride
// and moves, at most 200 times, to the rounded mean of the voxels that hold the largest value of the window of
// u_kernelSize voxels around it, until it stays put. Texel g of image unit 1 receives the peak's voxel
// coordinates and, in its fourth channel, 1 when the peak lies on an object (128 or more) and 0 otherwise.
layout(local_size_x = 1, local_size_y = 1, local_size_z = 1) in;

layout(binding = 1, rgba16) uniform writeonly image3D u_result;
uniform sampler3D u_voxels;

uniform ivec3 u_resultSize;
uniform ivec3 u_climberSpacingStride;
uniform ivec3 u_kernelSize;
uniform ivec3 inRasterSize;

float Value(ivec3 q)
{
    return floor(texelFetch(u_voxels, q, 0).r * 255.0 + 0.5);
}

void main()
{
    ivec3 g = ivec3(gl_WorkGroupID);
    if (any(greaterThanEqual(g, u_resultSize)))
        return;
    ivec3 reach = max(u_kernelSize, ivec3(1)) / 2;
    ivec3 p = min(g * max(u_climberSpacingStride, ivec3(1)), inRasterSize - 1);
    for (int step = 0; step <= 200; ++step)
    {
        ivec3 lo = max(p - reach, ivec3(0));
        ivec3 hi = min(p + reach, inRasterSize - 1);
        float top = -1.0;
        vec3 sum = vec3(0.0);
        float count = 0.0;
        for (int z = lo.z; z <= hi.z; ++z)
            for (int y = lo.y; y <= hi.y; ++y)
                for (int x = lo.x; x <= hi.x; ++x)
                {
                    float v = Value(ivec3(x, y, z));
                    if (v > top)
                    {
                        top = v;
                        sum = vec3(0.0);
                        count = 0.0;
                    }
                    if (v == top)
                    {
                        sum += vec3(x, y, z);
                        count += 1.0;
                    }
                }
        ivec3 next = ivec3(floor(sum / count + 0.5));
        if (next == p)
            break;
        p = next;
    }
    float flag = Value(p) >= 128.0 ? 1.0 : 0.0;
    imageStore(u_result, g, vec4(vec3(p) / 65535.0, flag));
}
