#version 430
// Regenerates a stale mask block from an up-to-date ancestor: each voxel of the target (image unit 1) takes the
// ancestor's voxel (image unit 0) at its place. u_bbMin, u_bbMax are the target's box inside the ancestor's
// unit cube; the first u_blockVoxels voxels of either image cover its box.
layout(local_size_x = 4, local_size_y = 4, local_size_z = 4) in;

layout(binding = 0, r16) uniform readonly image3D u_source;
layout(binding = 1, r16) uniform writeonly image3D u_target;

uniform vec3 u_bbMin;
uniform vec3 u_bbMax;
uniform ivec3 u_blockVoxels;

void main()
{
    ivec3 voxel = ivec3(gl_GlobalInvocationID);
    if (any(greaterThanEqual(voxel, imageSize(u_target))))
        return;
    if (any(greaterThanEqual(voxel, u_blockVoxels)))
    {
        imageStore(u_target, voxel, vec4(0.0));
        return;
    }
    vec3 unit = u_bbMin + (vec3(voxel) + 0.5) / vec3(u_blockVoxels) * (u_bbMax - u_bbMin);
    ivec3 source = clamp(ivec3(floor(unit * vec3(u_blockVoxels))), ivec3(0), u_blockVoxels - 1);
    imageStore(u_target, voxel, imageLoad(u_source, source));
}
