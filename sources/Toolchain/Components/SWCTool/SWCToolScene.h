#pragma once

// The scene of the skeleton tracing tool: the radius dial of new vertices (RadiusDialScene) and, while the thumb
// rests on the touchpad, a label beside the hand with the radius a new vertex gets, in the project's unit. With
// the hand's "lockRadiusR" / "lockRadiusL" set the touchpad is left alone: no label, no turn. The logic reads
// the dial every frame and turns it to a vertex's radius when the user continues from that vertex.
//
// Frame thread only.

#include <string>

#include "Toolchain/Components/RadiusDialScene.h"
#include "TsApi.h"

class TS_API SWCToolScene : public RadiusDialScene
{
public:
    explicit SWCToolScene(Tool* owner);

    bool OnTouch(QV::VR::IControllerPtr controller, QV::VR::IControllerPtr other,
                 QV::VR::IController::Button button) override;
    bool OnUntouch(QV::VR::IControllerPtr controller, QV::VR::IControllerPtr other,
                   QV::VR::IController::Button button) override;
    void Update(float dt) override;

    // The label's text for a radius in project units.
    static std::string RadiusLabel(float radius, const std::string& unit);
    // Whether the hand's radius is locked ("lockRadiusR" for the primary hand, "lockRadiusL" for the other).
    bool IsRadiusLocked() const;
};
