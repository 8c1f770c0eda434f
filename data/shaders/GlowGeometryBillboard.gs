#version 330 core
// A label facing the viewer. u_textureTransform holds the label's pixel size and its anchor pixel: the quad is
// the label scaled by the vertex size, placed with the anchor on the vertex. All zero: a square of half side
// the vertex size showing the whole texture.
layout(points) in;
layout(triangle_strip, max_vertices = 4) out;

in float v_weight[];
in vec4 v_color[];

uniform mat4 u_P;
uniform vec4 u_textureTransform;

out vec2 g_uv;
out vec4 g_color;

void main()
{
    vec4 centre = gl_in[0].gl_Position;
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
        gl_Position = u_P * (centre + vec4(offset, 0.0, 0.0));
        g_uv = corners[i];
        g_color = v_color[0];
        EmitVertex();
    }
    EndPrimitive();
}
