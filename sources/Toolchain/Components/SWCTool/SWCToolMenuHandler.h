#pragma once

// The skeleton tracing tool's page actions, one handler per hand: the hand's settings (assisted-tracing
// channel, patch size, cut plane at the controller, radius lock) go to the configuration, the type of new
// vertices and the edit-type, Sholl and linking modes to the tool's logic, the helper-graph controls to the
// logic and the current project's skeleton. Keys ending in R belong to the primary hand, L to the other.
//
// The page's own tree is not built by this handler (BuildMenu gives none): actions arrive from whatever sends
// them. A project change turns assisted tracing off on both hands and resets the helper graph.
//
// Frame thread only.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Toolchain/ToolMenuHandler.h"

class SWCToolLogic;

class TS_API SWCToolMenuHandler : public ToolMenuHandler
{
public:
    static constexpr int32_t k_manualTab = 0;
    static constexpr int32_t k_assistedTab = 1;

    explicit SWCToolMenuHandler(Tool* owner);

    bool IsInert() const override { return false; }
    void OnGUIAction(const QV::BasicEvents::GUIAction& action) override;
    void ReloadProjectDependent() override;
    // Called by the logic after every mode change.
    void RefreshModeChecks() {}

    int32_t GetActiveTab() const { return m_activeTab; }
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

    int32_t m_activeTab = k_manualTab;
};
