#pragma once

// The labels on the hand controllers: what each button does with the tool the hand holds. On most headsets a
// text floats beside each button, joined to it by a thin line (and the directions of an open radial menu are
// labelled instead); on the grip-style controllers ("oculus") two-line panels lie on the controller's surface
// next to the buttons; small icons lie on the menu, face and microphone buttons.
//
// Texts, offsets, colours and icons come from "ControllerConstants.xml"; the panels are rendered from the GUI
// template "buttonLabelTemplate.xml" (its labels "Action" and "Description") into 400 by 88 textures, once per
// hand, button, state and variant, and cached until the hand's tool changes. Every key is a plain
// concatenation: tool name + button + "_str" + label state for a text, headset + hand tag + button +
// "_offset" for an anchor, and so on (the file's own comment lists them). Nothing is drawn here directly:
// vertices, textures and commits are queued on Core's geometry renderer.
//
// The tool chain owns one, loads it once after building its tools and calls DrawLabels every frame for each
// hand with a controller. Frame thread, GL context current.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include <glm/glm.hpp>

#include "Render/GL/QVFBO.h"
#include "Render/VR/QVVR.h"
#include "TsApi.h"

class ToolServices;
class Tool;
namespace QV
{
class GUIElement;
class Texture;
}

class TS_API ControllerLabelManager
{
public:
    static constexpr int k_panelWidth = 400;
    static constexpr int k_panelHeight = 88;
    // Right-hand panels (and left-hand ones over the traced model) lie this much closer along -z.
    static constexpr float k_surfaceShift = 0.001819f;

    explicit ControllerLabelManager(ToolServices* core);
    ~ControllerLabelManager();
    ControllerLabelManager(const ControllerLabelManager&) = delete;
    ControllerLabelManager& operator=(const ControllerLabelManager&) = delete;

    // Reads the template and "ControllerConstants.xml" (the panels' frame buffer is made with the first panel).
    // A missing or damaged constants file leaves every table empty (no labels) and is not reported.
    void LoadConstants();
    // The same with the constants file's text given (tests, fuzzing); the template is not read.
    void LoadConstantsFromText(const std::string& xml);

    // One hand's labels for its active tool (never null), this frame.
    void DrawLabels(const QV::VR::IControllerPtr& controller, Tool* tool);

    void DrawButtonLabel(const QV::VR::IControllerPtr& controller, Tool* tool, const std::string& button, bool leader,
                         int32_t state);
    void DrawActionLabel(const QV::VR::IControllerPtr& controller, Tool* tool, const std::string& button,
                         int32_t state, int32_t variant);
    void DrawButtonIcon(const QV::VR::IControllerPtr& controller, Tool* tool, const std::string& name);

    // What was loaded (an absent key reads as empty, zero or the zero vector).
    std::string GetString(const std::string& key) const;
    glm::ivec2 GetTextSize(const std::string& key) const;
    std::pair<std::string, std::string> GetActionString(const std::string& key) const;
    bool HasConstant(const std::string& key) const { return m_constants.count(key) != 0; }
    glm::vec4 GetConstant(const std::string& key) const;
    std::string GetIcon(const std::string& key) const;
    // The panels rendered for a hand since its tool last changed.
    size_t GetCachedPanelCount(bool primary) const { return (primary ? m_primaryCache : m_secondaryCache).size(); }

    // The headset names of the key vocabulary for a device kind: the classic labels read another kind as
    // "vive", the panels and icons as "oculus".
    static std::string HeadsetName(int32_t kind, bool panelsAndIcons);

private:
    int32_t HeadsetKind() const;
    // A point in the controller's frame, in the room.
    glm::vec3 Place(const glm::vec4& point, const glm::mat4& orientation, const glm::vec3& position) const;
    std::shared_ptr<QV::Texture> RenderPanel(const std::pair<std::string, std::string>& entry, bool mirrored);
    void MeasureTexts();

    ToolServices* m_core;
    int32_t m_styleIndex = 0;
    std::map<std::string, glm::vec4> m_constants;
    std::map<std::string, glm::ivec2> m_textSizes;
    std::map<std::string, std::string> m_strings;
    std::map<std::string, std::string> m_icons;
    std::map<std::string, std::pair<std::string, std::string>> m_actionStrings;
    std::unique_ptr<QV::GUIElement> m_template;
    QV::FBO m_labelFbo;
    bool m_labelFboReady = false;
    std::map<std::string, std::shared_ptr<QV::Texture>> m_secondaryCache;
    std::map<std::string, std::shared_ptr<QV::Texture>> m_primaryCache;
    const Tool* m_lastSecondaryTool = nullptr;
    const Tool* m_lastPrimaryTool = nullptr;
};
