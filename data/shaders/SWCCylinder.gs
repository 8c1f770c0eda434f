#version 330 core
// A lit tube segment: a band facing the viewer whose half width is each end's radius (a cone when they
// differ). A segment with an end behind one of the active cut planes is left out.
layout(lines) in;
layout(triangle_strip, max_vertices = 4) out;

in float v_radius[];
in vec4 v_color[];
in vec3 v_local[];

uniform mat4 u_P;
uniform int u_planeCount;
uniform vec4 u_planeList[10];

out vec2 g_uv;
out vec4 g_color;
flat out vec3 g_side;

void main()
{
    for (int i = 0; i < u_planeCount && i < 10; ++i)
        if (dot(u_planeList[i], vec4(v_local[0], 1.0)) < 0.0 || dot(u_planeList[i], vec4(v_local[1], 1.0)) < 0.0)
            return;
    vec3 p0 = gl_in[0].gl_Position.xyz;
    vec3 p1 = gl_in[1].gl_Position.xyz;
    vec3 along = p1 - p0;
    vec3 side = cross(along, -(p0 + p1) * 0.5);
    if (dot(side, side) < 1e-20)
        side = cross(along, vec3(0.0, 0.0, 1.0));
    if (dot(side, side) < 1e-20)
        side = vec3(1.0, 0.0, 0.0);
    side = normalize(side);
    for (int end = 0; end < 2; ++end)
    {
        vec3 p = end == 0 ? p0 : p1;
        for (int s = -1; s <= 1; s += 2)
        {
            gl_Position = u_P * vec4(p + side * (float(s) * v_radius[end]), 1.0);
            g_uv = vec2(float(end), float(s));
            g_color = v_color[end];
            g_side = side;
            EmitVertex();
        }
    }
    EndPrimitive();
}
