// Build tool: writes the assets of the hand-held interface objects below an output folder:
//
// - "Textures/7_segment_0.pvr" .. "7_segment_9.pvr": the wristwatch's digits, 32 x 64 sRGB RGBA pictures of a
//   seven-segment digit (lit segments pale cyan, unlit ones faint, on a near-black ground). The first stored row
//   is the digit's bottom (doc/pvr-texture.md).
// - the selection window's icons, 64 x 64 sRGB RGBA white glyphs on a clear ground (the window tints them):
//   "vr_icon_off.pvr" (a headset outline), "vr_icon_on.pvr" (filled), "vr_icon_notselected.pvr" (outline with
//   lenses), "camera_icon.pvr", "fullscreen_icon.pvr", "mic_icon.pvr" and "split_eye_icon.pvr"; the
//   controllers' menu-button icon "menu_icon.pvr" (three bars) in the same form.
// - the menus' icons, in the same form: one per tool of data/Toolchain.xml and per render option of
//   data/shaders/RenderSchemes.xml, named as those files name them (without an extension), and the podium's,
//   the volume menu's and the channel list's pictures (WriteMenuIcons).
// - "VoiceCommandTVOculus.png" and "VoiceCommandTVSteam.png": the room television's voice-command help picture
//   shown while a headset waits for a project (WriteVoiceHelpPicture).
// - "models/Wristwatch/Wristwatch.bdae": the watch. Its face looks along -x, the digits read along +y with their
//   tops towards -z (the wrist pose's frame: the watch sits on the wrist's -x side). Nodes "WatchBody" (the case,
//   coloured by the watch), "WatchBody2" (face plate and strap), "segDisplay_0" .. "segDisplay_3" (the digit
//   quads, hours then minutes) and "segColon".
// - the flip menu's item models, each about 4 cm across and seen from +y (the flipped wrist frame's up axis):
//   "models/FlipMenu/Hand.bdae" with the nodes "Open" (flat hand) and "Closed" (fist),
//   "models/FlipMenu/Podium.bdae", "models/FlipMenu/Cut.bdae" (a block with a cut face) and
//   "models/Microphone/Microphone.bdae" with "Microphone" and the crossing bar "MicSign".
// - "models/Tablet/Tablet.bdae": the tablet's slab, 0.46 x 0.03 x 0.32 from its corner at the origin along +x,
//   +y and +z, with the node "Screen": the 0.415 x 0.30 screen on the -y face, texture coordinates running with
//   x and z.
// - "models/DroneCamera/CameraModel.bdae": the studio camera, its body 0.12 x 0.09 x 0.12 round the origin with
//   the lens towards +z (the camera's look-at frame: x right, y up, z along the view), nodes "Body" and "Lens".
// - "models/Podium/HalfSquareTorus.bdae": the presenter's desk, a half ring of square section (0.03 high) in the
//   desk's frame (x right, y forward, z up): radii 0.42 to 0.78 round (0, -0.6, 0), the half in front of that
//   centre, its top at z = 0. The desk lays its buttons out on circles round the same centre.
// - "models/Podium/Button.bdae": a desk button round the origin, z up: "Sphere" (the knob, radius 0.02, coloured
//   per button), "Cylinder" (its stem down to -0.03) and "Cylinder.001" (a disc at the stem's foot).
//
//   MakeInterfaceAssets <output folder>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <stb_image_write.h>

#include "GltfModelWriter.h"
#include "Render/Texture/QVPVR.h"

namespace
{
using namespace ToolModels;

constexpr uint32_t k_digitWidth = 32, k_digitHeight = 64;

// Segment rectangles (x0, y0, x1, y1) with y up: a top, b top right, c bottom right, d bottom, e bottom left,
// f top left, g middle.
constexpr int k_segments[7][4] = {{8, 55, 24, 60}, {23, 33, 28, 56}, {23, 8, 28, 31}, {8, 4, 24, 9},
                                  {4, 8, 9, 31},   {4, 33, 9, 56},   {8, 30, 24, 35}};
// Which segments each digit lights, as bits a (1) .. g (64).
constexpr uint8_t k_digitSegments[10] = {0x3F, 0x06, 0x5B, 0x4F, 0x66, 0x6D, 0x7D, 0x07, 0x7F, 0x6F};

QV::PVR::Image DigitImage(int digit)
{
    QV::PVR::Image image;
    image.format = QV::PVR::Format::RGBA8;
    image.width = k_digitWidth;
    image.height = k_digitHeight;
    image.sRGB = true;
    image.data.resize(size_t(k_digitWidth) * k_digitHeight * 4);
    for (uint32_t y = 0; y < k_digitHeight; ++y)
        for (uint32_t x = 0; x < k_digitWidth; ++x)
        {
            uint8_t rgb[3] = {8, 10, 12};
            for (int s = 0; s < 7; ++s)
            {
                const int* r = k_segments[s];
                if (int(x) < r[0] || int(x) >= r[2] || int(y) < r[1] || int(y) >= r[3])
                    continue;
                const bool lit = (k_digitSegments[digit] >> s) & 1;
                rgb[0] = lit ? 190 : 30;
                rgb[1] = lit ? 245 : 36;
                rgb[2] = lit ? 255 : 40;
            }
            uint8_t* p = &image.data[(size_t(y) * k_digitWidth + x) * 4];
            p[0] = rgb[0], p[1] = rgb[1], p[2] = rgb[2], p[3] = 255;
        }
    return image;
}

bool WriteImage(const QV::PVR::Image& image, const std::string& path);

// A 64 x 64 white glyph whose alpha is the share of each pixel's 4 x 4 samples inside the shape (x right, y up,
// 0 to 64). The window draws a picture's first row at the top, so the rows are stored top first.
QV::PVR::Image Glyph(const std::function<bool(float, float)>& inside)
{
    constexpr uint32_t size = 64;
    QV::PVR::Image image;
    image.format = QV::PVR::Format::RGBA8;
    image.width = image.height = size;
    image.sRGB = true;
    image.data.resize(size_t(size) * size * 4);
    for (uint32_t y = 0; y < size; ++y)
        for (uint32_t x = 0; x < size; ++x)
        {
            int hits = 0;
            for (int j = 0; j < 4; ++j)
                for (int i = 0; i < 4; ++i)
                    hits += inside(float(x) + (float(i) + 0.5f) / 4.0f, float(y) + (float(j) + 0.5f) / 4.0f);
            uint8_t* p = &image.data[(size_t(size - 1 - y) * size + x) * 4];
            p[0] = p[1] = p[2] = 255;
            p[3] = uint8_t(hits * 255 / 16);
        }
    return image;
}

bool InBox(float x, float y, float x0, float y0, float x1, float y1)
{
    return x >= x0 && x <= x1 && y >= y0 && y <= y1;
}

bool InDisc(float x, float y, float cx, float cy, float r)
{
    return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r;
}

// The headset's body: a rounded box from (8, 18) to (56, 46) with corner radius 8.
bool InHeadset(float x, float y, float inset)
{
    const float x0 = 8 + inset, y0 = 18 + inset, x1 = 56 - inset, y1 = 46 - inset, r = std::max(8 - inset, 1.0f);
    const float cx = std::clamp(x, x0 + r, x1 - r), cy = std::clamp(y, y0 + r, y1 - r);
    return InBox(x, y, x0, y0, x1, y1) && InDisc(x, y, cx, cy, r);
}

bool InLenses(float x, float y, float r)
{
    return InDisc(x, y, 22, 32, r) || InDisc(x, y, 42, 32, r);
}

bool WriteIcons(const std::string& folder)
{
    const struct
    {
        const char* name;
        std::function<bool(float, float)> inside;
    } icons[] = {
        {"vr_icon_off.pvr", [](float x, float y) { return InHeadset(x, y, 0) && !InHeadset(x, y, 3); }},
        {"vr_icon_on.pvr", [](float x, float y) { return InHeadset(x, y, 0) && !InLenses(x, y, 7); }},
        {"vr_icon_notselected.pvr",
         [](float x, float y)
         {
             return (InHeadset(x, y, 0) && !InHeadset(x, y, 3)) || (InLenses(x, y, 7) && !InLenses(x, y, 4.5f));
         }},
        {"camera_icon.pvr",
         [](float x, float y)
         {
             const bool body = InBox(x, y, 8, 14, 56, 46) || InBox(x, y, 22, 46, 36, 52);
             return body && !(InDisc(x, y, 32, 30, 11) && !InDisc(x, y, 32, 30, 7));
         }},
        {"fullscreen_icon.pvr",
         [](float x, float y)
         {
             const bool corner = (x < 22 || x > 42) && (y < 22 || y > 42);
             const bool stroke = x < 13 || x > 51 || y < 13 || y > 51;
             return corner && stroke && InBox(x, y, 8, 8, 56, 56);
         }},
        {"mic_icon.pvr",
         [](float x, float y)
         {
             const bool capsule = InBox(x, y, 25, 30, 39, 50) || InDisc(x, y, 32, 50, 7) || InDisc(x, y, 32, 30, 7);
             const bool arc = y < 32 && InDisc(x, y, 32, 32, 15) && !InDisc(x, y, 32, 32, 12);
             const bool stem = InBox(x, y, 30.5f, 10, 33.5f, 18) || InBox(x, y, 24, 8, 40, 11);
             return capsule || arc || stem;
         }},
        {"menu_icon.pvr",
         [](float x, float y)
         { return InBox(x, y, 12, 14, 52, 22) || InBox(x, y, 12, 28, 52, 36) || InBox(x, y, 12, 42, 52, 50); }},
        {"split_eye_icon.pvr",
         [](float x, float y)
         {
             const bool outer = InBox(x, y, 6, 16, 30, 48) || InBox(x, y, 34, 16, 58, 48);
             const bool inner = InBox(x, y, 9, 19, 27, 45) || InBox(x, y, 37, 19, 55, 45);
             return outer && !inner;
         }},
    };
    for (const auto& icon : icons)
        if (!WriteImage(Glyph(icon.inside), folder + "/" + icon.name))
            return false;
    return true;
}

// The distance from (x, y) to the segment from (ax, ay) to (bx, by).
float SegmentDistance(float x, float y, float ax, float ay, float bx, float by)
{
    const float dx = bx - ax, dy = by - ay;
    const float t = std::clamp(((x - ax) * dx + (y - ay) * dy) / std::max(dx * dx + dy * dy, 1e-6f), 0.0f, 1.0f);
    const float px = ax + t * dx - x, py = ay + t * dy - y;
    return std::sqrt(px * px + py * py);
}

bool InRing(float x, float y, float cx, float cy, float outer, float inner)
{
    return InDisc(x, y, cx, cy, outer) && !InDisc(x, y, cx, cy, inner);
}

// Inside the triangle a, b, c (either winding).
bool InTriangle(float x, float y, float ax, float ay, float bx, float by, float cx, float cy)
{
    const auto side = [x, y](float px, float py, float qx, float qy) { return (qx - px) * (y - py) - (qy - py) * (x - px); };
    const float d1 = side(ax, ay, bx, by), d2 = side(bx, by, cx, cy), d3 = side(cx, cy, ax, ay);
    return !((d1 < 0 || d2 < 0 || d3 < 0) && (d1 > 0 || d2 > 0 || d3 > 0));
}

// A loudspeaker on the left half: the box and the cone widening to the right.
bool InSpeaker(float x, float y)
{
    const bool cone = x >= 18 && x <= 32 && std::abs(y - 32) <= 8 + (x - 18) * 8 / 14;
    return InBox(x, y, 10, 24, 20, 40) || cone;
}

// An eye centred at (32, 32): the outline where two large discs overlap, and the pupil.
bool InEye(float x, float y)
{
    const bool lens = InDisc(x, y, 32, 10, 30) && InDisc(x, y, 32, 54, 30);
    const bool inner = InDisc(x, y, 32, 10, 27) && InDisc(x, y, 32, 54, 27);
    return (lens && !inner) || InDisc(x, y, 32, 32, 5);
}

// A tool without a picture of its own: a ring with `spokes` short marks round it (2 to 7), from its name, so
// that neighbouring entries of a list differ.
bool InToolMark(float x, float y, const std::string& name)
{
    unsigned hash = 2166136261u;
    for (char c : name)
        hash = (hash ^ unsigned(uint8_t(c))) * 16777619u;
    const int spokes = 2 + int(hash % 6u);
    if (InRing(x, y, 32, 32, 14, 10))
        return true;
    const float offset = float(hash >> 8 & 0xFF) / 255.0f * 6.2831853f / float(spokes);
    for (int k = 0; k < spokes; ++k)
    {
        const float a = offset + 6.2831853f * float(k) / float(spokes);
        if (SegmentDistance(x, y, 32 + 18 * std::cos(a), 32 + 18 * std::sin(a), 32 + 27 * std::cos(a),
                            32 + 27 * std::sin(a)) <= 2.5f)
            return true;
    }
    return false;
}

// The menus' icons: the tools' (named by data/Toolchain.xml's icon attributes, without an extension), the volume
// menu's render options (data/shaders/RenderSchemes.xml) and the pictures the menus name in their code.
bool WriteMenuIcons(const std::string& folder)
{
    const auto arrow = [](float x, float y, float ax, float ay, float bx, float by)
    {
        // A shaft from a to b with a head at b.
        const float dx = bx - ax, dy = by - ay, l = std::sqrt(dx * dx + dy * dy), ux = dx / l, uy = dy / l;
        const float hx = bx - 9 * ux, hy = by - 9 * uy;
        return SegmentDistance(x, y, ax, ay, hx, hy) <= 2.0f ||
               InTriangle(x, y, bx, by, hx - 7 * uy, hy + 7 * ux, hx + 7 * uy, hy - 7 * ux);
    };
    const struct
    {
        const char* name;
        std::function<bool(float, float)> inside;
    } icons[] = {
        {"none", [](float x, float y)
         { return InRing(x, y, 32, 32, 24, 19) || (SegmentDistance(x, y, 16, 16, 48, 48) <= 2.5f && InDisc(x, y, 32, 32, 20)); }},
        {"transform", [arrow](float x, float y)
         {
             return arrow(x, y, 32, 32, 32, 58) || arrow(x, y, 32, 32, 32, 6) || arrow(x, y, 32, 32, 58, 32) ||
                    arrow(x, y, 32, 32, 6, 32);
         }},
        {"cutplane", [](float x, float y)
         {
             // A cube's outline with a slanted plane through it.
             const bool cube = (InBox(x, y, 10, 10, 46, 46) && !InBox(x, y, 13, 13, 43, 43)) ||
                               SegmentDistance(x, y, 46, 46, 56, 56) <= 1.5f ||
                               SegmentDistance(x, y, 10, 46, 20, 56) <= 1.5f ||
                               SegmentDistance(x, y, 46, 10, 56, 20) <= 1.5f ||
                               SegmentDistance(x, y, 20, 56, 56, 56) <= 1.5f ||
                               SegmentDistance(x, y, 56, 20, 56, 56) <= 1.5f;
             const bool plane = InTriangle(x, y, 6, 20, 50, 60, 58, 44) || InTriangle(x, y, 6, 20, 14, 4, 58, 44);
             return cube || (plane && !InTriangle(x, y, 10, 21, 50, 56, 54, 45) &&
                             !InTriangle(x, y, 10, 21, 15, 9, 54, 45)) ||
                    (plane && InBox(x, y, 10, 10, 46, 46) && (int(x + y) % 6) < 2);
         }},
        {"play_icon_white.pvr", [](float x, float y) { return InTriangle(x, y, 18, 10, 18, 54, 54, 32); }},
        {"pause_icon_white.pvr", [](float x, float y) { return InBox(x, y, 16, 10, 28, 54) || InBox(x, y, 36, 10, 48, 54); }},
        // The narrator's radial buttons (play, pause; its record disc is the voice recorder's) and the open folder
        // of its list of recordings.
        {"playIcon.pvr", [](float x, float y) { return InTriangle(x, y, 18, 10, 18, 54, 54, 32); }},
        {"pauseIcon.pvr", [](float x, float y) { return InBox(x, y, 16, 10, 28, 54) || InBox(x, y, 36, 10, 48, 54); }},
        {"folder_open_icon.pvr", [](float x, float y)
         {
             // A folder's back with its tab, and its front leaning open.
             const bool back = (InBox(x, y, 6, 14, 50, 46) && !InBox(x, y, 9, 17, 47, 43)) || InBox(x, y, 6, 44, 24, 50);
             return back || InTriangle(x, y, 14, 34, 58, 34, 50, 14) || InTriangle(x, y, 14, 34, 50, 14, 6, 14);
         }},
        {"sound.pvr", [](float x, float y)
         {
             const bool waves = x > 36 && (InRing(x, y, 30, 32, 14, 11) || InRing(x, y, 30, 32, 22, 19));
             return InSpeaker(x, y) || (waves && std::abs(y - 32) < 0.8f * (x - 26));
         }},
        {"mute.pvr", [](float x, float y)
         {
             return InSpeaker(x, y) || SegmentDistance(x, y, 38, 22, 54, 42) <= 2.5f ||
                    SegmentDistance(x, y, 38, 42, 54, 22) <= 2.5f;
         }},
        {"visible.pvr", [](float x, float y) { return InEye(x, y); }},
        {"lock_visible.pvr", [](float x, float y)
         {
             // The eye, smaller, above a padlock.
             const bool eye = InEye(32 + (x - 32) / 0.6f, 32 + (y - 48) / 0.6f);
             const bool body = InBox(x, y, 20, 4, 44, 22);
             const bool shackle = y > 22 && y < 32 && InRing(x, y, 32, 22, 9, 6);
             return eye || body || shackle;
         }},
        {"surface_icon.pvr", [](float x, float y)
         { return InDisc(x, y, 32, 32, 22) && !(InDisc(x, y, 24, 40, 9) && !InDisc(x, y, 24, 40, 6)); }},
        {"average_icon.pvr", [](float x, float y)
         {
             return InBox(x, y, 10, 8, 18, 30) || InBox(x, y, 22, 8, 30, 44) || InBox(x, y, 34, 8, 42, 38) ||
                    InBox(x, y, 46, 8, 54, 24) || InBox(x, y, 6, 33, 58, 35);
         }},
        // The region-of-interest tool's radial buttons and pointer icons.
        {"paint.pvr", [](float x, float y)
         { return SegmentDistance(x, y, 52, 52, 26, 26) <= 3.5f || InDisc(x, y, 18, 18, 10); }},
        {"erase.pvr", [](float x, float y)
         { return SegmentDistance(x, y, 20, 44, 44, 20) <= 9.0f || InBox(x, y, 8, 54, 56, 57); }},
        {"new.pvr", [](float x, float y) { return InBox(x, y, 28, 10, 36, 54) || InBox(x, y, 10, 28, 54, 36); }},
        {"newROI.pvr", [](float x, float y)
         {
             return (InBox(x, y, 6, 6, 46, 46) && !InBox(x, y, 9, 9, 43, 43)) || InBox(x, y, 47, 36, 51, 60) ||
                    InBox(x, y, 37, 46, 61, 50);
         }},
        {"lock.pvr", [](float x, float y)
         { return InBox(x, y, 16, 30, 48, 56) || (y < 30 && InRing(x, y, 32, 30, 13, 9)); }},
        {"unlock.pvr", [](float x, float y)
         { return InBox(x, y, 16, 30, 48, 56) || (y < 24 && InRing(x, y, 44, 24, 13, 9)); }},
        {"trash.pvr", [](float x, float y)
         {
             return (InBox(x, y, 16, 18, 48, 58) && !InBox(x, y, 20, 18, 44, 54)) || InBox(x, y, 10, 12, 54, 16) ||
                    InBox(x, y, 26, 6, 38, 12) || InBox(x, y, 30, 22, 34, 50);
         }},
        {"color_picker.pvr", [](float x, float y)
         { return SegmentDistance(x, y, 14, 50, 40, 24) <= 3.0f || SegmentDistance(x, y, 40, 24, 50, 14) <= 7.0f; }},
        {"merge.pvr", [](float x, float y) { return InRing(x, y, 24, 32, 16, 12) || InRing(x, y, 40, 32, 16, 12); }},
        {"x.pvr", [](float x, float y)
         { return SegmentDistance(x, y, 12, 12, 52, 52) <= 4.0f || SegmentDistance(x, y, 12, 52, 52, 12) <= 4.0f; }},
        {"resize.pvr", [](float x, float y)
         {
             return SegmentDistance(x, y, 14, 50, 50, 14) <= 3.0f || InTriangle(x, y, 54, 10, 34, 14, 50, 30) ||
                    InTriangle(x, y, 10, 54, 14, 34, 30, 50);
         }},
        {"drag.pvr", [](float x, float y)
         {
             return InBox(x, y, 30, 10, 34, 54) || InBox(x, y, 10, 30, 54, 34) || InTriangle(x, y, 32, 4, 24, 14, 40, 14) ||
                    InTriangle(x, y, 32, 60, 24, 50, 40, 50) || InTriangle(x, y, 4, 32, 14, 24, 14, 40) ||
                    InTriangle(x, y, 60, 32, 50, 24, 50, 40);
         }},
        // The measuring tool's radial buttons: a ruler (distance mode), an angle between two arms, a check mark.
        {"Measure_Ruler.pvr", [](float x, float y)
         {
             const bool body = InBox(x, y, 6, 22, 58, 42) && !InBox(x, y, 9, 25, 55, 39);
             bool ticks = false;
             for (int i = 0; i < 6; ++i)
                 ticks = ticks || InBox(x, y, 13.0f + 8.0f * float(i), 25, 15.0f + 8.0f * float(i), i % 2 ? 31 : 35);
             return body || ticks;
         }},
        {"Measure_Angle.pvr", [](float x, float y)
         {
             const bool arms = SegmentDistance(x, y, 10, 52, 56, 52) <= 2.5f ||
                               SegmentDistance(x, y, 10, 52, 44, 12) <= 2.5f;
             const bool arc = InRing(x, y, 10, 52, 24, 21) && x > 10 && y < 52 && (52 - y) < 1.2f * (x - 10);
             return arms || arc;
         }},
        {"checkMark.pvr", [](float x, float y)
         { return SegmentDistance(x, y, 10, 34, 26, 50) <= 4.0f || SegmentDistance(x, y, 26, 50, 54, 14) <= 4.0f; }},
        // The navigation bar's page buttons: a folder (projects), a framed landscape (the image's page), a tray
        // with an arrow leaving it (export), a door with an arrow out (exit), a question mark (help) and a
        // cog wheel (settings).
        {"nav_projects.pvr", [](float x, float y)
         {
             const bool body = InBox(x, y, 6, 10, 58, 46) && !InBox(x, y, 10, 14, 54, 42);
             const bool tab = InBox(x, y, 6, 46, 28, 52) || InTriangle(x, y, 28, 46, 28, 52, 34, 46);
             return body || tab || InBox(x, y, 10, 36, 54, 42);
         }},
        {"nav_image.pvr", [](float x, float y)
         {
             const bool frame = InBox(x, y, 6, 10, 58, 54) && !InBox(x, y, 10, 14, 54, 50);
             const bool hills = InTriangle(x, y, 12, 16, 30, 38, 44, 16) || InTriangle(x, y, 32, 16, 44, 30, 54, 16);
             return frame || hills || InDisc(x, y, 44, 40, 5);
         }},
        {"nav_export.pvr", [arrow](float x, float y)
         {
             const bool tray = (InBox(x, y, 8, 8, 56, 30) && !InBox(x, y, 12, 12, 52, 34));
             return tray || arrow(x, y, 32, 20, 32, 60);
         }},
        {"nav_exit.pvr", [arrow](float x, float y)
         {
             const bool door = InBox(x, y, 8, 6, 36, 58) && !InBox(x, y, 12, 10, 32, 54);
             return door || InDisc(x, y, 27, 32, 2.5f) || arrow(x, y, 24, 32, 60, 32);
         }},
        {"nav_help.pvr", [](float x, float y)
         {
             const bool hook = InRing(x, y, 32, 42, 14, 9) && !(x < 32 && y < 42);
             const bool stem = InBox(x, y, 29.5f, 20, 34.5f, 33) || (InDisc(x, y, 32, 33, 5) && x >= 29.5f);
             return hook || stem || InDisc(x, y, 32, 10, 4);
         }},
        {"nav_settings.pvr", [](float x, float y)
         {
             const float dx = x - 32, dy = y - 32, r = std::sqrt(dx * dx + dy * dy);
             const float a = std::atan2(dy, dx);
             const bool tooth = std::cos(8.0f * a) > 0.3f && r <= 26;
             return (r <= 20 || tooth) && r >= 9;
         }},
        // The mesh tools' radial buttons: a mask (a filled blob in a frame) and skip (two arrow heads to a bar).
        {"mask.pvr", [](float x, float y)
         { return (InBox(x, y, 6, 6, 58, 58) && !InBox(x, y, 10, 10, 54, 54)) || InDisc(x, y, 32, 32, 14); }},
        {"skip.pvr", [](float x, float y)
         {
             return InTriangle(x, y, 8, 12, 8, 52, 30, 32) || InTriangle(x, y, 28, 12, 28, 52, 50, 32) ||
                    InBox(x, y, 50, 12, 56, 52);
         }},
    };
    for (const auto& icon : icons)
        if (!WriteImage(Glyph(icon.inside), folder + "/" + icon.name))
            return false;
    const char* const marked[] = {
        // Tools of data/Toolchain.xml without a picture of their own.
        "autotracking", "blockselector", "camera", "coordinate", "counting", "decorator", "drawing", "drone",
        "dvidslice", "exercisecreator", "keyframe", "label", "landmark", "lineage", "measuring", "meshcorrector",
        "meshmover", "meshreview", "meshselector", "multiplayer", "multivariate", "narrator", "pointtracer",
        "proofread", "raycaster", "roi", "swc", "toolselector", "voicerecorder",
        // The render options' icons.
        "Absorption", "Colour map", "Depth map", "Diffuse", "Gradient", "Improved absorption", "Maximum", "RGB"};
    for (const char* name : marked)
    {
        const std::string text = name;
        if (!WriteImage(Glyph([&text](float x, float y) { return InToolMark(x, y, text); }), folder + "/" + text))
            return false;
    }
    return true;
}

bool WriteImage(const QV::PVR::Image& image, const std::string& path)
{
    const std::string bytes = QV::PVR::Write(image);
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size() || std::fclose(file) != 0)
    {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        return false;
    }
    return true;
}

// A quad in the plane x = `x` facing -x, centred at (y, z) with the picture's up along -z.
MeshData FaceQuad(float x, float y, float z, float width, float height)
{
    MeshData m;
    const float l = y - width / 2, r = y + width / 2, bottom = z + height / 2, top = z - height / 2;
    const float a[3] = {x, l, bottom}, b[3] = {x, r, bottom}, c[3] = {x, r, top}, d[3] = {x, l, top};
    const float n[3] = {-1, 0, 0};
    m.Quad(a, b, c, d, n);
    return m;
}

bool WriteWristwatch(const std::string& path)
{
    ModelWriter watch;
    watch.AddNode("WatchBody", BoxMesh(0.0f, -0.022f, -0.017f, 0.011f, 0.022f, 0.017f), "WatchCase");
    MeshData plate = BoxMesh(-0.001f, -0.0195f, -0.0145f, 0.0f, 0.0195f, 0.0145f);
    plate.Box(0.004f, -0.013f, -0.065f, 0.009f, 0.013f, 0.065f);
    watch.AddNode("WatchBody2", plate, "WatchCase");
    const float digitWidth = 0.0068f, digitHeight = 0.0136f;
    const float centres[4] = {-0.0138f, -0.0062f, 0.0062f, 0.0138f};
    for (int i = 0; i < 4; ++i)
        watch.AddNode("segDisplay_" + std::to_string(i),
                      FaceQuad(-0.0015f, centres[i], 0.0f, digitWidth, digitHeight), "WatchDigit");
    MeshData colon = BoxMesh(-0.0016f, -0.0006f, -0.0036f, -0.0011f, 0.0006f, -0.0024f);
    colon.Box(-0.0016f, -0.0006f, 0.0024f, -0.0011f, 0.0006f, 0.0036f);
    watch.AddNode("segColon", colon, "WatchColon");
    return watch.Write(path);
}

// The flat hand and the fist, palm down in the x-z plane, fingers towards -z.
bool WriteHand(const std::string& path)
{
    ModelWriter hand;
    MeshData open = BoxMesh(-0.011f, -0.003f, -0.004f, 0.011f, 0.003f, 0.018f);
    const float fingerX[4] = {-0.0085f, -0.003f, 0.0025f, 0.008f};
    const float fingerLength[4] = {0.013f, 0.017f, 0.016f, 0.012f};
    for (int i = 0; i < 4; ++i)
        open.Box(fingerX[i] - 0.0022f, -0.0025f, -0.004f - fingerLength[i], fingerX[i] + 0.0022f, 0.0025f,
                 -0.0045f);
    open.Box(0.011f, -0.0025f, 0.002f, 0.021f, 0.0025f, 0.0065f);
    hand.AddNode("Open", open, "FlipMenuIcon");
    MeshData closed = BoxMesh(-0.011f, -0.006f, -0.008f, 0.011f, 0.006f, 0.016f);
    closed.Box(-0.0105f, -0.004f, -0.014f, 0.0105f, 0.007f, -0.007f);
    closed.Box(0.011f, -0.004f, -0.006f, 0.015f, 0.004f, 0.006f);
    hand.AddNode("Closed", closed, "FlipMenuIcon");
    return hand.Write(path);
}

// A lectern: a foot, a post and a sloped desk (stepped), standing along -z.
bool WritePodium(const std::string& path)
{
    ModelWriter podium;
    MeshData m = BoxMesh(-0.012f, -0.003f, 0.012f, 0.012f, 0.003f, 0.016f);
    m.Box(-0.004f, -0.003f, -0.010f, 0.004f, 0.003f, 0.012f);
    m.Box(-0.014f, -0.004f, -0.016f, 0.014f, 0.004f, -0.010f);
    m.Box(-0.014f, 0.004f, -0.018f, 0.014f, 0.006f, -0.014f);
    podium.AddNode("Podium", m, "FlipMenuIcon");
    return podium.Write(path);
}

// A block with one corner cut away, the cut face as a separate plate.
bool WriteCut(const std::string& path)
{
    ModelWriter cut;
    MeshData block = BoxMesh(-0.014f, -0.006f, -0.014f, 0.0f, 0.006f, 0.014f);
    block.Box(0.0f, -0.006f, 0.0f, 0.014f, 0.006f, 0.014f);
    cut.AddNode("Block", block, "FlipMenuIcon");
    MeshData face;
    const float a[3] = {0.0f, 0.0065f, -0.014f}, b[3] = {0.014f, 0.0065f, 0.0f}, c[3] = {0.014f, 0.0065f, 0.014f},
                d[3] = {0.0f, 0.0065f, 0.014f}, up[3] = {0, 1, 0};
    face.Quad(a, d, c, b, up);
    cut.AddNode("CutFace", face, "FlipMenuCut");
    return cut.Write(path);
}

// A hand microphone along z (head at -z) and a bar across it.
bool WriteMicrophone(const std::string& path)
{
    ModelWriter microphone;
    MeshData m = BoxMesh(-0.006f, -0.006f, -0.018f, 0.006f, 0.006f, -0.006f);
    m.Box(-0.003f, -0.003f, -0.006f, 0.003f, 0.003f, 0.018f);
    microphone.AddNode("Microphone", m, "FlipMenuIcon");
    MeshData sign;
    for (int i = -6; i <= 6; ++i)
    {
        const float x = 0.003f * float(i), z = -0.003f * float(i);
        sign.Box(x - 0.0024f, 0.006f, z - 0.0024f, x + 0.0024f, 0.008f, z + 0.0024f);
    }
    microphone.AddNode("MicSign", sign, "MicSign");
    return microphone.Write(path);
}

bool WriteTablet(const std::string& path)
{
    ModelWriter tablet;
    const int root = tablet.AddNode("Tablet", BoxMesh(0.0f, 0.0f, 0.0f, 0.46f, 0.03f, 0.32f), "TabletBody");
    MeshData screen;
    const float y = -0.0008f, n[3] = {0, -1, 0};
    const float a[3] = {0.0225f, y, 0.01f}, b[3] = {0.4375f, y, 0.01f}, c[3] = {0.4375f, y, 0.31f},
                d[3] = {0.0225f, y, 0.31f};
    // Seen from -y: +x to the right and +z up, so a, b, c, d run anticlockwise.
    screen.Quad(a, b, c, d, n);
    tablet.AddNode("Screen", screen, "TabletScreen", root);
    return tablet.Write(path);
}

bool WriteDroneCamera(const std::string& path)
{
    ModelWriter camera;
    MeshData body = BoxMesh(-0.06f, -0.045f, -0.08f, 0.06f, 0.045f, 0.04f);
    // A handle on top, as a camera has.
    body.Box(-0.015f, 0.045f, -0.05f, 0.015f, 0.06f, 0.01f);
    const int root = camera.AddNode("Body", body, "TabletBody");
    camera.AddNode("Lens", BoxMesh(-0.03f, -0.03f, 0.04f, 0.03f, 0.03f, 0.09f), "ControllerMarker", root);
    return camera.Write(path);
}

// The presenter's desk: an annular half ring of square section, built from quads around its arc.
bool WritePodiumRing(const std::string& path)
{
    constexpr float inner = 0.42f, outer = 0.78f, bottom = -0.03f, top = 0.0f, centreY = -0.6f;
    constexpr int segments = 48;
    MeshData ring;
    const auto at = [&](float radius, double angle, float z, float out[3])
    {
        out[0] = radius * float(std::cos(angle));
        out[1] = centreY + radius * float(std::sin(angle));
        out[2] = z;
    };
    for (int s = 0; s < segments; ++s)
    {
        const double a0 = M_PI * s / segments, a1 = M_PI * (s + 1) / segments, mid = (a0 + a1) / 2;
        float i0b[3], i1b[3], i0t[3], i1t[3], o0b[3], o1b[3], o0t[3], o1t[3];
        at(inner, a0, bottom, i0b), at(inner, a1, bottom, i1b), at(inner, a0, top, i0t), at(inner, a1, top, i1t);
        at(outer, a0, bottom, o0b), at(outer, a1, bottom, o1b), at(outer, a0, top, o0t), at(outer, a1, top, o1t);
        const float up[3] = {0, 0, 1}, down[3] = {0, 0, -1};
        const float out[3] = {float(std::cos(mid)), float(std::sin(mid)), 0};
        const float in[3] = {-out[0], -out[1], 0};
        ring.Quad(i0t, o0t, o1t, i1t, up);
        ring.Quad(i0b, i1b, o1b, o0b, down);
        ring.Quad(o0b, o1b, o1t, o0t, out);
        ring.Quad(i1b, i0b, i0t, i1t, in);
    }
    // The two square ends.
    for (const double angle : {0.0, M_PI})
    {
        float ib[3], it[3], ob[3], ot[3];
        at(inner, angle, bottom, ib), at(inner, angle, top, it);
        at(outer, angle, bottom, ob), at(outer, angle, top, ot);
        const float side[3] = {0, angle == 0.0 ? -1.0f : 1.0f, 0};
        ring.Quad(ib, ob, ot, it, side);
    }
    ModelWriter podium;
    podium.AddNode("HalfSquareTorus", ring, "PodiumRing");
    return podium.Write(path);
}

// A desk button: a knob on a stem on a disc.
bool WritePodiumButton(const std::string& path)
{
    constexpr float radius = 0.02f;
    constexpr int rings = 12, sectors = 20;
    MeshData knob;
    for (int r = 0; r < rings; ++r)
        for (int s = 0; s < sectors; ++s)
        {
            const auto point = [&](int i, int j, float out[3], float normal[3])
            {
                const double theta = M_PI * i / rings, phi = 2.0 * M_PI * j / sectors;
                normal[0] = float(std::sin(theta) * std::cos(phi));
                normal[1] = float(std::sin(theta) * std::sin(phi));
                normal[2] = float(std::cos(theta));
                for (int k = 0; k < 3; ++k)
                    out[k] = radius * normal[k];
            };
            float a[3], b[3], c[3], d[3], na[3], nb[3], nc[3], nd[3];
            point(r, s, a, na), point(r + 1, s, b, nb), point(r + 1, s + 1, c, nc), point(r, s + 1, d, nd);
            const float n[3] = {(na[0] + nc[0]) / 2, (na[1] + nc[1]) / 2, (na[2] + nc[2]) / 2};
            knob.Quad(a, b, c, d, n);
        }
    MeshData stem;
    stem.Cylinder(0.0f, 0.0f, 0.006f, -0.03f, -0.015f, 12);
    MeshData disc;
    disc.Cylinder(0.0f, 0.0f, 0.016f, -0.034f, -0.03f, 20);
    ModelWriter button;
    // Top-level parts: the desk colours each part's instances by the part's name.
    button.AddNode("Sphere", knob, "PodiumButton");
    button.AddNode("Cylinder", stem, "PodiumButton");
    button.AddNode("Cylinder.001", disc, "PodiumButton");
    return button.Write(path);
}

// A 5 x 7 pixel face for the help picture's caption, rows top first, bit 4 the leftmost column.
struct CaptionGlyph
{
    char letter;
    uint8_t rows[7];
};
constexpr CaptionGlyph k_captionGlyphs[] = {
    {'V', {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04}}, {'o', {0x00, 0x00, 0x0E, 0x11, 0x11, 0x11, 0x0E}},
    {'i', {0x04, 0x00, 0x0C, 0x04, 0x04, 0x04, 0x0E}}, {'c', {0x00, 0x00, 0x0E, 0x10, 0x10, 0x11, 0x0E}},
    {'e', {0x00, 0x00, 0x0E, 0x11, 0x1F, 0x10, 0x0E}}, {'m', {0x00, 0x00, 0x1A, 0x15, 0x15, 0x15, 0x15}},
    {'a', {0x00, 0x00, 0x0E, 0x01, 0x0F, 0x11, 0x0F}}, {'n', {0x00, 0x00, 0x16, 0x19, 0x11, 0x11, 0x11}},
    {'d', {0x01, 0x01, 0x0D, 0x13, 0x11, 0x11, 0x0F}}, {'s', {0x00, 0x00, 0x0E, 0x10, 0x0E, 0x01, 0x1E}},
};

// The television's help picture while a headset waits for a project: a headset with sound waves above the
// caption "Voice commands", white on a dark slate ground, 480 x 320 RGBA, rows top first (PNG order).
bool WriteVoiceHelpPicture(const std::string& path)
{
    constexpr int width = 480, height = 320;
    std::vector<uint8_t> pixels(size_t(width) * height * 4);
    for (size_t i = 0; i < pixels.size(); i += 4)
        pixels[i] = 28, pixels[i + 1] = 34, pixels[i + 2] = 44, pixels[i + 3] = 255;
    const auto blend = [&](int x, int y, float cover)
    {
        uint8_t* p = &pixels[(size_t(y) * width + x) * 4];
        for (int c = 0; c < 3; ++c)
            p[c] = uint8_t(float(p[c]) + (255.0f - float(p[c])) * cover + 0.5f);
    };

    // The pictogram: the icons' 64-unit headset (lenses cut out) and two waves on its right, 2.5 pixels a unit,
    // y up in icon units.
    constexpr float scale = 2.5f, left = 120.0f, top = 10.0f;
    const auto pictogram = [](float x, float y)
    {
        const bool headset = InHeadset(x, y, 0) && !InLenses(x, y, 7);
        const bool waves = x > 62 && std::abs(y - 32) < 0.9f * (x - 56) &&
                           (InRing(x, y, 56, 32, 14, 11) || InRing(x, y, 56, 32, 24, 21) || InRing(x, y, 56, 32, 34, 31));
        return headset || waves;
    };
    for (int y = 0; y < 180; ++y)
        for (int x = 0; x < 260; ++x)
        {
            int hits = 0;
            for (int j = 0; j < 4; ++j)
                for (int i = 0; i < 4; ++i)
                {
                    const float ux = (float(x) + (float(i) + 0.5f) / 4.0f) / scale;
                    const float uy = 64.0f - (float(y) + (float(j) + 0.5f) / 4.0f) / scale;
                    hits += pictogram(ux, uy);
                }
            if (hits)
                blend(int(left) + x, int(top) + y, float(hits) / 16.0f);
        }

    // The caption, 5 pixels a face pixel, centred below.
    const std::string caption = "Voice commands";
    constexpr int pixel = 5, advance = 6 * pixel, captionTop = 230;
    int x0 = (width - int(caption.size()) * advance + pixel) / 2;
    for (const char letter : caption)
    {
        for (const CaptionGlyph& glyph : k_captionGlyphs)
        {
            if (glyph.letter != letter)
                continue;
            for (int row = 0; row < 7; ++row)
                for (int column = 0; column < 5; ++column)
                    if ((glyph.rows[row] >> (4 - column)) & 1)
                        for (int y = 0; y < pixel; ++y)
                            for (int x = 0; x < pixel; ++x)
                                blend(x0 + column * pixel + x, captionTop + row * pixel + y, 1.0f);
        }
        x0 += advance;
    }
    if (!stbi_write_png(path.c_str(), width, height, 4, pixels.data(), width * 4))
    {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        return false;
    }
    return true;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
        return 2;
    }
    const std::string out = argv[1];
    for (int digit = 0; digit < 10; ++digit)
        if (!WriteImage(DigitImage(digit), out + "/Textures/7_segment_" + std::to_string(digit) + ".pvr"))
            return 1;
    if (!WriteIcons(out + "/Textures") || !WriteMenuIcons(out + "/Textures"))
        return 1;
    // Both headset kinds show the same picture: the commands are the engine's, whatever the headset.
    for (const char* name : {"/VoiceCommandTVOculus.png", "/VoiceCommandTVSteam.png"})
        if (!WriteVoiceHelpPicture(out + name))
            return 1;
    const struct
    {
        const char* path;
        bool (*write)(const std::string&);
    } models[] = {
        {"/models/Wristwatch/Wristwatch.bdae", WriteWristwatch}, {"/models/FlipMenu/Hand.bdae", WriteHand},
        {"/models/FlipMenu/Podium.bdae", WritePodium},           {"/models/FlipMenu/Cut.bdae", WriteCut},
        {"/models/Microphone/Microphone.bdae", WriteMicrophone}, {"/models/Tablet/Tablet.bdae", WriteTablet},
        {"/models/DroneCamera/CameraModel.bdae", WriteDroneCamera},
        {"/models/Podium/HalfSquareTorus.bdae", WritePodiumRing},
        {"/models/Podium/Button.bdae", WritePodiumButton},
    };
    for (const auto& model : models)
        if (!model.write(out + model.path))
        {
            std::fprintf(stderr, "cannot write %s%s\n", out.c_str(), model.path);
            return 1;
        }
    return 0;
}
