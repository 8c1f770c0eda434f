/*
 * Binds the Up button of the tool's radial menu to the scatter plot of the current data source and
 * draws a point at the pointer tip. A touchpad press looks the plot up, reads whether it is
 * visible and gives the button an icon, a label and a callback that flips that state. The callback
 * runs later, on the click, so the press has to come first. The frame update and the press both
 * call the one-time menu setup, whichever happens first.
 */
#include "Toolchain/Components/MultivariateDataTool/MultivariateDataToolLogic.h"

#include <memory>

#include "Toolchain/ToolServices.h"
#include "Tables/MultivariateData/Visualization.h"
#include "SceneObjects/GeometryRenderer/IGeometryRenderer.h"
#include "Scene/Projects/VoxelProject.h"
#include "Render/Texture/QVTextureManager.h"
#include "Multiplayer/StateSync/WorldState.h"
#include "Toolchain/Components/RadialMenuComponent.h"
#include "Toolchain/Tool.h"

namespace
{
// Looks the source up with find, so a source without an entry gives null instead of a new entry.
// The caller shares ownership of the plot.
std::shared_ptr<MVD::Visualization> MvdToolPlotOf(const VoxelProject& project, MVD::DataSource source)
{
    const auto& plots = project.GetMultivariateDataMap();
    const auto found = plots.find(source);
    return found == plots.end() ? nullptr : found->second;
}
} // namespace

MultivariateDataToolLogic::MultivariateDataToolLogic(Tool* owner) : ToolComponent(owner) {}

MultivariateDataToolLogic::~MultivariateDataToolLogic() = default;

void MultivariateDataToolLogic::LoadParameters(const pugi::xml_node&)
{
    QV::TextureManager& textures = QV::TextureManager::GetInstance();
    m_showIcon = textures.GetTexture("show.pvr", true);
    m_hideIcon = textures.GetTexture("hide.pvr", true);
    // Clearing the flag makes the next setup run again, so that the button picks up the icons just
    // loaded.
    m_radialReady = false;
}

void MultivariateDataToolLogic::SetUpRadialMenu()
{
    // The radial menu comes later in the tool than this component: it exists once the whole tool is built. Up
    // holds a placeholder until the first touchpad press binds it to a plot.
    RadialMenuComponent* radial = m_radialReady || !GetOwner() ? nullptr : GetOwner()->GetRadialMenu();
    // Covers both a menu that is already set up and one that does not exist yet; in the second
    // case the flag stays false and the next frame or press tries again.
    if (!radial)
        return;
    m_radialReady = true;
    radial->SetButtonIcon(RadialUp, m_hideIcon);
    radial->SetButtonCallback(RadialUp, RadialActivate, [] {});
    radial->SetButtonLabel(RadialUp, k_hideLabel);
}

bool MultivariateDataToolLogic::OnPress(QV::VR::IControllerPtr, QV::VR::IControllerPtr,
                                        QV::VR::IController::Button button)
{
    // Must run before the binding below: a setup that came later from Update would put the
    // placeholder back over the plot's callback.
    SetUpRadialMenu();
    // The plots are the bound project's, as on the tool's page; nothing happens without a current project.
    const ToolServices* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
    VoxelProject* project = core ? BaseProject::ToVoxelProject(core->GetProject()) : nullptr;
    RadialMenuComponent* radial = GetOwner() ? GetOwner()->GetRadialMenu() : nullptr;
    if (button != QV::VR::IController::Touchpad || !project || !GetCurrentProject() || !radial)
        return false;
    const std::shared_ptr<MVD::Visualization> plot = MvdToolPlotOf(*project, project->GetCurrentMultivariateDataSource());
    if (!plot)
    {
        // Without a plot the button is emptied, so that a click cannot reach the plot bound by an
        // earlier press.
        radial->SetButtonIcon(RadialUp, nullptr);
        radial->SetButtonCallback(RadialUp, RadialActivate, {});
        radial->SetButtonLabel(RadialUp, "");
        return false;
    }
    const bool visible = plot->GetIsVisible();
    radial->SetButtonIcon(RadialUp, visible ? m_hideIcon : m_showIcon);
    // The click acts on the plot of the source current at this press, kept alive by the callback.
    radial->SetButtonCallback(RadialUp, RadialActivate, [plot, visible] { plot->SetVisible(!visible); });
    radial->SetButtonLabel(RadialUp, visible ? k_hideLabel : k_showLabel);
    return false;
}

bool MultivariateDataToolLogic::IsUnavailable() const
{
    const ToolServices* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
    const VoxelProject* project = core ? BaseProject::ToVoxelProject(core->GetProject()) : nullptr;
    if (!project)
        return true;
    // Looks through all four sources, not just the current one, because the tool's page can switch
    // to another. A plot whose table has no columns does not count.
    for (MVD::DataSource source : {MVD::None, MVD::Imported, MVD::MaskStatistics, MVD::AnnotatedMasks})
        if (const std::shared_ptr<MVD::Visualization> plot = MvdToolPlotOf(*project, source);
            plot && !plot->GetTable().GetColumns().empty())
            return false;
    return true;
}

void MultivariateDataToolLogic::Update(float)
{
    // Stands before the early return, so that the menu is set up even while there is no renderer,
    // controller or project.
    SetUpRadialMenu();
    ToolServices* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
    IGeometryRenderer* renderer = core ? core->GetGeometryRenderer() : nullptr;
    const QV::VR::IControllerPtr& controller = GetOwner()->GetController();
    if (!renderer || !controller || !GetCurrentProject())
        return;
    renderer->AddVertex(GetPointerTip(controller), 0.002f, 76, 157, 189, 100);
    renderer->EndPoints();
}
