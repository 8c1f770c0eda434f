#version 330 core
// Converts the scene's window depth into the view-space distance in front of the camera (-z of the view-space
// point), which the volume programs compare with the depth of their samples. Unit 4 holds the scene depth of
// the viewport at `u_offset` with size `u_size`.
uniform sampler2D u_texture;
uniform vec2 u_offset;
uniform vec2 u_size;
uniform mat4 u_IP;
in vec2 v_screen;
out vec4 fragColor;

void main()
{
    vec2 unit = clamp(v_screen * 0.5 + 0.5, 0.0, 1.0);
    ivec2 texel = ivec2(u_offset + min(unit * u_size, u_size - 1.0));
    float depth = texelFetch(u_texture, texel, 0).r;
    vec4 view = u_IP * vec4(v_screen, depth * 2.0 - 1.0, 1.0);
    fragColor = vec4(-view.z / view.w, 0.0, 0.0, 1.0);
}
