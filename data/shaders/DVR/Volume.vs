#version 330 core
// Every block is ray-cast over a grid that covers the whole colour target. `a_uv` is the grid's regular
// coordinate: the place in the target. `a_pos` is where that place lands on the screen (the same point without
// foveation; pushed outwards by the distorted grid with it), so rays are built from `a_pos`.
//
// What the fragments would otherwise work out again at every pixel is done here: the ray's ends and the slice
// plane's point are affine in the screen point before the division by w, so they are interpolated (without
// perspective: the grid lies in the screen); what depends on the block alone goes on flat. The slice's plane is
// u_sliceDepth + u_sliceTilt·s in normalised device depth: a plane of the volume is one in that space too, so its
// depth is affine in the screen point (tilt 0: the plane facing the viewer).
in vec2 a_pos;
in vec2 a_uv;

uniform mat4 u_IWVP;
uniform mat4 u_W;
uniform mat4 u_View;
uniform vec3 u_map;
uniform vec3 u_validMin;
uniform vec3 u_validMax;
uniform sampler3D u_voxels;
uniform float u_sliceDepth;
uniform vec2 u_sliceTilt;
uniform vec2 u_depthOffset;
uniform vec2 u_depthSize;

out vec2 v_screen;
noperspective out vec4 v_nearPoint;   // u_IWVP · (s, −1, 1), u_IWVP · (s, 1, 1) and u_IWVP · (s, the plane's depth, 1)
noperspective out vec4 v_farPoint;
noperspective out vec4 v_planePoint;
noperspective out float v_sliceDepth;  // the slice's plane's normalised device depth at s
noperspective out vec2 v_depthTexel;   // the screen point's place in the scene's depth buffer, when that is read
flat out vec4 v_zRow;                  // view-space z of a block-space point p: dot(v_zRow, (p, 1))
flat out vec3 v_firstTexel;            // the centres of the first and the last texel holding voxels of the volume
flat out vec3 v_lastTexel;

void main()
{
    v_screen = a_pos;
    v_nearPoint = u_IWVP * vec4(a_pos, -1.0, 1.0);
    v_farPoint = u_IWVP * vec4(a_pos, 1.0, 1.0);
    float sliceDepth = u_sliceDepth + dot(u_sliceTilt, a_pos);
    v_sliceDepth = sliceDepth;
    v_planePoint = u_IWVP * vec4(a_pos, sliceDepth, 1.0);
    v_depthTexel = u_depthOffset + (a_pos * 0.5 + 0.5) * u_depthSize;
    // The third row of u_View · u_W.
    v_zRow = vec4(u_View[0][2], u_View[1][2], u_View[2][2], u_View[3][2]) * u_W;
    vec3 texels = vec3(textureSize(u_voxels, 0));
    vec3 extent = 2.0 * u_map;
    v_firstTexel = (floor((u_validMin / extent + 0.5) * texels + 1e-3) + 0.5) / texels;
    v_lastTexel = (ceil((u_validMax / extent + 0.5) * texels - 1e-3) - 0.5) / texels;
    gl_Position = vec4(a_uv, 0.0, 1.0);
}
