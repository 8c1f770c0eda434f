#version 330 core
// Vertex stage of the geometry programs: the vertex in view space; its size (or value) and its four colour (or
// flag) bytes go on to the geometry stage.
in vec3 a_pos;
in float a_weight;
in vec4 a_color;  // 0 .. 255

uniform mat4 u_WV;

out float v_weight;
out vec4 v_color;

void main()
{
    gl_Position = u_WV * vec4(a_pos, 1.0);
    v_weight = a_weight;
    v_color = a_color;
}
