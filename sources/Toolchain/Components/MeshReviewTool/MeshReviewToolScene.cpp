/*
 * Extends the default tool scene with a text screen on the controller model. Init finds the
 * screen's nodes once the base has set up the model, Update writes the action and colour lines,
 * and Draw shows the screen after the model.
 */
#include "Toolchain/Components/MeshReviewTool/MeshReviewToolScene.h"

#include <cstdio>

#include "Toolchain/ToolServices.h"
#include "Toolchain/Tool.h"
#include "Scene/Projects/VoxelProject.h"

namespace
{
// The order is the action index; GetActionName's bound of 4 must follow the length of this list.
const char* const k_reviewActionNames[] = {"Count", "Delete", "Move", "Change"};
const char* const k_reviewColourNames[] = {"Red", "Orange", "Yellow", "Green", "Cyan", "Blue", "Violet"};
} // namespace

MeshReviewToolScene::MeshReviewToolScene(Tool* owner) : DefaultToolScene(owner) {}

std::string MeshReviewToolScene::GetActionName(int32_t index)
{
    return index >= 0 && index < 4 ? k_reviewActionNames[index] : "";
}

std::string MeshReviewToolScene::ActionLine(int32_t actionIndex)
{
    return std::string("Action: ") + TabletScreen::k_valueTag + GetActionName(actionIndex) + "</c>";
}

std::string MeshReviewToolScene::ColorLine(int32_t colorIndex)
{
    // The eraser is tested first, as 7 lies just past the colour names. Negative indices keep
    // their sign through the modulo, so a stored -3 shows "Error".
    if (colorIndex == k_eraserIndex)
        return std::string(TabletScreen::k_eraserTag) + "ERASER MODE</c>";
    const char* name = colorIndex >= 0 && colorIndex < 7 ? k_reviewColourNames[colorIndex] : "Error";
    return std::string("Color: ") + TabletScreen::k_valueTag + name + "</c>";
}

void MeshReviewToolScene::LoadParameters(const pugi::xml_node& node)
{
    DefaultToolScene::LoadParameters(node);
    m_screen.Setup();
}

void MeshReviewToolScene::Init(bool primary)
{
    DefaultToolScene::Init(primary);
    m_screen.FindNodes(GetControllerModel().get(), true);
}

void MeshReviewToolScene::Update(float dt)
{
    DefaultToolScene::Update(dt);
    const ToolServices* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
    // Without a current project the text is not rewritten.
    if (!core || !CurrentVoxelProject(core))
        return;
    m_screen.BeginText();
    m_screen.DrawLine(ActionLine(m_actionIndex), "Small", 10, 20, TabletScreen::k_white);
    m_screen.DrawLine(ColorLine(GetColorIndex()), "Small", 10, 60, TabletScreen::k_white);
    m_screen.EndText();
}

void MeshReviewToolScene::Draw(QV::Model& model, QV::Camera* camera)
{
    DefaultToolScene::Draw(model, camera);
    m_screen.Draw(camera);
}
