#version 430
// Count pass: the voxels of each mask id, one dispatch per drawn block, one work group of 64 invocations per
// z-slice of the block; each invocation takes a run of the slice. doc/analysis-passes.md gives the rules.
//
// Words (binding 3): 65536 per block of the batch (u_listItem), one per mask id. The id of a voxel is the
// block's mask (unit 6) with the mask preview on, else the masked volume (unit 6) at the voxel's place in the
// region of interest. Every voxel of the volume inside the region counts once, whatever its value. Masks are
// whole regions: runs of one id are added at once.
layout(local_size_x = 64) in;

layout(std430, binding = 3) buffer Counts
{
    uint words[];
};

uniform sampler3D u_voxels;     // unit 0: the block
uniform sampler3D u_mask;       // unit 6: the block's mask ids, or the masked volume
uniform vec3 u_bbMin;
uniform vec3 u_bbMax;
uniform mat4 u_roiITransform;
uniform int u_useMask;
uniform int u_listItem;

void main()
{
    ivec3 size = textureSize(u_voxels, 0);
    int z = int(gl_WorkGroupID.z);
    if (z >= size.z)
        return;
    int slice = size.x * size.y;
    int per = (slice + 63) / 64;
    int lane = int(gl_LocalInvocationIndex);
    int end = min(slice, (lane + 1) * per);
    ivec3 masked = textureSize(u_mask, 0);
    uint base = uint(u_listItem) * 65536u;
    uint runId = 0u;
    uint runLength = 0u;
    ivec3 voxel = ivec3((lane * per) % size.x, (lane * per) / size.x, z);
    for (int v = lane * per; v < end; ++v, ++voxel.x)
    {
        if (voxel.x == size.x)
        {
            voxel.x = 0;
            ++voxel.y;
        }
        vec3 unit = u_bbMin + (vec3(voxel) + 0.5) / vec3(size) * (u_bbMax - u_bbMin);
        if (any(lessThan(unit, vec3(0.0))) || any(greaterThanEqual(unit, vec3(1.0))))
            continue;
        vec3 region = (u_roiITransform * vec4(unit, 1.0)).xyz;
        if (any(lessThan(region, vec3(0.0))) || any(greaterThanEqual(region, vec3(1.0))))
            continue;
        float value = u_useMask != 0 ? texelFetch(u_mask, voxel, 0).r
                                     : texelFetch(u_mask, min(ivec3(region * vec3(masked)), masked - 1), 0).r;
        uint id = uint(value * 65535.0 + 0.5);
        if (id != runId && runLength > 0u)
        {
            atomicAdd(words[base + runId], runLength);
            runLength = 0u;
        }
        runId = id;
        ++runLength;
    }
    if (runLength > 0u)
        atomicAdd(words[base + runId], runLength);
}
