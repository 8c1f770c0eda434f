#version 430
// One jump-flooding step of the counter's distance field: each voxel keeps, of its own seed record and those
// at u_neighborStride voxels around it on every axis (read through the sampler u_voxels), the seed nearest to
// it in project units (u_voxelSize per voxel), and writes that record to image unit 1. A record holds the
// seed's coordinates in its rgb bytes and 1 in alpha; alpha 0 means no seed yet.
layout(local_size_x = 4, local_size_y = 4, local_size_z = 4) in;

layout(binding = 1, rgba8) uniform writeonly image3D u_next;
uniform sampler3D u_voxels;

uniform ivec3 u_resultSize;
uniform ivec3 u_neighborStride;
uniform vec3 u_voxelSize;

void main()
{
    ivec3 p = ivec3(gl_GlobalInvocationID);
    if (any(greaterThanEqual(p, u_resultSize)))
        return;
    vec4 best = vec4(0.0);
    float bestDistance = 1e30;
    for (int z = -1; z <= 1; ++z)
        for (int y = -1; y <= 1; ++y)
            for (int x = -1; x <= 1; ++x)
            {
                ivec3 q = p + ivec3(x, y, z) * u_neighborStride;
                if (any(lessThan(q, ivec3(0))) || any(greaterThanEqual(q, u_resultSize)))
                    continue;
                vec4 record = texelFetch(u_voxels, q, 0);
                if (record.a < 0.5)
                    continue;
                vec3 seed = floor(record.rgb * 255.0 + 0.5);
                float d = length((seed - vec3(p)) * u_voxelSize);
                if (d < bestDistance)
                {
                    bestDistance = d;
                    best = record;
                }
            }
    imageStore(u_next, p, best);
}
