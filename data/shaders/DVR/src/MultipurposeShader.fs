#version 330 core
// Every volume render mode: draws one octree block into the volume colour target. The render mode is chosen by
// its default define (none: the multipurpose ray caster; SURFACE, CINEMATIC, SLICE), its options by theirs.
// doc/volume-shaders.md gives the formulas; the tests take their expectations from there, so change both together.
//
// Blocks are drawn nearest first with blending off: each fragment reads what the nearer blocks left in the
// colour target (unit 3, `u_texture`) and writes the composite of that and this block's part of the ray. The
// target holds premultiplied colour, except in the EMISSION and IMPROVED_EMISSION_MODEL variants, whose blit uses
// straight-alpha blending.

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
uniform sampler2D u_noise;    // 256 x 256 random bytes: where each pixel's first step ends (unit 2)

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
uniform mat4 u_roiITransform; // the volume's unit cube to the region of interest's unit cube
// The slice render mode: its brightness (the drawing pass or the slice renderer sets these) and the depth of its
// plane in normalised device coordinates (0 unless set: the middle of the clip volume).
uniform float u_intensity;
uniform vec4 u_intensity_rgba;
uniform float u_sliceDepth;

in vec2 v_screen;
out vec4 fragColor;

// Optical lengths are counted in finest voxels divided by this.
const float k_densityLength = 32.0;
// Shading: the light comes from the eye. A sample's shade is k_ambient + k_diffuse·|n·l|, weighted by how much of
// a boundary it is: G = clamp(k_gradientGain · |∇v| per finest voxel, 0, 1).
const float k_ambient = 0.3;
const float k_diffuse = 0.7;
const float k_gradientGain = 4.0;
// CINEMATIC: a white highlight k_specular·G·|n·l|^k_shininess.
const float k_specular = 0.4;
const float k_shininess = 24.0;
// SURFACE: the surface is where the intensity first reaches this along the ray.
const float k_isoLevel = 0.5;

#ifdef SLICE
#define BRIGHTNESS u_intensity
#define CHANNEL_BRIGHTNESS u_intensity_rgba
#else
#define BRIGHTNESS u_brightness
#define CHANNEL_BRIGHTNESS vec4(u_channelBrightness, u_brightness4)
#endif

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

// The per-channel intensities of COLORRGB after thresholds, window and contrast.
vec4 Channels(vec4 s)
{
    vec4 inside = step(u_channelThresholdsLow, s) * step(s, u_channelThresholdsHigh);
    vec4 w = clamp((s - u_channelWindowsLow) / max(u_channelWindowsHigh - u_channelWindowsLow, vec4(1e-6)), 0.0, 1.0);
    return inside * pow(w, u_channelContrasts);
}

// The sample's intensity `v` (what opacity and the maximum follow) and its colour before brightness. False when
// the sample is thresholded away.
bool Classify(vec4 s, float viewZ, out float v, out vec3 colour)
{
#ifdef COLORRGB
    vec4 channels = Channels(s);
    v = max(max(channels.r, channels.g), max(channels.b, channels.a));
    if (v <= 0.0)
        return false;
    colour = (u_colorMatrix * (channels * CHANNEL_BRIGHTNESS)).rgb;
#else
    float x = s.r;
    if (x < u_threshold.x || x > u_threshold.y)
        return false;
    float w = clamp((x - u_select.x) / max(u_select.y - u_select.x, 1e-6), 0.0, 1.0);
    v = u_contrast == 1.0 ? w : pow(w, u_contrast);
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

// The intensity whose gradient shades: v without the thresholds (they would make every threshold an edge).
float Level(vec3 tc)
{
    vec4 s = texture(u_voxels, tc);
#ifdef COLORRGB
    vec4 channels = pow(clamp((s - u_channelWindowsLow) / max(u_channelWindowsHigh - u_channelWindowsLow, vec4(1e-6)),
                              0.0, 1.0), u_channelContrasts);
    return max(max(channels.r, channels.g), max(channels.b, channels.a));
#else
    float w = clamp((s.r - u_select.x) / max(u_select.y - u_select.x, 1e-6), 0.0, 1.0);
    return u_contrast == 1.0 ? w : pow(w, u_contrast);
#endif
}

// ∇Level in block space, by central differences one texel apart (clamped to the texels holding voxels).
vec3 Gradient(vec3 tc, vec3 texels, vec3 extent, vec3 firstTexel, vec3 lastTexel)
{
    vec3 d = 1.0 / texels;
    vec3 g;
    for (int axis = 0; axis < 3; ++axis)
    {
        vec3 offset = vec3(0.0);
        offset[axis] = d[axis];
        vec3 high = clamp(tc + offset, firstTexel, lastTexel);
        vec3 low = clamp(tc - offset, firstTexel, lastTexel);
        float span = (high[axis] - low[axis]) * extent[axis];
        g[axis] = span > 0.0 ? (Level(high) - Level(low)) / span : 0.0;
    }
    return g;
}

// How much of a boundary the gradient marks: 0 in a uniform region, 1 across a sharp edge.
float Edge(vec3 gradient)
{
    return clamp(k_gradientGain * length(gradient) / max(u_voxelScale, 1e-20), 0.0, 1.0);
}

// The diffuse shade under the light from the eye, along `toEye`.
float Shade(vec3 gradient, vec3 toEye)
{
    float g = length(gradient);
    return k_ambient + k_diffuse * (g > 0.0 ? abs(dot(gradient / g, toEye)) : 1.0);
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

// Inside the region of interest: the sample's place in the volume's unit cube, carried into the region's.
bool InRegion(vec3 p, vec3 extent)
{
#ifdef ROI
    vec3 q = u_bbMin + (p / extent + 0.5) * (u_bbMax - u_bbMin);
    vec3 r = (u_roiITransform * vec4(q, 1.0)).xyz;
    return all(greaterThanEqual(r, vec3(0.0))) && all(lessThanEqual(r, vec3(1.0)));
#else
    return true;
#endif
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
    // View-space z of a block-space point: the third row of u_View · u_W.
    vec4 zRow = vec4(u_View[0][2], u_View[1][2], u_View[2][2], u_View[3][2]) * u_W;
    float sceneDepth = texelFetch(u_depth, pixel, 0).r;
    float depthEnter = -dot(zRow, vec4(origin + tEnter * segment, 1.0));
    float depthExit = -dot(zRow, vec4(origin + tExit * segment, 1.0));
    if (depthEnter >= sceneDepth)
        return;
    if (depthExit > sceneDepth)
        tExit = tEnter + (tExit - tEnter) * (sceneDepth - depthEnter) / (depthExit - depthEnter);

    vec3 texels = vec3(textureSize(u_voxels, 0));
    vec3 extent = 2.0 * u_map;
    // Samples stay between the centres of the first and the last texel that hold voxels of the volume, so that
    // filtering never reaches into the padding.
    vec3 firstTexel = (floor((u_validMin / extent + 0.5) * texels + 1e-3) + 0.5) / texels;
    vec3 lastTexel = (ceil((u_validMax / extent + 0.5) * texels - 1e-3) - 0.5) / texels;
    vec3 toEye = -normalize(segment);

#ifdef SLICE
    // One sample: where the ray crosses the slice's plane, if that lies in this block's part of the ray.
    vec4 onPlane = u_IWVP * vec4(v_screen, u_sliceDepth, 1.0);
    vec3 p = onPlane.xyz / onPlane.w;
    float t = dot(p - origin, segment) / dot(segment, segment);
    if (t < tEnter || t > tExit || !Visible(p) || !InRegion(p, extent))
        return;
    vec3 tc = clamp(p / extent + 0.5, firstTexel, lastTexel);
    float v;
    vec3 colour;
    if (!Classify(texture(u_voxels, tc), dot(zRow, vec4(p, 1.0)), v, colour))
        return;
    vec4 block = vec4(clamp(BRIGHTNESS * colour, 0.0, 1.0), 1.0);
    fragColor = previous + (1.0 - previous.a) * block;
#else
    // One step per texel of this block along the ray. The first step ends at a random fraction of a step (the
    // pixel's noise texel), so that step boundaries do not line up from pixel to pixel; the same in every frame,
    // so that a still view stays still.
    float segmentLength = length(segment);
    float stepT = min(min(extent.x / texels.x, extent.y / texels.y), extent.z / texels.z) / segmentLength;
    float jitter = texelFetch(u_noise, pixel & 255, 0).r;
    // Optical length of one unit of t.
    float opticalPerT = segmentLength * u_voxelScale / k_densityLength;
    int steps = int(ceil((tExit - tEnter) / stepT + jitter));

#if defined(MAXPROJECTION)
    float best = 0.0;
    vec3 bestColour = vec3(0.0);
#elif defined(SURFACE)
    // The intensity where the ray enters this block's part: a crossing inside the first half step is found too.
    float previousT = tEnter;
    float previousLevel = 0.0;
    {
        float v0;
        vec3 c0;
        vec3 p0 = origin + tEnter * segment;
        if (Visible(p0) && InRegion(p0, extent) &&
            Classify(texture(u_voxels, clamp(p0 / extent + 0.5, firstTexel, lastTexel)), dot(zRow, vec4(p0, 1.0)),
                     v0, c0))
            previousLevel = v0;
    }
#else
    vec3 colourSum = vec3(0.0);
    float transparency = 1.0;
#endif
    for (int i = 0; i < steps; ++i)
    {
        float a = i == 0 ? tEnter : tEnter + (float(i) - jitter) * stepT;
        float b = min(tEnter + (float(i + 1) - jitter) * stepT, tExit);
        if (b <= a)
            continue;
        // Each step takes the sample at its middle and stands for its whole length.
        float t = 0.5 * (a + b);
        vec3 p = origin + t * segment;
        if (!Visible(p) || !InRegion(p, extent))
        {
#ifdef SURFACE
            previousT = t;
            previousLevel = 0.0;
#endif
            continue;
        }
        vec3 tc = clamp(p / extent + 0.5, firstTexel, lastTexel);
#ifdef ZMAP
        float viewZ = dot(zRow, vec4(p, 1.0));
#else
        float viewZ = 0.0;
#endif
        float v;
        vec3 colour;
        bool kept = Classify(texture(u_voxels, tc), viewZ, v, colour);
#ifdef SURFACE
        if (!kept || v < k_isoLevel)
        {
            previousT = t;
            previousLevel = kept ? v : 0.0;
            continue;
        }
        // The crossing between the last sample below the level and this one, and the gradient there.
        float hitT = previousT + (t - previousT) * clamp((k_isoLevel - previousLevel) / max(v - previousLevel, 1e-6), 0.0, 1.0);
        vec3 hit = origin + hitT * segment;
        vec3 gradient = Gradient(clamp(hit / extent + 0.5, firstTexel, lastTexel), texels, extent, firstTexel, lastTexel);
        float alpha = clamp(u_opacity, 0.0, 1.0);
        vec4 block = vec4(alpha * clamp(u_brightness * colour, 0.0, 1.0) * Shade(gradient, toEye), alpha);
        fragColor = previous + (1.0 - previous.a) * block;
        return;
#else
        if (!kept)
            continue;
#if defined(DIFF) || defined(GRAD) || defined(CINEMATIC)
        vec3 gradient = Gradient(tc, texels, extent, firstTexel, lastTexel);
        float edge = Edge(gradient);
#endif
#if defined(DIFF) || defined(CINEMATIC)
        colour *= mix(1.0, Shade(gradient, toEye), edge);
#endif
#ifdef CINEMATIC
        float facing = length(gradient) > 0.0 ? abs(dot(normalize(gradient), toEye)) : 0.0;
        colour += vec3(k_specular * edge * pow(facing, k_shininess));
#endif
#ifdef MAXPROJECTION
        if (v > best)
        {
            best = v;
            bestColour = colour;
        }
#else
        // GRAD: only boundaries absorb and emit.
#ifdef GRAD
        float weight = edge;
#else
        float weight = 1.0;
#endif
        float kappa = u_opacity * v * weight;
        float optical = kappa * (b - a) * opticalPerT;
        float passing = exp(-optical);
#if defined(EMISSION) || defined(IMPROVED_EMISSION_MODEL)
        // Emission and absorption apart: what a step emits, attenuated inside the step itself.
        vec3 emitted = u_brightness * colour * weight * (kappa > 0.0 ? (1.0 - passing) / kappa : (b - a) * opticalPerT);
        colourSum += transparency * emitted;
#else
        colourSum += transparency * (1.0 - passing) * clamp(u_brightness * colour, 0.0, 1.0);
#endif
        transparency *= passing;
        if (transparency < 1.0 / 1024.0)
            break;
#endif
#endif
    }

#if defined(MAXPROJECTION)
    vec4 block = vec4(clamp(u_brightness * bestColour, 0.0, 1.0), clamp(u_opacity * best, 0.0, 1.0));
    fragColor = max(previous, block);
#elif !defined(SURFACE)
    vec4 block = vec4(colourSum, 1.0 - transparency);
#if defined(EMISSION) || defined(IMPROVED_EMISSION_MODEL)
    // The target holds straight colour here; composite premultiplied, then store straight again.
    vec4 front = vec4(previous.rgb * previous.a, previous.a);
    vec4 sum = front + (1.0 - front.a) * block;
    fragColor = sum.a > 0.0 ? vec4(clamp(sum.rgb / sum.a, 0.0, 1.0), sum.a) : vec4(0.0);
#else
    fragColor = previous + (1.0 - previous.a) * block;
#endif
#endif
#endif
}
