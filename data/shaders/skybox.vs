#version 330 core
in vec3 a_pos;
uniform mat4 u_VP;
out vec3 v_direction;

void main()
{
    v_direction = a_pos;
    // z = w puts the sky on the far plane.
    gl_Position = (u_VP * vec4(a_pos, 1.0)).xyww;
}
