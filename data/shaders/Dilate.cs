#version 430
// Grows the painted masks of the masked volume by one voxel into the voxels whose intensity lies in a range:
// an unmasked voxel of the output (image unit 0) takes the id of the first masked face neighbour (-x, +x, -y,
// +y, -z, +z) in the copy of the masked volume taken before the pass (image unit 1), when the block's intensity
// there (unit 0, channel u_channel) lies in u_range. One dispatch per drawn block: u_bbMin, u_bbMax are the
// block's box in the volume's unit cube; the voxels of the masked volume in that box are u_first .. u_last.
layout(local_size_x = 4, local_size_y = 4, local_size_z = 4) in;

layout(binding = 0, r16) uniform writeonly image3D u_output;
layout(binding = 1, r16) uniform readonly image3D u_before;
uniform sampler3D u_voxels;

uniform vec3 u_bbMin;
uniform vec3 u_bbMax;
uniform ivec3 u_first;
uniform ivec3 u_last;
uniform int u_channel;
uniform vec2 u_range;

uint MaskAt(ivec3 voxel, ivec3 size)
{
    if (any(lessThan(voxel, ivec3(0))) || any(greaterThanEqual(voxel, size)))
        return 0u;
    return uint(imageLoad(u_before, voxel).r * 65535.0 + 0.5);
}

void main()
{
    ivec3 voxel = u_first + ivec3(gl_GlobalInvocationID);
    ivec3 size = imageSize(u_before);
    if (any(greaterThan(voxel, u_last)) || any(greaterThanEqual(voxel, size)))
        return;
    if (MaskAt(voxel, size) != 0u)
        return;
    // The voxel's centre in the block's texture.
    vec3 unit = (vec3(voxel) + 0.5) / vec3(size);
    vec3 tc = (unit - u_bbMin) / max(u_bbMax - u_bbMin, vec3(1e-20));
    float intensity = texture(u_voxels, clamp(tc, 0.0, 1.0))[clamp(u_channel, 0, 3)];
    if (intensity < u_range.x || intensity > u_range.y)
        return;
    const ivec3 steps[6] = ivec3[6](ivec3(-1, 0, 0), ivec3(1, 0, 0), ivec3(0, -1, 0), ivec3(0, 1, 0),
                                    ivec3(0, 0, -1), ivec3(0, 0, 1));
    for (int i = 0; i < 6; ++i)
    {
        uint id = MaskAt(voxel + steps[i], size);
        if (id != 0u)
        {
            imageStore(u_output, voxel, vec4(float(id) / 65535.0));
            return;
        }
    }
}
