#version 330 core
#ifdef SURFACE_MESH
// Surface meshes: sun plus sky light, both faces lit; fragments behind an active cut plane are dropped.
in vec3 v_normal;
in vec3 v_world;
in vec3 v_setPosition;
in vec3 v_vertexColor;
in vec2 v_uv;
flat in float v_layer;
in float v_erased;
in vec4 v_partitionTint;

uniform vec4 u_color;
// Multiplies u_color.rgb into 0..1 (the colour tables count to 255).
uniform float u_colorScale;
uniform float u_hasColor;
uniform float u_hasTexture;
uniform float u_texLuminanceOff;
uniform float u_specularOff;
uniform float u_mtlCount;
uniform float u_cutOffset;
uniform float u_rimlight;
uniform int u_planeCount;
uniform vec4 u_planeDirections[10];
uniform vec4 u_planePoints[10];
uniform vec3 u_eyePosition;
uniform vec3 u_sunDirection;
uniform vec3 u_sunLuminance;
uniform vec3 u_skyLuminance;
uniform sampler3D u_texture;

out vec4 o_color;

void main()
{
    if (v_erased > 0.0)
        discard;
    for (int i = 0; i < u_planeCount && i < 10; ++i)
    {
        // The offset keeps a thin band of the surface in front of the volume's own cut.
        if (dot(v_setPosition - u_planePoints[i].xyz, u_planeDirections[i].xyz) + u_cutOffset < 0.0)
            discard;
    }
    vec3 base = u_color.rgb * u_colorScale;
    if (u_hasColor > 0.5)
        base = v_vertexColor;
    bool unlit = false;
    if (u_hasTexture > 0.5)
    {
        float layers = max(u_mtlCount, 1.0);
        base = texture(u_texture, vec3(v_uv, (v_layer + 0.5) / layers)).rgb;
        unlit = u_texLuminanceOff < 0.5;
    }
    // A painted partition tints the surface (borders between partitions blend).
    base = mix(base, v_partitionTint.rgb, 0.8 * v_partitionTint.a);
    vec3 n = normalize(v_normal);
    vec3 toEye = normalize(u_eyePosition - v_world);
    if (dot(n, toEye) < 0.0)
        n = -n;
    vec3 light = normalize(u_sunDirection);
    float sun = max(dot(n, light), 0.0);
    float sky = 0.5 + 0.5 * n.z;
    vec3 lit = unlit ? base : base * (u_sunLuminance * sun + u_skyLuminance * sky + vec3(0.15));
    if (u_specularOff < 0.5)
        lit += u_sunLuminance * pow(max(dot(reflect(-light, n), toEye), 0.0), 32.0) * 0.5;
    lit += vec3(u_rimlight * pow(1.0 - abs(dot(n, toEye)), 2.0));
    o_color = vec4(lit, u_color.a);
}
#else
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
#endif
