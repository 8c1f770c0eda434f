#version 330 core
// Vertex stage of the panorama billboards: the vertex in world space.
in vec3 a_pos;
in float a_weight;
in vec4 a_color;

uniform mat4 u_W;

out float v_weight;
out vec4 v_color;

void main()
{
    gl_Position = u_W * vec4(a_pos, 1.0);
    v_weight = a_weight;
    v_color = a_color;
}
