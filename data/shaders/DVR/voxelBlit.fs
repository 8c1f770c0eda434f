#version 330 core
// The colour target holds what the blocks composited (premultiplied, or straight for the emission modes); the
// blend mode chosen by the drawing pass does the rest. `u_distortion` tells whether the grid is the distorted
// one; the target is sampled at the regular coordinate either way.
uniform sampler2D u_texture;
uniform float u_distortion;
in vec2 v_uv;
out vec4 fragColor;

void main()
{
    vec4 colour = texture(u_texture, v_uv);
    // Outside the target (the distorted grid overshoots by one cell) nothing is drawn.
    if (u_distortion != 1.0 && (v_uv.x < 0.0 || v_uv.x > 1.0 || v_uv.y < 0.0 || v_uv.y > 1.0))
        colour = vec4(0.0);
    fragColor = colour;
}
