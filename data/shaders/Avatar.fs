#version 330 core
// Base colour lit by a light at the eye, with some ambient so the side away from it still reads. The normal
// texture is taken as a tangent-free bump: its deviation from (0.5, 0.5, 1) tilts the shading normal.
in vec3 v_normal;
in vec3 v_world;
in vec2 v_uv;

uniform sampler2D u_texture;
uniform sampler2D u_normalTexture;
uniform int u_useNormalTexture;
uniform vec3 u_eyePosition;

out vec4 o_color;

void main()
{
    vec4 base = texture(u_texture, v_uv);
    vec3 n = normalize(v_normal);
    if (u_useNormalTexture == 1)
    {
        vec3 bump = texture(u_normalTexture, v_uv).xyz * 2.0 - 1.0;
        n = normalize(n + vec3(bump.xy, 0.0) * 0.5);
    }
    vec3 toEye = normalize(u_eyePosition - v_world);
    float light = 0.35 + 0.65 * abs(dot(n, toEye));
    o_color = vec4(base.rgb * light, base.a);
}
