#pragma once

// The mesh review tool's page in the tool menu ("MeshReviewToolMenu.xml"): starts the review of the current
// project's meshes, chooses the marker colour (the seven menu colours and the eraser), switches laser mode and
// the setting that colours every mesh by its label. Frame thread only.

#include <memory>

#include "Toolchain/ToolMenuHandler.h"

namespace QV
{
class GUIElement;
}

class TS_API MeshReviewToolMenuHandler : public ToolMenuHandler
{
public:
    using ToolMenuHandler::ToolMenuHandler;

    bool IsInert() const override { return false; }
    std::unique_ptr<QV::GUIElement> BuildMenu() override;
    void OnGUIAction(const QV::BasicEvents::GUIAction& action) override;

    QV::GUIElement* GetRoot() const { return m_root; }

private:
    void BeginReview();

    QV::GUIElement* m_root = nullptr;
};
