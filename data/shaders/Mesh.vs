#version 330 core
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
