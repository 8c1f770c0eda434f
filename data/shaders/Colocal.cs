#version 430
// Colocalisation pass: one dispatch per drawn block, one work group of 64 invocations per z-slice of the block.
// doc/analysis-passes.md gives the rules.
//
// Words (binding 2), three per block of the batch (u_listItem): voxels shown in both channels u_chn1 and u_chn2,
// voxels shown in u_chn1, voxels shown in u_chn2. A voxel is shown in a channel when its value passes the
// channel's threshold and lies above the window's low end. A group counts its slice in shared memory and adds its
// three counts to the words once.
layout(local_size_x = 64) in;

layout(std430, binding = 2) buffer Colocalisation
{
    uint words[];
};

uniform sampler3D u_voxels;     // unit 0: the block
uniform sampler3D u_mask;       // unit 6: the block's mask ids (mask preview)
uniform vec3 u_bbMin;
uniform vec3 u_bbMax;
uniform mat4 u_roiITransform;
uniform vec4 u_intensity;
uniform vec4 u_contrast;
uniform vec4 u_threshold_low;
uniform vec4 u_threshold_high;
uniform vec4 u_window_low;
uniform vec4 u_window_high;
uniform int u_useMask;
uniform uint u_maskID;
uniform int u_listItem;
uniform int u_chn1;
uniform int u_chn2;
uniform int u_channelCount;

shared uint s_counts[3];

bool Counted(ivec3 voxel, ivec3 size, bool region)
{
    vec3 unit = u_bbMin + (vec3(voxel) + 0.5) / vec3(size) * (u_bbMax - u_bbMin);
    if (any(lessThan(unit, vec3(0.0))) || any(greaterThanEqual(unit, vec3(1.0))))
        return false;
    if (region)
    {
        vec3 place = (u_roiITransform * vec4(unit, 1.0)).xyz;
        if (any(lessThan(place, vec3(0.0))) || any(greaterThanEqual(place, vec3(1.0))))
            return false;
    }
    return u_useMask == 0 || uint(texelFetch(u_mask, voxel, 0).r * 65535.0 + 0.5) == u_maskID;
}

// A channel the project does not have is never shown (one-channel blocks read their value in every channel).
bool Shown(float x, int c)
{
    if (c >= u_channelCount || x < u_threshold_low[c] || x > u_threshold_high[c])
        return false;
    float w = clamp((x - u_window_low[c]) / max(u_window_high[c] - u_window_low[c], 1e-6), 0.0, 1.0);
    return w > 0.0 && u_intensity[c] > 0.0;
}

void main()
{
    ivec3 size = textureSize(u_voxels, 0);
    int z = int(gl_WorkGroupID.z);
    if (z >= size.z)
        return;
    int lane = int(gl_LocalInvocationIndex);
    if (lane < 3)
        s_counts[lane] = 0u;
    barrier();
    int a = clamp(u_chn1, 0, 3);
    int b = clamp(u_chn2, 0, 3);
    bool region = u_roiITransform != mat4(1.0);
    uvec3 counts = uvec3(0u);
    // Every 64th voxel of the slice from the lane's own, x fastest.
    ivec3 voxel = ivec3(lane % size.x, lane / size.x, z);
    for (; voxel.y < size.y; voxel.x += 64)
    {
        while (voxel.x >= size.x)
        {
            voxel.x -= size.x;
            ++voxel.y;
        }
        if (voxel.y >= size.y || !Counted(voxel, size, region))
            continue;
        vec4 s = texelFetch(u_voxels, voxel, 0);
        bool first = Shown(s[a], a);
        bool second = Shown(s[b], b);
        counts += uvec3(first && second ? 1u : 0u, first ? 1u : 0u, second ? 1u : 0u);
    }
    for (int k = 0; k < 3; ++k)
        if (counts[k] > 0u)
            atomicAdd(s_counts[k], counts[k]);
    barrier();
    if (lane < 3 && s_counts[lane] > 0u)
        atomicAdd(words[uint(u_listItem) * 3u + uint(lane)], s_counts[lane]);
}
