#version 430
// Intensity against distance: the voxels of the drawn blocks splatted onto the samples of the ray caster's
// rays, one dispatch per drawn block, one work group of 64 invocations per z-slice of the block; each invocation
// takes a run of the slice. doc/analysis-passes.md gives the rules.
//
// The ray box is the image of the cube [-1, 1]^3 under the ray caster's transform, in volume space (the volume
// box centred on the origin). Rays run along the box's y axis from y = +1 down to y = -1; ray r = row x
// columns + column covers the cell of its column in x and its row in z, sample k the slab
// 1 - 2(k + 1)/S < y <= 1 - 2k/S. Each voxel adds to the sample whose cell and slab hold its centre.
//
// Words (binding 1), three per sample of every ray, samples of a ray in order, rays in order; every block adds
// into the same words, each voxel weighted by u_voxelWeight (the finest voxels it stands for):
//   0: the weighted sum of its value (channels mixed by u_weights) on the scale 0 .. 255,
//   1: the weighted count of its voxels shown (any channel passing the threshold),
//   2: the weighted count of its voxels.
// Neighbouring voxels fall into the same sample: runs of one sample are added at once.
layout(local_size_x = 64) in;

layout(std430, binding = 1) buffer RaySamples
{
    uint words[];
};

uniform sampler3D u_voxels;     // unit 0: the block
uniform vec3 u_bbMin;
uniform vec3 u_bbMax;
uniform vec4 u_threshold_low;
uniform vec4 u_threshold_high;
uniform int u_disIntervalCount; // samples per ray
uniform mat4 u_boxITransform;   // volume space to the ray box's cube
uniform vec3 u_objectDimensions;
uniform vec2 u_planeRes;        // rays across (x) and down (z)
uniform vec4 u_weights;
uniform uint u_voxelWeight;

void Add(uint base, uvec3 sums)
{
    atomicAdd(words[base], sums.x);
    if (sums.y > 0u)
        atomicAdd(words[base + 1u], sums.y);
    atomicAdd(words[base + 2u], sums.z);
}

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
    ivec2 grid = max(ivec2(u_planeRes), ivec2(1));
    int samples = max(u_disIntervalCount, 1);
    uint runBase = 0xFFFFFFFFu;
    uvec3 run = uvec3(0u);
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
        vec3 local = (u_boxITransform * vec4((unit - 0.5) * u_objectDimensions, 1.0)).xyz;
        if (any(greaterThan(abs(local), vec3(1.0))))
            continue;
        int column = clamp(int((local.x + 1.0) * 0.5 * float(grid.x)), 0, grid.x - 1);
        int row = clamp(int((local.z + 1.0) * 0.5 * float(grid.y)), 0, grid.y - 1);
        int k = clamp(int((1.0 - local.y) * 0.5 * float(samples)), 0, samples - 1);
        vec4 s = texelFetch(u_voxels, voxel, 0);
        bool shown = false;
        for (int c = 0; c < 4; ++c)
            shown = shown || (u_weights[c] > 0.0 && s[c] >= u_threshold_low[c] && s[c] <= u_threshold_high[c]);
        uint base = (uint(row * grid.x + column) * uint(samples) + uint(k)) * 3u;
        if (base != runBase)
        {
            if (runBase != 0xFFFFFFFFu)
                Add(runBase, run);
            runBase = base;
            run = uvec3(0u);
        }
        run += uvec3(uint(clamp(dot(s, u_weights), 0.0, 1.0) * 255.0 + 0.5), shown ? 1u : 0u, 1u) * u_voxelWeight;
    }
    if (runBase != 0xFFFFFFFFu)
        Add(runBase, run);
}
