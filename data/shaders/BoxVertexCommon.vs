#version 330 core
// Vertex stage of the solid boxes: the box's transform arrives as four columns, its colour as bytes.
in vec4 a_tangent;
in vec4 a_binormal;
in vec4 a_normal;
in vec4 a_pos;
in vec4 a_color;

out vec4 v_column0;
out vec4 v_column1;
out vec4 v_column2;
out vec4 v_column3;
out vec4 v_color;

void main()
{
    v_column0 = a_tangent;
    v_column1 = a_binormal;
    v_column2 = a_normal;
    v_column3 = a_pos;
    v_color = a_color;
    gl_Position = a_pos;
}
