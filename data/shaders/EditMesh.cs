#version 430
// The brush of the mesh editing tool, run over a surface mesh's vertex buffer in place. Each vertex is u_stride
// words; words 0 to 2 are its position, word 3 the packed normal (three signed bytes) and the layer byte, whose
// top four bits the brush owns: bit 31 marks an erased vertex, bits 28 to 30 hold the vertex's partition (0 to
// 7). The low 28 bits are never written.
//
// u_stroke is the brush sphere in mesh coordinates (centre, radius; the sign of the radius is the caller's).
// Inside it a vertex is erased (u_hide 1) or given the partition u_partition (u_hide 0); u_reset clears every
// vertex's brush bits whatever the sphere. The counter holds the number of marked vertices (any brush bit set):
// it grows when a vertex becomes marked and shrinks when one becomes unmarked.
//
// The groups form an n x n x n grid; the invocations past the last vertex do nothing.
layout(local_size_x = 64) in;

layout(std430, binding = 3) buffer MeshVertices
{
    uint words[];
};

layout(binding = 2, offset = 0) uniform atomic_uint markedVertices;

uniform uint u_vertexCount;
uniform uint u_stride;
uniform uint u_hide;
uniform uint u_reset;
uniform uint u_partition;
uniform vec4 u_stroke;

const uint k_brushBits = 0xF0000000u;
const uint k_erased = 0x8u;

void main()
{
    uint group = (gl_WorkGroupID.z * gl_NumWorkGroups.y + gl_WorkGroupID.y) * gl_NumWorkGroups.x + gl_WorkGroupID.x;
    uint vertex = group * 64u + gl_LocalInvocationIndex;
    if (vertex >= u_vertexCount)
        return;
    uint base = vertex * u_stride;
    uint word = words[base + 3u];
    uint marks = word >> 28;
    uint updated = marks;
    if (u_reset != 0u)
    {
        updated = 0u;
    }
    else
    {
        vec3 position = vec3(uintBitsToFloat(words[base]), uintBitsToFloat(words[base + 1u]),
                             uintBitsToFloat(words[base + 2u]));
        if (distance(position, u_stroke.xyz) < abs(u_stroke.w))
            updated = u_hide != 0u ? (marks | k_erased) : ((marks & k_erased) | (u_partition & 0x7u));
    }
    if (updated == marks)
        return;
    words[base + 3u] = (word & ~k_brushBits) | (updated << 28);
    if (marks == 0u)
        atomicCounterIncrement(markedVertices);
    else if (updated == 0u)
        atomicCounterDecrement(markedVertices);
}
