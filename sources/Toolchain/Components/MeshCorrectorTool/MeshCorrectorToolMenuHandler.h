#pragma once

// The mesh corrector's page on the in-VR screen ("MeshCorrectorToolMenu.xml"), which explains the modes and binds
// no element. Its actions: "wrist_selection_action" (the current project switched) lets the tool give up the
// selection of the project left; "mesh_bounded_slice" is taken and does nothing; any other is logged. A change of
// the open projects resets the tool. Frame thread only.

#include <memory>

#include "Toolchain/ToolMenuHandler.h"

class MeshCorrectorToolLogic;

class TS_API MeshCorrectorToolMenuHandler : public ToolMenuHandler
{
public:
    explicit MeshCorrectorToolMenuHandler(Tool* owner);
    ~MeshCorrectorToolMenuHandler() override;

    bool IsInert() const override { return false; }
    void OnGUIAction(const QV::BasicEvents::GUIAction& action) override;
    void ReloadProjectDependent() override;

protected:
    std::unique_ptr<QV::GUIElement> LoadMenu() override;

private:
    MeshCorrectorToolLogic* Logic() const;
};
