#version 330 core
// Every volume render mode: draws one octree block into the volume colour target. The render mode is chosen by
// its default define (none: the multipurpose ray caster; SURFACE, CINEMATIC, SLICE), its options by theirs.
// doc/volume-shaders.md gives the formulas; the tests take their expectations from there, so change both together.
//
// Blocks are drawn nearest first. Most variants write their block's part of the ray alone, and the blender
// composites it under what the nearer blocks left (MAXPROJECTION: the blender keeps the larger): no block waits
// for another, which on a software rasteriser would drain every thread once per block. The EMISSION and
// IMPROVED_EMISSION_MODEL variants (whose target holds straight colour, for a blit with straight-alpha blending)
// and those carrying the first hit's depth (FIRST_HIT, below) read what the nearer blocks left in the colour
// target (unit 3, `u_texture`) with blending off, and write the composite (READS_TARGET). The target holds
// premultiplied colour otherwise.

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
uniform sampler2D u_depth;    // unit 4: the scene's view distance per target pixel, or its window depth (below)
uniform int u_depthIsWindow;  // 1: u_depth is the scene's depth buffer of the viewport u_depthOffset, u_depthSize
uniform mat4 u_depthIP;       //    and projection inverse u_depthIP: converted here, as the depth blit does
uniform vec2 u_depthOffset;
uniform vec2 u_depthSize;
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
uniform int u_useRayColorMap; // 1: inside the ray caster's box the colour comes from its result map (unit 5)
uniform mat4 u_rayTransform;  // the ray box's cube [-1, 1]^3 to volume space (the volume centred on the origin)
uniform vec3 u_bbMinObj;      // the block's box in volume space
uniform vec3 u_bbMaxObj;
// ---- Painted masks, while the mask preview is on (read by programs built with MASK_PREVIEW) ----
uniform int u_maskPreview;          // 1: the samples below apply
uniform sampler3D u_mask;           // unit 6: 16-bit mask ids over this block (or an ancestor, or the whole volume)
uniform sampler2D u_maskColors;     // unit 7: the colour of id n at texel (n & 255, n >> 8); alpha 0 hides it
uniform mat4 u_maskSampleTransform; // this block's texture coordinates to the mask texture's
uniform float u_maskBlank;          // the least intensity of a masked sample (0: the thresholds remove it)
uniform uint u_showMaskedVoxels;
uniform uint u_showInvisiblyMaskedVoxels; // masked with an id whose colour is transparent
uniform uint u_showUnmaskedVoxels;
uniform uint u_showMaskLayer;       // tint masked samples with their id's colour
// The slice render mode: its brightness (the drawing pass or the slice renderer sets these) and the depth of its
// plane in normalised device coordinates (0 unless set: the middle of the clip volume; the vertex program adds
// the plane's tilt, v_sliceDepth).
uniform float u_intensity;
uniform vec4 u_intensity_rgba;
uniform float u_sliceDepth;
uniform float u_sliceSlack;   // how far beyond the valid part, in texels, the plane's points still count (0 unless set)

in vec2 v_screen;
noperspective in vec4 v_nearPoint;   // the vertex program's: see Volume.vs
noperspective in vec4 v_farPoint;
noperspective in vec4 v_planePoint;
noperspective in float v_sliceDepth;
noperspective in vec2 v_depthTexel;
flat in vec4 v_zRow;
flat in vec3 v_firstTexel;
flat in vec3 v_lastTexel;

// The depth map of the emission-absorption forms colours every sample of a ray by the depth where the ray first
// met a sample that counts (v > 0), not by its own: a ray through a ball shows the ball's near face, where its
// own depths would average to the ball's middle. That depth goes from block to block: read at the pixel (unit 8;
// 0 until a nearer block met something: samples lie in front of the eye) and written on as the second output.
#if defined(ZMAP) && !defined(SURFACE) && !defined(MAXPROJECTION) && !defined(SLICE)
#define FIRST_HIT
uniform sampler2D u_hitDepth;
layout(location = 0) out vec4 fragColor;
layout(location = 1) out float fragHitDepth;
#else
out vec4 fragColor;
#endif
#if !defined(MAXPROJECTION) && (defined(FIRST_HIT) || defined(EMISSION) || defined(IMPROVED_EMISSION_MODEL))
#define READS_TARGET
#endif
// The compositing forms whose samples are grey (the intensity on every channel) sum one channel in the ray loop.
#if !defined(SLICE) && !defined(SURFACE) && !defined(MAXPROJECTION) && !defined(COLORRGB) && !defined(COLORMAP)
#if !defined(ZMAP) && !defined(DIFF) && !defined(CINEMATIC) && !defined(EMISSION) && !defined(IMPROVED_EMISSION_MODEL)
#define GREY
#endif
#endif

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

// What stays the same along the pixel's ray, worked out once before the march (main sets these).
vec3 g_origin;              // the ray in block space: origin + t·segment, t from the near to the far plane
vec3 g_segment;
vec3 g_tcOrigin;            // the same ray in texture coordinates
vec3 g_tcSegment;
vec3 g_texels;              // the texture's size
vec3 g_extent;              // the block's extent
vec3 g_firstTexel;          // the centres of the first and the last texel holding voxels of the volume
vec3 g_lastTexel;
vec3 g_toEye;               // towards the eye, unit length
vec4 g_zRow;                // view-space z of a block-space point: dot(g_zRow, (p, 1))
float g_windowScale;        // 1 / the window's width
float g_edgeScale;          // the edge's gain per block-space unit of the gradient
vec4 g_channelWindowScale;  // COLORRGB: 1 / each channel window's width
float g_hitT;               // SURFACE: where the march found the crossing, and the colour of the sample there
vec2 g_hitBracket;          // SURFACE: the samples' t below and at or above the level around the crossing
float g_stepT;              // the march's step in t (one texel of the block)
vec3 g_hitColour;
float g_hitZ;               // FIRST_HIT: view-space z of the ray's first sample that counts; 0: none yet

mat4 g_rayInverse;          // u_useRayColorMap: volume space to the ray box's cube
vec3 g_volumeExtent;        // u_useRayColorMap: the volume's size in volume units

// Whether the ray caster's colour map applies: only in a program built with RAY_COLOR_MAP (the renderer draws
// with one while the map is shown). A program that merely asked the uniform would carry the map's second copy of
// the ray loop (main) and its matrix inverse at every pixel: a software rasteriser runs both sides of a branch,
// a branch on a uniform too.
bool RayColorMapShown()
{
#ifdef RAY_COLOR_MAP
    return u_useRayColorMap == 1;
#else
    return false;
#endif
}

// Inside the ray caster's box a sample takes the colour of the map's pixel of the ray through it (column along
// the box's x, row along its z, as the cast numbers its rays), scaled by its intensity; a transparent pixel (a ray
// without that result) and every sample outside the box keep their colour. `tc` is the sample's texture
// coordinate in this block.
vec3 RayMapped(vec3 tc, float v, vec3 colour)
{
    if (!RayColorMapShown())
        return colour;
    vec3 unit = u_bbMin + tc * (u_bbMax - u_bbMin);
    vec3 local = (g_rayInverse * vec4((unit - 0.5) * g_volumeExtent, 1.0)).xyz;
    if (any(greaterThan(abs(local), vec3(1.0))))
        return colour;
    vec4 map = texture(u_colormap, local.xz * 0.5 + 0.5);
    return mix(colour, v * map.rgb, map.a);
}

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

// The mask preview's samples and the contrast's power are in the program only when it is built with MASK_PREVIEW
// or CONTRAST_POWER (the renderer draws with such a program while the preview is on, or the contrast is not 1):
// a software rasteriser runs both sides of a branch, so a program that merely skipped them per pixel would pay
// for the mask's transform, fetches and tests, and for the power, at every sample.

// Whether the mask preview's samples apply.
bool MaskShown()
{
#ifdef MASK_PREVIEW
    return u_maskPreview != 0;
#else
    return false;
#endif
}

// Whether the contrast raises the window to a power (a contrast of 1 leaves it as it is). In a program that may
// take the power, the mask or the ray caster's map the ray loop is built twice: the common case without them, and
// a general one that asks them at every step; main chooses once per pixel (inside the loop both sides of a branch
// would run). A program built with none of them has the common copy alone.
bool Powered()
{
#ifndef CONTRAST_POWER
    return false;
#elif defined(COLORRGB)
    return any(notEqual(u_channelContrasts, vec4(1.0)));
#else
    return u_contrast != 1.0;
#endif
}

// The per-channel window of COLORRGB with its contrast.
vec4 ChannelLevels(vec4 s, bool powered)
{
    vec4 w = clamp((s - u_channelWindowsLow) * g_channelWindowScale, 0.0, 1.0);
    return powered ? pow(w, u_channelContrasts) : w;
}

// The sample's intensity v (what opacity and the maximum follow; 0 when the thresholds remove the sample, which
// is then skipped) and its colour before brightness. Without branches: in the ray loop a software rasteriser
// would run both sides of every branch anyway.
float Classify(vec3 tc, vec4 s, float viewZ, bool powered, out vec3 colour)
{
#ifdef COLORRGB
    vec4 inside = step(u_channelThresholdsLow, s) * step(s, u_channelThresholdsHigh);
    vec4 channels = inside * ChannelLevels(s, powered);
    float v = max(max(channels.r, channels.g), max(channels.b, channels.a));
    colour = (u_colorMatrix * (channels * CHANNEL_BRIGHTNESS)).rgb;
#else
    float x = s.r;
    float w = clamp((x - u_select.x) * g_windowScale, 0.0, 1.0);
    float v = x < u_threshold.x || x > u_threshold.y ? 0.0 : (powered ? pow(w, u_contrast) : w);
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
    colour = RayMapped(tc, v, colour);
    return max(v, 0.0);
}

// The texture coordinate of a sample at `tc`: a point beyond the centre of the first or last texel that holds
// voxels (within half a texel of the block's face, or of its padding) reads as the point as far inside. There
// the block has no neighbour's texels to interpolate with: held at the edge texel's centre, every such sample
// would be the edge texel itself, unfiltered, and a ray running along the face (seen edge on) would be made of
// them alone, a line of other brightness where blocks meet; reflected, a sample is interpolated with the inner
// neighbour as the samples inside are. Without interpolation it is the same texel either way: the ray loop
// reflects only when the texels are filtered (a program built with FILTERED_VOXELS, which the renderer draws with
// while unit 0 interpolates), the sample being inside the valid part already.
vec3 SampleCoordinate(vec3 tc)
{
    tc = g_firstTexel + abs(tc - g_firstTexel);
    return clamp(g_lastTexel - abs(g_lastTexel - tc), g_firstTexel, g_lastTexel);
}

// What the mask makes of a sample at texture coordinate tc with intensity v and colour `colour`: the intensity
// that counts (0 for a hidden sample) and, with the mask colours shown, the colour tinted by the id's colour.
// `masked` is whether the mask preview is on (MaskShown()); inside the ray loop only the general copy asks it.
float ApplyMask(vec3 tc, float v, inout vec3 colour, bool masked)
{
    if (!masked)
        return v;
    vec3 m = (u_maskSampleTransform * vec4(tc, 1.0)).xyz;
    ivec3 size = textureSize(u_mask, 0);
    ivec3 texel = clamp(ivec3(floor(m * vec3(size))), ivec3(0), max(size - 1, ivec3(0)));
    uint id = uint(texelFetch(u_mask, texel, 0).r * 65535.0 + 0.5);
    if (id == 0u)
        return u_showUnmaskedVoxels != 0u ? v : 0.0;
    vec4 tint = texelFetch(u_maskColors, ivec2(int(id & 255u), int(id >> 8u)), 0);
    bool invisible = tint.a <= 0.0;
    if ((invisible ? u_showInvisiblyMaskedVoxels : u_showMaskedVoxels) == 0u)
        return 0.0;
    v = max(v, u_maskBlank);
    if (u_showMaskLayer != 0u && !invisible)
        colour = mix(colour, v * tint.rgb, tint.a);
    return v;
}

// The intensity whose gradient shades: v without the thresholds (they would make every threshold an edge).
float Level(vec3 tc, bool powered)
{
    vec4 s = texture(u_voxels, tc);
#ifdef COLORRGB
    vec4 channels = ChannelLevels(s, powered);
    return max(max(channels.r, channels.g), max(channels.b, channels.a));
#else
    float w = clamp((s.r - u_select.x) * g_windowScale, 0.0, 1.0);
    return powered ? pow(w, u_contrast) : w;
#endif
}

// ∇Level in block space, by central differences one texel apart (clamped to the texels holding voxels; `tc` is
// there already, so only the moved axis needs it).
vec3 Gradient(vec3 tc, bool powered)
{
    vec3 d = 1.0 / g_texels;
    vec3 high = min(tc + d, g_lastTexel);
    vec3 low = max(tc - d, g_firstTexel);
    vec3 span = (high - low) * g_extent;
    vec3 difference = vec3(Level(vec3(high.x, tc.yz), powered) - Level(vec3(low.x, tc.yz), powered),
                           Level(vec3(tc.x, high.y, tc.z), powered) - Level(vec3(tc.x, low.y, tc.z), powered),
                           Level(vec3(tc.xy, high.z), powered) - Level(vec3(tc.xy, low.z), powered));
    return mix(vec3(0.0), difference / max(span, vec3(1e-30)), greaterThan(span, vec3(0.0)));
}

// How much of a boundary the gradient marks: 0 in a uniform region, 1 across a sharp edge.
float Edge(vec3 gradient)
{
    return clamp(length(gradient) * g_edgeScale, 0.0, 1.0);
}

// |n·l| for the gradient's direction n and the light from the eye; 0 where there is no gradient.
float Facing(vec3 gradient)
{
    float g = length(gradient);
    return g > 0.0 ? abs(dot(gradient, g_toEye)) / g : 0.0;
}

// The diffuse shade under the light from the eye (1 where there is no gradient).
float Shade(vec3 gradient, float facing)
{
    return any(notEqual(gradient, vec3(0.0))) ? k_ambient + k_diffuse * facing : 1.0;
}

// A sample at block-space point p that head clipping or the cut planes remove. For the single samples; the ray
// loop asks the same of the intervals VisibleSpan and HeadSpan give.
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
bool InRegion(vec3 p)
{
#ifdef ROI
    vec3 q = u_bbMin + (p / g_extent + 0.5) * (u_bbMax - u_bbMin);
    vec3 r = (u_roiITransform * vec4(q, 1.0)).xyz;
    return all(greaterThanEqual(r, vec3(0.0))) && all(lessThanEqual(r, vec3(1.0)));
#else
    return true;
#endif
}

// Keeps the part of `span` (a range of t) where start + t·slope >= 0.
vec2 KeepNonNegative(vec2 span, float start, float slope)
{
    if (slope > 0.0)
        span.x = max(span.x, -start / slope);
    else if (slope < 0.0)
        span.y = min(span.y, -start / slope);
    else if (start < 0.0)
        span = vec2(1.0, 0.0);
    return span;
}

// The range of t on the ray that the cut planes and the region of interest leave: both cut the ray to one
// interval (half-spaces and a box). Empty (x > y) when they leave nothing.
vec2 VisibleSpan()
{
    vec2 span = vec2(-1e30, 1e30);
#ifdef CUT_PLANE
    for (int i = 0; i < u_planeSize && i < 10; ++i)
        span = KeepNonNegative(span, dot(u_planeList[i].xyz, g_origin) + u_planeList[i].w,
                               dot(u_planeList[i].xyz, g_segment));
#endif
#ifdef ROI
    // The region's coordinates are affine along the ray: r(t) = r0 + t·rd, kept where 0 <= r <= 1.
    vec3 size = u_bbMax - u_bbMin;
    vec3 r0 = (u_roiITransform * vec4(u_bbMin + g_tcOrigin * size, 1.0)).xyz;
    vec3 rd = (u_roiITransform * vec4(g_tcSegment * size, 0.0)).xyz;
    for (int axis = 0; axis < 3; ++axis)
    {
        span = KeepNonNegative(span, r0[axis], rd[axis]);
        span = KeepNonNegative(span, 1.0 - r0[axis], -rd[axis]);
    }
#endif
    return span;
}

// The range of t inside the head-clipping sphere (skipped); empty without head clipping.
vec2 HeadSpan()
{
    vec2 span = vec2(2.0);
    if (u_useHeadClipping != 0)
    {
        float radius = u_headClippingRadius / max(u_scale, 1e-20);
        vec3 relative = g_origin - u_headPosition;
        float a = dot(g_segment, g_segment);
        float b = dot(g_segment, relative);
        float discriminant = b * b - a * (dot(relative, relative) - radius * radius);
        if (discriminant > 0.0)
            span = (vec2(-b) + vec2(-1.0, 1.0) * sqrt(discriminant)) / a;
    }
    return span;
}

// The window's scale, once per pixel.
void SetWindow()
{
#ifdef COLORRGB
    g_channelWindowScale = 1.0 / max(u_channelWindowsHigh - u_channelWindowsLow, vec4(1e-6));
#else
    g_windowScale = 1.0 / max(u_select.y - u_select.x, 1e-6);
#endif
}

// The scene's depth at this pixel: its view-space distance (the depth target's texel at the pixel), or its window
// depth (u_depthIsWindow: the scene's depth buffer at the screen point, which the vertex program placed). One fetch
// for both kinds: a software rasteriser runs both sides of a branch, fetches included.
float SceneDepth(ivec2 pixel)
{
    ivec2 inWindow = ivec2(clamp(v_depthTexel, u_depthOffset, u_depthOffset + u_depthSize - 1.0));
    return texelFetch(u_depth, u_depthIsWindow != 0 ? inWindow : pixel, 0).r;
}

// The view-space distance of the scene's nearest surface at this pixel.
float SceneDistance(ivec2 pixel)
{
    bool window = u_depthIsWindow != 0;
    float depth = SceneDepth(pixel);
    // Of the inverse projection only the rows giving the view-space z and w are needed.
    vec4 point = vec4(v_screen, depth * 2.0 - 1.0, 1.0);
    float z = dot(vec4(u_depthIP[0][2], u_depthIP[1][2], u_depthIP[2][2], u_depthIP[3][2]), point);
    float w = dot(vec4(u_depthIP[0][3], u_depthIP[1][3], u_depthIP[2][3], u_depthIP[3][3]), point);
    return window ? -z / w : depth;
}

// Whether the scene hides the slice's point p at this pixel. A window depth is held against the plane's own
// (v_sliceDepth, interpolated), so nothing is converted per pixel.
bool SceneHides(ivec2 pixel, vec3 p)
{
    float depth = SceneDepth(pixel);
    return u_depthIsWindow != 0 ? depth < v_sliceDepth * 0.5 + 0.5 : -dot(g_zRow, vec4(p, 1.0)) > depth;
}

// A pixel the block leaves as it was: nothing is written (blending is off, so the target keeps F).
#define KEEP discard

#ifndef SLICE
// What this block adds to the pixel's ray from tEnter to tExit: B of doc/volume-shaders.md (SURFACE: the crossing
// in g_hitT and g_hitColour, lit by main), or false when it adds nothing (SURFACE without a crossing).
// `remaining` is the transparency the nearer blocks left; `general` chooses the copy (Powered()).
#ifdef SURFACE
const int k_crossingSteps = 6;

// The level of the ray at t as the march counts it: 0 where a sample is skipped (outside `visible`, the cut
// planes' and the region's span, or inside `head`, the head clipping's).
float LevelOnRay(float t, vec2 visible, vec2 head)
{
    if (t < visible.x || t > visible.y || (t > head.x && t < head.y))
        return 0.0;
    vec3 colour;
    vec3 tc = SampleCoordinate(g_tcOrigin + t * g_tcSegment);
    return ApplyMask(tc, Classify(tc, texture(u_voxels, tc), 0.0, Powered(), colour), colour, MaskShown());
}

// The crossing of the level between `below` (under it) and `above` (at or over it) by halving, then between the
// last two by the levels there; `guess` when the two are one.
float RefineCrossing(float below, float above, float guess)
{
    if (!(above > below))
        return guess;
    vec2 visible = VisibleSpan();
    vec2 head = HeadSpan();
    // The first two samples are the ends' levels, the others halve: one sample in the program's code for all of
    // them (on a software rasteriser every sample's code is long, and a program runs through all of its code for
    // each group of pixels).
    float low = 0.0, high = 0.0;
    bool bracketed = false;
    for (int i = 0; i < k_crossingSteps + 2; ++i)
    {
        bool halving = i >= 2;
        float middle = 0.5 * (below + above);
        float level = LevelOnRay(i == 0 ? below : (i == 1 ? above : middle), visible, head);
        bool over = level >= k_isoLevel;
        bracketed = i == 1 ? !(low >= k_isoLevel) && !(level < k_isoLevel) : bracketed;
        above = halving && over ? middle : above;
        high = i == 1 || (halving && over) ? level : high;
        below = halving && !over ? middle : below;
        low = i == 0 || (halving && !over) ? level : low;
    }
    return bracketed ? below + (above - below) * clamp((k_isoLevel - low) / max(high - low, 1e-6), 0.0, 1.0) : guess;
}
#endif

bool March(const bool general, const bool filtered, float tEnter, float tExit, float jitter, float remaining,
           out vec4 block)
{
    bool powered = general && Powered();
    bool masked = general && MaskShown();
    // Whether a sample's colour may be other than its intensity on every channel: the mask's tint or the ray
    // caster's map.
    bool tinted = masked || (general && RayColorMapShown());
    // One step per texel of this block along the ray. The first step ends at a random fraction of a step (the
    // pixel's noise texel), so that step boundaries do not line up from pixel to pixel; the same in every frame,
    // so that a still view stays still.
    float segmentLength = length(g_segment);
    float stepT = min(min(g_extent.x / g_texels.x, g_extent.y / g_texels.y), g_extent.z / g_texels.z) / segmentLength;
    g_stepT = stepT;
    // Optical length of one unit of t.
    float opticalPerT = segmentLength * u_voxelScale / k_densityLength;
    int steps = int(ceil((tExit - tEnter) / stepT + jitter));
    vec2 visible = VisibleSpan();
    vec2 head = HeadSpan();
    // Outside the head span (skipped, HeadSpan) where |t − its middle| >= its half length: one comparison a step.
    float headMiddle = 0.5 * (head.x + head.y), headHalf = 0.5 * (head.y - head.x);
#ifdef ZMAP
    float zOrigin = dot(g_zRow, vec4(g_origin, 1.0));
    float zSlope = dot(g_zRow.xyz, g_segment);
#endif

#if defined(MAXPROJECTION)
    float best = 0.0;
    vec3 bestColour = vec3(0.0);
#elif defined(SURFACE)
    // The intensity where the ray enters this block's part: a crossing inside the first half step is found too.
    float previousT = tEnter;
    float previousLevel = 0.0;
    vec3 previousColour = vec3(0.0);
    if (tEnter >= visible.x && tEnter <= visible.y && !(tEnter > head.x && tEnter < head.y))
    {
        vec3 tc0 = g_tcOrigin + tEnter * g_tcSegment;
        tc0 = filtered ? SampleCoordinate(tc0) : tc0;
        previousLevel = ApplyMask(tc0, Classify(tc0, texture(u_voxels, tc0),
                                                dot(g_zRow, vec4(g_origin + tEnter * g_segment, 1.0)), powered,
                                                previousColour), previousColour, masked);
        previousColour = previousLevel > 0.0 ? previousColour : vec3(0.0);
    }
    float hitT = -1.0;
    vec3 hitColour = vec3(0.0);
#else
    vec3 colourSum = vec3(0.0);
    float transparency = 1.0;
    // exp(-kappa·dt·opticalPerT) as exp2 of the sample's intensity times this times its weight and step.
    float absorptionPerT = -u_opacity * opticalPerT * 1.4426950408889634;
#endif
#ifdef GREY
    // Without the mask's tint (the general copy's), a sample's colour is its intensity on every channel.
    float greySum = 0.0;
#endif
    float a = tEnter;
    // Where the step ends, carried from step to step (one addition where a product per step cost more).
    float next = tEnter + (1.0 - jitter) * stepT;
    for (int i = 0; i < steps; ++i)
    {
        float b = min(next, tExit);
        next += stepT;
        // Each step takes the sample at its middle and stands for its whole length. A step of no length, or
        // whose sample is skipped, counts with intensity 0: it neither absorbs nor emits.
        float t = 0.5 * (a + b);
        float dt = b - a;
        a = b;
        bool counted = abs(t - headMiddle) >= headHalf;
#if defined(CUT_PLANE) || defined(ROI)
        counted = counted && t >= visible.x && t <= visible.y;
#endif
#ifndef SURFACE
        // (In the surface mode a step of no length, the first one where the jitter is 1, samples the point where
        // the block's part starts, as the sample before the loop did: it finds the same crossing.)
        counted = counted && dt > 0.0;
#endif
        vec3 tc = g_tcOrigin + t * g_tcSegment;
        tc = filtered ? SampleCoordinate(tc) : tc;
#ifdef ZMAP
        float viewZ = zOrigin + t * zSlope;
#else
        float viewZ = 0.0;
#endif
#ifdef FIRST_HIT
        // Until the first sample that counts, a sample's own depth (its colour only matters if it is that one).
        bool met = g_hitZ < 0.0;
        float sampleZ = viewZ;
        viewZ = met ? g_hitZ : viewZ;
#endif
        vec3 colour;
        float v = Classify(tc, texture(u_voxels, tc), viewZ, powered, colour);
        v = ApplyMask(tc, v, colour, masked);
        v = counted ? v : 0.0;
#ifdef FIRST_HIT
        g_hitZ = !met && v > 0.0 ? sampleZ : g_hitZ;
#endif
#ifdef SURFACE
        if (v >= k_isoLevel)
        {
            // The crossing between the last sample below the level and this one, and its colour: the two samples'
            // colours taken as the level is (the level there is the threshold's), so a uniform surface has one
            // colour whatever the ray's jitter.
            float f = clamp((k_isoLevel - previousLevel) / max(v - previousLevel, 1e-6), 0.0, 1.0);
            hitT = previousT + (t - previousT) * f;
#if !defined(COLORMAP) && !defined(COLORRGB) && !defined(ZMAP)
            // Without the mask's tint or the ray caster's map a sample's colour is its intensity on every channel
            // (0 where skipped): the levels alone are carried from step to step.
            hitColour = tinted ? mix(previousColour, colour, f) : vec3(mix(previousLevel, v, f));
#else
            hitColour = mix(previousColour, colour, f);
#endif
            g_hitBracket = vec2(previousT, t);
            break;
        }
        previousT = t;
        previousLevel = v;
#if !defined(COLORMAP) && !defined(COLORRGB) && !defined(ZMAP)
        if (tinted)
#endif
            previousColour = v > 0.0 ? colour : vec3(0.0);
#else
#if defined(DIFF) || defined(GRAD) || defined(CINEMATIC)
        vec3 gradient = Gradient(tc, powered);
        float edge = Edge(gradient);
#endif
#if defined(DIFF) || defined(CINEMATIC)
        float facing = Facing(gradient);
        colour *= mix(1.0, Shade(gradient, facing), edge);
#endif
#ifdef CINEMATIC
        // The highlight |n·l|^24, by squaring.
        float facing2 = facing * facing, facing4 = facing2 * facing2, facing8 = facing4 * facing4;
        colour += vec3(k_specular * edge * (facing8 * facing8 * facing8));
#endif
#ifdef MAXPROJECTION
#if defined(COLORRGB) && !defined(ZMAP)
        // Each colour component's largest over the samples that count, as the blender takes it across blocks:
        // the colour of the single brightest sample would differ between a ray through one block and the same
        // ray cut by a face between two (which the blender gives the larger of each component).
        bestColour = v > 0.0 ? max(bestColour, colour) : bestColour;
#else
        bestColour = v > best ? colour : bestColour;
#endif
        best = max(best, v);
#else
        // GRAD: only boundaries absorb and emit.
#ifdef GRAD
        float weight = edge;
#else
        float weight = 1.0;
#endif
        float passing = exp2(absorptionPerT * v * weight * dt);
#if defined(EMISSION) || defined(IMPROVED_EMISSION_MODEL)
        // Emission and absorption apart: what a step emits, attenuated inside the step itself.
        float kappa = u_opacity * v * weight;
        vec3 emitted = u_brightness * colour * weight * (kappa > 0.0 ? (1.0 - passing) / kappa : dt * opticalPerT);
        colourSum += v > 0.0 ? transparency * emitted : vec3(0.0);
#else
#ifdef GREY
        if (!general)
            greySum += transparency * (1.0 - passing) * clamp(u_brightness * v, 0.0, 1.0);
        else
#endif
            colourSum += transparency * (1.0 - passing) * clamp(u_brightness * colour, 0.0, 1.0);
#endif
        transparency *= passing;
        if (transparency * remaining < 1.0 / 1024.0)
            break;
#endif
#endif
    }

#if defined(MAXPROJECTION)
    block = vec4(clamp(u_brightness * bestColour, 0.0, 1.0), clamp(u_opacity * best, 0.0, 1.0));
    return true;
#elif defined(SURFACE)
    // The crossing's light is main's, once the rays without one are discarded.
    g_hitT = hitT;
    g_hitColour = hitColour;
    block = vec4(0.0);
    return hitT >= 0.0;
#else
#ifdef GREY
    colourSum += vec3(greySum);
#endif
    block = vec4(colourSum, 1.0 - transparency);
    return true;
#endif
}
#endif

void main()
{
    ivec2 pixel = ivec2(gl_FragCoord.xy);
    g_extent = 2.0 * u_map;
    g_zRow = v_zRow;
    if (RayColorMapShown())
    {
        g_rayInverse = inverse(u_rayTransform);
        g_volumeExtent = (u_bbMaxObj - u_bbMinObj) / max(u_bbMax - u_bbMin, vec3(1e-20));
    }
    g_firstTexel = v_firstTexel;
    g_lastTexel = v_lastTexel;

#ifdef SLICE
    // One sample: where the ray crosses the slice's plane (between the near and the far plane), if that lies in
    // this block's valid part and in front of the scene.
    vec3 p = v_planePoint.xyz / v_planePoint.w;
    vec3 slack = u_sliceSlack * g_extent / vec3(textureSize(u_voxels, 0));
    if (any(lessThan(p, u_validMin - slack)) || any(greaterThan(p, u_validMax + slack)))
        KEEP;
    if (SceneHides(pixel, p) || !Visible(p) || !InRegion(p))
        KEEP;
    SetWindow();
    vec3 tc = SampleCoordinate(p / g_extent + 0.5);
    vec3 colour;
    float level = Classify(tc, texture(u_voxels, tc), dot(g_zRow, vec4(p, 1.0)), Powered(), colour);
    if (ApplyMask(tc, level, colour, MaskShown()) <= 0.0)
        KEEP;
    // Composited by the blender: "under" what the nearer blocks left, F + (1 − F.a)·B.
    fragColor = vec4(clamp(BRIGHTNESS * colour, 0.0, 1.0), 1.0);
#else
    // The ray through this pixel, from the near plane to the far plane, in block space.
    g_origin = v_nearPoint.xyz / v_nearPoint.w;
    g_segment = v_farPoint.xyz / v_farPoint.w - g_origin;

    // Clip to the part of the block's box that holds voxels of the volume.
    vec3 inverse = 1.0 / g_segment;
    vec3 t0s = (u_validMin - g_origin) * inverse;
    vec3 t1s = (u_validMax - g_origin) * inverse;
    vec3 tMin = min(t0s, t1s);
    vec3 tMax = max(t0s, t1s);
    float tEnter = max(max(max(tMin.x, tMin.y), tMin.z), 0.0);
    float tExit = min(min(min(tMax.x, tMax.y), tMax.z), 1.0);
    if (tExit <= tEnter)
        KEEP;

    // Stop at the scene: the depth target holds the view-space distance of the nearest surface.
    float sceneDepth = SceneDistance(pixel);
    float depthEnter = -dot(g_zRow, vec4(g_origin + tEnter * g_segment, 1.0));
    float depthExit = -dot(g_zRow, vec4(g_origin + tExit * g_segment, 1.0));
    if (depthEnter >= sceneDepth)
        KEEP;
    if (depthExit > sceneDepth)
        tExit = tEnter + (tExit - tEnter) * (sceneDepth - depthEnter) / (depthExit - depthEnter);

#ifdef READS_TARGET
    vec4 previous = texelFetch(u_texture, pixel, 0);
#endif
#if defined(READS_TARGET) && !defined(EMISSION) && !defined(IMPROVED_EMISSION_MODEL)
    // What the nearer blocks left visible: once that is below the march's stop, this block adds nothing.
    float remaining = 1.0 - previous.a;
    if (remaining < 1.0 / 1024.0)
        KEEP;
#else
    // A block composited by the blender does not know what the nearer ones left: its own part of the ray stops
    // once that part alone lets less than the march's stop through.
    float remaining = 1.0;
#endif
    SetWindow();
    g_texels = vec3(textureSize(u_voxels, 0));
    g_edgeScale = k_gradientGain / max(u_voxelScale, 1e-20);
    g_tcOrigin = g_origin / g_extent + 0.5;
    g_tcSegment = g_segment / g_extent;
    g_toEye = -normalize(g_segment);
    float jitter = texelFetch(u_noise, pixel & 255, 0).r;
#ifdef FIRST_HIT
    g_hitZ = texelFetch(u_hitDepth, pixel, 0).r;
#endif
    vec4 block;
    // The general copy reflects its samples whatever the filter; the common one only where they are filtered. A
    // copy for each filter chosen here would cost every sample on a software rasteriser (about 8 % of a frame), as
    // a program carrying another's work does: the filter is the program's.
    // The ray caster's map colours samples by their place: the grey shortcut of the common copy would lose it.
    bool general = Powered() || MaskShown() || RayColorMapShown();
#ifdef FILTERED_VOXELS
    const bool filtered = true;
#else
    const bool filtered = false;
#endif
    bool drawn = general ? March(true, true, tEnter, tExit, jitter, remaining, block)
                         : March(false, filtered, tEnter, tExit, jitter, remaining, block);
    if (!drawn)
        KEEP;
#ifdef SURFACE
    // Lit by the gradient at the crossing. Taken here, once per pixel, after the discard: a software rasteriser
    // runs what follows a branch for every pixel, in both copies of the march, unless all of them are discarded.
    // The crossing is first narrowed between its two samples by halving (k_crossingSteps times), so that it lies
    // where the level is crossed, not where the ray's jittered steps happened to fall: the light does not vary
    // from pixel to pixel with the jitter. The gradient is the mean of those a quarter of a texel before and
    // after it: between voxels that are not interpolated the crossing lies on their shared face, where rounding
    // would pick either side's.
    float crossing = RefineCrossing(g_hitBracket.x, g_hitBracket.y, g_hitT);
    // The two gradients share one copy of their six samples' code, as the refinement's samples do.
    vec3 gradientSum = vec3(0.0);
    for (int side = 0; side < 2; ++side)
    {
        float offset = side == 0 ? -0.25 : 0.25;
        gradientSum += Gradient(clamp(g_tcOrigin + (crossing + offset * g_stepT) * g_tcSegment, g_firstTexel, g_lastTexel), Powered());
    }
    vec3 gradient = 0.5 * gradientSum;
    float alpha = clamp(u_opacity, 0.0, 1.0);
    block = vec4(alpha * clamp(u_brightness * g_hitColour, 0.0, 1.0) * Shade(gradient, Facing(gradient)), alpha);
#endif

#if !defined(READS_TARGET)
    // Under what is there (MAXPROJECTION: the larger of the two), by the blender.
    fragColor = block;
#elif defined(EMISSION) || defined(IMPROVED_EMISSION_MODEL)
    // The target holds straight colour here; composite premultiplied, then store straight again.
    vec4 front = vec4(previous.rgb * previous.a, previous.a);
    vec4 sum = front + (1.0 - front.a) * block;
    fragColor = sum.a > 0.0 ? vec4(clamp(sum.rgb / sum.a, 0.0, 1.0), sum.a) : vec4(0.0);
#else
    fragColor = previous + (1.0 - previous.a) * block;
#endif
#ifdef FIRST_HIT
    fragHitDepth = g_hitZ;
#endif
#endif
}
