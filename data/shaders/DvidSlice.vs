#version 330 core
// Vertex stage of the DVID slice: the three corners of the slice rectangle in view space (the geometry stage,
// GeometryPlane.gs, projects them and adds the fourth corner).
in vec3 a_pos;

uniform mat4 u_WVP;

out float v_weight;
out vec4 v_color;

void main()
{
    gl_Position = u_WVP * vec4(a_pos, 1.0);
    v_weight = 0.0;
    v_color = vec4(0.0);
}
