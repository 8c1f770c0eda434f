#version 330 core
// The volume's proxy geometry: positions only.
in vec3 a_pos;
uniform mat4 u_WVP;

void main()
{
    gl_Position = u_WVP * vec4(a_pos, 1.0);
}
