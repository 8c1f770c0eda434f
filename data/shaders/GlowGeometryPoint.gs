#version 330 core
// A glow point: a square facing the viewer, its half side the vertex size, with coordinates -1 .. 1 across.
layout(points) in;
layout(triangle_strip, max_vertices = 4) out;

in float v_weight[];
in vec4 v_color[];

uniform mat4 u_P;

out vec2 g_uv;
out vec4 g_color;

void main()
{
    vec4 centre = gl_in[0].gl_Position;
    float radius = v_weight[0];
    const vec2 corners[4] = vec2[4](vec2(-1.0, -1.0), vec2(1.0, -1.0), vec2(-1.0, 1.0), vec2(1.0, 1.0));
    for (int i = 0; i < 4; ++i)
    {
        gl_Position = u_P * (centre + vec4(corners[i] * radius, 0.0, 0.0));
        g_uv = corners[i];
        g_color = v_color[0];
        EmitVertex();
    }
    EndPrimitive();
}
