#version 330 core
#ifdef SURFACE_MESH
// Surface meshes of a project: position, normal as four bytes (x, y, z and the layer byte), optional
// vertex colour bytes and texture coordinates. Cut planes are tested in mesh-set coordinates.
// While the mesh carries brush marks (u_brushMarks 1), the top four bits of the layer byte are the brush's:
// bit 7 erases the vertex (its triangles are not drawn), bits 4 to 6 are its partition (1 to 7 tint it with
// u_partitionColors), and the material layer is the low four bits. Otherwise the whole byte is the layer.
in vec3 a_pos;
in vec4 a_normal;
in vec3 a_color;
in vec2 a_uv;

uniform mat4 u_W;
uniform mat4 u_WVP;
uniform mat4 u_meshSetTransform;
uniform int u_brushMarks;
uniform vec3 u_partitionColors[8];

out vec3 v_normal;
out vec3 v_world;
out vec3 v_setPosition;
out vec3 v_vertexColor;
out vec2 v_uv;
flat out float v_layer;
// Above 0 in every fragment of a triangle with an erased corner.
out float v_erased;
// The partition colour, weighted by whether the vertex has a partition.
out vec4 v_partitionTint;

void main()
{
    vec4 world = u_W * vec4(a_pos, 1.0);
    v_world = world.xyz;
    v_setPosition = (inverse(u_meshSetTransform) * world).xyz;
    v_normal = mat3(u_W) * a_normal.xyz;
    v_vertexColor = a_color / 255.0;
    v_uv = a_uv;
    // The layer byte arrives as a signed byte.
    int flags = int(a_normal.w < 0.0 ? a_normal.w + 256.0 : a_normal.w) & 255;
    v_erased = 0.0;
    v_partitionTint = vec4(0.0);
    if (u_brushMarks != 0)
    {
        int brushPartition = (flags >> 4) & 7;
        v_erased = (flags & 128) != 0 ? 1.0 : 0.0;
        if (brushPartition != 0)
            v_partitionTint = vec4(u_partitionColors[brushPartition], 1.0);
        flags &= 15;
    }
    v_layer = float(flags);
    gl_Position = u_WVP * vec4(a_pos, 1.0);
}
#else
// Model meshes. Instance attributes hold identity and white for meshes that are not instanced.
in vec3 a_pos;
in vec3 a_normal;
in vec2 a_uv;
in mat4 a_instanceMatrix;
in vec4 a_instanceColor;

uniform mat4 u_W;
uniform mat4 u_VP;
uniform vec4 u_color;

out vec3 v_normal;
out vec3 v_world;
out vec2 v_uv;
out vec4 v_color;

void main()
{
    mat4 world = u_W * a_instanceMatrix;
    vec4 position = world * vec4(a_pos, 1.0);
    v_world = position.xyz;
    v_normal = mat3(world) * a_normal;
    v_uv = a_uv;
    v_color = u_color * a_instanceColor;
    gl_Position = u_VP * position;
}
#endif
