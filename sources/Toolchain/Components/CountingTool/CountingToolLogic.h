#pragma once

// The hand work of the counting tool. The trigger places a point of the scene's current series at the pointer
// tip, recolours the nearest point within reach in place, or (eraser, series 7) erases it; while the grip is
// held the tool is the eraser, and holding the trigger for half a second erases one point in reach per frame.
// During proofreading the trigger edits the temporary points instead and the radial menu steps through the
// regions. The logic also walks the user through the review of an automatic count: the choice between the new
// candidates (magenta) and the previous ones (cyan), then whether to save them.
//
// Reach is 0.02 room units, compared in project units (divided by the project's scale). The points live in the
// current project's CountingPointManager; the tool keeps no project and looks it up at every use. Frame thread
// only.

#include <cstdint>

#include <glm/glm.hpp>

#include "Render/Texture/QVTexture.h"
#include "Toolchain/ToolComponent.h"

class ToolServices;
class CountingPointManager;
class CountingToolScene;
class VoxelProject;

class TS_API CountingToolLogic : public ToolComponent
{
public:
    static constexpr float k_reach = 0.02f;
    static constexpr float k_eraseHoldSeconds = 0.5f;
    static constexpr int32_t k_eraser = 7;

    explicit CountingToolLogic(Tool* owner);
    ~CountingToolLogic() override;

    bool OnPress(QV::VR::IControllerPtr controller, QV::VR::IControllerPtr other,
                 QV::VR::IController::Button button) override;
    bool OnUnpress(QV::VR::IControllerPtr controller, QV::VR::IControllerPtr other,
                   QV::VR::IController::Button button) override;
    // Loads the radial and prompt icons; the element is not read.
    void LoadParameters(const pugi::xml_node& node) override;
    void Update(float dt) override;
    bool IsInert() const override { return false; }

    // Opens (fills and shows) or closes the magenta/cyan choice and the save prompt of an automatic count.
    // Closing hands the radial menu a touchpad release, so that a menu opened meanwhile closes.
    void ShowColorPrompt(bool open);
    void ShowSavePrompt(bool open);
    bool IsColorPromptOpen() const { return m_colorPromptOpen; }
    bool IsSavePromptOpen() const { return m_savePromptOpen; }

    // The cursors of this frame: the series' point (or the kernel sphere while the menu's "Automated" tab is
    // shown), and the eraser's cross with a second cross on the point the next press would erase.
    void DrawCursor();
    void DrawEraserCursor();

    // Sets the radial menu's buttons for the manager's state (proofreading: region steps; else visibility).
    void ApplyRadialLayout();
    // The radial actions of proofreading.
    void NextRegion();
    void PreviousRegion();

    float GetEraseHoldTime() const { return m_eraseHoldTime; }
    const glm::vec3& GetPressPosition() const { return m_pressPosition; }

private:
    ToolServices* GetCore() const;
    CountingToolScene* GetCountingScene() const;
    QV::VR::IControllerPtr GetController() const;
    int32_t CurrentSeries() const;
    // The reach in project units of the current project.
    static float Reach(const VoxelProject& project);
    void PressTrigger(const QV::VR::IControllerPtr& controller, VoxelProject& project, CountingPointManager& points);
    void ReviewAutomaticCount(CountingPointManager& points);
    void ShowFrameLabel(const std::string& text) const;
    void ShowMessage(const std::string& text, int durationMs) const;
    void ReleaseRadialMenu();

    glm::vec3 m_pressPosition{0.0f};
    bool m_savePromptOpen = false;
    bool m_colorPromptOpen = false;
    float m_eraseHoldTime = 0.0f;
    QV::TexturePtr m_showIcon;
    QV::TexturePtr m_hideIcon;
    QV::TexturePtr m_showOutsideRoiIcon;
    QV::TexturePtr m_hideOutsideRoiIcon;
    QV::TexturePtr m_nextIcon;
    QV::TexturePtr m_previousIcon;
    QV::TexturePtr m_cyanCheckIcon;
    QV::TexturePtr m_magentaCheckIcon;
};
