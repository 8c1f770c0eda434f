/*
 * Routes two events of the menu, a switch of the current project and a change of the open
 * projects, to the tool's logic component. The component is looked up anew for each event, so no
 * pointer to it is kept here and an event without one has no effect.
 */
#include "Toolchain/Components/MeshCorrectorTool/MeshCorrectorToolMenuHandler.h"

#include "Render/GUI/GUIElement.h"
#include "Render/GUI/GUILoader.h"
#include "Framework/QVAssert.h"
#include "Toolchain/Components/MeshCorrectorTool/MeshCorrectorToolLogic.h"
#include "Toolchain/Tool.h"

MeshCorrectorToolMenuHandler::MeshCorrectorToolMenuHandler(Tool* owner) : ToolMenuHandler(owner) {}

MeshCorrectorToolMenuHandler::~MeshCorrectorToolMenuHandler() = default;

std::unique_ptr<QV::GUIElement> MeshCorrectorToolMenuHandler::LoadMenu()
{
    return std::unique_ptr<QV::GUIElement>(QV::GUILoader::GetInstance()->LoadDOC("MeshCorrectorToolMenu.xml"));
}

MeshCorrectorToolLogic* MeshCorrectorToolMenuHandler::Logic() const
{
    // Null without an owner, so both callers test the result before using it.
    return GetOwner() ? GetOwner()->GetComponent<MeshCorrectorToolLogic>() : nullptr;
}

void MeshCorrectorToolMenuHandler::OnGUIAction(const QV::BasicEvents::GUIAction& action)
{
    if (action.action == "mesh_bounded_slice")
        return;
    if (action.action == "wrist_selection_action")
    {
        if (MeshCorrectorToolLogic* logic = Logic())
            logic->OnWristSelection();
        return;
    }
    Print(0, "Unexpected event %s\n", action.action.c_str());
}

void MeshCorrectorToolMenuHandler::ReloadProjectDependent()
{
    if (MeshCorrectorToolLogic* logic = Logic())
        logic->ResetTool();
}
