#pragma once

// The scene of the mesh corrector: the controller with the dual touchpad dial of the skeleton tools
// (RadiusDialScene), whose second dial sets the radius of the cut disc and of the vertex brush in 50 steps of
// 0.0008 room units, wrapping from the largest back to the smallest. The dial starts in the middle of item 25.
// A touch of the touchpad must rest 0.3 s before the thumb turns the dial; while the touchpad is pressed (to
// choose a radial button) the dial stands still. Nothing moves without a current project.
//
// Frame thread only.

#include "Toolchain/Components/RadiusDialScene.h"
#include "TsApi.h"

class TS_API MeshCorrectorToolScene : public RadiusDialScene
{
public:
    static constexpr float k_brushStep = 0.0008f;
    static constexpr float k_brushStartAngle = 160.22124f / 50.0f;

    explicit MeshCorrectorToolScene(Tool* owner);

    bool OnTouch(QV::VR::IControllerPtr controller, QV::VR::IControllerPtr other,
                 QV::VR::IController::Button button) override;
    bool OnUntouch(QV::VR::IControllerPtr controller, QV::VR::IControllerPtr other,
                   QV::VR::IController::Button button) override;
    void LoadParameters(const pugi::xml_node& node) override;
    void Update(float dt) override;

    // (radius dial item + 1) x 0.0008: 0.0008 to 0.04.
    float GetBrushRadius() const { return float(GetRadiusIndex()) * k_brushStep; }
};
