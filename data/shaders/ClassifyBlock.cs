#version 430
// Classifies every voxel of one block for surface extraction: inside or outside, or (u_splitByID) the mask id
// of an inside voxel. The output has one voxel more than the block on each axis; that last layer on +x, +y and
// +z is read from the neighbour blocks, and reads as outside where a neighbour is absent, so that surfaces
// close at the volume's far faces.
//
// Inputs: the block's volume on unit 6 and its mask ids on unit 14; neighbour n (0 +x, 1 +y, 2 +z, 3 +x+y,
// 4 +x+z, 5 +y+z, 6 +x+y+z) on units 7 + n and 15 + n. The volume textures are bound only when the channel
// values decide (no positive masks, or the segmentation mode).
//
// Inside rule:
// - positive masks (u_positiveMask, not u_cullOnly): a voxel with a mask id;
// - otherwise the voxel's value in u_channel lies in u_nativeThreshold and, with u_useColorMap, also in
//   u_threshold, and the render does not show it black (window, contrast, brightness);
//   in the segmentation mode (u_cullOnly) the voxel must also carry a mask id;
// - u_cullPaint: painted voxels (any mask id) are outside;
// - voxels beyond a clipped side of the range (u_rangeMin, u_rangeMax; -1 on a side not clipped) are outside.
//
// Output: without u_splitByID, image unit 1 (r8) holds the raster's bytes (u_channelCount channels of u_bpChn
// bytes per voxel): the bytes of u_channel are 1 inside and 0 outside. With u_splitByID, image unit 2 (r16)
// holds the mask id of each inside voxel and 0 elsewhere.
layout(local_size_x = 4, local_size_y = 4, local_size_z = 4) in;

layout(binding = 1, r8) uniform writeonly image3D u_insideBytes;
layout(binding = 2, r16) uniform writeonly image3D u_insideIds;

layout(binding = 6) uniform sampler3D u_voxels;
layout(binding = 7) uniform sampler3D u_v0;
layout(binding = 8) uniform sampler3D u_v1;
layout(binding = 9) uniform sampler3D u_v2;
layout(binding = 10) uniform sampler3D u_v3;
layout(binding = 11) uniform sampler3D u_v4;
layout(binding = 12) uniform sampler3D u_v5;
layout(binding = 13) uniform sampler3D u_v6;
layout(binding = 14) uniform sampler3D u_mask;
layout(binding = 15) uniform sampler3D u_m0;
layout(binding = 16) uniform sampler3D u_m1;
layout(binding = 17) uniform sampler3D u_m2;
layout(binding = 18) uniform sampler3D u_m3;
layout(binding = 19) uniform sampler3D u_m4;
layout(binding = 20) uniform sampler3D u_m5;
layout(binding = 21) uniform sampler3D u_m6;

uniform ivec3 u_rasterSize;
uniform int u_channelCount;
uniform ivec3 u_rangeMin;
uniform ivec3 u_rangeMax;
uniform float u_positiveMask;
uniform int u_channel;
uniform int u_bpChn;
uniform int u_splitByID;
uniform int u_cullOnly;

// How the render shows the data, set by the project before the extraction.
uniform int u_useColorMap;
uniform vec2 u_nativeThreshold;
uniform int u_cullPaint;
uniform float u_contrast;
uniform float u_intensity;
uniform vec2 u_threshold;
uniform vec2 u_window;

// The neighbour a voxel past the block's last layer lies in (-1: the block itself).
int NeighbourOf(bvec3 past)
{
    if (!any(past))
        return -1;
    if (past.x && past.y && past.z)
        return 6;
    if (past.y && past.z)
        return 5;
    if (past.x && past.z)
        return 4;
    if (past.x && past.y)
        return 3;
    return past.z ? 2 : (past.y ? 1 : 0);
}

// A neighbour is present when its texture has the block's size (all blocks of a level have one size): an absent
// one is texture 0, whose size a driver may report as 0 or as 1 and whose texels are not defined.
bool Fetch(sampler3D s, ivec3 blockSize, ivec3 p, out vec4 texel)
{
    texel = vec4(0.0);
    if (textureSize(s, 0) != blockSize || any(greaterThanEqual(p, blockSize)))
        return false;
    texel = texelFetch(s, p, 0);
    return true;
}

bool FetchVolume(int n, ivec3 p, out vec4 texel)
{
    ivec3 size = textureSize(u_voxels, 0);
    switch (n)
    {
    case -1: return Fetch(u_voxels, size, p, texel);
    case 0: return Fetch(u_v0, size, p, texel);
    case 1: return Fetch(u_v1, size, p, texel);
    case 2: return Fetch(u_v2, size, p, texel);
    case 3: return Fetch(u_v3, size, p, texel);
    case 4: return Fetch(u_v4, size, p, texel);
    case 5: return Fetch(u_v5, size, p, texel);
    default: return Fetch(u_v6, size, p, texel);
    }
}

bool FetchMask(int n, ivec3 p, out vec4 texel)
{
    ivec3 size = textureSize(u_mask, 0);
    switch (n)
    {
    case -1: return Fetch(u_mask, size, p, texel);
    case 0: return Fetch(u_m0, size, p, texel);
    case 1: return Fetch(u_m1, size, p, texel);
    case 2: return Fetch(u_m2, size, p, texel);
    case 3: return Fetch(u_m3, size, p, texel);
    case 4: return Fetch(u_m4, size, p, texel);
    case 5: return Fetch(u_m5, size, p, texel);
    default: return Fetch(u_m6, size, p, texel);
    }
}

// The value as the render shows it: windowed, raised to the contrast, scaled by the brightness.
float Shown(float value)
{
    float w = clamp((value - u_window.x) / max(u_window.y - u_window.x, 1e-6), 0.0, 1.0);
    return clamp(u_intensity * (u_contrast == 1.0 ? w : pow(w, u_contrast)), 0.0, 1.0);
}

bool Visible(float value)
{
    if (value < u_nativeThreshold.x || value > u_nativeThreshold.y)
        return false;
    if (u_useColorMap == 0)
        return true;
    return value >= u_threshold.x && value <= u_threshold.y && Shown(value) > 0.0;
}

bool OutsideRange(ivec3 voxel)
{
    bvec3 below = bvec3(u_rangeMin.x >= 0 && voxel.x < u_rangeMin.x, u_rangeMin.y >= 0 && voxel.y < u_rangeMin.y,
                        u_rangeMin.z >= 0 && voxel.z < u_rangeMin.z);
    bvec3 above = bvec3(u_rangeMax.x >= 0 && voxel.x > u_rangeMax.x, u_rangeMax.y >= 0 && voxel.y > u_rangeMax.y,
                        u_rangeMax.z >= 0 && voxel.z > u_rangeMax.z);
    return any(below) || any(above);
}

void main()
{
    ivec3 voxel = ivec3(gl_GlobalInvocationID);
    if (any(greaterThanEqual(voxel, u_rasterSize)))
        return;

    // The block's own voxels are the raster's but its last layer; past them lie the neighbours' first layers.
    ivec3 blockSize = max(u_rasterSize - 1, ivec3(1));
    bvec3 past = greaterThanEqual(voxel, blockSize);
    int neighbour = NeighbourOf(past);
    ivec3 at = voxel - ivec3(past) * blockSize;

    vec4 maskTexel;
    bool present = FetchMask(neighbour, at, maskTexel);
    uint id = uint(maskTexel.r * 65535.0 + 0.5);

    bool positive = u_positiveMask > 0.5 && u_cullOnly == 0;
    bool inside = false;
    if (positive)
        inside = present && id != 0u;
    else
    {
        vec4 volumeTexel;
        int channel = clamp(u_channel, 0, 3);
        if (FetchVolume(neighbour, at, volumeTexel))
            inside = Visible(volumeTexel[channel]) && (u_cullOnly == 0 || id != 0u);
    }
    if (u_cullPaint != 0 && id != 0u)
        inside = false;
    if (OutsideRange(voxel))
        inside = false;

    if (u_splitByID != 0)
    {
        imageStore(u_insideIds, voxel, vec4(inside ? float(id) / 65535.0 : 0.0));
        return;
    }
    int bytesPerVoxel = max(u_channelCount, 1) * max(u_bpChn, 1);
    int first = voxel.x * bytesPerVoxel + clamp(u_channel, 0, max(u_channelCount, 1) - 1) * max(u_bpChn, 1);
    for (int b = 0; b < max(u_bpChn, 1); ++b)
        imageStore(u_insideBytes, ivec3(first + b, voxel.y, voxel.z), vec4(inside ? 1.0 : 0.0));
}
