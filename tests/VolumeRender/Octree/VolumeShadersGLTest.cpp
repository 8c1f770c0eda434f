// The volume program of every render mode on analytic volumes: each mode's and option's variant against the
// formulas of doc/volume-shaders.md, within 2 levels (the target's 8-bit rounding plus one level for the GPU's
// float arithmetic). One 32^3 block spans -0.5 .. 0.5, seen by an orthographic camera from +z, so every ray
// through the middle crosses it over a known length, one texel centre per step (nearest filtering, no jitter
// unless a case binds noise): where the result is not a closed form, the case marches the same 32 texels.

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

#include "VolumeRender/RenderSchemes/RenderSchemes.h"
#include "Framework/FileSystem/QVFileSystem.h"
#include "Framework/GLTestSupport.h"
#include "Framework/QVDataArchive.h"
#include "Support/ShippedRendering.h"

// The test files of a folder are compiled together; this one keeps its names in a namespace of its own.
namespace VolumeShadersGLTestLocal
{

namespace
{
namespace fs = boost::filesystem;

constexpr int k_size = 64;   // colour target, pixels a side
constexpr int k_block = 32;  // volume texels a side
constexpr float k_x = 128.0f / 255.0f;

// What the target holds before the block: a nearer block's premultiplied colour.
const glm::vec4 k_front(0.2f, 0.1f, 0.0f, 0.5f);

struct Uniforms
{
    float brightness = 1.0f, brightness4 = 1.0f, opacity = 1.0f, contrast = 1.0f;
    glm::vec2 threshold{0.0f, 1.0f}, select{0.0f, 1.0f};
    glm::vec3 channelBrightness{1.0f};
    glm::vec4 channelContrasts{1.0f}, channelThresholdsLow{0.0f}, channelThresholdsHigh{1.0f};
    glm::vec4 channelWindowsLow{0.0f}, channelWindowsHigh{1.0f};
    glm::mat4 colorMatrix{1.0f};
    float sceneDepth = 1e30f;
    int useHeadClipping = 0;
    glm::vec3 headPosition{0.0f};
    float headClippingRadius = 0.0f;
    int planeSize = 0;
    glm::vec4 plane{0.0f};
    // The part of the block that holds the volume's voxels (the rest is padding).
    glm::vec3 validMin{-0.5f};
    glm::vec3 validMax{0.5f};
    // The region of interest's inverse box (the volume's unit cube to the region's).
    glm::mat4 roiInverse{1.0f};
    // The slice mode: its brightness and its plane's depth (normalised device coordinates).
    float intensity = 1.0f;
    glm::vec4 intensityRgba{1.0f};
    float sliceDepth = 0.0f;
    // The noise every texel of the noise texture holds (none bound when negative).
    float noise = -1.0f;
};

enum class Volume
{
    Constant,     // every texel 128 in the first channel
    TwoChannels,  // every texel (128, 64, 0, 0)
    Slice,        // 200 in texel layer z = 8, zero elsewhere
    RampX,        // 8·x in texel column x: constant along each ray, rising to the right
    RampDepth     // 8·(31 - z): 0 nearest the camera, rising by 8 per texel along each ray
};

struct Case
{
    const char* name;
    const char* defines; // the variant's file-name part
    Volume volume;
    std::function<void(Uniforms&)> set;
    // The block's own colour B, premultiplied (straight for EMISSION), at the pixel whose ray runs through texel
    // column x (15 or 16).
    std::function<glm::vec4(int x)> expected;
    enum { Over, StraightOver, Max } composite;
};

float Alpha(float opticalLength) { return 1.0f - std::exp(-opticalLength); }

glm::vec3 Ramp(float f)
{
    return glm::clamp(glm::vec3(1 - 2 * f, 1 - std::abs(2 * f - 1), 2 * f - 1), 0.0f, 1.0f);
}

// Row r of the test palette is (255 - r, r, 128): P(v) = (v, 1 - v, 128/255) at whole rows.
glm::vec3 Palette(float v) { return {v, 1 - v, 128.0f / 255.0f}; }

// The shading constants of the program (doc/volume-shaders.md).
constexpr float k_ambient = 0.3f, k_diffuse = 0.7f, k_gain = 4.0f, k_specular = 0.4f;
// Both ramps rise by 8 levels per texel: |∇v| per finest voxel is 8/255, and the edge weight G four times that.
constexpr float k_rampEdge = k_gain * 8.0f / 255.0f;

float RampX(int x) { return 8.0f * float(x) / 255.0f; }

// The plain compositing of one ray through the 32 texels, nearest first, one step (optical length kappa/32)
// per texel: sample j gives the step's kappa and colour before brightness.
glm::vec4 March(float brightness, const std::function<void(int j, float& kappa, glm::vec3& colour)>& sample)
{
    glm::vec3 sum(0.0f);
    float transparency = 1.0f;
    for (int j = 0; j < k_block; ++j)
    {
        float kappa = 0.0f;
        glm::vec3 colour(0.0f);
        sample(j, kappa, colour);
        const float passing = std::exp(-kappa / float(k_block));
        sum += transparency * (1.0f - passing) * glm::clamp(brightness * colour, 0.0f, 1.0f);
        transparency *= passing;
    }
    return glm::vec4(sum, 1.0f - transparency);
}

// Depth in normalised device coordinates of view distance d under the test's camera (near 0.5, far 10).
float NdcDepth(float d) { return (2.0f * d - 10.5f) / 9.5f; }

const std::vector<Case>& Cases()
{
    // The block is 1 volume unit deep and u_voxelScale is 32, so a full crossing has optical length o·v.
    static const std::vector<Case> cases = {
        {"Plain", "", Volume::Constant, [](Uniforms& u) { u.opacity = 2; },
         [](int) { float a = Alpha(2 * k_x); return glm::vec4(glm::vec3(k_x * a), a); }, Case::Over},
        {"PlainWindowContrastBrightness", "", Volume::Constant,
         [](Uniforms& u) { u.select = {0.25f, 0.75f}; u.contrast = 2; u.brightness = 3; u.opacity = 4; },
         [](int) {
             float v = std::pow((k_x - 0.25f) / 0.5f, 2.0f), a = Alpha(4 * v);
             return glm::vec4(glm::vec3(std::min(1.0f, 3 * v) * a), a);
         },
         Case::Over},
        {"ThresholdHidesEverything", "", Volume::Constant, [](Uniforms& u) { u.threshold = {0.6f, 1.0f}; },
         [](int) { return glm::vec4(0.0f); }, Case::Over},
        {"StopsAtSceneDepth", "", Volume::Constant,
         [](Uniforms& u) { u.opacity = 2; u.sceneDepth = 3.0f; },
         [](int) { float a = Alpha(k_x); return glm::vec4(glm::vec3(k_x * a), a); }, Case::Over},
        {"BlockBehindSceneDrawsNothing", "", Volume::Constant, [](Uniforms& u) { u.sceneDepth = 2.4f; },
         [](int) { return glm::vec4(0.0f); }, Case::Over},
        // Samples lie on texel centres: 16 of the 32 along the middle ray are within 0.25 of the centre.
        {"HeadClipping", "", Volume::Constant,
         [](Uniforms& u) { u.opacity = 2; u.useHeadClipping = 1; u.headClippingRadius = 0.25f; },
         [](int) { float a = Alpha(k_x); return glm::vec4(glm::vec3(k_x * a), a); }, Case::Over},
        {"CutPlaneKeepsFrontHalf", "-CUT_PLANE", Volume::Constant,
         [](Uniforms& u) { u.opacity = 2; u.planeSize = 1; u.plane = {0, 0, 1, 0}; },
         [](int) { float a = Alpha(k_x); return glm::vec4(glm::vec3(k_x * a), a); }, Case::Over},
        // The nearer half in z is padding (the block's texels there are never read): half the length.
        {"PaddingIsNotDrawn", "", Volume::Constant,
         [](Uniforms& u) { u.opacity = 2; u.validMax.z = 0.0f; },
         [](int) { float a = Alpha(k_x); return glm::vec4(glm::vec3(k_x * a), a); }, Case::Over},
        // Only texel layer 8 is bright: a valid part that ends in it reads it, one that ends below it does not.
        {"MaxProjectionReadsTheLastValidTexel", "-MAXPROJECTION", Volume::Slice,
         [](Uniforms& u) { u.validMax.z = 8.75f / 32.0f - 0.5f; },
         [](int) { float v = 200.0f / 255.0f; return glm::vec4(glm::vec3(v), v); }, Case::Max},
        {"MaxProjectionPaddingHidesTheSlice", "-MAXPROJECTION", Volume::Slice,
         [](Uniforms& u) { u.validMax.z = 8.0f / 32.0f - 0.5f; },
         [](int) { return glm::vec4(0.0f); }, Case::Max},
        {"CutPlaneIgnoredWithoutTheOption", "", Volume::Constant,
         [](Uniforms& u) { u.opacity = 2; u.planeSize = 1; u.plane = {0, 0, 1, 0}; },
         [](int) { float a = Alpha(2 * k_x); return glm::vec4(glm::vec3(k_x * a), a); }, Case::Over},
        {"Emission", "-EMISSION", Volume::Constant, [](Uniforms& u) { u.brightness = 0.25f; },
         [](int) { return glm::vec4(0.25f * Alpha(k_x), 0.25f * Alpha(k_x), 0.25f * Alpha(k_x), Alpha(k_x)); },
         Case::StraightOver},
        {"MaxProjection", "-MAXPROJECTION", Volume::Constant,
         [](Uniforms& u) { u.brightness = 1.5f; u.opacity = 1; },
         [](int) { return glm::vec4(glm::vec3(1.5f * k_x), k_x); }, Case::Max},
        {"MaxProjectionColorMap", "-COLORMAP-MAXPROJECTION", Volume::Constant, [](Uniforms&) {},
         [](int) { return glm::vec4(Palette(k_x), k_x); }, Case::Max},
        {"MaxProjectionColorRgb", "-COLORRGB-MAXPROJECTION", Volume::TwoChannels,
         [](Uniforms& u) {
             u.colorMatrix = glm::mat4(0.0f);
             u.colorMatrix[0] = {0, 1, 0, 0}; // channel 0 green
             u.colorMatrix[1] = {1, 0, 1, 0}; // channel 1 magenta
             u.channelBrightness = {1.0f, 1.5f, 1.0f};
         },
         [](int) {
             float g = 64.0f / 255.0f * 1.5f;
             return glm::vec4(g, k_x, g, k_x);
         },
         Case::Max},
        // The slice at texel layer 8 lies at z = 8.5/32 - 0.5; the volume's depth range is z -2.5 .. -3.5.
        {"MaxProjectionZMap", "-ZMAP-MAXPROJECTION", Volume::Slice, [](Uniforms&) {},
         [](int) {
             float v = 200.0f / 255.0f, f = 0.5f - (8.5f / 32.0f - 0.5f);
             return glm::vec4(v * Ramp(f), v);
         },
         Case::Max},
        {"MaxProjectionZMapColorMap", "-ZMAP-COLORMAP-MAXPROJECTION", Volume::Slice, [](Uniforms&) {},
         [](int) {
             float v = 200.0f / 255.0f, f = 0.5f - (8.5f / 32.0f - 0.5f);
             return glm::vec4(v * Palette(1 - f), v);
         },
         Case::Max},
        // Absorbed along the ray, every sample takes the colour of the depth where the ray first met a sample
        // that counts: the second texel (the nearest holds 0), 1.5/32 of the depth range, where its own depths
        // would run on to blue.
        {"PlainZMapColoursByTheFirstHit", "-ZMAP", Volume::RampDepth, [](Uniforms& u) { u.opacity = 8; },
         [](int) {
             const glm::vec3 hit = Ramp(1.5f / 32.0f);
             return March(1, [&hit](int j, float& kappa, glm::vec3& c) {
                 const float v = 8.0f * float(j) / 255.0f;
                 kappa = 8.0f * v;
                 c = v * hit;
             });
         },
         Case::Over},
        // ---- Gradient and diffuse light (render mode 0) ----
        // A uniform volume has no boundary: GRAD leaves nothing to absorb or emit, DIFF leaves the colour alone.
        {"GradOfUniformVolumeIsNothing", "-GRAD", Volume::Constant, [](Uniforms& u) { u.opacity = 2; },
         [](int) { return glm::vec4(0.0f); }, Case::Over},
        {"DiffuseOfUniformVolumeIsPlain", "-DIFF", Volume::Constant, [](Uniforms& u) { u.opacity = 2; },
         [](int) { float a = Alpha(2 * k_x); return glm::vec4(glm::vec3(k_x * a), a); }, Case::Over},
        {"GradWeighsByTheEdge", "-GRAD", Volume::RampDepth, [](Uniforms& u) { u.opacity = 8; },
         [](int) {
             return March(1, [](int j, float& kappa, glm::vec3& c) {
                 const float v = RampX(j);
                 kappa = 8 * v * k_rampEdge;
                 c = glm::vec3(v);
             });
         },
         Case::Over},
        // The gradient lies across the ray: the light from the eye grazes, the shade is the ambient part.
        {"DiffuseShadesAcrossTheRay", "-DIFF", Volume::RampX, [](Uniforms& u) { u.opacity = 2; },
         [](int x) {
             const float v = RampX(x), a = Alpha(2 * v);
             return glm::vec4(glm::vec3(v * (1 + (k_ambient - 1) * k_rampEdge) * a), a);
         },
         Case::Over},
        {"DiffuseMaxProjection", "-DIFF-MAXPROJECTION", Volume::RampX, [](Uniforms&) {},
         [](int x) {
             const float v = RampX(x);
             return glm::vec4(glm::vec3(v * (1 + (k_ambient - 1) * k_rampEdge)), v);
         },
         Case::Max},
        {"GradEmission", "-GRAD-EMISSION", Volume::RampX, [](Uniforms& u) { u.opacity = 4; u.brightness = 0.5f; },
         [](int x) {
             // Straight colour b·c·G·(1 - e^-κ)/κ over κ = o·v·G for a full crossing.
             const float v = RampX(x), kappa = 4 * v * k_rampEdge, a = Alpha(kappa);
             return glm::vec4(glm::vec3(0.5f * v * k_rampEdge * a / kappa), a);
         },
         Case::StraightOver},
        // ---- Region of interest ----
        // The region is the nearer half of the volume in z.
        {"RegionKeepsItsPart", "-ROI", Volume::Constant,
         [](Uniforms& u) {
             u.opacity = 2;
             u.roiInverse = glm::inverse(glm::translate(glm::mat4(1.0f), glm::vec3(0, 0, 0.5f)) *
                                         glm::scale(glm::mat4(1.0f), glm::vec3(1, 1, 0.5f)));
         },
         [](int) { float a = Alpha(k_x); return glm::vec4(glm::vec3(k_x * a), a); }, Case::Over},
        {"RegionIgnoredWithoutTheOption", "", Volume::Constant,
         [](Uniforms& u) {
             u.opacity = 2;
             u.roiInverse = glm::inverse(glm::scale(glm::mat4(1.0f), glm::vec3(1, 1, 0.5f)));
         },
         [](int) { float a = Alpha(2 * k_x); return glm::vec4(glm::vec3(k_x * a), a); }, Case::Over},
        // ---- Jittered starts: the first step ends half a step early; the integral stays exact ----
        {"JitterKeepsTheIntegral", "", Volume::Constant, [](Uniforms& u) { u.opacity = 2; u.noise = 0.5f; },
         [](int) { float a = Alpha(2 * k_x); return glm::vec4(glm::vec3(k_x * a), a); }, Case::Over},
        {"JitterKeepsTheMaximum", "-MAXPROJECTION", Volume::Slice, [](Uniforms& u) { u.noise = 0.25f; },
         [](int) { float v = 200.0f / 255.0f; return glm::vec4(glm::vec3(v), v); }, Case::Max},
        // ---- Render mode 1, surfaces: the first crossing of the level 1/2, lit from the eye, opaque ----
        {"SurfaceOfUniformVolume", "-SURFACE", Volume::Constant, [](Uniforms&) {},
         [](int) { return glm::vec4(glm::vec3(k_x), 1.0f); }, Case::Over},
        {"SurfaceBelowTheLevelIsNothing", "-SURFACE", Volume::Constant, [](Uniforms& u) { u.contrast = 2; },
         [](int) { return glm::vec4(0.0f); }, Case::Over},
        {"SurfaceBrightnessAndOpacity", "-SURFACE", Volume::Constant,
         [](Uniforms& u) { u.brightness = 1.5f; u.opacity = 0.5f; },
         [](int) { return glm::vec4(glm::vec3(0.5f * 1.5f * k_x), 0.5f); }, Case::Over},
        // Column 15 holds 120 (below the level), column 16 holds 128; the normal lies across the ray.
        {"SurfaceShadedAcrossTheRay", "-SURFACE", Volume::RampX, [](Uniforms&) {},
         [](int x) { return x < 16 ? glm::vec4(0.0f) : glm::vec4(glm::vec3(RampX(x) * k_ambient), 1.0f); },
         Case::Over},
        // Along the ray the level is crossed between the 16th (120) and 17th (128) sample, facing the eye: the
        // colour at the crossing is the palette's at the level itself.
        {"SurfaceFacingTheEyeColorMap", "-SURFACE-COLORMAP", Volume::RampDepth, [](Uniforms&) {},
         [](int) { return glm::vec4(Palette(0.5f), 1.0f); }, Case::Over},
        // From nothing to 200 at the slice: the crossing's colour is that of the level 1/2 at the slice's depth.
        {"SurfaceDepthColours", "-SURFACE-ZMAP", Volume::Slice, [](Uniforms&) {},
         [](int) {
             float f = 0.5f - (8.5f / 32.0f - 0.5f);
             return glm::vec4(0.5f * Ramp(f), 1.0f);
         },
         Case::Over},
        {"SurfaceColorRgb", "-SURFACE-COLORRGB", Volume::TwoChannels,
         [](Uniforms& u) {
             u.colorMatrix = glm::mat4(0.0f);
             u.colorMatrix[0] = {0, 1, 0, 0};
             u.colorMatrix[1] = {1, 0, 0, 0};
         },
         [](int) { return glm::vec4(64.0f / 255.0f, k_x, 0.0f, 1.0f); }, Case::Over},
        // The plane keeps z <= 0, the farther half: the surface is crossed at the first kept sample, just behind
        // the plane (z = -0.5/32), coloured by its depth at the level 1/2.
        {"SurfaceBehindTheCutPlane", "-SURFACE-CUT_PLANE-ZMAP", Volume::Constant,
         [](Uniforms& u) { u.planeSize = 1; u.plane = {0, 0, -1, 0}; },
         [](int) { return glm::vec4(0.5f * Ramp(0.5f + 0.5f / 32.0f), 1.0f); }, Case::Over},
        // ---- Render mode 2, shaded emission and absorption ----
        {"CinematicUniformVolumeIsPlain", "-CINEMATIC", Volume::Constant, [](Uniforms& u) { u.opacity = 2; },
         [](int) { float a = Alpha(2 * k_x); return glm::vec4(glm::vec3(k_x * a), a); }, Case::Over},
        {"CinematicHighlightFacingTheEye", "-CINEMATIC", Volume::RampDepth, [](Uniforms& u) { u.opacity = 3; },
         [](int) {
             return March(1, [](int j, float& kappa, glm::vec3& c) {
                 const float v = RampX(j);
                 kappa = 3 * v;
                 c = glm::vec3(v + k_specular * k_rampEdge);
             });
         },
         Case::Over},
        {"CinematicShadedAcrossTheRay", "-CINEMATIC-COLORMAP", Volume::RampX, [](Uniforms& u) { u.opacity = 2; },
         [](int x) {
             const float v = RampX(x), a = Alpha(2 * v);
             return glm::vec4(Palette(v) * (1 + (k_ambient - 1) * k_rampEdge) * a, a);
         },
         Case::Over},
        {"CinematicImprovedEmission", "-CINEMATIC-IMPROVED_EMISSION_MODEL", Volume::Constant,
         [](Uniforms& u) { u.brightness = 0.25f; },
         [](int) { return glm::vec4(0.25f * Alpha(k_x), 0.25f * Alpha(k_x), 0.25f * Alpha(k_x), Alpha(k_x)); },
         Case::StraightOver},
        {"CinematicColorRgb", "-CINEMATIC-COLORRGB", Volume::TwoChannels,
         [](Uniforms& u) {
             u.opacity = 2;
             u.colorMatrix = glm::mat4(0.0f);
             u.colorMatrix[0] = {0, 0, 1, 0};
             u.colorMatrix[1] = {1, 0, 0, 0};
         },
         [](int) {
             const float a = Alpha(2 * k_x);
             return glm::vec4(64.0f / 255.0f * a, 0.0f, k_x * a, a);
         },
         Case::Over},
        // ---- Render mode 3, slices: the plane at the slice depth, opaque where its sample is kept ----
        {"SliceOnTheBrightLayer", "-SLICE", Volume::Slice,
         [](Uniforms& u) { u.intensity = 1.2f; u.sliceDepth = NdcDepth(3.0f - (8.5f / 32.0f - 0.5f)); },
         [](int) { return glm::vec4(glm::vec3(1.2f * 200.0f / 255.0f), 1.0f); }, Case::Over},
        {"SliceBesideTheBrightLayerIsNothing", "-SLICE", Volume::Slice,
         [](Uniforms& u) { u.sliceDepth = NdcDepth(3.0f - (12.5f / 32.0f - 0.5f)); },
         [](int) { return glm::vec4(0.0f); }, Case::Over},
        {"SliceOutsideTheBlockIsNothing", "-SLICE", Volume::Constant, [](Uniforms& u) { u.sliceDepth = 0.0f; },
         [](int) { return glm::vec4(0.0f); }, Case::Over},
        // The region is the nearer 0.4 of the volume in z: the plane through the middle is outside it.
        {"SliceOutsideTheRegionIsNothing", "-SLICE-ROI", Volume::Constant,
         [](Uniforms& u) {
             u.sliceDepth = NdcDepth(3.0f);
             u.roiInverse = glm::inverse(glm::translate(glm::mat4(1.0f), glm::vec3(0, 0, 0.6f)) *
                                         glm::scale(glm::mat4(1.0f), glm::vec3(1, 1, 0.4f)));
         },
         [](int) { return glm::vec4(0.0f); }, Case::Over},
        {"SliceColorMap", "-SLICE-COLORMAP", Volume::RampX, [](Uniforms& u) { u.sliceDepth = NdcDepth(3.0f); },
         [](int x) { return glm::vec4(Palette(RampX(x)), 1.0f); }, Case::Over},
        {"SliceColorRgb", "-SLICE-COLORRGB", Volume::TwoChannels,
         [](Uniforms& u) {
             u.sliceDepth = NdcDepth(3.0f);
             u.colorMatrix = glm::mat4(0.0f);
             u.colorMatrix[0] = {1, 0, 0, 0};
             u.colorMatrix[1] = {0, 0, 1, 0};
             u.intensityRgba = {1.0f, 2.0f, 1.0f, 1.0f};
         },
         [](int) { return glm::vec4(k_x, 0.0f, 2 * 64.0f / 255.0f, 1.0f); }, Case::Over},
    };
    return cases;
}

glm::vec4 Composite(const Case& c, const glm::vec4& front, const glm::vec4& block)
{
    switch (c.composite)
    {
    case Case::Over:
        return front + (1 - front.a) * block;
    case Case::Max:
        return glm::max(front, block);
    case Case::StraightOver:
    {
        glm::vec4 premultiplied(glm::vec3(front) * front.a, front.a);
        glm::vec4 sum = premultiplied + (1 - premultiplied.a) * block;
        return sum.a > 0 ? glm::vec4(glm::clamp(glm::vec3(sum) / sum.a, 0.0f, 1.0f), sum.a) : glm::vec4(0.0f);
    }
    }
    return {};
}

class VolumeShadersGLTest : public TestSupport::GLTest, public ::testing::WithParamInterface<Case>
{
protected:
    void SetUp() override
    {
        GLTest::SetUp();
        if (IsSkipped() || HasFailure())
            return;
        ASSERT_TRUE(TestSupport::MountShippedData());
        glGenVertexArrays(1, &m_vao);
        glGenBuffers(1, &m_quad);
        glGenTextures(5, m_textures);
        glGenFramebuffers(1, &m_framebuffer);
        glBindTexture(GL_TEXTURE_2D, m_textures[0]);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, k_size, k_size, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glBindFramebuffer(GL_FRAMEBUFFER, m_framebuffer);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, m_textures[0], 0);
        ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));
    }

    void TearDown() override
    {
        if (m_vao)
        {
            glDeleteVertexArrays(1, &m_vao);
            glDeleteBuffers(1, &m_quad);
            glDeleteTextures(5, m_textures);
            glDeleteFramebuffers(1, &m_framebuffer);
        }
        GLTest::TearDown();
    }

    void UploadVolume(Volume volume)
    {
        std::vector<uint8_t> texels(size_t(k_block) * k_block * k_block * 4, 0);
        for (int z = 0; z < k_block; ++z)
            for (size_t i = 0; i < size_t(k_block) * k_block; ++i)
            {
                uint8_t* t = &texels[(size_t(z) * k_block * k_block + i) * 4];
                if (volume == Volume::Constant)
                    t[0] = 128;
                else if (volume == Volume::TwoChannels)
                    t[0] = 128, t[1] = 64;
                else if (volume == Volume::RampX)
                    t[0] = uint8_t(8 * (i % k_block));
                else if (volume == Volume::RampDepth)
                    t[0] = uint8_t(8 * (k_block - 1 - z));
                else if (z == 8)
                    t[0] = 200;
            }
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_3D, m_textures[1]);
        glTexImage3D(GL_TEXTURE_3D, 0, GL_RGBA8, k_block, k_block, k_block, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                     texels.data());
        glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        for (GLenum wrap : {GL_TEXTURE_WRAP_S, GL_TEXTURE_WRAP_T, GL_TEXTURE_WRAP_R})
            glTexParameteri(GL_TEXTURE_3D, wrap, GL_CLAMP_TO_EDGE);
    }

    void UploadDepthAndPalette(float sceneDepth)
    {
        std::vector<float> depth(size_t(k_size) * k_size, sceneDepth);
        glActiveTexture(GL_TEXTURE4);
        glBindTexture(GL_TEXTURE_2D, m_textures[2]);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_R32F, k_size, k_size, 0, GL_RED, GL_FLOAT, depth.data());
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        std::vector<uint8_t> palette(256 * 4);
        for (int r = 0; r < 256; ++r)
        {
            palette[r * 4 + 0] = uint8_t(255 - r);
            palette[r * 4 + 1] = uint8_t(r);
            palette[r * 4 + 2] = 128;
            palette[r * 4 + 3] = 255;
        }
        glActiveTexture(GL_TEXTURE5);
        glBindTexture(GL_TEXTURE_2D, m_textures[3]);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 256, 0, GL_RGBA, GL_UNSIGNED_BYTE, palette.data());
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glActiveTexture(GL_TEXTURE3);
        glBindTexture(GL_TEXTURE_2D, m_textures[0]);
        glActiveTexture(GL_TEXTURE0);
    }

    void Draw(QV::Shader& program, const Uniforms& u)
    {
        program.Use();
        auto set1 = [&](const char* name, float value) { glUniform1f(program.GetUniform(name).location, value); };
        auto set2 = [&](const char* name, glm::vec2 v) { glUniform2fv(program.GetUniform(name).location, 1, &v.x); };
        auto set3 = [&](const char* name, glm::vec3 v) { glUniform3fv(program.GetUniform(name).location, 1, &v.x); };
        auto set4 = [&](const char* name, glm::vec4 v) { glUniform4fv(program.GetUniform(name).location, 1, &v.x); };
        auto setM = [&](const char* name, const glm::mat4& m) {
            glUniformMatrix4fv(program.GetUniform(name).location, 1, GL_FALSE, glm::value_ptr(m));
        };
        auto setI = [&](const char* name, int value) { glUniform1i(program.GetUniform(name).location, value); };
        set1("u_brightness", u.brightness);
        set1("u_brightness4", u.brightness4);
        set1("u_opacity", u.opacity);
        set1("u_contrast", u.contrast);
        set2("u_threshold", u.threshold);
        set2("u_select", u.select);
        set3("u_channelBrightness", u.channelBrightness);
        set4("u_channelContrasts", u.channelContrasts);
        set4("u_channelThresholdsLow", u.channelThresholdsLow);
        set4("u_channelThresholdsHigh", u.channelThresholdsHigh);
        set4("u_channelWindowsLow", u.channelWindowsLow);
        set4("u_channelWindowsHigh", u.channelWindowsHigh);
        setM("u_colorMatrix", u.colorMatrix);
        setI("u_voxels", 0);
        setI("u_texture", 3);
        setI("u_depth", 4);
        setI("u_colormap", 5);
        setI("u_mask", 6);
        setI("u_maskColors", 7);
        // Nothing on unit 8: no nearer block met anything.
        setI("u_hitDepth", 8);
        const glm::mat4 projection = glm::ortho(-1.0f, 1.0f, -1.0f, 1.0f, 0.5f, 10.0f);
        const glm::mat4 view = glm::lookAt(glm::vec3(0, 0, 3), glm::vec3(0.0f), glm::vec3(0, 1, 0));
        setM("u_IWVP", glm::inverse(projection * view));
        setM("u_W", glm::mat4(1.0f));
        setM("u_View", view);
        set3("u_map", glm::vec3(0.5f));
        set3("u_validMin", u.validMin);
        set3("u_validMax", u.validMax);
        set3("u_bbMin", glm::vec3(0.0f));
        set3("u_bbMax", glm::vec3(1.0f));
        set1("u_voxelScale", 32.0f);
        set2("u_zRange", glm::vec2(-2.5f, -3.5f));
        setI("u_useHeadClipping", u.useHeadClipping);
        set3("u_headPosition", u.headPosition);
        set1("u_headClippingRadius", u.headClippingRadius);
        set1("u_scale", 1.0f);
        setI("u_planeSize", u.planeSize);
        set4("u_planeList", u.plane);
        setM("u_roiITransform", u.roiInverse);
        set1("u_intensity", u.intensity);
        set4("u_intensity_rgba", u.intensityRgba);
        set1("u_sliceDepth", u.sliceDepth);
        setI("u_noise", 2);
        glActiveTexture(GL_TEXTURE2);
        if (u.noise >= 0.0f)
        {
            const std::vector<uint8_t> noise(256 * 256, uint8_t(std::lround(u.noise * 255.0f)));
            glBindTexture(GL_TEXTURE_2D, m_textures[4]);
            glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, 256, 256, 0, GL_RED, GL_UNSIGNED_BYTE, noise.data());
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        }
        else
            glBindTexture(GL_TEXTURE_2D, 0);
        glActiveTexture(GL_TEXTURE0);

        const float quad[] = {-1, -1, -1, -1, 1, -1, 1, -1, -1, 1, -1, 1, 1, 1, 1, 1};
        glBindVertexArray(m_vao);
        glBindBuffer(GL_ARRAY_BUFFER, m_quad);
        glBufferData(GL_ARRAY_BUFFER, sizeof(quad), quad, GL_STATIC_DRAW);
        const GLint pos = program.GetAttributeLocation(QV::Shader::a_pos);
        const GLint uv = program.GetAttributeLocation(QV::Shader::a_uv);
        ASSERT_GE(pos, 0);
        ASSERT_GE(uv, 0);
        glEnableVertexAttribArray(pos);
        glVertexAttribPointer(pos, 2, GL_FLOAT, GL_FALSE, 16, nullptr);
        glEnableVertexAttribArray(uv);
        glVertexAttribPointer(uv, 2, GL_FLOAT, GL_FALSE, 16, reinterpret_cast<void*>(8));
        if (epoxy_gl_version() >= 45)
            glTextureBarrier();
        else
            glTextureBarrierNV();
        glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        glDisableVertexAttribArray(pos);
        glDisableVertexAttribArray(uv);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        glBindVertexArray(0);
    }

    GLuint m_vao = 0, m_quad = 0, m_framebuffer = 0;
    GLuint m_textures[5] = {};
};

::testing::AssertionResult Near(const unsigned char* pixel, const glm::vec4& expected)
{
    for (int c = 0; c < 4; ++c)
    {
        const int want = int(std::lround(std::clamp(expected[c], 0.0f, 1.0f) * 255.0f));
        if (std::abs(int(pixel[c]) - want) > 2)
            return ::testing::AssertionFailure()
                   << "channel " << c << ": " << int(pixel[c]) << ", expected " << want << " (rgba " << int(pixel[0])
                   << " " << int(pixel[1]) << " " << int(pixel[2]) << " " << int(pixel[3]) << ")";
    }
    return ::testing::AssertionSuccess();
}
} // namespace

TEST_P(VolumeShadersGLTest, MatchesTheDocumentedFormula)
{
    const Case& c = GetParam();
    Uniforms u;
    c.set(u);
    // The program the renderer draws with: the contrast's power only in the program built for it.
    const bool powered = u.contrast != 1.0f || u.channelContrasts != glm::vec4(1.0f);
    QV::Shader program;
    ASSERT_TRUE(program.LoadFromFiles(
        RenderSchemes::Render::ExtraDefines(powered ? RenderSchemes::Render::k_contrastPowerExtra : 0u), c.name,
        QV::FileSystem::OpenFile("shaders/DVR/Volume.vs"),
        QV::FileSystem::OpenFile(std::string("shaders/DVR/MultipurposeShader") + c.defines + ".fs"),
        QV::FileHandle()));
    UploadVolume(c.volume);
    UploadDepthAndPalette(u.sceneDepth);

    glBindFramebuffer(GL_FRAMEBUFFER, m_framebuffer);
    glDisable(GL_FRAMEBUFFER_SRGB);
    glDisable(GL_BLEND);
    glDisable(GL_DEPTH_TEST);
    glViewport(0, 0, k_size, k_size);
    glClearColor(k_front.r, k_front.g, k_front.b, k_front.a);
    glClear(GL_COLOR_BUFFER_BIT);
    // The straight-colour variants keep straight colour in the target.
    const glm::vec4 front = c.composite == Case::StraightOver
                                ? glm::vec4(glm::vec3(k_front) / k_front.a, k_front.a)
                                : k_front;
    if (c.composite == Case::StraightOver)
    {
        glClearColor(front.r, front.g, front.b, front.a);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    // The pass's blending, as the renderer chooses it: a program that reads what the nearer blocks left
    // composites in itself with blending off; the others leave it to the blender, "under" what is there (blend
    // mode 5), the maximum keeping the larger (mode 1).
    const bool blended = program.GetUniform("u_texture").location < 0;
    if (blended)
    {
        glEnable(GL_BLEND);
        const bool maximum = std::string(c.defines).find("MAXPROJECTION") != std::string::npos;
        glBlendEquation(maximum ? GL_MAX : GL_FUNC_ADD);
        glBlendFunc(maximum ? GL_ONE : GL_ONE_MINUS_DST_ALPHA, GL_ONE);
    }
    Draw(program, u);
    glDisable(GL_BLEND);
    const TestSupport::Picture picture = TestSupport::ReadPixels(k_size, k_size);
    glEnable(GL_FRAMEBUFFER_SRGB);
    program.Release();

    // The two pixels beside the middle of the block's footprint (pixels 16 .. 47), and pixels outside it, which
    // keep the front.
    for (int x : {31, 32})
        EXPECT_TRUE(Near(picture.At(x, x), Composite(c, front, c.expected(x - 16)))) << "pixel " << x;
    const glm::vec4 untouched = c.composite == Case::StraightOver ? front : k_front;
    EXPECT_TRUE(Near(picture.At(4, 4), untouched));
    EXPECT_TRUE(Near(picture.At(60, 20), untouched));
}

INSTANTIATE_TEST_SUITE_P(Options, VolumeShadersGLTest, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

} // namespace VolumeShadersGLTestLocal
