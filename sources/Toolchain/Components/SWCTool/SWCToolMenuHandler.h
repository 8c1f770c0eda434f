#pragma once

// The skeleton tracing tool's page on the in-VR screen ("SWCToolMenu.xml"), one per hand, with two tabs:
// "Manual" (assisted tracing's channel and patch size, the cut plane at the hand, the radius lock, the type of
// new vertices, the type-editing and Sholl modes) and "Assisted" (linking mode and its helper graph over the
// project's counting points). The hand's settings go to the configuration (keys ending in R for the primary
// hand, L for the other), the type and the modes to the tool's logic, the helper-graph controls to the logic
// and the project's skeleton. A project change turns assisted tracing off on both hands and resets the graph.
//
// While the helper graph is computed the mode check boxes, the search radius and the graph's buttons are
// inactive; the page follows the logic's state every frame, so the job thread never touches the page.
//
// The page tree belongs to the menus that asked for it; the handler keeps a plain pointer to the latest one.
// Frame thread only.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Toolchain/ToolMenuHandler.h"

class SWCToolLogic;
namespace QV
{
class GUIElement;
}

class TS_API SWCToolMenuHandler : public ToolMenuHandler
{
public:
    static constexpr int32_t k_manualTab = 0;
    static constexpr int32_t k_assistedTab = 1;

    explicit SWCToolMenuHandler(Tool* owner);

    bool IsInert() const override { return false; }
    // Builds and fills a new page; the caller owns it.
    std::unique_ptr<QV::GUIElement> BuildMenu() override;
    void OnGUIAction(const QV::BasicEvents::GUIAction& action) override;
    void ReloadProjectDependent() override;
    // Tab colours, the controls' activity while the helper graph is computed, the counting points' box.
    void Update(float dt) override;
    // The mode check boxes from the logic's mode; called by the logic after every mode change.
    void RefreshModeChecks();
    void SetControlsEnabled(bool enabled);

    int32_t GetActiveTab() const { return m_activeTab; }
    QV::GUIElement* GetRoot() const { return m_root; }
    // The entries of "swcTypes" ("num:name;..."): number and name each; entries whose number is not a decimal
    // integer are left out.
    struct SwcType
    {
        int number = 0;
        std::string name;
    };
    static std::vector<SwcType> ParseSwcTypes(const std::string& text);
    // A whole decimal integer within int's range, else nothing.
    static std::optional<int> ParseInteger(const std::string& text);

private:
    SWCToolLogic* GetLogic() const;
    const char* HandKey(const char* right, const char* left) const;
    void ResetTabs();
    void SelectTab(int32_t tab);
    void RefreshTab();
    void SetLabel(const char* name, const std::string& text) const;
    void SetChecked(const char* name, bool checked) const;

    int32_t m_activeTab = k_manualTab;
    QV::GUIElement* m_root = nullptr;
    // The controls' activity as last set; the page follows the logic's calculation.
    bool m_controlsEnabled = true;
};
