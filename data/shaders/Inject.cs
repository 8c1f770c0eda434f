#version 430
// Writes points into the masked volume: one invocation per point over a grid of 512 points per row and 512
// rows per layer, in work groups of 4 x 4 x 4. Each point's texel (u_iTransform maps a position to texel
// coordinates) is set to the full value; invocations past the last point do nothing.
layout(local_size_x = 4, local_size_y = 4, local_size_z = 4) in;

// Tightly packed float triples: a vec3 array would have a 16-byte stride.
layout(std430, binding = 3) readonly buffer Points
{
    float p[];
};

layout(r16, binding = 2) writeonly uniform image3D u_mask;

uniform uint u_pointCount;
uniform mat4 u_iTransform;

void main()
{
    uvec3 id = gl_GlobalInvocationID;
    uint index = id.x + id.y * 512u + id.z * 512u * 512u;
    if (index >= u_pointCount)
        return;
    vec3 position = vec3(p[3u * index], p[3u * index + 1u], p[3u * index + 2u]);
    ivec3 texel = ivec3(floor((u_iTransform * vec4(position, 1.0)).xyz));
    ivec3 size = imageSize(u_mask);
    if (any(lessThan(texel, ivec3(0))) || any(greaterThanEqual(texel, size)))
        return;
    imageStore(u_mask, texel, vec4(1.0));
}
