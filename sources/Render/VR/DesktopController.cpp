/*
 * Gives the desktop devices two named hands whose axes and buttons read as zero, from static
 * vectors, so the returned references stay valid.
 */
#include "Render/VR/DesktopController.h"

namespace QV
{

DesktopController::DesktopController(bool right)
{
    m_name = right ? "right_controller" : "left_controller";
    m_index = right ? 1 : 0;
}

const std::vector<glm::vec2>& DesktopController::GetAxes()
{
    static const std::vector<glm::vec2> s_axes(2, glm::vec2(0.0f));
    return s_axes;
}

const std::vector<int32_t>& DesktopController::GetButtons()
{
    static const std::vector<int32_t> s_buttons(5, 0);
    return s_buttons;
}

} // namespace QV
