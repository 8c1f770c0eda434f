#version 330 core
#extension GL_ARB_shader_texture_image_samples : enable
// depthBlit.fs for a multisampled scene depth: the nearest of the texel's samples counts, so that an edge
// covered by scene geometry in any sample hides the volume behind it.
uniform sampler2DMS u_texture;
uniform vec2 u_offset;
uniform vec2 u_size;
uniform mat4 u_IP;
in vec2 v_screen;
out vec4 fragColor;

void main()
{
    vec2 unit = clamp(v_screen * 0.5 + 0.5, 0.0, 1.0);
    ivec2 texel = ivec2(u_offset + min(unit * u_size, u_size - 1.0));
    float depth = 1.0;
#ifdef GL_ARB_shader_texture_image_samples
    int samples = textureSamples(u_texture);
#else
    // Without the sample count only the first sample is certain to exist.
    int samples = 1;
#endif
    for (int i = 0; i < samples; ++i)
        depth = min(depth, texelFetch(u_texture, texel, i).r);
    vec4 view = u_IP * vec4(v_screen, depth * 2.0 - 1.0, 1.0);
    fragColor = vec4(-view.z / view.w, 0.0, 0.0, 1.0);
}
