#version 430
// Colocalisation pass: one dispatch per drawn block, one invocation per voxel (groups of 4^3).
// doc/analysis-passes.md gives the rules.
//
// Words (binding 2), three per block of the batch (u_listItem): voxels shown in both channels u_chn1 and u_chn2,
// voxels shown in u_chn1, voxels shown in u_chn2. A voxel is shown in a channel when its value passes the
// channel's threshold and lies above the window's low end.
layout(local_size_x = 4, local_size_y = 4, local_size_z = 4) in;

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

bool Counted(ivec3 voxel, ivec3 size)
{
    vec3 unit = u_bbMin + (vec3(voxel) + 0.5) / vec3(size) * (u_bbMax - u_bbMin);
    if (any(lessThan(unit, vec3(0.0))) || any(greaterThanEqual(unit, vec3(1.0))))
        return false;
    vec3 region = (u_roiITransform * vec4(unit, 1.0)).xyz;
    return all(greaterThanEqual(region, vec3(0.0))) && all(lessThan(region, vec3(1.0)));
}

// A channel the project does not have is never shown (one-channel blocks read their value in every channel).
bool Shown(float x, int c)
{
    if (c >= u_channelCount || x < u_threshold_low[c] || x > u_threshold_high[c])
        return false;
    float w = clamp((x - u_window_low[c]) / max(u_window_high[c] - u_window_low[c], 1e-6), 0.0, 1.0);
    return w > 0.0 && u_intensity[c] * pow(w, u_contrast[c]) > 0.0;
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
    int a = clamp(u_chn1, 0, 3);
    int b = clamp(u_chn2, 0, 3);
    bool first = Shown(s[a], a);
    bool second = Shown(s[b], b);
    uint base = uint(u_listItem) * 3u;
    if (first && second)
        atomicAdd(words[base], 1u);
    if (first)
        atomicAdd(words[base + 1u], 1u);
    if (second)
        atomicAdd(words[base + 2u], 1u);
}
