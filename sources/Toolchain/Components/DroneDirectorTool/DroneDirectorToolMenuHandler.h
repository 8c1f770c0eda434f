#pragma once

// The drone director's page in the tool menu ("DroneDirectorToolMenu.xml"): the studio camera's switch and its
// focus (data or user), the size of its mirror image, and the teleprompter: shown or not, scroll speed, font
// size (six steps from "Large" to "Smallest"), the whole script at once, and the script it shows, picked from a
// list with one row of "ScriptToolButtonTemplate.xml" per script of the library (85 pt apart, the shown one
// marked).
//
// The focus label of the other hand's page follows through the studio camera's menus-dirty pair (first: the
// primary hand's page), which also has that page list the scripts again. The camera and the teleprompter are
// the studio controls the application installs (DroneDirectorToolLogic::SetStudioControls); without them the
// page shows the stored settings and changes only those. Frame thread only.

#include <cstdint>
#include <memory>
#include <string>

#include "Toolchain/ToolMenuHandler.h"

class IStudioCameraControls;
namespace QV
{
class GUIElement;
}

class TS_API DroneDirectorToolMenuHandler : public ToolMenuHandler
{
public:
    static constexpr float k_scriptRowHeight = 85.0f;
    static constexpr float k_scriptSnapLength = 75.0f;
    static constexpr int k_fontCount = 6;

    explicit DroneDirectorToolMenuHandler(Tool* owner);
    ~DroneDirectorToolMenuHandler() override;

    void OnGUIAction(const QV::BasicEvents::GUIAction& action) override;
    void Update(float dt) override;
    void RebuildScriptList();

    // The font-size name of a stored index, the index held within the six names.
    static const char* FontName(int index);
    static int ClampFontIndex(int index);

    QV::GUIElement* GetRoot() const { return m_root; }
    const std::string& GetSelectedScript() const { return m_selectedScript; }

protected:
    std::unique_ptr<QV::GUIElement> LoadMenu() override;

private:
    IStudioCameraControls* Controls() const;
    void ShowFocus(IStudioCameraControls* controls) const;
    void SetText(const char* name, const std::string& text, int style = -1) const;
    void SetChecked(const char* name, bool checked) const;
    void SetSlider(const char* name, float value) const;
    void StepFont(int step);

    QV::GUIElement* m_root = nullptr;
    bool m_scriptListDirty = false;
    std::string m_selectedScript;
    std::unique_ptr<QV::GUIElement> m_buttonTemplate;
};
