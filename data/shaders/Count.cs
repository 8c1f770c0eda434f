#version 430
// Count pass: the voxels of each mask id, one dispatch per drawn block, one invocation per voxel (groups of 4^3).
// doc/analysis-passes.md gives the rules.
//
// Words (binding 3): 65536 per block of the batch (u_listItem), one per mask id. The id of a voxel is the
// block's mask (unit 6) with the mask preview on, else the masked volume (unit 6) at the voxel's place in the
// region of interest. Every voxel of the volume inside the region counts once, whatever its value.
layout(local_size_x = 4, local_size_y = 4, local_size_z = 4) in;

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
    ivec3 voxel = ivec3(gl_GlobalInvocationID);
    if (any(greaterThanEqual(voxel, size)))
        return;
    vec3 unit = u_bbMin + (vec3(voxel) + 0.5) / vec3(size) * (u_bbMax - u_bbMin);
    if (any(lessThan(unit, vec3(0.0))) || any(greaterThanEqual(unit, vec3(1.0))))
        return;
    vec3 region = (u_roiITransform * vec4(unit, 1.0)).xyz;
    if (any(lessThan(region, vec3(0.0))) || any(greaterThanEqual(region, vec3(1.0))))
        return;
    float id;
    if (u_useMask != 0)
        id = texelFetch(u_mask, voxel, 0).r;
    else
    {
        ivec3 masked = textureSize(u_mask, 0);
        id = texelFetch(u_mask, min(ivec3(region * vec3(masked)), masked - 1), 0).r;
    }
    atomicAdd(words[uint(u_listItem) * 65536u + uint(id * 65535.0 + 0.5)], 1u);
}
