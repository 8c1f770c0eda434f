#pragma once

// The landmark tool's page on the in-VR screen ("LandmarkToolMenu.xml"), one per hand: the hand's current
// landmark (name, colour, hidden mark, point or patch details) and the project-wide landmark settings, with the
// actions that step, rename, recolour, resize and erase. The current landmark is the one held by the same
// hand's LandmarkToolLogic; the landmarks are the current project's LandmarkManager's.
//
// The two pages keep each other current through the manager's menus-dirty pair (first byte: the primary hand's
// page, second: the other); a page refreshes in its Update when its byte is set. Frame thread only.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "Annotations/LandmarkManager/LandmarkManager.h"
#include "Toolchain/Components/ToolColorPicker.h"
#include "Toolchain/ToolMenuHandler.h"

class LandmarkToolLogic;
namespace QV
{
class GUIElement;
}

class TS_API LandmarkToolMenuHandler : public ToolMenuHandler
{
public:
    static constexpr int k_nameWidth = 650;
    static constexpr int32_t k_largestExtraPoints = 5;

    explicit LandmarkToolMenuHandler(Tool* owner);
    ~LandmarkToolMenuHandler() override;

    bool IsInert() const override { return false; }
    void OnGUIAction(const QV::BasicEvents::GUIAction& action) override;
    void Update(float dt) override;

    void Refresh();
    void RefreshCurrentLandmark();
    QV::GUIElement* GetRoot() const { return m_root; }
    // The prompt the colour picker opens in (the menus' setter prompt unless a test gives another).
    void SetColorPrompt(ToolColorPicker::IPrompt* prompt) { m_colorPrompt = prompt; }

protected:
    std::unique_ptr<QV::GUIElement> LoadMenu() override;

private:
    LandmarkToolLogic* Logic() const;
    LandmarkManager* CurrentManager() const;
    bool IsPrimaryPage() const;
    std::pair<bool, bool> OwnDirty() const;
    std::pair<bool, bool> OtherDirty() const;
    void ConfirmClear();
    void OpenColorPicker();
    void OpenRename();
    void ResetName(LandmarkManager& landmarks, const LandmarkManager::LandmarkSelection& current);
    void ChangeGrid(LandmarkManager& landmarks, const LandmarkManager::LandmarkSelection& current, int32_t dx,
                    int32_t dy);
    void SetLabel(const char* name, const std::string& text) const;
    void SetChecked(const char* name, bool checked) const;
    void ShowPanel(const char* name, bool shown) const;

    QV::GUIElement* m_root = nullptr;
    ToolColorPicker m_colorPicker;
    ToolColorPicker::IPrompt* m_colorPrompt = nullptr;
};
