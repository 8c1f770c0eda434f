#version 330 core
// Widens one segment of a stroke (the middle two nodes of a line strip with adjacency) into a band of
// u_smoothing pieces along the Catmull-Rom curve through the four nodes, so that consecutive segments join
// smoothly. Brush 0 is a flat ribbon lying across the nodes' normal; brush 1 always faces the eye. The first
// and the last drawn segment (primitive 0 and u_lastPoint) taper to a point at the stroke's ends.
layout(lines_adjacency) in;
layout(triangle_strip, max_vertices = 34) out;

in float v_weight[];
in vec3 v_normal[];
in vec4 v_color[];

uniform mat4 u_P;
uniform mat4 u_WV;
uniform vec3 u_sunDirection;
uniform vec3 u_sunLuminance;
uniform vec3 u_skyLuminance;
uniform int u_brushMode;
uniform int u_smoothing;
uniform int u_lastPoint;

out vec4 g_color;

vec3 Curve(float t, vec3 p0, vec3 p1, vec3 p2, vec3 p3)
{
    float t2 = t * t;
    float t3 = t2 * t;
    return 0.5 * ((2.0 * p1) + (p2 - p0) * t + (2.0 * p0 - 5.0 * p1 + 4.0 * p2 - p3) * t2 +
                  (3.0 * p1 - p0 - 3.0 * p2 + p3) * t3);
}

void main()
{
    vec3 p0 = gl_in[0].gl_Position.xyz;
    vec3 p1 = gl_in[1].gl_Position.xyz;
    vec3 p2 = gl_in[2].gl_Position.xyz;
    vec3 p3 = gl_in[3].gl_Position.xyz;
    int pieces = clamp(u_smoothing, 1, 16);
    vec3 sun = normalize(mat3(u_WV) * u_sunDirection);
    for (int i = 0; i <= pieces; ++i)
    {
        float t = float(i) / float(pieces);
        vec3 at = Curve(t, p0, p1, p2, p3);
        vec3 ahead = Curve(min(t + 0.01, 1.0), p0, p1, p2, p3) - Curve(max(t - 0.01, 0.0), p0, p1, p2, p3);
        vec3 tangent = length(ahead) > 0.0 ? normalize(ahead) : vec3(1.0, 0.0, 0.0);
        vec3 normal = mix(v_normal[1], v_normal[2], t);
        vec3 facing = u_brushMode == 1 || length(normal) == 0.0 ? normalize(-at) : normalize(normal);
        vec3 side = cross(tangent, facing);
        side = length(side) > 0.0 ? normalize(side) : vec3(0.0, 1.0, 0.0);
        float width = 0.5 * mix(v_weight[1], v_weight[2], t);
        if (gl_PrimitiveIDIn == 0)
            width *= sqrt(t);
        if (gl_PrimitiveIDIn == u_lastPoint)
            width *= sqrt(1.0 - t);
        vec3 across = normalize(cross(side, tangent));
        float light = abs(dot(across, sun));
        vec4 colour = mix(v_color[1], v_color[2], t) / 255.0;
        g_color = vec4(min(colour.rgb * (u_skyLuminance + u_sunLuminance * light), vec3(1.0)), colour.a);
        gl_Position = u_P * vec4(at + side * width, 1.0);
        EmitVertex();
        gl_Position = u_P * vec4(at - side * width, 1.0);
        EmitVertex();
    }
    EndPrimitive();
}
