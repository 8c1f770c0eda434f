/*
 * Keeps the hand's current series and writes it, with its point count, to the controller's screen
 * each frame. SetColor stores the id unchanged and GetColor folds it into 0 to 7, so readers
 * should go through GetColor. One earlier series is remembered, which is what lets a held eraser
 * be undone.
 */
#include "Toolchain/Components/CountingTool/CountingToolScene.h"

#include <map>
#include <string>

#include "Annotations/CountingPointManager/CountingPointManager.h"
#include "Scene/Projects/VoxelProject.h"
#include "Toolchain/Tool.h"

CountingToolScene::CountingToolScene(Tool* owner) : DefaultToolScene(owner) {}

void CountingToolScene::LoadParameters(const pugi::xml_node& node)
{
    DefaultToolScene::LoadParameters(node);
    m_screen.Setup();
    m_color = 0;
    m_previousColor = 0;
}

void CountingToolScene::Init(bool primary)
{
    DefaultToolScene::Init(primary);
    // The controller model is asked for after the base class's Init, and the screen looks up its
    // nodes in it.
    m_screen.FindNodes(GetControllerModel().get(), true);
}

void CountingToolScene::Update(float dt)
{
    DefaultToolScene::Update(dt);
    VoxelProject* project = GetCurrentProject();
    // Leaves before BeginText, so the text already on the screen is not touched.
    if (!project)
        return;
    m_screen.BeginText();
    const int color = GetColor();
    if (color == k_eraserColor)
    {
        m_screen.DrawLine(std::string(TabletScreen::k_eraserTag) + "ERASER MODE</c>", "Regular", 10, 30,
                          TabletScreen::k_white);
    }
    else
    {
        // A series with no entry in the count map shows 0, as does a project without a point
        // manager.
        int count = 0;
        if (const CountingPointManager* points = project->GetCountingPointManager())
        {
            const std::map<int32_t, int32_t> counts = points->GetCountMap();
            if (const auto found = counts.find(color); found != counts.end())
                count = found->second;
        }
        m_screen.DrawLine(std::string(TabletScreen::k_valueTag) + "Color:</c> " +
                              CountingPointManager::GetColorNameByID(color),
                          "Regular", 10, 30, TabletScreen::k_white);
        m_screen.DrawLine(std::string(TabletScreen::k_valueTag) + "Count:</c> " + std::to_string(count), "Regular",
                          10, 60, TabletScreen::k_white);
    }
    m_screen.EndText();
}

void CountingToolScene::Draw(QV::Model& model, QV::Camera* camera)
{
    DefaultToolScene::Draw(model, camera);
    m_screen.Draw(camera);
}

void CountingToolScene::DrawController(ControllerModel& model, QV::Model& target,
                                       const QV::VR::IControllerPtr& controller)
{
    m_screen.SetDialPose(0.0f, 0.0f);
    DefaultToolScene::DrawController(model, target, controller);
}

// The second addition makes negative ids valid, since % keeps the sign in C++: -1 becomes -1 + 8 =
// 7, and 9 becomes 1.
int CountingToolScene::GetColor() const { return ((m_color % 8) + 8) % 8; }

// From series 2, SetColor(7) remembers 2 and RestorePreviousColor returns to it. A second
// SetColor(7) before that would remember 7 instead, so switch to the eraser once per hold.
int CountingToolScene::SetColor(int id)
{
    const int replaced = m_color;
    m_previousColor = m_color;
    m_color = id;
    return replaced;
}

void CountingToolScene::RestorePreviousColor() { m_color = m_previousColor; }
