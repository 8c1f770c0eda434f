#version 330 core
// Vertex stage of the lit spheres and tubes: view-space position, radius (size times u_radiusScale), colour,
// and the position before placement for the cut planes.
in vec3 a_pos;
in float a_weight;
in vec4 a_color;

uniform mat4 u_WV;
uniform float u_radiusScale;

out float v_radius;
out vec4 v_color;
out vec3 v_local;

void main()
{
    gl_Position = u_WV * vec4(a_pos, 1.0);
    v_radius = a_weight * u_radiusScale;
    v_color = a_color;
    v_local = a_pos;
}
