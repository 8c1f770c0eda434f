/*
 * Draws what hangs before the viewer's eyes: message, recording, voice, progress and room panels,
 * text labels, a fade and a scale bar. The panels are a GUI tree that Init loads and sizes. In a
 * frame, Update turns m_frame towards the viewer and lays the tree out, PreDrawGUI sets which
 * panels are visible and repaints them into a frame buffer when needed, and Draw puts that
 * buffer's texture on a plane placed by m_frame. Requests for timed content store a start time and
 * a duration, which both drawing steps test against the same clock. The scale bar runs beside
 * this, measured by UpdateScaleBar and drawn by DrawScaleBar.
 */
#include "App/HUD.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <regex>

#include <epoxy/gl.h>
#include <glm/gtc/quaternion.hpp>

#include "App/Core.h"
#include "App/FrameUpdate.h"
#include "Audio/AudioDeviceSelector.h"
#include "Audio/AudioScene.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "DeviceSelector/VRSelector.h"
#include "SceneObjects/GeometryRenderer/GeometryRenderer.h"
#include "SceneObjects/GeometryRenderer/IGeometryRenderer.h"
#include "Interface/MenuStates/AvatarMirror.h"
#include "Interface/MenuStates/MenuStateMachine.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Media/Narration/NarrationPlayer.h"
#include "Platform/Clock.h"
#include "Scene/Projects/BaseProject.h"
#include "VolumeRender/Placement/ITransformation.h"
#include "Scene/Projects/VoxelProject.h"
#include "Render/GUI/GUIElement.h"
#include "Render/GUI/GUILabel.h"
#include "Render/GUI/GUILoader.h"
#include "Render/GUI/GUIRenderer.h"
#include "Render/GUI/GUIRendererGL.h"
#include "Render/GUI/GUITriangleMesh.h"
#include "Render/Scene/QVCamera.h"
#include "Render/Shader/QVShader.h"
#include "Render/Shader/QVShaderManager.h"
#include "Render/TextEngine/TextEngine.h"
#include "Render/TextEngine/TextMarkup.h"
#include "Render/Texture/QVTexture.h"
#include "Render/Texture/QVTextureManager.h"
#include "Framework/VRWorldTransform.h"
#include "Toolchain/Components/VoiceControlComponent.h"
#include "Interface/VirtualDisplay/FlipMenu.h"

namespace
{
// Init hides these whatever the template says. PreDrawGUI compares the visible state with the
// wanted one, so a panel left visible here would count as a change and cause a repaint.
const char* const k_hiddenAtStart[] = {"MicOffIcon",     "GrabToMove",      "ProgressBar",   "ProgressBarOverlay",
                                       "AvatarInMirror", "AvatarTextPanel", "WarningPanel",  "RecordingPanel",
                                       "VoiceControl",   "HudTextPanel",    "RoomPanel"};
// The mean absolute 16-bit sample value from which a captured block counts as sound rather than line noise.
constexpr int k_soundHeardAmplitude = 390;

int StyleIndex(const char* name)
{
    // A negative index from the lookup becomes 0, so the text is drawn in the first style instead
    // of indexing outside the styles.
    return std::max(0, TextEngine::GetInstance()->GetStyleIndex(name));
}

bool VirtualDisplayInUse(Core* core)
{
    return core && core->GetVRSelector() && core->GetVRSelector()->ShouldUseVirtualDisplay();
}

// The shared room has no table seating in this engine, so only the flip menu and the display count.
bool GrabHintWanted(Core* core)
{
    return core && core->GetFlipMenu() && core->GetFlipMenu()->IsOpen() && VirtualDisplayInUse(core);
}

// The result is compared with 5 alone in this code: there the HUD stands at a fixed place over the
// world position instead of following the camera. Without a core or a selector the state is 0.
int DeviceState(Core* core)
{
    return core && core->GetVRSelector() ? core->GetVRSelector()->GetCurrentState() : 0;
}

glm::mat4 CameraWorld(Core* core)
{
    // The camera's matrix is used as camera to world: its first three columns are the viewer's
    // right, up and backward axes, its fourth the position. "In front" is therefore minus the
    // third column.
    QV::Camera* camera = core ? core->GetCamera() : nullptr;
    return camera ? *camera->GetViewMatrix() : glm::mat4(1.0f);
}

// A project without a file ("null", or none at all) shows no scale bar.
bool HasProjectFile(BaseProject* project)
{
    VoxelProject* voxel = project ? project->ToVoxelProject() : nullptr;
    // A project that is not a voxel project has no such path to test, so its mere existence
    // counts.
    if (!voxel)
        return project != nullptr;
    const std::string path = voxel->GetPathToProjectFile().string();
    return !path.empty() && path != "null";
}
} // namespace

// --- Scale bar ---------------------------------------------------------------------------------------------

HUDScaleBar::HUDScaleBar(Core* core) : m_core(core) {}

// Takes x in metres, or in voxels, and rounds it to a readable number. ratio receives the rounded
// value divided by the exact one, by which Draw stretches the bar so that its length matches the
// text. For 0.0234 m the text is "2 cm" and the ratio 2 / 2.34, about 0.85.
std::string HUDScaleBar::Format(float x, bool voxels, float* ratio)
{
    std::string unit;
    if (voxels)
        unit = "voxels";
    else if (x < 1e-6f)
    {
        unit = "nm";
        x *= 1e9f;
    }
    else if (x < 0.001f)
    {
        // The UTF-8 bytes of the Greek letter mu; UpdateScaleBar compares the project's unit with
        // the same bytes.
        unit = "\xCE\xBCm";
        x *= 1e6f;
    }
    else if (x < 0.01f)
    {
        unit = "mm";
        x *= 1000.0f;
    }
    else if (x < 1.0f)
    {
        unit = "cm";
        x *= 100.0f;
    }
    else
        unit = "m"; // a metre and more
    // From 100 on the value goes to the nearest ten, from 10 to the nearest five, below that to
    // the nearest whole. So 234 becomes (234 + 5) / 10 * 10 = 230, and 23.4 becomes int(23 + 2.5)
    // / 5 * 5 = 25. The integer divisions do the rounding, so their order matters.
    const int n = int(x);
    float e = x;
    if (std::abs(n) >= 100)
        e = float((int(x + 0.5f) + 5) / 10 * 10);
    else if (std::abs(n) >= 10)
        e = float(int(float(int(x + 0.5f)) + 2.5f) / 5 * 5);
    const int v = int(e + 0.5f);
    // A zero length has no ratio; 1 leaves the bar at its plain size.
    if (ratio)
        *ratio = x != 0.0f ? float(v) / x : 1.0f;
    return std::to_string(v) + " " + unit;
}

void HUDScaleBar::SetLength(float length, bool voxels)
{
    // Measuring and drawing the label are costly enough to skip while the length stands still.
    // After Reset the stored length is 0, so a length of 0 also stops here and leaves the bar
    // without a label, which Draw takes as nothing to draw.
    if (length == m_length)
        return;
    m_length = length;
    // The bar is 0.015 long before stretching, and length says how much one unit of the scene at
    // the bar covers in the project. The product is the real length that the text has to name.
    m_text = Format(0.015f * length, voxels, &m_ratio);
    TextEngine* engine = TextEngine::GetInstance();
    const glm::ivec2 dpi = engine->GetDPI();
    // The text engine is shared, so its DPI is changed just for this label and put back below.
    // Measuring and drawing must happen at the same DPI or the text would not fit its texture.
    engine->SetDPI(96, 96);
    const int style = StyleIndex("ScaleBar");
    m_labelSize = engine->MeasureText(m_text, style);
    m_label = m_labels.GetLabelTexture(m_text, glm::vec4(255.0f), glm::vec4(0.0f), style, &m_labelSize, false);
    engine->SetDPI(dpi.x, dpi.y);
}

// Dropping the label hides the bar. The length goes back to 0 so that the same length, set again
// for the next project, is not taken for unchanged and builds the label anew.
void HUDScaleBar::Reset()
{
    m_label.reset();
    m_text.clear();
    m_length = 0.0f;
}

// frame holds the bar's right and up axes in its first two columns and its starting point in the
// fourth.
void HUDScaleBar::Draw(const glm::mat4& frame)
{
    IGeometryRenderer* renderer = m_core ? m_core->GetGeometryRenderer() : nullptr;
    if (!m_label || !renderer)
        return;
    const bool rightEdge = ConfigManager::GetBoolVariable("scaleBarRightEdge");
    const glm::vec3 origin(frame[3]);
    const glm::vec3 x(frame[0]);
    const glm::vec3 y(frame[1]);
    float l = m_ratio * 0.015f;
    // At the right edge the bar grows leftwards from its starting point, and the sign of l also
    // turns the label's offset below.
    if (rightEdge)
        l = -l;
    const glm::ivec4 colour = m_dark ? glm::ivec4(0, 0, 0, 255) : glm::ivec4(220, 220, 220, 255);
    renderer->AddVertex(origin, 0.0005f, colour.r, colour.g, colour.b, colour.a);
    renderer->AddVertex(origin + l * x, 0.0005f, colour.r, colour.g, colour.b, colour.a);
    renderer->EndLines();
    // The label sits 0.003 above the middle of the unstretched bar: 0.0075 is half of 0.015,
    // whatever the ratio.
    const glm::vec3 anchor = origin + 0.0075f * (l < 0.0f ? -x : x) + 0.003f * y;
    renderer->AddVertex(anchor, 0.000175f, colour.r, colour.g, colour.b, colour.a);
    renderer->SetLabelTexture(m_label, m_labelSize.x, m_labelSize.y, m_labelSize.x / 2, m_labelSize.y / 2);
    renderer->EndBillboards();
}

// --- HUD ---------------------------------------------------------------------------------------------------

HUD::HUD(Core* core)
    : m_core(core), m_scaleBar(core), m_labelStart(Clock::now()), m_textStart(m_labelStart),
      m_mirrorStart(m_labelStart)
{
    // A texture of one texel that DrawFade recolours in place. It is made here because
    // glTexSubImage2D needs storage that already exists, so the HUD must be constructed with a GL
    // context current.
    m_blank = QV::Texture::Create();
    m_blank->Bind(0);
    const unsigned char texel[4] = {0, 0, 0, 0};
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, texel);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    m_blank->Unbind();
    // The upload above goes straight to GL, so the texture object has to be told its size.
    m_blank->m_width = m_blank->m_height = 1;
}

HUD::~HUD()
{
    // The GUI services hold a plain pointer. If it is still the HUD's own renderer it must be
    // withdrawn before that renderer is destroyed; another owner's renderer is left in place.
    if (QV::GUIServices::GetRenderer() == m_guiRenderer.get() && m_guiRenderer)
        QV::GUIServices::SetRenderer(nullptr);
}

// Until this has run there is no tree: Find answers null, and Update and PreDrawGUI skip the
// panels.
void HUD::Init(glm::ivec2 size, glm::ivec2 dpi)
{
    m_frameBuffer.Init(size.x, size.y, true, true, true, true);
    m_root.reset(QV::GUILoader::GetInstance()->LoadDOC("HUDTemplate.xml"));
    m_dpi = dpi;
    for (const char* name : k_hiddenAtStart)
        SetVisible(name, false);
    m_warningIcon = QV::TextureManager::GetInstance().GetTexture("warningIconRed.pvr", true);
}

QV::GUIElement* HUD::Find(const char* name) const
{
    // Null before Init and for a name the template lacks, so callers test the result before use.
    return m_root ? m_root->FindElement(name) : nullptr;
}

void HUD::SetVisible(const char* name, bool visible)
{
    if (QV::GUIElement* element = Find(name))
        element->SetVisible(visible);
}

bool HUD::Visible(const char* name) const
{
    QV::GUIElement* element = Find(name);
    // A missing element counts as hidden.
    return element && element->IsVisible();
}

HUD::Clock::time_point HUD::Clock::now()
{
    // Time comes from a monotonic counter, so changing the system's clock neither cuts a message
    // short nor prolongs it. The counter is converted to whole nanoseconds, the unit of this
    // clock's duration.
    const uint64_t nanoseconds =
        Platform::CounterToUnits(Platform::MonotonicCounter(), Platform::MonotonicFrequency(), 1'000'000'000);
    return time_point(duration(rep(nanoseconds)));
}

bool HUD::Due(Clock::time_point start, int durationMs) const
{
    // The end is exclusive: with 2000 ms this holds at 1999 ms and no longer at 2000. A duration
    // of 0 is over at once.
    return Clock::now() - start < std::chrono::milliseconds(durationMs);
}

// Measures at the given DPI and then restores the engine's own, so that a measurement between two
// drawing passes does not change their text size.
glm::ivec2 HUD::Measure(const std::string& text, const char* style, glm::ivec2 dpi)
{
    TextEngine* engine = TextEngine::GetInstance();
    const glm::ivec2 saved = engine->GetDPI();
    engine->SetDPI(dpi.x, dpi.y);
    const glm::ivec2 size = engine->MeasureText(text, StyleIndex(style));
    engine->SetDPI(saved.x, saved.y);
    return size;
}

void HUD::ShowMessage(const std::string& text, int durationMs, bool localeText)
{
    ShowMessageAt(text, durationMs, glm::vec2(0.0f), localeText);
}

// position is an offset from the centre as a fraction of the frame buffer, x to the right and y
// upwards. A new message replaces the one on show and restarts the time.
void HUD::ShowMessageAt(const std::string& text, int durationMs, glm::vec2 position, bool localeText)
{
    if (auto* label = dynamic_cast<QV::GUILabel*>(Find("HudText")))
    {
        label->SetText(text);
        label->SetLocaleText(localeText);
    }
    // The panel's size in points: the text measured with points as pixels, plus a margin.
    const glm::ivec2 measured = Measure(text, "Heading1", glm::ivec2(72, 72));
    const float w = float(measured.x + 100);
    const float h = float(measured.y + 100);
    int32_t width = 0, height = 0;
    m_frameBuffer.GetSize(width, height);
    // The frame buffer's size in points. At 96 DPI, 1920 pixels are 1440 points; a text 300 points
    // wide gives a panel of 400, whose left edge then lies at (1440 - 400) / 2 = 520.
    const float W = float(width) * 72.0f / float(std::max(1, m_dpi.x));
    const float H = float(height) * 72.0f / float(std::max(1, m_dpi.y));
    if (QV::GUIElement* panel = Find("HudTextPanel"))
    {
        panel->SetConstraint(QV::ConstraintKind::left, QV::ConstraintUnit::pt, (W - w) / 2.0f + W * position.x);
        panel->SetConstraint(QV::ConstraintKind::width, QV::ConstraintUnit::pt, w);
        panel->SetConstraint(QV::ConstraintKind::top, QV::ConstraintUnit::pt, (H - h) / 2.0f - H * position.y);
        panel->SetConstraint(QV::ConstraintKind::height, QV::ConstraintUnit::pt, h);
    }
    m_textStart = Clock::now();
    m_textDuration = durationMs;
    // Asks PreDrawGUI for a repaint even if the duration has already run out by then.
    m_textChanged = true;
}

// The large message and the info label share this one texture, so the later call wins. Without a
// label factory the previous label stays.
void HUD::RenderLabel(const std::string& text, const glm::vec4& background)
{
    LabelTextureFactory* labels = m_core ? m_core->GetLabelTextureFactory() : nullptr;
    if (!labels)
        return;
    // Measured at the 72 DPI the label texture is drawn at, not at whatever DPI the last pass left.
    const int style = StyleIndex("Large");
    // The extra 20 pixels leave a margin of 10 on each side of the text.
    m_labelSize = Measure(text, "Large", glm::ivec2(72, 72)) + glm::ivec2(20, 20);
    m_label = labels->GetLabelTexture(text, glm::vec4(255.0f), background, style, &m_labelSize, true);
}

void HUD::ShowLargeMessage(const std::string& text, int durationMs)
{
    RenderLabel(text, glm::vec4(0.235f, 0.0f, 0.0f, 0.1f));
    m_labelStart = Clock::now();
    m_labelDuration = durationMs;
    // Scene units per label pixel: a label 400 pixels wide is drawn 0.2 wide.
    m_labelScale = 0.0005f;
}

// Lasts for one Draw, which clears the flag, so a caller that wants the label to stay must ask
// again in each frame.
void HUD::ShowInfoLabel(const std::string& text)
{
    RenderLabel(text, glm::vec4(0.05f, 0.1f, 0.125f, 1.0f));
    m_labelScale = 0.0005f;
    m_frameLabel = true;
}

void HUD::ShowAvatarMirror(int durationMs)
{
    m_labelScale = 0.0005f;
    if (auto* mirror = dynamic_cast<QV::GUITriangleMesh*>(Find("AvatarInMirror")))
    {
        const int argb = ConfigManager::GetIntVariable("avatarColorARGB");
        // Takes red, green and blue from 0xAARRGGBB and drops the alpha: 0xFF3366CC gives 51, 102,
        // 204.
        mirror->SetColor((argb >> 16) & 0xFF, (argb >> 8) & 0xFF, argb & 0xFF);
        // The mesh is filled before the time starts, so the preview's first repaint already has
        // its geometry.
        FillAvatarMirror(*mirror, m_mirrorGeometry, m_core ? m_core->GetAvatarManager() : nullptr,
                         m_core ? m_core->GetCamera() : nullptr);
    }
    m_mirrorStart = Clock::now();
    m_mirrorDuration = durationMs;
    m_mirrorChanged = true;
}

void HUD::ShowProgressBar()
{
    m_progressVisible = true;
    SetVisible("ProgressBar", true);
    SetVisible("ProgressBarOverlay", true);
}

void HUD::HideProgressBar()
{
    m_progressVisible = false;
    SetVisible("ProgressBar", false);
    SetVisible("ProgressBarOverlay", false);
    // Empties the bar, so that the next progress does not begin at the last one's end.
    if (QV::GUIElement* value = Find("ProgressValue"))
        value->SetConstraint(QV::ConstraintKind::width, QV::ConstraintUnit::rel, 0.0f);
}

void HUD::SetProgress(float progress)
{
    // Progress reported while the bar is hidden is dropped, which keeps the width at the 0 that
    // HideProgressBar set.
    if (!m_progressVisible)
        return;
    if (QV::GUIElement* value = Find("ProgressValue"))
        value->SetConstraint(QV::ConstraintKind::width, QV::ConstraintUnit::rel, progress * 100.0f);
}

bool HUD::IsShowingMessage() const
{
    // Covers the text panel alone; the large message has its own start and duration.
    return Due(m_textStart, m_textDuration);
}

// Light grey up to 59 seconds, orange from 60, bold dark red from 90. 75 gives
// "<c#E89C38FF>1:15</c>" and 125 gives "<b><c#780000FF>2:05</c></b>".
std::string HUD::FormatRecordingTime(int seconds)
{
    std::string prefix, suffix, colour = "EEEEEEFF";
    if (seconds > 89)
    {
        colour = "780000FF";
        prefix = "<b>";
        suffix = "</b>";
    }
    else if (seconds > 59)
        colour = "E89C38FF";
    char text[128];
    std::snprintf(text, sizeof(text), "%s<c#%s>%d:%02d</c>%s", prefix.c_str(), colour.c_str(), seconds / 60,
                  seconds % 60, suffix.c_str());
    return text;
}

float HUD::VoiceBarHeight(float level, float weight)
{
    // The limits keep a silent bar visible and a loud one inside its panel. At level 4 the weights
    // 2, 5 and 9 give 10 (raised from 8), 20 and 36.
    return std::clamp(level * weight, 10.0f, 90.0f);
}

// Rises at once and falls at twice the level per second, held between 15 and 300. From level 50 in
// silence, 0.02 s takes off 2 and leaves 48.
float HUD::NextVoiceLevel(float level, int meanAmplitude, float dt)
{
    // Silence counts as amplitude 1, so heard is at least 0.01. A fall can carry the level a
    // little below zero; the next call then finds heard above it and lifts it again.
    const float heard = float(std::max(meanAmplitude, 1)) * 0.01f;
    if (heard >= level)
        return heard;
    // Louder levels fall faster, so that a word's peak is gone by the next word.
    return level - dt * std::clamp(2.0f * level, 15.0f, 300.0f);
}

std::string HUD::MicrophoneLabel(const std::string& deviceName)
{
    // What stands in the name's first parentheses (the device behind a generic name, "Microphone (USB Audio)");
    // a name without them is shown whole. An opening parenthesis left open takes the rest of its line.
    const size_t open = deviceName.find('(');
    if (open == std::string::npos)
        return deviceName;
    const size_t end = deviceName.find_first_of("\r\n", open);
    std::string inner = deviceName.substr(open + 1, end == std::string::npos ? std::string::npos : end - open - 1);
    // Removes one closing parenthesis at the end and no more, so a nested pair survives: "Mic
    // (Audio (R))" gives "Audio (R)".
    if (!inner.empty() && inner.back() == ')')
        inner.pop_back();
    return inner;
}

void HUD::Update(float dt)
{
    // The voice level bars follow the microphone while voice control listens: up at once with the voice, down
    // over a few frames. A new listen starts from the microphone as it is, not from the end of the last one.
    if (VoiceControlComponent::IsRecording())
    {
        const AudioScene* audio = m_core ? m_core->GetAudioScene() : nullptr;
        m_voiceLevel = NextVoiceLevel(m_voiceLevel, audio ? audio->GetCaptureAmplitude() : 0, dt);
        static constexpr float k_weights[5] = {2.0f, 5.0f, 9.0f, 5.0f, 2.0f};
        for (int b = 0; b < 5; ++b)
            if (QV::GUIElement* bar = Find(("bar" + std::to_string(b + 1)).c_str()))
            {
                const float h = VoiceBarHeight(m_voiceLevel, k_weights[b]);
                bar->SetConstraint(QV::ConstraintKind::height, QV::ConstraintUnit::pt, h);
                // Half the height upwards keeps the bar centred on its line while it grows and
                // shrinks.
                bar->SetConstraint(QV::ConstraintKind::top, QV::ConstraintUnit::pt, -0.5f * h);
            }
    }
    else
        m_voiceLevel = 0.0f;

    const glm::mat4 camera = CameraWorld(m_core);
    // An identity m_frame stands for one not yet set. It falls through to the last branch and
    // takes the camera's pose at once, instead of swinging in from the identity.
    if (VirtualDisplayInUse(m_core) && m_frame != glm::mat4(1.0f))
    {
        // The HUD follows the head with a lag.
        const float t = std::clamp(5.0f * dt, 0.0f, 1.0f);
        // Only the rotation is blended, and the result has no translation; Draw takes the position
        // from the world transform in this case. At dt 0.016 the HUD covers 0.08 of the remaining
        // turn, and from 0.2 s on all of it.
        glm::quat q0 = glm::quat_cast(glm::mat3(m_frame));
        // A quaternion of length zero cannot be normalised, so it is replaced by no rotation.
        q0 = glm::length(q0) > 0.0f ? glm::normalize(q0) : glm::quat(1.0f, 0.0f, 0.0f, 0.0f);
        const glm::quat q1 = glm::normalize(glm::quat_cast(glm::mat3(camera)));
        m_frame = glm::mat4_cast(glm::slerp(q0, q1, t));
    }
    else if (DeviceState(m_core) == 5)
    {
        const bool wall = ConfigManager::GetBoolVariable("srdWallMountMode");
        // A quarter turn about the x axis for the wall mount, an eighth otherwise. The offset
        // belongs to the same choice, so the two must be changed together.
        const float angle = wall ? 1.5707963f : 0.7853982f;
        const glm::vec3 offset = wall ? glm::vec3(0.0f, 0.0f, 0.175f) : glm::vec3(0.0f, 0.125f, 0.125f);
        QV::VRWorldTransform* world = m_core->GetVRWorldTransform();
        const glm::vec3 position = (world ? world->GetPosition() : glm::vec3(0.0f)) + offset;
        // The translation is applied outside the rotation, so the offset keeps its direction in
        // the world.
        m_frame = glm::rotate(glm::translate(glm::mat4(1.0f), position), angle, glm::vec3(1.0f, 0.0f, 0.0f));
    }
    else
        m_frame = camera;

    if (m_root)
    {
        // This layout gets the frame's time. RenderPanels lays out again with 0, so the time is
        // not counted twice.
        m_root->Layout(PanelSurface(), dt, false);
    }
}

void HUD::SetRoomUsers(const std::vector<std::string>& names)
{
    if (names == m_roomUsers)
        return;
    m_roomUsers = names;
    // Stays set until PreDrawGUI has written the names into a visible panel, so a change while the
    // panel is hidden is not lost.
    m_roomChanged = true;
}

std::string HUD::RoomUsersText(const std::vector<std::string>& names)
{
    std::string text = "In the room: ";
    // The name is cut before it is escaped: the other way round, the cut could fall inside an
    // escape and the escapes would count as characters.
    for (size_t i = 0; i < names.size() && i < k_roomNamesShown; ++i)
        text += (i ? ", " : "") + QV::EscapeMarkup(CutToCharacters(names[i], 24));
    if (names.size() > k_roomNamesShown)
        text += " and " + std::to_string(names.size() - k_roomNamesShown) + " more";
    return text;
}

// The room's users show only in a desktop window: a headset has the multiplayer tool's list, and a panel before
// the eyes would stay there for the whole session. They give way to the menus, whose title bar lies there.
bool HUD::RoomPanelWanted() const
{
    const MenuStateMachine* menus = m_core ? m_core->GetMenuStateMachine() : nullptr;
    return !m_roomUsers.empty() && !VirtualDisplayInUse(m_core) && DeviceState(m_core) != 5 &&
           !(menus && menus->IsMenuOpen());
}

void HUD::PreDrawGUI()
{
    if (!m_root)
        return;
    MultiplayerClient* client = m_core ? m_core->GetMultiplayerClient() : nullptr;
    NarrationPlayer* narration = m_core ? m_core->GetNarrationPlayer() : nullptr;
    const bool muted = client && client->GetIsMuted() && VirtualDisplayInUse(m_core);
    const bool grabHint = GrabHintWanted(m_core);
    const bool recording = narration && narration->GetState() == 1;
    const bool voice = VoiceControlComponent::IsRecording();
    const bool textDue = Due(m_textStart, m_textDuration);
    const bool mirrorDue = Due(m_mirrorStart, m_mirrorDuration);
    const bool room = RoomPanelWanted();

    // A repaint is needed when a panel's state differs from the wanted one or while content that
    // may change is up. Testing what is still visible gives a panel that has just ended one more
    // pass, which wipes it from the buffer.
    const bool render = muted != Visible("MicOffIcon") || grabHint != Visible("GrabToMove") || recording ||
                        (Visible("RecordingPanel") && !recording) || m_progressVisible || voice ||
                        Visible("VoiceControl") || textDue || Visible("HudTextPanel") || m_textChanged ||
                        mirrorDue || Visible("AvatarInMirror") || m_mirrorChanged || room != Visible("RoomPanel") ||
                        (room && m_roomChanged);
    // The frame buffer keeps its last image, so Draw can go on showing an unchanged room panel
    // without a repaint.
    if (!render)
        return;

    m_textChanged = false;
    m_mirrorChanged = false;
    SetVisible("RoomPanel", room);
    if (room && m_roomChanged)
        if (auto* users = dynamic_cast<QV::GUILabel*>(Find("RoomUsers")))
            users->SetText(RoomUsersText(m_roomUsers));
    // Cleared when the names were shown, kept when the panel is hidden: the next time the panel
    // appears, the pending list is written.
    m_roomChanged = m_roomChanged && !room;
    // Listening takes the message's place. The message's time runs on, so it comes back if any is
    // left when listening ends.
    SetVisible("HudTextPanel", textDue && !voice);
    SetVisible("VoiceControl", voice);
    SetVisible("AvatarInMirror", mirrorDue);
    SetVisible("AvatarTextPanel", mirrorDue);
    if (auto* preview = dynamic_cast<QV::GUILabel*>(Find("PreviewText")))
        preview->SetText("Avatar Preview");
    if (voice)
        ShowMicrophoneName();
    SetVisible("MicOffIcon", muted);
    SetVisible("GrabToMove", grabHint);
    SetVisible("RecordingPanel", recording);

    if (recording)
    {
        // One loud enough block anywhere in the recording proves the microphone works; quiet passages later on
        // are the speaker's pauses, not a dead device.
        const AudioScene* audio = m_core ? m_core->GetAudioScene() : nullptr;
        if (audio && audio->GetCaptureAmplitude() >= k_soundHeardAmplitude)
            m_soundHeard = true;
        const int seconds = int(narration->GetElapsedSeconds());
        // Whole seconds are compared, so the verdict starts at second 6. Before that a silent
        // start brings up no warning, and the first loud block later on takes the warning away.
        if (seconds > 5)
            SetVisible("WarningPanel", !m_soundHeard);
        if (auto* timestamp = dynamic_cast<QV::GUILabel*>(Find("Timestamp")))
        {
            timestamp->SetText(FormatRecordingTime(seconds));
            timestamp->SetLocaleText(true);
        }
    }
    else
    {
        // The repaint that follows a recording comes through here, because RecordingPanel was
        // still visible when the test above ran. The next recording must prove its sound anew.
        m_soundHeard = false;
        SetVisible("WarningPanel", false);
    }
    if (m_progressVisible)
    {
        if (QV::GUIElement* bar = Find("ProgressBar"))
            bar->SetConstraint(QV::ConstraintKind::top, QV::ConstraintUnit::rel, 50.0f);
        if (QV::GUIElement* overlay = Find("ProgressBarOverlay"))
            overlay->SetConstraint(QV::ConstraintKind::top, QV::ConstraintUnit::rel, 49.0f);
    }
    RenderPanels();
}

// The listening panel names the microphone it listens to, wrapped to the panel's width.
void HUD::ShowMicrophoneName()
{
    auto* label = dynamic_cast<QV::GUILabel*>(Find("MicDevice"));
    if (!label)
        return;
    AudioScene* audio = m_core ? m_core->GetAudioScene() : nullptr;
    const AudioDeviceSelector* selector = audio ? audio->GetDeviceSelector() : nullptr;
    const std::string name = selector ? MicrophoneLabel(selector->GetCurrentInputDeviceName()) : std::string();
    // Wrapping is skipped while the device is the same. The label's own text is compared too, so
    // that text put there by something else is replaced.
    if (name == m_microphoneName && label->GetText() == m_microphoneText)
        return;
    m_microphoneName = name;
    TextEngine* engine = TextEngine::GetInstance();
    const glm::ivec2 saved = engine->GetDPI();
    // The wrap width has to be measured at the DPI the panels are drawn at, or lines would break
    // in the wrong places.
    engine->SetDPI(m_dpi.x, m_dpi.y);
    m_microphoneText = name.empty() ? name : engine->GetWordWrappedString(name, k_microphoneNameWidth,
                                                                         StyleIndex("Large"));
    engine->SetDPI(saved.x, saved.y);
    label->SetText(m_microphoneText);
}

// The panels' frame buffer as the layout sees it, its text measured at the HUD's own DPI.
QV::GUISurface HUD::PanelSurface() const
{
    int32_t width = 0, height = 0;
    m_frameBuffer.GetSize(width, height);
    QV::GUISurface surface;
    surface.aspect = float(width) / float(std::max(1, height));
    surface.width = width;
    surface.height = height;
    // Points per pixel: 0.75 at 96 DPI. The lower bound of 1 prevents a division by zero.
    surface.pointScale = glm::vec2(72.0f / float(std::max(1, m_dpi.x)), 72.0f / float(std::max(1, m_dpi.y)));
    surface.textDPI = m_dpi;
    return surface;
}

// Paints the tree into the HUD's frame buffer and puts back the frame buffer binding, the text DPI
// and the GUI renderer it found. Needs m_root, which PreDrawGUI has tested.
void HUD::RenderPanels()
{
    int32_t width = 0, height = 0;
    m_frameBuffer.GetSize(width, height);
    // Constraints changed above take effect now, not a frame late.
    m_root->Layout(PanelSurface(), 0.0f, false);

    // The panels draw through the GUI renderer in use, or the HUD's own GL one.
    QV::IGUIRenderer* previous = QV::GUIServices::GetRenderer();
    if (!previous)
    {
        if (!m_guiRenderer)
        {
            QV::Shader* quad = QV::ShaderManager::GetInstance().GetShader("GUIQuad.fs", "GUIQuad.vs");
            // The renderer is made on first need. While the shader is not valid none is made, and
            // the next repaint tries again.
            if (quad && quad->IsValid())
                m_guiRenderer = std::make_unique<QV::GUIRendererGL>(quad);
        }
        QV::GUIServices::SetRenderer(m_guiRenderer.get());
    }

    glDisable(GL_CULL_FACE);
    glDisable(GL_DEPTH_TEST);
    // The frame may be drawing into a buffer other than the default one, so its binding is
    // remembered and restored after BindDefault.
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &m_savedFramebuffer);
    m_frameBuffer.Bind();
    glViewport(0, 0, width, height);
    // Cleared to fully transparent, so that the scene shows through wherever no panel is drawn.
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    TextEngine* engine = TextEngine::GetInstance();
    const glm::ivec2 dpi = engine->GetDPI();
    engine->SetScreenSize(glm::ivec2(width, height));
    engine->SetDPI(m_dpi.x, m_dpi.y);
    glm::mat4 projection(1.0f);
    // Narrows x by the aspect ratio so that a unit is equally long in both directions: 1920 by
    // 1080 gives 0.5625.
    projection[0][0] = float(height) / float(std::max(1, width));
    m_root->Draw(projection, false);
    // Must come while the frame buffer is bound and the HUD's DPI is set, so that text still
    // waiting goes into the panels.
    engine->Flush();
    engine->SetDPI(dpi.x, dpi.y);
    QV::FBO::BindDefault();
    glBindFramebuffer(GL_FRAMEBUFFER, GLuint(m_savedFramebuffer));
    // The HUD's renderer was lent to the services for this pass alone; afterwards they again have
    // none, as before.
    if (!previous)
        QV::GUIServices::SetRenderer(nullptr);
    ++m_renders;
}

// Tests the same conditions as the early return in Draw, and the two have to be kept in step. Ask
// before Draw, which clears the info label's flag.
bool HUD::HasSomethingToShow() const
{
    if (!m_core)
        return false;
    const MultiplayerClient* client = m_core->GetMultiplayerClient();
    const NarrationPlayer* narration = m_core->GetNarrationPlayer();
    return (client && client->GetIsMuted() && VirtualDisplayInUse(m_core)) || Due(m_labelStart, m_labelDuration) ||
           m_frameLabel || Due(m_textStart, m_textDuration) || m_progressVisible || GrabHintWanted(m_core) ||
           (narration && narration->GetState() == 1) || VoiceControlComponent::IsRecording() ||
           Due(m_mirrorStart, m_mirrorDuration) || RoomPanelWanted();
}

void HUD::Draw()
{
    IGeometryRenderer* renderer = m_core ? m_core->GetGeometryRenderer() : nullptr;
    if (!renderer)
        return;
    MultiplayerClient* client = m_core->GetMultiplayerClient();
    NarrationPlayer* narration = m_core->GetNarrationPlayer();
    const bool virtualDisplay = VirtualDisplayInUse(m_core);
    const bool muted = client && client->GetIsMuted() && virtualDisplay;
    // The info label lasts for the frame it was asked for; the large message's label for its window.
    const bool largeDue = Due(m_labelStart, m_labelDuration);
    const bool labelDue = largeDue || m_frameLabel;
    m_frameLabel = false;
    const bool textDue = Due(m_textStart, m_textDuration);
    const bool grabHint = GrabHintWanted(m_core);
    const bool recording = narration && narration->GetState() == 1;
    const bool voice = VoiceControlComponent::IsRecording();
    const bool mirrorDue = Due(m_mirrorStart, m_mirrorDuration);
    if (!(muted || labelDue || textDue || m_progressVisible || grabHint || recording || voice || mirrorDue ||
          RoomPanelWanted()))
        return;

    QV::VRWorldTransform* world = m_core->GetVRWorldTransform();
    // The position comes from the world transform, the axes from m_frame. With a virtual display,
    // the panels thus move with the viewer at once and lag only in turning.
    glm::vec3 p = world ? world->TransformStoredPoint() : glm::vec3(0.0f);
    // At the desktop the panels hang before the camera itself: the head controller and the orbit move the
    // camera without the stored point.
    if (!virtualDisplay && DeviceState(m_core) != 5)
        p = glm::vec3(m_frame[3]);
    // w and h are half the plane's width and height, about 16:9 in both sizes, and d is its
    // distance in front of the viewer.
    float w = 0.0889f, h = 0.05f, d = 0.1f;
    // The room panel is missing from this list because RoomPanelWanted is false with a virtual
    // display.
    if (virtualDisplay && (m_progressVisible || muted || grabHint || recording || voice || textDue || mirrorDue))
    {
        w = 0.444f;
        h = 0.25f;
        d = 0.7f;
    }
    else if (DeviceState(m_core) == 5)
    {
        const float depth = 0.0f; // half the display depth the device reports; not reported yet
        const glm::vec3 base = world ? world->GetPosition() : glm::vec3(0.0f);
        p = base + glm::vec3(0.0f, ConfigManager::GetBoolVariable("srdWallMountMode") ? 0.0f : depth, depth);
        d = 0.0f;
    }
    const glm::vec3 X(m_frame[0]), Y(m_frame[1]), Z(m_frame[2]);
    auto add = [renderer](const glm::vec3& at, const glm::ivec4& colour)
    { renderer->AddVertex(at, 0.0f, colour.r, colour.g, colour.b, colour.a); };

    if (labelDue && m_label)
    {
        // Half the label's size in the scene: 420 by 60 pixels at 0.0005 give 0.105 by 0.015. The
        // label hangs 0.5 in front, apart from the panels' own distance.
        const glm::vec2 half = glm::vec2(m_labelSize) * m_labelScale * 0.5f;
        const float lw = half.x, lh = half.y;
        const glm::vec3 centre = p - 0.5f * Z;
        const glm::ivec4 colour(60, 0, 0, 100);
        renderer->SetLabelTexture(m_label, m_labelSize.x, m_labelSize.y, m_labelSize.x / 2, m_labelSize.y / 2);
        // Three corners span a plane: lower left, lower right, upper left. The order fixes how the
        // texture lies on it.
        add(centre - lw * X - lh * Y, colour);
        add(centre + lw * X - lh * Y, colour);
        add(centre - lw * X + lh * Y, colour);
        renderer->EndAlphaPlanes(true);
        // The warning icon belongs to the large message only.
        if (largeDue)
        {
            // A square as high as the label, against its left side. These corners go upper left,
            // upper right, lower left, so the vertical order is the reverse of the label's.
            add(centre - (lw + 2.0f * lh) * X + lh * Y, colour);
            add(centre - lw * X + lh * Y, colour);
            add(centre - (lw + 2.0f * lh) * X - lh * Y, colour);
            renderer->SetLabelTexture(m_warningIcon, 0, 0, 0, 0);
            renderer->EndAlphaPlanes(true);
        }
    }
    // A label stands alone: the panels are left out while it is due, except when the progress bar
    // has to stay in sight.
    if (labelDue && !m_progressVisible)
        return;
    const glm::vec3 centre = p - d * Z;
    const glm::ivec4 clear(0, 0, 0, 0);
    add(centre - w * X - h * Y, clear);
    add(centre + w * X - h * Y, clear);
    add(centre - w * X + h * Y, clear);
    // Shows what PreDrawGUI last painted, so that call has to come before this one in the frame.
    renderer->SetLabelTexture(m_frameBuffer.GetTexture(), 0, 0, 0, 0);
    renderer->EndAlphaPlanes(true);
}

void HUD::DrawFade(float opacity)
{
    IGeometryRenderer* renderer = m_core ? m_core->GetGeometryRenderer() : nullptr;
    if (!renderer)
        return;
    QV::VRWorldTransform* world = m_core->GetVRWorldTransform();
    const glm::vec3 p = world ? world->TransformEyePoint() : glm::vec3(0.0f);
    // Uses the camera's present axes and not the lagging m_frame, so a quick turn of the head does
    // not uncover the fade's edge. At 0.1 in front, 0.3 to each side covers about 71 degrees from
    // the centre.
    const glm::mat4 camera = CameraWorld(m_core);
    const glm::vec3 X(camera[0]), Y(camera[1]), Z(camera[2]);
    const glm::vec3 centre = p - 0.1f * Z;
    for (const glm::vec2& corner : {glm::vec2(-0.3f, -0.3f), glm::vec2(0.3f, -0.3f), glm::vec2(-0.3f, 0.3f)})
        renderer->AddVertex(centre + corner.x * X + corner.y * Y, 0.0f, 0, 0, 0, 0);
    // Black, with the opacity as its alpha: 0.5 gives 127. Values outside 0 to 1 are clamped,
    // since converting them to a byte would give a wrong alpha.
    const unsigned char texel[4] = {0, 0, 0, static_cast<unsigned char>(std::clamp(opacity, 0.0f, 1.0f) * 255.0f)};
    m_blank->Bind(0);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, texel);
    m_blank->Unbind();
    renderer->SetLabelTexture(m_blank, 0, 0, 0, 0);
    renderer->EndAlphaPlanes(true);
}

// Works out how much of the project one scene unit at the bar covers. Runs before DrawScaleBar,
// which draws the label made here.
void HUD::UpdateScaleBar()
{
    BaseProject* project = m_core ? m_core->GetProject() : nullptr;
    QV::Camera* camera = m_core ? m_core->GetCamera() : nullptr;
    ITransformation* transformation = project ? project->GetTransformation() : nullptr;
    if (!project || !camera || !transformation || !HasProjectFile(project))
    {
        m_scaleBar.Reset();
        return;
    }
    const std::string unit = project->GetProjectUnit();
    // Metres per project unit. Any unit not listed counts as metres, and an empty one means
    // voxels, where the factor stays 1.
    float factor = 1.0f;
    if (unit == "nm")
        factor = 1e-9f;
    else if (unit == "\xCE\xBCm")
        factor = 1e-6f;
    else if (unit == "mm")
        factor = 0.001f;
    else if (unit == "cm")
        factor = 0.01f;
    const float scale = transformation->GetScale();
    const float distance = glm::distance(transformation->GetTranslation(), camera->GetPosition());
    // By similar triangles, a length at the bar's distance covers distance / (near + 0.01) times
    // as much at the project; dividing by the scale gives project units. With near 0.04, distance
    // 1, scale 0.5 and millimetres this is 0.001 / 0.05 / 0.5 = 0.04, so the bar of 0.015 stands
    // for 0.0006 m, or 600 micrometres. A scale of 0 gives length 0.
    const float length = scale != 0.0f ? factor / (camera->GetNear() + 0.01f) * distance / scale : 0.0f;
    m_scaleBar.SetLength(length, unit.empty());
}

void HUD::DrawScaleBar()
{
    QV::Camera* camera = m_core ? m_core->GetCamera() : nullptr;
    if (!camera || !m_core->GetProject())
        return;
    // Must be the same distance that UpdateScaleBar divides by, or the label would not fit the
    // bar.
    const float d = camera->GetNear() + 0.01f;
    // 0.577 is the tangent of 30 degrees, so h is half the height seen at distance d with a
    // vertical field of view of 60 degrees.
    const float h = d * 0.5773502691896258f;
    GLint viewport[4] = {0, 0, 1, 1};
    glGetIntegerv(GL_VIEWPORT, viewport);
    // Half the width at that distance, from the viewport now set, so the target's viewport must be
    // in place before this call.
    const float a = h * float(viewport[2]) / float(std::max(1, viewport[3]));
    const float m = ConfigManager::GetBoolVariable("scaleBarRightEdge") ? 0.1625f : 0.05f * h;
    const glm::mat4 world = *camera->GetViewMatrix();
    const glm::vec3 X(world[0]), Y(world[1]), Z(world[2]);
    // Goes left by half the width less the margin m, and down by 95 percent of half the height,
    // which keeps the bar just inside the lower edge.
    const glm::vec3 p = camera->GetPosition() - (a - m) * X - 0.95f * h * Y - d * Z;
    const int argb = ConfigManager::GetIntVariable("greenScreenColorARGB");
    const int r = (argb >> 16) & 0xFF, g = (argb >> 8) & 0xFF, b = argb & 0xFF;
    // A dark bar is used on a bright plain background. The squared length of the colour is
    // compared with 160 squared: (0, 255, 0) gives 65025 and a dark bar, (0, 100, 0) gives 10000
    // and a light one.
    m_scaleBar.SetDark(ConfigManager::GetIntVariable("skyboxID") == -2 && r * r + g * g + b * b > 25600);
    // Keeps the camera's axes but drops its position, which the bar's own starting point replaces.
    glm::mat4 frame = glm::mat4(glm::mat3(world));
    frame[3] = glm::vec4(p, 1.0f);
    m_scaleBar.Draw(frame);
}
