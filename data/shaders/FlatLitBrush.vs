#version 330 core
// Vertex stage of the free-hand brush: the stroke node in view space, with its width, its normal (view space)
// and its colour bytes (0 .. 255) for the geometry stage, which widens the stroke into a band.
in vec3 a_pos;
in float a_weight;
in vec3 a_normal;
in vec4 a_color;

uniform mat4 u_WV;

out float v_weight;
out vec3 v_normal;
out vec4 v_color;

void main()
{
    gl_Position = u_WV * vec4(a_pos, 1.0);
    v_weight = a_weight;
    v_normal = mat3(u_WV) * a_normal;
    v_color = a_color;
}
