#pragma once

// The multivariate-data tool: shows and hides the scatter plot of the project's current data source from the
// Up button of its radial menu, and marks the pointer tip with a glow point. Each touchpad press binds Up
// again to the plot of the source current at that press, so that the button's icon and label say what the click
// does ("Hide Scatter Plot" while it is shown, "Show Scatter Plot" while it is hidden). The tool offers itself
// only once some source of the bound project holds a table with columns. Its menu (MultivariateDataToolMenuHandler)
// switches the source and puts the table's columns on the plot's axes. Frame thread only.

#include "Render/Texture/QVTexture.h"
#include "Toolchain/ToolComponent.h"

class TS_API MultivariateDataToolLogic : public ToolComponent
{
public:
    static constexpr const char* k_hideLabel = "Hide Scatter Plot";
    static constexpr const char* k_showLabel = "Show Scatter Plot";

    explicit MultivariateDataToolLogic(Tool* owner);
    ~MultivariateDataToolLogic() override;

    bool IsInert() const override { return false; }
    void LoadParameters(const pugi::xml_node& node) override;
    // Always false: the radial menu still gets the press.
    bool OnPress(QV::VR::IControllerPtr controller, QV::VR::IControllerPtr other,
                 QV::VR::IController::Button button) override;
    bool IsUnavailable() const override;
    void Update(float dt) override;

private:
    void SetUpRadialMenu();

    QV::TexturePtr m_showIcon;
    QV::TexturePtr m_hideIcon;
    bool m_radialReady = false;
};
