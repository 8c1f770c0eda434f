#version 430
// Histogram pass: one dispatch per drawn block, one invocation per voxel (groups of 4^3). doc/analysis-passes.md
// gives the rules; the octree driver reads the words back and weighs each block by the volume of its voxels.
//
// Words (binding 4): for block b of the batch (u_listItem) and channel c, bins at (b x channels + c) x
// u_resolution; behind all blocks' bins, at u_offset + b, the block's voxels whose first channel lies outside
// the threshold (the pores).
layout(local_size_x = 4, local_size_y = 4, local_size_z = 4) in;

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

// The voxel's place in the volume's unit cube; false in the padding beyond the volume or outside the region.
bool Counted(ivec3 voxel, ivec3 size)
{
    vec3 unit = u_bbMin + (vec3(voxel) + 0.5) / vec3(size) * (u_bbMax - u_bbMin);
    if (any(lessThan(unit, vec3(0.0))) || any(greaterThanEqual(unit, vec3(1.0))))
        return false;
    vec3 region = (u_roiITransform * vec4(unit, 1.0)).xyz;
    return all(greaterThanEqual(region, vec3(0.0))) && all(lessThan(region, vec3(1.0)));
}

// The channel's value as the volume shows it (threshold, window, contrast, brightness), 0 when thresholded.
float Shown(float x, int c, out bool inside)
{
    inside = x >= u_threshold_low[c] && x <= u_threshold_high[c];
    if (!inside)
        return 0.0;
    float w = clamp((x - u_window_low[c]) / max(u_window_high[c] - u_window_low[c], 1e-6), 0.0, 1.0);
    return w > 0.0 ? clamp(u_intensity[c] * pow(w, u_contrast[c]), 0.0, 1.0) : 0.0;
}

void main()
{
    ivec3 size = textureSize(u_voxels, 0);
    ivec3 voxel = ivec3(gl_GlobalInvocationID);
    if (any(greaterThanEqual(voxel, size)) || !Counted(voxel, size))
        return;
    if (u_useMask != 0 && uint(texelFetch(u_mask, voxel, 0).r * 65535.0 + 0.5) != u_maskID)
        return;
    vec4 s = texelFetch(u_voxels, voxel, 0);
    int channels = clamp(u_channelCount, 1, 4);
    bool solid = true;
    for (int c = 0; c < channels; ++c)
    {
        bool inside;
        float v = Shown(s[c], c, inside);
        if (c == 0)
            solid = inside;
        int bin = min(int(v * u_binScale + 0.5), u_resolution - 1);
        atomicAdd(words[uint((u_listItem * channels + c) * u_resolution + bin)], 1u);
    }
    if (!solid)
        atomicAdd(words[u_offset + uint(u_listItem)], 1u);
}
