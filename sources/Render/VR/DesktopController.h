#pragma once

// The hand controllers of the desktop window devices: no tracking and no input of their own. They exist so that
// the tool chain builds the tools of both hands; desktop pointing goes through the mouse laser instead.

#include <string>

#include "Render/VR/QVVR.h"

namespace QV
{

class TS_API DesktopController final : public VR::IController
{
public:
    // Right: "right_controller" with index 1; left: "left_controller" with index 0.
    explicit DesktopController(bool right);

    // Samples are stored unchanged: there is nothing to smooth.
    void SetPosition(const glm::vec3& position) override { m_position = position; }
    void SetTransform(const glm::mat4& transform) override { m_transform = transform; }
    // One process-wide vector of two zero axes, and one of five released buttons.
    const std::vector<glm::vec2>& GetAxes() override;
    const std::vector<int32_t>& GetButtons() override;
};

} // namespace QV
