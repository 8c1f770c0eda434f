#version 330 core
// Highlighted chairs: the surface of each instance in one colour, drawn over everything else.
// "u_instanced" and "u_model_matrix_tbo" are set by the room for instance lists kept in a buffer texture; this
// engine draws one instance per "u_W" and keeps them only so that the room's uniform set is complete.
in vec3 a_pos;
in vec3 a_normal;

uniform mat4 u_W;
uniform mat4 u_VP;
uniform vec3 u_eyePosition;
uniform float u_instanced;
uniform int u_model_matrix_tbo;

out vec3 v_normal;
out vec3 v_toEye;

void main()
{
    vec4 position = u_W * vec4(a_pos, 1.0);
    v_normal = mat3(u_W) * a_normal;
    v_toEye = u_eyePosition - position.xyz;
    gl_Position = u_VP * position;
}
