#pragma once

// The head-up display: short-lived information in front of the user (text messages, a message label with a
// warning icon, the progress bar, the microphone-muted icon, the grab hint, the narration recording timer
// with its warning, the voice-control panel, the avatar mirror, a fade to black) and the scale bar. The panels
// are the GUI tree of "HUDTemplate.xml", rendered into a texture only on frames where something changed or
// animates; the texture is shown as a plane that the scene's geometry renderer draws in front of the viewer.
//
// Display windows run on the platform's monotonic clock (Platform/Clock.h: a manual source installed there drives
// them by hand); nothing is queued: a new message replaces the current
// one and restarts its window. A duration of 0 is never shown. Frame thread only, GL context current.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "Render/GL/QVFBO.h"
#include "Render/TextEngine/LabelTextureFactory.h"
#include "TsApi.h"

class Core;
class GeometryRenderer;
namespace QV
{
class GUIElement;
struct GUISurface;
class GUIRendererGL;
class Texture;
}

// The length of the view at the scale bar's distance, as a rounded value with its unit, and the bar.
class TS_API HUDScaleBar
{
public:
    explicit HUDScaleBar(Core* core);

    // Only when the length differs from the last one: the text ("4 mm") and its label, and the ratio of the
    // shown value to the exact one. voxels: the project has no unit.
    void SetLength(float length, bool voxels);
    // Hides the bar.
    void Reset();
    // The bar from the frame's position along its first axis, and the label above it.
    void Draw(const glm::mat4& frame);

    const std::string& GetText() const { return m_text; }
    float GetRatio() const { return m_ratio; }
    glm::ivec2 GetLabelSize() const { return m_labelSize; }
    const std::shared_ptr<QV::Texture>& GetLabel() const { return m_label; }
    void SetDark(bool dark) { m_dark = dark; }

    // The rounding alone: the shown text and ratio for x = 0.015 x length.
    static std::string Format(float x, bool voxels, float* ratio);

private:
    Core* m_core;
    LabelTextureFactory m_labels;
    float m_length = 0.0f;
    float m_ratio = 1.0f;
    glm::ivec2 m_labelSize{0};
    std::shared_ptr<QV::Texture> m_label;
    std::string m_text;
    bool m_dark = false;
};

class TS_API HUD
{
public:
    // The platform's monotonic counter as a chrono clock.
    struct Clock
    {
        using duration = std::chrono::nanoseconds;
        using rep = duration::rep;
        using period = duration::period;
        using time_point = std::chrono::time_point<Clock>;
        static constexpr bool is_steady = true;
        static time_point now();
    };

    explicit HUD(Core* core);
    ~HUD();
    HUD(const HUD&) = delete;
    HUD& operator=(const HUD&) = delete;

    // The frame buffer of that size, the panels of "HUDTemplate.xml" (hidden), the text DPI.
    void Init(glm::ivec2 size, glm::ivec2 dpi);

    void ShowMessage(const std::string& text, int durationMs, bool localeText);
    void ShowMessageAt(const std::string& text, int durationMs, glm::vec2 position, bool localeText);
    void ShowLargeMessage(const std::string& text, int durationMs);
    // A label for the current frame only: the caller repeats it every frame it shall stay.
    void ShowInfoLabel(const std::string& text);
    void ShowAvatarMirror(int durationMs);
    // The users of the room this window is in, in slot order (empty when it is in none): shown at the desktop,
    // top right, as "In the room: " and the names. Names come from peers; they are shown as text, not mark-up.
    void SetRoomUsers(const std::vector<std::string>& names);
    // The room panel's text for these names: at most k_roomNamesShown, each cut to 24 characters, then how many
    // more there are.
    static std::string RoomUsersText(const std::vector<std::string>& names);
    static constexpr size_t k_roomNamesShown = 8;
    void ShowProgressBar();
    void HideProgressBar();
    void SetProgress(float progress);
    // A message, label, progress bar, recording or voice panel, hint or mirror is due: the HUD draws something.
    bool HasSomethingToShow() const;
    bool IsShowingMessage() const;
    void DrawFade(float opacity);

    void Update(float dt);
    void PreDrawGUI();
    void Draw();
    void DrawScaleBar();
    void UpdateScaleBar();

    // The recording timer's mark-up for that many seconds (colour from 60 s, bold red from 90 s).
    static std::string FormatRecordingTime(int seconds);
    // A voice level bar's height in points for the smoothed level and the bar's weight (10 .. 90).
    static float VoiceBarHeight(float level, float weight);
    // The voice panel's level after `dt` seconds with the microphone's mean absolute sample at `meanAmplitude`:
    // a hundredth of the sample (at least 0.01), taken at once when it is not below `level`; otherwise `level`
    // falls by dt x clamp(2 x level, 15, 300).
    static float NextVoiceLevel(float level, int meanAmplitude, float dt);
    // The microphone's name as the listening panel shows it.
    static std::string MicrophoneLabel(const std::string& deviceName);
    float GetVoiceLevel() const { return m_voiceLevel; }

    QV::GUIElement* GetRoot() const { return m_root.get(); }
    const QV::FBO& GetFrameBuffer() const { return m_frameBuffer; }
    HUDScaleBar& GetScaleBar() { return m_scaleBar; }
    bool IsProgressBarVisible() const { return m_progressVisible; }
    const glm::mat4& GetFrame() const { return m_frame; }
    // How many times the panels were rendered into the texture.
    int GetRenderCount() const { return m_renders; }

private:
    QV::GUIElement* Find(const char* name) const;
    void SetVisible(const char* name, bool visible);
    bool Visible(const char* name) const;
    bool Due(Clock::time_point start, int durationMs) const;
    glm::ivec2 Measure(const std::string& text, const char* style, glm::ivec2 dpi);
    void RenderLabel(const std::string& text, const glm::vec4& background);
    void RenderPanels();
    void ShowMicrophoneName();
    bool RoomPanelWanted() const;
    QV::GUISurface PanelSurface() const;

    // The listening panel's microphone name is wrapped to this many pixels of the panel texture.
    static constexpr int k_microphoneNameWidth = 590;

    QV::FBO m_frameBuffer;
    std::unique_ptr<QV::GUIElement> m_root;
    glm::mat4 m_frame{1.0f};
    std::shared_ptr<QV::Texture> m_blank;
    std::shared_ptr<QV::Texture> m_warningIcon;
    std::shared_ptr<QV::Texture> m_label;
    glm::ivec2 m_labelSize{0};
    Core* m_core;
    HUDScaleBar m_scaleBar;
    int m_savedFramebuffer = 0;
    glm::ivec2 m_dpi{72, 72};
    Clock::time_point m_labelStart;
    int m_labelDuration = 0;
    Clock::time_point m_textStart;
    int m_textDuration = 0;
    Clock::time_point m_mirrorStart;
    int m_mirrorDuration = 0;
    bool m_progressVisible = false;
    std::vector<std::string> m_roomUsers;
    bool m_roomChanged = false;
    // Set by ShowInfoLabel, cleared by the next Draw.
    bool m_frameLabel = false;
    bool m_textChanged = false;
    bool m_mirrorChanged = false;
    bool m_soundHeard = false;
    float m_labelScale = 0.0005f;
    float m_voiceLevel = 0.0f;
    // The microphone name last shown, and its wrapped text.
    std::string m_microphoneName;
    std::string m_microphoneText;
    std::unique_ptr<GeometryRenderer> m_mirrorGeometry;
    std::unique_ptr<QV::GUIRendererGL> m_guiRenderer;
    int m_renders = 0;
};
