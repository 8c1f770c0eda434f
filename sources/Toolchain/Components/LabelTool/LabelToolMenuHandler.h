#pragma once

// The label tool's page on the in-VR screen ("LabelToolMenu.xml"), one per hand: the list of the current
// project's label names (one row of "LabelItemTemplate.xml" each, the current one marked), from which the user
// picks the current name or deletes a name with every placed copy of it, a check box that shows or hides all
// labels, a button that clears every placed label, and, without the desktop front end, a button that dictates a
// new name.
//
// The two pages keep in step through the label manager's menus-dirty pair (first byte: the primary hand's
// page, second: the other); a page rebuilds in its Update when its byte is set. Frame thread only.

#include <cstdint>
#include <memory>
#include <string>

#include "Toolchain/ToolMenuHandler.h"

class LabelManager;
namespace QV
{
class GUIElement;
}

class TS_API LabelToolMenuHandler : public ToolMenuHandler
{
public:
    static constexpr int k_nameWidth = 850;
    static constexpr float k_rowHeight = 90.0f;

    explicit LabelToolMenuHandler(Tool* owner);
    ~LabelToolMenuHandler() override;

    bool IsInert() const override { return false; }
    void OnGUIAction(const QV::BasicEvents::GUIAction& action) override;
    void Update(float dt) override;

    void RebuildMenu();
    void RebuildLabelList();
    QV::GUIElement* GetRoot() const { return m_root; }

protected:
    std::unique_ptr<QV::GUIElement> LoadMenu() override;

private:
    LabelManager* CurrentManager() const;
    void ConfirmDeleteName(const std::string& argument);

    QV::GUIElement* m_root = nullptr;
    std::unique_ptr<QV::GUIElement> m_itemTemplate;
};
