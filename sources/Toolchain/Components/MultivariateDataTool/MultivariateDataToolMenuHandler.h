#pragma once

// The multivariate-data tool's page in the tool menu ("MultivariateDataToolMenu.xml"): the bound project's
// current data source with buttons to step through the four sources, and one item per column of the source's
// table ("MultivariateDataItemTemplate.xml", 175 points apart) whose five options put the column on no axis or
// on plot axis 1 to 4. Choosing an axis taken by another column swaps the two (a column from no axis pushes
// the former holder off); every choice is shared with the room, rebuilds the plot and marks the other hand's
// page, which updates its selections in its next frame (a source change rebuilds the list).
//
// Items are named by their column's position, so a column's name never collides with an element of the page.
// The page tree belongs to the menus that asked for it; the handler keeps a plain pointer to the latest one.
// Frame thread only.

#include <cstdint>
#include <memory>
#include <string>

#include "Tables/MultivariateData/DataTable.h"
#include "Toolchain/ToolMenuHandler.h"

namespace QV
{
class GUIElement;
}
namespace MVD
{
class Visualization;
}
class VoxelProject;

class TS_API MultivariateDataToolMenuHandler : public ToolMenuHandler
{
public:
    static constexpr float k_itemHeight = 175.0f;

    explicit MultivariateDataToolMenuHandler(Tool* owner);
    ~MultivariateDataToolMenuHandler() override;

    bool IsInert() const override { return false; }
    std::unique_ptr<QV::GUIElement> BuildMenu() override;
    void OnGUIAction(const QV::BasicEvents::GUIAction& action) override;
    void Update(float dt) override;

    void BuildVariableList();
    // Selects the option of the item's radio button that names the axis its column is on (0: none).
    void SyncItemSelection(QV::GUIElement& item);

    // The source's name as a source change shows it, and as a page load shows it.
    static std::string SourceChangeText(int32_t source);
    static std::string SourceLoadText(int32_t source);
    // The element name of the item of column `index`.
    static std::string ItemName(size_t index);

    QV::GUIElement* GetRoot() const { return m_root; }

private:
    VoxelProject* BoundProject() const;
    std::shared_ptr<MVD::Visualization> PlotOf(int32_t source) const;
    QV::GUIElement* ItemOf(int column) const;
    void Publish(MVD::Visualization& plot) const;
    void ChangeSource(bool next);
    void AssignAxis(const std::string& name, const std::string& argument);
    void ClearList() const;
    void SetSourceText(const std::string& text) const;

    QV::GUIElement* m_root = nullptr;
    int32_t m_builtSource = 0;
    bool m_forceRebuild = false;
};
