#version 330 core
// Render mode 0: ray-casts one octree block into the volume colour target. doc/volume-shaders.md gives the
// formulas; the tests take their expectations from there, so change both together.
//
// Blocks are drawn nearest first with blending off: each fragment reads what the nearer blocks left in the
// colour target (unit 3, `u_texture`) and writes the composite of that and this block's ray segment. The target
// holds premultiplied colour, except in the EMISSION variants, whose blit uses straight-alpha blending.

// ---- Parameters of the render mode ----
uniform float u_brightness;
uniform float u_brightness4;
uniform float u_opacity;
uniform float u_contrast;
uniform vec2 u_threshold;
uniform vec2 u_select;
uniform vec3 u_channelBrightness;
uniform vec4 u_channelContrasts;
uniform vec4 u_channelThresholdsLow;
uniform vec4 u_channelThresholdsHigh;
uniform vec4 u_channelWindowsLow;
uniform vec4 u_channelWindowsHigh;

// ---- Textures ----
uniform sampler3D u_voxels;
uniform sampler2D u_texture;
uniform sampler2D u_depth;
uniform sampler2D u_colormap;

// ---- Block and frame ----
uniform mat4 u_IWVP;          // clip space to block space
uniform mat4 u_W;             // block space to room space
uniform mat4 u_View;          // room space to view space
uniform vec3 u_map;           // half the block's extent: the block (and its texture) spans -u_map .. u_map
uniform vec3 u_validMin;      // the part of the block that holds the volume's voxels; the rest is padding
uniform vec3 u_validMax;
uniform vec3 u_bbMin;         // the block's box inside the volume's unit cube
uniform vec3 u_bbMax;
uniform float u_voxelScale;   // volume units to finest voxels
uniform mat4 u_colorMatrix;   // channel to colour
uniform vec2 u_zRange;        // view-space z of the volume's nearest and farthest corner
uniform int u_useHeadClipping;
uniform vec3 u_headPosition;  // in block space
uniform float u_headClippingRadius; // in room units
uniform float u_scale;        // room units per volume unit
uniform int u_planeSize;
uniform vec4 u_planeList[10]; // in block space; a point stays when dot(n, p) + d >= 0

in vec2 v_screen;
out vec4 fragColor;

// Optical lengths are counted in finest voxels divided by this.
const float k_densityLength = 32.0;

vec3 Palette(float value)
{
    float rows = float(textureSize(u_colormap, 0).y);
    // Row 0 holds the highest value.
    float t = ((1.0 - clamp(value, 0.0, 1.0)) * (rows - 1.0) + 0.5) / rows;
    return texture(u_colormap, vec2(0.5, t)).rgb;
}

vec3 DepthRamp(float f)
{
    return clamp(vec3(1.0 - 2.0 * f, 1.0 - abs(2.0 * f - 1.0), 2.0 * f - 1.0), 0.0, 1.0);
}

// The sample's intensity `v` (what opacity and the maximum follow) and its colour before brightness. False when
// the sample is thresholded away.
bool Classify(vec4 s, float viewZ, out float v, out vec3 colour)
{
#ifdef COLORRGB
    vec4 inside = step(u_channelThresholdsLow, s) * step(s, u_channelThresholdsHigh);
    vec4 w = clamp((s - u_channelWindowsLow) / max(u_channelWindowsHigh - u_channelWindowsLow, vec4(1e-6)), 0.0, 1.0);
    vec4 channels = inside * pow(w, u_channelContrasts);
    v = max(max(channels.r, channels.g), max(channels.b, channels.a));
    if (v <= 0.0)
        return false;
    colour = (u_colorMatrix * (channels * vec4(u_channelBrightness, u_brightness4))).rgb;
#else
    float x = s.r;
    if (x < u_threshold.x || x > u_threshold.y)
        return false;
    float w = clamp((x - u_select.x) / max(u_select.y - u_select.x, 1e-6), 0.0, 1.0);
    v = pow(w, u_contrast);
    if (v <= 0.0)
        return false;
#ifdef COLORMAP
    colour = Palette(v);
#else
    colour = vec3(v);
#endif
#endif
#ifdef ZMAP
    float f = clamp((viewZ - u_zRange.x) / (u_zRange.y - u_zRange.x), 0.0, 1.0);
#ifdef COLORMAP
    colour = v * Palette(1.0 - f);
#else
    colour = v * DepthRamp(f);
#endif
#endif
    return true;
}

bool Visible(vec3 p)
{
    if (u_useHeadClipping != 0 && distance(p, u_headPosition) < u_headClippingRadius / max(u_scale, 1e-20))
        return false;
#ifdef CUT_PLANE
    for (int i = 0; i < u_planeSize && i < 10; ++i)
        if (dot(u_planeList[i].xyz, p) + u_planeList[i].w < 0.0)
            return false;
#endif
    return true;
}

void main()
{
    ivec2 pixel = ivec2(gl_FragCoord.xy);
    vec4 previous = texelFetch(u_texture, pixel, 0);
    fragColor = previous;

    // The ray through this pixel, from the near plane to the far plane, in block space.
    vec4 nearPoint = u_IWVP * vec4(v_screen, -1.0, 1.0);
    vec4 farPoint = u_IWVP * vec4(v_screen, 1.0, 1.0);
    vec3 origin = nearPoint.xyz / nearPoint.w;
    vec3 segment = farPoint.xyz / farPoint.w - origin;

    // Clip to the part of the block's box that holds voxels of the volume.
    vec3 inverse = 1.0 / segment;
    vec3 t0s = (u_validMin - origin) * inverse;
    vec3 t1s = (u_validMax - origin) * inverse;
    vec3 tMin = min(t0s, t1s);
    vec3 tMax = max(t0s, t1s);
    float tEnter = max(max(max(tMin.x, tMin.y), tMin.z), 0.0);
    float tExit = min(min(min(tMax.x, tMax.y), tMax.z), 1.0);
    if (tExit <= tEnter)
        return;

    // Stop at the scene: the depth target holds the view-space distance of the nearest surface.
    mat4 blockToView = u_View * u_W;
    float sceneDepth = texelFetch(u_depth, pixel, 0).r;
    float depthEnter = -(blockToView * vec4(origin + tEnter * segment, 1.0)).z;
    float depthExit = -(blockToView * vec4(origin + tExit * segment, 1.0)).z;
    if (depthEnter >= sceneDepth)
        return;
    if (depthExit > sceneDepth)
        tExit = tEnter + (tExit - tEnter) * (sceneDepth - depthEnter) / (depthExit - depthEnter);

    // One step per texel of this block along the ray.
    vec3 texels = vec3(textureSize(u_voxels, 0));
    vec3 extent = 2.0 * u_map;
    // Samples stay between the centres of the first and the last texel that hold voxels of the volume, so that
    // filtering never reaches into the padding.
    vec3 firstTexel = (floor((u_validMin / extent + 0.5) * texels + 1e-3) + 0.5) / texels;
    vec3 lastTexel = (ceil((u_validMax / extent + 0.5) * texels - 1e-3) - 0.5) / texels;
    float segmentLength = length(segment);
    float stepT = min(min(extent.x / texels.x, extent.y / texels.y), extent.z / texels.z) / segmentLength;
    // Optical length of one unit of t.
    float opticalPerT = segmentLength * u_voxelScale / k_densityLength;
    int steps = int(ceil((tExit - tEnter) / stepT));

#ifdef MAXPROJECTION
    float best = 0.0;
    vec3 bestColour = vec3(0.0);
#else
    vec3 colourSum = vec3(0.0);
    float transparency = 1.0;
#endif
    for (int i = 0; i < steps; ++i)
    {
        float a = tEnter + float(i) * stepT;
        float b = min(a + stepT, tExit);
        // Each step takes the sample at its middle and stands for its whole length.
        float t = 0.5 * (a + b);
        vec3 p = origin + t * segment;
        if (!Visible(p))
            continue;
        vec3 tc = clamp(p / extent + 0.5, firstTexel, lastTexel);
        float viewZ = (blockToView * vec4(p, 1.0)).z;
        float v;
        vec3 colour;
        if (!Classify(texture(u_voxels, tc), viewZ, v, colour))
            continue;
#ifdef MAXPROJECTION
        if (v > best)
        {
            best = v;
            bestColour = colour;
        }
#else
        float kappa = u_opacity * v;
        float optical = kappa * (b - a) * opticalPerT;
        float passing = exp(-optical);
#ifdef EMISSION
        // Emission and absorption apart: what a step emits, attenuated inside the step itself.
        vec3 emitted = u_brightness * colour * (kappa > 0.0 ? (1.0 - passing) / u_opacity / v
                                                              : (b - a) * opticalPerT);
        colourSum += transparency * emitted;
#else
        colourSum += transparency * (1.0 - passing) * clamp(u_brightness * colour, 0.0, 1.0);
#endif
        transparency *= passing;
        if (transparency < 1.0 / 1024.0)
            break;
#endif
    }

#ifdef MAXPROJECTION
    vec4 block = vec4(clamp(u_brightness * bestColour, 0.0, 1.0), clamp(u_opacity * best, 0.0, 1.0));
    fragColor = max(previous, block);
#else
    vec4 block = vec4(colourSum, 1.0 - transparency);
#ifdef EMISSION
    // The target holds straight colour here; composite premultiplied, then store straight again.
    vec4 front = vec4(previous.rgb * previous.a, previous.a);
    vec4 sum = front + (1.0 - front.a) * block;
    fragColor = sum.a > 0.0 ? vec4(clamp(sum.rgb / sum.a, 0.0, 1.0), sum.a) : vec4(0.0);
#else
    fragColor = previous + (1.0 - previous.a) * block;
#endif
#endif
}
