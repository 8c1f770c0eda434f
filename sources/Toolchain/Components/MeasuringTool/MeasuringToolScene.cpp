/*
 * Redraws the hand's status screen each frame from a mode and three stored numbers. Other code
 * only sets those values; Update turns them into text, so a setter never draws. The base class's
 * step runs first in the overridden methods, and the screen's work follows.
 */
#include "Toolchain/Components/MeasuringTool/MeasuringToolScene.h"

#include <cmath>
#include <cstdio>
#include <string>

#include "Scene/Projects/VoxelProject.h"

namespace
{
const glm::ivec4 k_measureHeadingGreen(0, 255, 0, 255);
const glm::ivec4 k_measureLoadRed(255, 0, 0, 255);

// A value in the screen's value colour with two decimals; an angle without arms of length has none.
std::string MeasureValueLine(const char* name, float value)
{
    char text[96];
    // 12.5 is shown as 12.50 in the value colour, while NaN or infinity becomes a dash.
    if (std::isfinite(value))
        std::snprintf(text, sizeof(text), "%s: %s%1.2f</c>", name, TabletScreen::k_valueTag, value);
    else
        std::snprintf(text, sizeof(text), "%s: %s-</c>", name, TabletScreen::k_valueTag);
    return text;
}
} // namespace

MeasuringToolScene::MeasuringToolScene(Tool* owner) : DefaultToolScene(owner) {}

void MeasuringToolScene::LoadParameters(const pugi::xml_node& node)
{
    DefaultToolScene::LoadParameters(node);
    m_screen.Setup();
    // Loading returns the screen to distance mode but leaves the stored numbers alone.
    m_mode = 0;
}

void MeasuringToolScene::Init(bool primary)
{
    DefaultToolScene::Init(primary);
    m_screen.FindNodes(GetControllerModel().get(), false);
}

void MeasuringToolScene::Update(float dt)
{
    DefaultToolScene::Update(dt);
    m_screen.BeginText();
    // The project is checked before the mode, so old measurements are not shown once no project is
    // current.
    if (!GetCurrentProject())
        m_screen.DrawLine("Load Project", "Regular", 10, 30, k_measureLoadRed);
    else if (m_mode != 0)
    {
        m_screen.DrawLine("Angle Mode", "Regular", 10, 20, k_measureHeadingGreen);
        m_screen.DrawLine(MeasureValueLine("Angle", m_angle), "Regular", 10, 45, TabletScreen::k_white);
    }
    else
    {
        m_screen.DrawLine("Distance Mode", "Regular", 10, 20, k_measureHeadingGreen);
        m_screen.DrawLine(MeasureValueLine("Local", m_local), "Regular", 10, 45, TabletScreen::k_white);
        m_screen.DrawLine(MeasureValueLine("Total", m_total), "Regular", 10, 65, TabletScreen::k_white);
    }
    m_screen.EndText();
}

void MeasuringToolScene::Draw(QV::Model& model, QV::Camera* camera)
{
    DefaultToolScene::Draw(model, camera);
    m_screen.Draw(camera);
}
