#version 330 core
// Labels for panoramas: each faces the capture point (u_focus) upright along z, so that the six cube faces of
// a panorama show it turned the same way.
layout(points) in;
layout(triangle_strip, max_vertices = 4) out;

in float v_weight[];
in vec4 v_color[];

uniform mat4 u_VP;
uniform vec3 u_focus;
uniform vec4 u_textureTransform;

out vec2 g_uv;
out vec4 g_color;

void main()
{
    vec3 centre = gl_in[0].gl_Position.xyz;
    vec3 toEye = u_focus - centre;
    vec3 up = vec3(0.0, 0.0, 1.0);
    vec3 right = cross(up, toEye);
    if (dot(right, right) < 1e-20)
        right = vec3(1.0, 0.0, 0.0);
    right = normalize(right);
    up = normalize(cross(normalize(toEye), right));
    if (dot(toEye, toEye) < 1e-20)
        up = vec3(0.0, 0.0, 1.0);
    float scale = v_weight[0];
    vec2 low = vec2(-scale);
    vec2 high = vec2(scale);
    if (u_textureTransform.x > 0.0 && u_textureTransform.y > 0.0)
    {
        low = -u_textureTransform.zw * scale;
        high = (u_textureTransform.xy - u_textureTransform.zw) * scale;
    }
    const vec2 corners[4] = vec2[4](vec2(0.0, 0.0), vec2(1.0, 0.0), vec2(0.0, 1.0), vec2(1.0, 1.0));
    for (int i = 0; i < 4; ++i)
    {
        vec2 offset = mix(low, high, corners[i]);
        gl_Position = u_VP * vec4(centre + right * offset.x + up * offset.y, 1.0);
        g_uv = corners[i];
        g_color = v_color[0];
        EmitVertex();
    }
    EndPrimitive();
}
