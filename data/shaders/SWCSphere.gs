#version 330 core
// A sphere as a square facing the viewer; the fragment stage makes it round and gives it its depth. A sphere
// whose centre lies behind one of the active cut planes is left out.
layout(points) in;
layout(triangle_strip, max_vertices = 4) out;

in float v_radius[];
in vec4 v_color[];
in vec3 v_local[];

uniform mat4 u_P;
uniform int u_planeCount;
uniform vec4 u_planeList[10];

out vec2 g_uv;
out vec4 g_color;
flat out vec3 g_centre;
flat out float g_radius;

void main()
{
    for (int i = 0; i < u_planeCount && i < 10; ++i)
        if (dot(u_planeList[i], vec4(v_local[0], 1.0)) < 0.0)
            return;
    vec4 centre = gl_in[0].gl_Position;
    float radius = v_radius[0];
    // The outline seen from the eye, in the plane of the centre: wider than the radius by L / sqrt(L^2 - r^2).
    float distance2 = dot(centre.xyz, centre.xyz);
    float outline = distance2 > radius * radius * 1.0001 ? radius * sqrt(distance2 / (distance2 - radius * radius))
                                                         : radius;
    const vec2 corners[4] = vec2[4](vec2(-1.0, -1.0), vec2(1.0, -1.0), vec2(-1.0, 1.0), vec2(1.0, 1.0));
    for (int i = 0; i < 4; ++i)
    {
        gl_Position = u_P * (centre + vec4(corners[i] * outline, 0.0, 0.0));
        g_uv = corners[i];
        g_color = v_color[0];
        g_centre = centre.xyz;
        g_radius = radius;
        EmitVertex();
    }
    EndPrimitive();
}
