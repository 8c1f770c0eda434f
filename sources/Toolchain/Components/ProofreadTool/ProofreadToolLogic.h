#pragma once

// The hand work of the skeleton proofreading tool: the skeleton node nearest the pointer (within 0.01 room
// units beyond its radius, and only a node whose turn it is) is highlighted; a trigger press shorter than a
// second marks it visited and stores the proofreading state, and on a leaf also moves the user on to the next
// unvisited node; a short touchpad press moves on without marking; holding the touchpad undoes one visit per
// 0.75 s (with a pulse for each), and the release after an undo moves nowhere.
//
// Everything works on the bound project's skeleton (SWCManager), which keeps the visits. Frame thread only.

#include <cstdint>

#include "Toolchain/ToolComponent.h"
#include "TsApi.h"

class BaseProject;
class SWCManager;

class TS_API ProofreadToolLogic : public ToolComponent
{
public:
    static constexpr float k_reach = 0.01f;
    static constexpr float k_shortPressSeconds = 1.0f;
    static constexpr float k_undoSeconds = 0.75f;
    static constexpr float k_highlightScale = 2.5f;
    static constexpr float k_pulse = 0.002f;

    using ToolComponent::ToolComponent;

    bool OnPress(QV::VR::IControllerPtr controller, QV::VR::IControllerPtr other,
                 QV::VR::IController::Button button) override;
    bool OnUnpress(QV::VR::IControllerPtr controller, QV::VR::IControllerPtr other,
                   QV::VR::IController::Button button) override;
    void Update(float dt) override;
    bool IsInert() const override { return false; }

    int64_t GetNearestNode() const { return m_nearestNode; }
    void DrawHighlight(const QV::VR::IControllerPtr& controller);

private:
    BaseProject* BoundProject() const;
    void MoveToNextNode(BaseProject& project, SWCManager& skeleton);

    int64_t m_nearestNode = -1;
    bool m_triggerHeld = false;
    float m_triggerTime = 0.0f;
    bool m_touchpadHeld = false;
    float m_touchpadTime = 0.0f;
    bool m_undoDone = false;
};
