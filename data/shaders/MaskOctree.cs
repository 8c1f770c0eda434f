#version 430
// Mask editing over one 16-bit mask image bound as image unit 0: a block of the mask octree, or the masked
// volume. Work groups of 4 x 4 x 4 voxels over the mask image.
//
// Two programs are built from this file, so that neither carries the other's code (the software renderer runs
// a branch's code for a work group unless all its invocations skip it).
// Editing (the default), in this order of precedence:
//   u_clear = 1            every voxel holding u_maskID becomes 0;
//   u_idPair != (0, 0)     every voxel holding the pair's first id takes the second;
//   otherwise              the voxels inside the brush are painted with u_maskID (erased with u_erase);
//   u_probe = 1            additionally counts the ids under the brush into the 65,536 counters of binding 5.
// Rebuilding a parent (MASK_REBUILD defined): each voxel of the parent takes the voxel at its lower corner in the
// child that covers it (u_mask0 .. u_mask7), for the children whose bit of u_bitMask is set.
//
// Places: u_bbMin, u_bbMax give the image's box inside the volume's unit cube; the image's first
// u_blockVoxels voxels cover it (the rest is padding to a multiple of 4, left alone). The brush centre
// u_position is in volume space, turned into the unit cube by u_volumeMin and u_scale (1 / extent).
layout(local_size_x = 4, local_size_y = 4, local_size_z = 4) in;

layout(binding = 0, r16) uniform image3D u_target;
layout(std430, binding = 5) buffer ProbeCounters { uint u_counts[]; };

uniform sampler3D u_voxels;      // unit 0: the block's data, for painting only what is shown
#ifdef MASK_REBUILD
uniform sampler3D u_mask0;
uniform sampler3D u_mask1;
uniform sampler3D u_mask2;
uniform sampler3D u_mask3;
uniform sampler3D u_mask4;
uniform sampler3D u_mask5;
uniform sampler3D u_mask6;
uniform sampler3D u_mask7;
uniform int u_bitMask;
uniform int u_treeK;
#endif

uniform ivec3 u_blockVoxels;
uniform ivec3 u_voxelOffset;     // first voxel of the dispatched range (a brush covers only part of the image)
uniform vec3 u_bbMin;
uniform vec3 u_bbMax;
uniform vec3 u_roibbMin;
uniform vec3 u_roibbMax;
uniform vec3 u_volumeMin;
uniform vec3 u_position;
uniform vec3 u_scale;
uniform float u_radius;
uniform int u_erase;
uniform int u_clear;
uniform uint u_maskID;
uniform uvec2 u_idPair;
uniform int u_probe;
uniform int u_editCurrent;
uniform int u_editPainted;
uniform int u_paintVisible;
uniform int u_considerPlanes;
uniform float u_flatStrokeScale;
uniform mat4 u_iCubeRotation;    // brush inverse rotation; element [3][3] is the shape (0 sphere, else cube)
uniform mat4 u_roiTransform;     // unit cube to volume unit cube of the region of interest
uniform int u_planeSize;
uniform vec4 u_planeList[10];    // volume unit cube; a point stays when dot(n, p) + d >= 0
uniform vec4 u_nativeThresholdLow;
uniform vec4 u_nativeThresholdHigh;

uint Id(float stored)
{
    return uint(stored * 65535.0 + 0.5);
}

float Stored(uint id)
{
    return float(id) / 65535.0;
}

#ifdef MASK_REBUILD
uint ChildVoxel(int child, ivec3 voxel)
{
    switch (child)
    {
    case 0: return Id(texelFetch(u_mask0, voxel, 0).r);
    case 1: return Id(texelFetch(u_mask1, voxel, 0).r);
    case 2: return Id(texelFetch(u_mask2, voxel, 0).r);
    case 3: return Id(texelFetch(u_mask3, voxel, 0).r);
    case 4: return Id(texelFetch(u_mask4, voxel, 0).r);
    case 5: return Id(texelFetch(u_mask5, voxel, 0).r);
    case 6: return Id(texelFetch(u_mask6, voxel, 0).r);
    default: return Id(texelFetch(u_mask7, voxel, 0).r);
    }
}

void Rebuild(ivec3 voxel)
{
    ivec3 halfSize = max(u_blockVoxels / 2, ivec3(1));
    int child = 0;
    ivec3 inChild = voxel;
    for (int axis = 0; axis < 3; ++axis)
    {
        if (axis == 2 && u_treeK != 8)
            break;
        int upper = voxel[axis] >= halfSize[axis] ? 1 : 0;
        child |= upper << axis;
        inChild[axis] = (voxel[axis] - upper * halfSize[axis]) * 2;
    }
    if ((u_bitMask & (1 << child)) == 0)
        return;
    inChild = min(inChild, u_blockVoxels - 1);
    imageStore(u_target, voxel, vec4(Stored(ChildVoxel(child, inChild))));
}

void main()
{
    ivec3 voxel = ivec3(gl_GlobalInvocationID) + u_voxelOffset;
    if (all(lessThan(voxel, min(u_blockVoxels, imageSize(u_target)))))
        Rebuild(voxel);
}

#else

bool InsideBrush(vec3 unit)
{
    vec3 d = (unit - (u_position - u_volumeMin) * u_scale) / u_scale;
    d = mat3(u_iCubeRotation) * d;
    if (u_flatStrokeScale > 0.0 && abs(d.z) > 0.5 * u_flatStrokeScale)
        return false;
    if (u_iCubeRotation[3][3] == 0.0)
        return dot(d, d) <= u_radius * u_radius;
    return all(lessThanEqual(abs(d), vec3(u_radius)));
}

bool Shown(ivec3 voxel)
{
    if (u_paintVisible == 0)
        return true;
    ivec3 size = textureSize(u_voxels, 0);
    if (any(greaterThanEqual(voxel, size)))
        return true;
    vec4 s = texelFetch(u_voxels, voxel, 0);
    for (int c = 0; c < 4; ++c)
        if (s[c] >= u_nativeThresholdLow[c] && s[c] <= u_nativeThresholdHigh[c])
            return true;
    return false;
}

#ifdef MASK_PLAIN_STROKE
// A stroke that only writes: no probe, erasing, plane or shown-data test and no id read. The voxel's place in
// the volume's unit cube and in the brush's own frame are affine in its index (u_unitOrigin, u_unitStep and
// u_voxelToBrush, worked out once per pass).
uniform vec3 u_unitOrigin;
uniform vec3 u_unitStep;
uniform mat4 u_voxelToBrush;

void main()
{
    ivec3 voxel = ivec3(gl_GlobalInvocationID) + u_voxelOffset;
    vec3 index = vec3(voxel);
    vec3 unit = u_unitOrigin + index * u_unitStep;
    vec3 d = (u_voxelToBrush * vec4(index, 1.0)).xyz;
    bool inside = u_iCubeRotation[3][3] == 0.0 ? dot(d, d) <= u_radius * u_radius
                                               : all(lessThanEqual(abs(d), vec3(u_radius)));
    if (u_flatStrokeScale > 0.0 && abs(d.z) > 0.5 * u_flatStrokeScale)
        inside = false;
    if (inside && all(lessThan(voxel, min(u_blockVoxels, imageSize(u_target)))) &&
        all(greaterThanEqual(unit, u_roibbMin)) && all(lessThanEqual(unit, u_roibbMax)))
        imageStore(u_target, voxel, vec4(Stored(u_maskID)));
}
#else
void main()
{
    ivec3 voxel = ivec3(gl_GlobalInvocationID) + u_voxelOffset;
    if (any(greaterThanEqual(voxel, min(u_blockVoxels, imageSize(u_target)))))
        return;
    if (u_clear != 0)
    {
        if (Id(imageLoad(u_target, voxel).r) == u_maskID)
            imageStore(u_target, voxel, vec4(0.0));
        return;
    }
    if (u_idPair != uvec2(0u))
    {
        if (Id(imageLoad(u_target, voxel).r) == u_idPair.x)
            imageStore(u_target, voxel, vec4(Stored(u_idPair.y)));
        return;
    }
    // A stroke reads the voxel only where it reaches (most of a dispatched box lies outside a sphere).
    vec3 unit = u_bbMin + (vec3(voxel) + 0.5) / vec3(u_blockVoxels) * (u_bbMax - u_bbMin);
    if (any(lessThan(unit, u_roibbMin)) || any(greaterThan(unit, u_roibbMax)))
        return;
    if (u_considerPlanes != 0)
        for (int i = 0; i < u_planeSize && i < 10; ++i)
            if (dot(u_planeList[i].xyz, unit) + u_planeList[i].w < 0.0)
                return;
    if (!InsideBrush(unit))
        return;
    // The voxel's id is read only when the edit depends on it: a plain stroke just writes.
    if (u_probe != 0)
    {
        atomicAdd(u_counts[Id(imageLoad(u_target, voxel).r)], 1u);
        return;
    }
    if (u_erase != 0)
    {
        if (u_editCurrent == 0 || Id(imageLoad(u_target, voxel).r) == u_maskID)
            imageStore(u_target, voxel, vec4(0.0));
        return;
    }
    if (u_editPainted != 0 && Id(imageLoad(u_target, voxel).r) == 0u)
        return;
    if (!Shown(voxel))
        return;
    imageStore(u_target, voxel, vec4(Stored(u_maskID)));
}
#endif
#endif
