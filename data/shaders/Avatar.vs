#version 330 core
// An avatar mesh: positions moved by up to five morph targets (position offsets), placed by u_W and seen
// through u_VP. The fifth target goes with the second one's weight: it is bound only beside target 50 of the
// kind that has it, whose eyes close as a pair.
in vec3 a_pos;
in vec3 a_normal;
in vec2 a_uv;
in vec3 a_target0;
in vec3 a_target1;
in vec3 a_target2;
in vec3 a_target3;
in vec3 a_target4;

uniform mat4 u_VP;
uniform mat4 u_W;
uniform vec4 u_t;

out vec3 v_normal;
out vec3 v_world;
out vec2 v_uv;

void main()
{
    vec3 p = a_pos + u_t.x * a_target0 + u_t.y * (a_target1 + a_target4) + u_t.z * a_target2 + u_t.w * a_target3;
    vec4 world = u_W * vec4(p, 1.0);
    v_world = world.xyz;
    v_normal = mat3(u_W) * a_normal;
    v_uv = a_uv;
    gl_Position = u_VP * world;
}
