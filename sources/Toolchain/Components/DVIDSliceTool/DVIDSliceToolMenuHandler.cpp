/*
 * Builds the slice tool's menu page and seeds its two sliders from the hand's saved settings, then
 * writes slider actions back to the same configuration keys. The caller owns the loaded tree while
 * m_root only borrows it, so labels can be refreshed only after BuildMenu and while that page
 * lives.
 */
#include "Toolchain/Components/DVIDSliceTool/DVIDSliceToolMenuHandler.h"

#include <cmath>
#include <cstdio>
#include <string>

#include "Framework/ConfigSettings/ConfigManager.h"
#include "Render/GUI/GUIElement.h"
#include "Render/GUI/GUILabel.h"
#include "Render/GUI/GUILoader.h"
#include "Render/GUI/GUISlider.h"
#include "Toolchain/Tool.h"

namespace
{
// A missing tool counts as the primary hand: "sliceSize" becomes "sliceSizeR" then, and
// "sliceSizeL" for a tool on the other hand.
std::string DvidMenuKey(const Tool* tool, const char* base)
{
    const bool right = !tool || tool->IsPrimary();
    return std::string(base) + (right ? "R" : "L");
}

std::string DvidMenuValueText(int value)
{
    char text[32];
    std::snprintf(text, sizeof(text), " %d ", value);
    return text;
}
} // namespace

std::unique_ptr<QV::GUIElement> DVIDSliceToolMenuHandler::BuildMenu()
{
    std::unique_ptr<QV::GUIElement> root(QV::GUILoader::GetInstance()->LoadDOC("DvidSliceToolMenu.xml"));
    m_root = root.get();
    // Without a controller the page is still returned, but its sliders keep what the XML gave
    // them.
    if (!m_root || !GetOwner() || !GetOwner()->GetController())
        return root;
    const int size = ConfigManager::GetIntVariable(DvidMenuKey(GetOwner(), "sliceSize").c_str());
    const int distance = ConfigManager::GetIntVariable(DvidMenuKey(GetOwner(), "sliceDist").c_str());
    if (auto* slider = dynamic_cast<QV::GUISlider*>(m_root->GetElement("slice_size_slider")))
        slider->SetValue(float(size));
    ShowValue("slice_size_value", size, false);
    if (auto* slider = dynamic_cast<QV::GUISlider*>(m_root->GetElement("slice_cutplane_dist")))
        slider->SetValue(float(distance));
    ShowValue("slice_dist_value", distance, false);
    return root;
}

void DVIDSliceToolMenuHandler::ShowValue(const char* name, int value, bool styled) const
{
    auto* label = dynamic_cast<QV::GUILabel*>(m_root ? m_root->GetElement(name) : nullptr);
    if (!label)
        return;
    if (styled)
        label->SetTextAndFormat(DvidMenuValueText(value), 4);
    else
        label->SetText(DvidMenuValueText(value));
}

void DVIDSliceToolMenuHandler::OnGUIAction(const QV::BasicEvents::GUIAction& action)
{
    const bool size = action.action == "slice_size";
    if (!size && action.action != "slice_dist")
        return;
    // Converting NaN or infinity to int is undefined, so such values are dropped before they reach
    // the configuration.
    if (!std::isfinite(action.value))
        return;
    // Truncation goes towards zero: 12.9 is saved and shown as 12.
    const int value = int(std::trunc(action.value));
    ConfigManager::SetIntVariable(DvidMenuKey(GetOwner(), size ? "sliceSize" : "sliceDist").c_str(), value);
    ShowValue(size ? "slice_size_value" : "slice_dist_value", value, true);
}
