#version 330 core
// One panel of the virtual display from the shared grid (u, v in 0 .. 1). Flat (u_curved 0): the rectangle
// x = (2u - 1) r sin(a), y = (2v - 1) h in the panel's z = 0 plane, with u_size = (r, h) and u_angle = a.
// Curved (u_curved 1): the same band bent about the panel's y axis on a circle of radius r, spanning -a .. a,
// its centre at the origin and its ends bending towards the viewer.
in vec2 a_pos;

uniform mat4 u_WVP;
uniform vec2 u_size;
uniform float u_angle;
uniform int u_curved;

out vec2 v_uv;

void main()
{
    v_uv = a_pos;
    float y = (2.0 * a_pos.y - 1.0) * u_size.y;
    vec3 p;
    if (u_curved != 0)
    {
        float phi = (2.0 * a_pos.x - 1.0) * u_angle;
        p = vec3(u_size.x * sin(phi), y, u_size.x * (1.0 - cos(phi)));
    }
    else
        p = vec3((2.0 * a_pos.x - 1.0) * u_size.x * sin(u_angle), y, 0.0);
    gl_Position = u_WVP * vec4(p, 1.0);
}
