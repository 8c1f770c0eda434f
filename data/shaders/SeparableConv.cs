#version 430
// One pass of the counter's smoothing: a normalised Gaussian along x (pass 0), y (pass 1) or z (pass 2) whose
// extent is u_kernelSize voxels on that axis (an odd number; sigma a quarter of it). Pass 0 reads channel
// u_channel of the input at u_min + p, clamped into the input's u_inputSize voxels, and counts values below
// u_threshold as empty; the later passes read the previous pass's result (u_min 0, channel 0). Each pass writes
// one byte per voxel of u_resultSize to image unit 1.
layout(local_size_x = 4, local_size_y = 4, local_size_z = 4) in;

layout(binding = 1, r8) uniform writeonly image3D u_result;
uniform sampler3D u_voxels;

uniform ivec3 u_kernelSize;
uniform ivec3 u_resultSize;
uniform ivec3 u_inputSize;
uniform ivec3 u_min;
uniform int u_channel;
uniform int u_pass;
uniform float u_threshold;

float ReadInput(ivec3 p)
{
    vec4 v = texelFetch(u_voxels, clamp(p, ivec3(0), u_inputSize - 1), 0);
    float value = v[clamp(u_channel, 0, 3)];
    // Half a level below the threshold still counts: the threshold is given on the 8-bit scale.
    return value + 0.5 / 255.0 >= u_threshold ? value : 0.0;
}

void main()
{
    ivec3 p = ivec3(gl_GlobalInvocationID);
    if (any(greaterThanEqual(p, u_resultSize)))
        return;
    int axis = clamp(u_pass, 0, 2);
    ivec3 step = ivec3(0);
    step[axis] = 1;
    int reach = max(u_kernelSize[axis], 1) / 2;
    float sigma = max(float(max(u_kernelSize[axis], 1)) * 0.25, 0.5);
    float sum = 0.0;
    float weights = 0.0;
    for (int i = -reach; i <= reach; ++i)
    {
        float w = exp(-float(i * i) / (2.0 * sigma * sigma));
        sum += w * ReadInput(u_min + p + step * i);
        weights += w;
    }
    imageStore(u_result, p, vec4(sum / weights));
}
