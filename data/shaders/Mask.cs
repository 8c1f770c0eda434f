#version 430
// Mask cull: the voxels of one mask id (u_cullValue) whose data lies outside the current thresholds lose their
// id. One dispatch per drawn block, one work group of 64 invocations per z-slice of the block.
// doc/analysis-passes.md gives the rules.
//
// With the mask preview on (u_useMask) the block's own mask is read on unit 6 and written as image 2, voxel for
// voxel. Otherwise the masked volume is: each voxel of the block looks up the masked-volume voxel at its place in
// the region of interest.
layout(local_size_x = 64) in;

layout(binding = 2, r16) uniform writeonly image3D u_target;

uniform sampler3D u_voxels;     // unit 0: the block
uniform sampler3D u_mask;       // unit 6: the mask being culled
uniform vec3 u_bbMin;
uniform vec3 u_bbMax;
uniform mat4 u_roiITransform;
uniform ivec3 u_rangeMin;       // voxels of the block taken part; -1: all
uniform ivec3 u_rangeMax;
uniform int u_cullValue;
uniform int u_useMask;
uniform int u_channelCount;
uniform vec2 u_nativeThreshold;      // one channel: (low, high)
uniform vec4 u_nativeThresholdLow;   // several channels
uniform vec4 u_nativeThresholdHigh;

bool Shown(vec4 s)
{
    if (u_channelCount <= 1)
        return s.r >= u_nativeThreshold.x && s.r <= u_nativeThreshold.y;
    for (int c = 0; c < min(u_channelCount, 4); ++c)
        if (s[c] >= u_nativeThresholdLow[c] && s[c] <= u_nativeThresholdHigh[c])
            return true;
    return false;
}

void main()
{
    ivec3 size = textureSize(u_voxels, 0);
    int z = int(gl_WorkGroupID.z);
    if (z >= size.z)
        return;
    ivec3 masked = imageSize(u_target);
    int lane = int(gl_LocalInvocationIndex);
    // Every 64th voxel of the slice from the lane's own, x fastest.
    ivec3 voxel = ivec3(lane % size.x, lane / size.x, z);
    for (; voxel.y < size.y; voxel.x += 64)
    {
        while (voxel.x >= size.x)
        {
            voxel.x -= size.x;
            ++voxel.y;
        }
        if (voxel.y >= size.y)
            continue;
        if (u_rangeMin.x >= 0 && (any(lessThan(voxel, u_rangeMin)) || any(greaterThan(voxel, u_rangeMax))))
            continue;
        ivec3 target = voxel;
        if (u_useMask == 0)
        {
            vec3 unit = u_bbMin + (vec3(voxel) + 0.5) / vec3(size) * (u_bbMax - u_bbMin);
            vec3 region = (u_roiITransform * vec4(unit, 1.0)).xyz;
            if (any(lessThan(region, vec3(0.0))) || any(greaterThanEqual(region, vec3(1.0))))
                continue;
            target = min(ivec3(region * vec3(masked)), masked - 1);
        }
        if (int(texelFetch(u_mask, target, 0).r * 65535.0 + 0.5) != u_cullValue)
            continue;
        if (!Shown(texelFetch(u_voxels, voxel, 0)))
            imageStore(u_target, target, vec4(0.0));
    }
}
