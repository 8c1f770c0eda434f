/*
 * Builds the tool's menu page and turns its actions into changes elsewhere. BuildMenu fills the
 * controls from the current colour and setting, and OnGUIAction passes later choices to the scene,
 * the logic or the configuration. Starting a review unwinds the menu stack, loads the stored
 * markers, switches review mode on and opens the review page, in that order.
 */
#include "Toolchain/Components/MeshReviewTool/MeshReviewToolMenuHandler.h"

#include <charconv>
#include <string>
#include <vector>

#include "Toolchain/ToolServices.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "Meshes/MeshManager/MeshReviewPointManager.h"
#include "Meshes/MeshSet/MeshSet.h"
#include "Interface/MenuStates/MenuStateMachine.h"
#include "Interface/MenuStates/MeshReviewMenuState.h"
#include "Scene/Projects/VoxelProject.h"
#include "Render/GUI/GUICheckBox.h"
#include "Render/GUI/GUIElement.h"
#include "Render/GUI/GUILoader.h"
#include "Render/GUI/GUIRadioButton.h"
#include "Framework/QVAssert.h"
#include "Toolchain/Components/MeshReviewTool/MeshReviewToolLogic.h"
#include "Toolchain/Components/MeshReviewTool/MeshReviewToolScene.h"
#include "Toolchain/Tool.h"

namespace
{
const glm::vec4 k_reviewEraserOption(130.0f / 255.0f, 130.0f / 255.0f, 130.0f / 255.0f, 1.0f);
} // namespace

std::unique_ptr<QV::GUIElement> MeshReviewToolMenuHandler::BuildMenu()
{
    std::unique_ptr<QV::GUIElement> root(QV::GUILoader::GetInstance()->LoadDOC("MeshReviewToolMenu.xml"));
    // A plain pointer into the tree, which the caller owns through the returned pointer; it must
    // not be used after the caller drops the page. It is null when the document fails to load.
    m_root = root.get();
    if (!m_root)
        return root;
    std::vector<std::string> names = GetColorNames();
    std::vector<glm::vec4> colours = GetColors();
    // Names and colours are matched by position, so both lists grow together. Added after the
    // seven marker colours, the eraser gets index 7, as the scene expects.
    names.push_back("Eraser");
    colours.push_back(k_reviewEraserOption);
    const MeshReviewToolScene* scene = GetOwner()->GetComponent<MeshReviewToolScene>();
    if (auto* radio = dynamic_cast<QV::GUIRadioButton*>(m_root->GetElement("mesh_review_color_radio_button")))
        // Two rows of four, "Eraser" last.
        radio->SetOptionsWithColors(glm::ivec2(2, 4), scene ? scene->GetColorIndex() : 0, names, colours);
    if (auto* box = dynamic_cast<QV::GUICheckBox*>(m_root->GetElement("color_all_supervoxels")))
        box->SetChecked(ConfigManager::GetBoolVariable("colorMeshesByLabel"));
    return root;
}

void MeshReviewToolMenuHandler::BeginReview()
{
    VoxelProject* project = GetCurrentProject();
    ToolServices* core = GetOwner()->GetCore();
    MenuStateMachine* menus = core ? core->GetMenuStateMachine() : nullptr;
    if (menus)
        // Down to the project's own page, never past the bottom of the stack nor past the project viewer (its
        // pop closes the project), and not on when a pop leaves the stack as it was.
        while (menus->GetStackSize() > 1 && !menus->IsProjectBaseState() && !menus->IsProjectViewerState())
        {
            // A pop that leaves a stack of 3 at 3 would otherwise loop forever, so the depth is
            // compared before and after.
            const size_t depth = menus->GetStackSize();
            menus->PopState();
            if (menus->GetStackSize() >= depth)
                break;
        }
    const std::shared_ptr<MeshSet> set = project->GetMeshSetPtr();
    // A project without meshes stops here, after the menus have already been unwound.
    if (!set || !set->HasMeshes())
        return;
    // The record is loaded before review mode goes on, because the tool's logic starts using it as
    // soon as the mode is set.
    if (MeshReviewPointManager* points = project->GetMeshReviewPointManager())
        points->Load(project);
    set->SetReviewMode(true);
    // The review list over the project's page.
    if (menus)
        menus->PushState<MeshReviewMenuState>();
}

void MeshReviewToolMenuHandler::OnGUIAction(const QV::BasicEvents::GUIAction& action)
{
    if (!GetCurrentProject())
        return;
    if (action.action == "begin_mesh_review")
        BeginReview();
    else if (action.action == "select_review_color")
    {
        int32_t index = 0;
        const char* end = action.argument.data() + action.argument.size();
        const auto [at, error] = std::from_chars(action.argument.data(), end, index);
        // The whole argument must be a number: "3" is accepted, while "3x" stops early and an
        // empty text fails to parse. In either case the chosen colour stays as it was.
        if (error != std::errc() || at != end)
        {
            Print(1, "Unexpected review colour \"%s\"\n", action.argument.c_str());
            return;
        }
        // The range is not checked here; the scene reduces the index modulo 8 when it is read, so
        // 9 selects colour 1.
        if (MeshReviewToolScene* scene = GetOwner()->GetComponent<MeshReviewToolScene>())
            scene->SetColorIndex(index);
    }
    else if (action.action == "laser_mode")
    {
        if (MeshReviewToolLogic* logic = GetOwner()->GetComponent<MeshReviewToolLogic>())
            logic->SetLaserMode(action.checked);
    }
    else if (action.action == "color_all_supervoxels")
        ConfigManager::SetBoolVariable("colorMeshesByLabel", action.checked);
}
