#version 330 core
// Sun plus sky lighting in linear colour; the frame buffer converts to sRGB on write.
in vec3 v_normal;
in vec3 v_world;
in vec2 v_uv;
in vec4 v_color;

uniform vec3 u_sunDirection;
uniform vec3 u_sunLuminance;
uniform vec3 u_skyLuminance;
uniform vec4 u_materialColor;
uniform int u_fullyLit;
uniform int u_hasTexture;
uniform sampler2D u_texture;

out vec4 o_color;

void main()
{
    vec4 base = v_color * u_materialColor;
    if (u_hasTexture != 0)
        base *= texture(u_texture, v_uv);
    if (u_fullyLit != 0)
    {
        o_color = base;
        return;
    }
    vec3 n = normalize(v_normal);
    float sun = max(dot(n, normalize(u_sunDirection)), 0.0);
    // The sky lights from above (+z) and fades towards the ground.
    float sky = 0.5 + 0.5 * n.z;
    o_color = vec4(base.rgb * (u_sunLuminance * sun + u_skyLuminance * sky), base.a);
}
