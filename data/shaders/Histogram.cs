#version 430
// Histogram pass: one dispatch per drawn block, one work group of 64 invocations per z-slice of the block.
// doc/analysis-passes.md gives the rules; the octree driver reads the words back and weighs each block by the
// volume of its voxels.
//
// Words (binding 4): for block b of the batch (u_listItem) and channel c, bins at (b x channels + c) x
// u_resolution; behind all blocks' bins, at u_offset + b, the block's voxels whose first channel lies outside
// the threshold (the pores).
//
// With 256 bins a group counts its slice into bins of its own (shared memory) and adds them to the words once:
// far fewer atomic additions on the few words every voxel would otherwise meet. The intensity list's 65536 bins
// do not fit there: each invocation takes a run of the slice and adds runs of equal bins at once.
layout(local_size_x = 64) in;

layout(std430, binding = 4) buffer Histograms
{
    uint words[];
};

uniform sampler3D u_voxels;     // unit 0: the block
uniform sampler3D u_mask;       // unit 6: the block's mask ids (mask preview)
uniform vec3 u_bbMin;           // the block's box in the volume's unit cube
uniform vec3 u_bbMax;
uniform mat4 u_roiITransform;   // volume unit cube to the region of interest's unit cube
uniform vec4 u_intensity;
uniform vec4 u_contrast;
uniform vec4 u_threshold_low;
uniform vec4 u_threshold_high;
uniform vec4 u_window_low;
uniform vec4 u_window_high;
uniform int u_useMask;
uniform uint u_maskID;
uniform int u_channelCount;
uniform int u_listItem;
uniform uint u_offset;
uniform int u_resolution;
uniform float u_binScale;       // a shown value v falls into bin round(v x u_binScale)

shared uint s_bins[4 * 256];
shared uint s_pores;

// The voxel's place in the volume's unit cube; false in the padding beyond the volume or outside the region
// (`region`: the region is not the whole volume).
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

// The channel's value as the volume shows it (threshold, window, contrast, brightness), 0 when thresholded.
float Shown(float x, int c, out bool inside)
{
    inside = x >= u_threshold_low[c] && x <= u_threshold_high[c];
    if (!inside)
        return 0.0;
    float w = clamp((x - u_window_low[c]) / max(u_window_high[c] - u_window_low[c], 1e-6), 0.0, 1.0);
    if (w <= 0.0)
        return 0.0;
    return clamp(u_intensity[c] * (u_contrast[c] == 1.0 ? w : pow(w, u_contrast[c])), 0.0, 1.0);
}

int Bin(float v)
{
    return min(int(v * u_binScale + 0.5), u_resolution - 1);
}

void main()
{
    ivec3 size = textureSize(u_voxels, 0);
    int z = int(gl_WorkGroupID.z);
    if (z >= size.z)
        return;
    int slice = size.x * size.y;
    int lane = int(gl_LocalInvocationIndex);
    int channels = clamp(u_channelCount, 1, 4);
    uint first = uint(u_listItem * channels * u_resolution);
    bool grouped = u_resolution <= 256;
    bool region = u_roiITransform != mat4(1.0);
    if (grouped)
    {
        for (int i = lane; i < 4 * 256; i += 64)
            s_bins[i] = 0u;
        if (lane == 0)
            s_pores = 0u;
    }
    barrier();
    if (grouped)
    {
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
            for (int c = 0; c < channels; ++c)
            {
                bool inside;
                float shown = Shown(s[c], c, inside);
                atomicAdd(s_bins[c * 256 + Bin(shown)], 1u);
                if (c == 0 && !inside)
                    atomicAdd(s_pores, 1u);
            }
        }
    }
    else
    {
        int per = (slice + 63) / 64;
        int end = min(slice, (lane + 1) * per);
        uint pores = 0u;
        ivec4 runBin = ivec4(-1);
        uvec4 runLength = uvec4(0u);
        ivec3 voxel = ivec3((lane * per) % size.x, (lane * per) / size.x, z);
        for (int v = lane * per; v < end; ++v, ++voxel.x)
        {
            if (voxel.x == size.x)
            {
                voxel.x = 0;
                ++voxel.y;
            }
            if (!Counted(voxel, size, region))
                continue;
            vec4 s = texelFetch(u_voxels, voxel, 0);
            for (int c = 0; c < channels; ++c)
            {
                bool inside;
                int bin = Bin(Shown(s[c], c, inside));
                if (c == 0 && !inside)
                    ++pores;
                if (bin != runBin[c])
                {
                    if (runLength[c] > 0u)
                        atomicAdd(words[first + uint(c * u_resolution + runBin[c])], runLength[c]);
                    runBin[c] = bin;
                    runLength[c] = 0u;
                }
                ++runLength[c];
            }
        }
        for (int c = 0; c < channels; ++c)
            if (runLength[c] > 0u)
                atomicAdd(words[first + uint(c * u_resolution + runBin[c])], runLength[c]);
        if (pores > 0u)
            atomicAdd(words[u_offset + uint(u_listItem)], pores);
    }
    barrier();
    if (grouped)
    {
        for (int i = lane; i < channels * 256; i += 64)
            if (s_bins[i] != 0u)
                atomicAdd(words[first + uint((i / 256) * u_resolution + i % 256)], s_bins[i]);
        if (lane == 0 && s_pores != 0u)
            atomicAdd(words[u_offset + uint(u_listItem)], s_pores);
    }
}
