#pragma once

// The ray caster's page in the tool menu ("RayCasterToolMenu.xml"), one per hand: the ray caster's
// intensity-versus-distance histogram under the two threshold knobs, the thickness and volume between the
// thresholds, the box width and its cross-section area, the lock selector, the show-rays, save-at-once and
// cast-on-opening switches, the report export and the deletion of the saved sites (after a prompt).
//
// Both hands' pages read the same ray caster: a change made on one page marks the other page's flag of the ray
// caster's menus-dirty pair (first: the primary hand's page), and a cast, reset or save marks both; each page
// refreshes its readouts in its next frame while its flag is set, and clears it. The box width and the lock
// selector are refreshed when the page is built. The page tree belongs to the menus that asked for it; the
// handler keeps a plain pointer to the latest one. Frame thread only.

#include <memory>
#include <string>

#include "Toolchain/ToolMenuHandler.h"

namespace QV
{
class GUIElement;
}
class RayCasterToolLogic;
class RayCaster;
class VoxelProject;

class TS_API RayCasterToolMenuHandler : public ToolMenuHandler
{
public:
    static constexpr const char* k_promptTitle = "Delete saved sites?";
    static constexpr const char* k_promptMessage = "This will permanently delete the saved sites.";

    explicit RayCasterToolMenuHandler(Tool* owner);
    ~RayCasterToolMenuHandler() override;

    bool IsInert() const override { return false; }
    std::unique_ptr<QV::GUIElement> BuildMenu() override;
    void OnGUIAction(const QV::BasicEvents::GUIAction& action) override;
    void Update(float dt) override;

    RayCasterToolLogic* GetLogic() const;
    QV::GUIElement* GetRoot() const { return m_root; }

    void RefreshBoxScale();
    void RefreshCheckBoxes();
    void RefreshHistogram();
    void RefreshRayLock();
    // The map selector: the ray caster's map mode (3: none).
    void RefreshMapMode();
    void RefreshThresholdsSlider();
    void RefreshReadouts();

    // "%.2f %s2" of the box's cross-section (2 s D) squared; "Thickness: %.2f %s" and "Volume: %.2f cubic %s" of
    // the band between the thresholds (lower, upper) through a box of full edges `extent`.
    static std::string AreaText(float scale, float largestSide, const std::string& unit);
    static std::string ThicknessText(float lower, float upper, const glm::vec3& extent, const std::string& unit);
    static std::string VolumeText(float lower, float upper, const glm::vec3& extent, const std::string& unit);
    // The project's unit, "units" without one.
    static std::string UnitOf(const VoxelProject& project);

private:
    RayCaster* CurrentRayCaster() const;
    void MarkOtherMenuDirty() const;
    void SetLabelText(const char* name, const std::string& text) const;
    void SetChecked(const char* name, bool checked) const;
    void ShowDeletePrompt() const;

    QV::GUIElement* m_root = nullptr;
};
