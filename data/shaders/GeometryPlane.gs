#version 330 core
// A triangle (v0, v1, v2) becomes the parallelogram it spans: the fourth corner is v1 + v2 - v0. Texture
// coordinates run from v0 (0, 0) along v1 (s = 1) and v2 (t = 1).
layout(triangles) in;
layout(triangle_strip, max_vertices = 4) out;

in float v_weight[];
in vec4 v_color[];

uniform mat4 u_P;

out vec2 g_uv;
out float g_weight;
out vec4 g_color;

void Corner(vec4 viewPosition, vec2 uv)
{
    gl_Position = u_P * viewPosition;
    g_uv = uv;
    g_weight = v_weight[0];
    g_color = v_color[0];
    EmitVertex();
}

void main()
{
    vec4 p0 = gl_in[0].gl_Position;
    vec4 p1 = gl_in[1].gl_Position;
    vec4 p2 = gl_in[2].gl_Position;
    Corner(p0, vec2(0.0, 0.0));
    Corner(p1, vec2(1.0, 0.0));
    Corner(p2, vec2(0.0, 1.0));
    Corner(p1 + p2 - p0, vec2(1.0, 1.0));
    EndPrimitive();
}
