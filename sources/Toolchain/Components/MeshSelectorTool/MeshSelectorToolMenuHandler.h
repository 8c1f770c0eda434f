#pragma once

// The mesh selector's page in the tool menu ("MeshSelectorToolMenu.xml"): one opacity slider for all surfaces
// and one per mesh tag of the current project (rows of "MeshSelectorItemTemplate.xml", 165 points apart), and a
// radio button choosing whether the lowest or the highest of a mesh's tag opacities wins. A slider changes the
// opacities live; the tag's value is stored in the project only when the drag ends. While a slider is dragged
// everything else of the in-VR interface is hidden, so that the user sees the meshes themselves.
//
// Both hands' pages show the same opacities: a page that changed them marks the other hand's page dirty in the
// project's mesh manager, and each page refreshes in its own Update when its flag is set. Frame thread only.

#include <array>
#include <memory>
#include <string>

#include "Toolchain/ToolMenuHandler.h"

namespace QV
{
class GUIElement;
}

class TS_API MeshSelectorToolMenuHandler : public ToolMenuHandler
{
public:
    // The key of the global row, shown as its name and sent as its sliders' argument.
    static constexpr const char* k_allSurfaces = "<b>All Surfaces</b>";
    static constexpr float k_rowHeight = 165.0f;
    static constexpr int32_t k_viewCount = 14;

    explicit MeshSelectorToolMenuHandler(Tool* owner);
    ~MeshSelectorToolMenuHandler() override;

    bool IsInert() const override { return false; }
    std::unique_ptr<QV::GUIElement> BuildMenu() override;
    void OnGUIAction(const QV::BasicEvents::GUIAction& action) override;
    void Update(float dt) override;

    // Empties the list and, with a current project, fills it from the tag opacities and the global opacity.
    void BuildTagList();
    // Shows the current opacities in the rows as they are, then gives every mesh its opacity again.
    void RefreshTagList();
    // Hides (dragging) or shows again everything around the dragged row of `tag`.
    void SetSliderDragging(const std::string& tag, bool dragging);

    QV::GUIElement* GetRoot() const { return m_root; }
    static bool IsDragging() { return s_dragging; }

private:
    void MarkOtherMenuDirty() const;
    void RefreshWorldStateKeyFrame() const;
    bool IsRightHand() const;

    static bool s_dragging;
    static std::array<bool, k_viewCount> s_savedViewVisibility;

    QV::GUIElement* m_root = nullptr;
    bool m_clearedWithoutProject = false;
};
