#version 330 core
// A glow cylinder: a band facing the viewer along the segment, its half width the size of each end; the
// coordinate across runs from -1 to 1.
layout(lines) in;
layout(triangle_strip, max_vertices = 4) out;

in float v_weight[];
in vec4 v_color[];

uniform mat4 u_P;

out vec2 g_uv;
out vec4 g_color;

void main()
{
    vec3 p0 = gl_in[0].gl_Position.xyz;
    vec3 p1 = gl_in[1].gl_Position.xyz;
    vec3 along = p1 - p0;
    vec3 eye = -(p0 + p1) * 0.5;
    vec3 side = cross(along, eye);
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
            gl_Position = u_P * vec4(p + side * (float(s) * v_weight[end]), 1.0);
            g_uv = vec2(float(end), float(s));
            g_color = v_color[end];
            EmitVertex();
        }
    }
    EndPrimitive();
}
