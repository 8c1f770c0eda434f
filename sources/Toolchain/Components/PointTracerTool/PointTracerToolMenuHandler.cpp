/*
 * Builds the colour page and carries the choice both ways: a radio action is parsed and handed to
 * the scene's SetColor, which calls back into SelectColor so that the radio shows what the scene
 * holds. The scene keeps the current series; the handler stores only the page pointer.
 */
#include "Toolchain/Components/PointTracerTool/PointTracerToolMenuHandler.h"

#include <charconv>
#include <string>

#include "Render/GUI/GUIElement.h"
#include "Render/GUI/GUILoader.h"
#include "Render/GUI/GUIRadioButton.h"
#include "Toolchain/Components/PointTracerTool/PointTracerToolScene.h"
#include "Toolchain/Tool.h"

namespace
{
constexpr const char* k_tracerColourRadio = "tracer_color_radio_button";
}

PointTracerToolMenuHandler::PointTracerToolMenuHandler(Tool* owner) : ToolMenuHandler(owner) {}

PointTracerToolMenuHandler::~PointTracerToolMenuHandler() = default;

std::unique_ptr<QV::GUIElement> PointTracerToolMenuHandler::BuildMenu()
{
    std::unique_ptr<QV::GUIElement> root(QV::GUILoader::GetInstance()->LoadDOC("PointTracerToolMenu.xml"));
    // Assigned before the null check, so after a failed load SelectColor finds no page and does
    // nothing instead of using an earlier one.
    m_root = root.get();
    if (!m_root)
        return root;
    const PointTracerToolScene* scene = GetOwner()->GetComponent<PointTracerToolScene>();
    if (auto* colours = dynamic_cast<QV::GUIRadioButton*>(m_root->GetElement(k_tracerColourRadio)))
        colours->SetOptionsWithColors(glm::ivec2(4, 2), scene ? scene->GetColorId() : 0, GetColorNames(),
                                      GetColors());
    return root;
}

void PointTracerToolMenuHandler::OnGUIAction(const QV::BasicEvents::GUIAction& action)
{
    if (action.action != "select_tracer_color")
        return;
    int index = 0;
    const std::string& text = action.argument;
    // The whole argument must be a number: "3" selects series 3, while "3a" or an empty string
    // leaves the series as it was.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), index);
    if (error != std::errc() || end != text.data() + text.size())
        return;
    if (PointTracerToolScene* scene = GetOwner()->GetComponent<PointTracerToolScene>())
        scene->SetColor(index);
}

void PointTracerToolMenuHandler::SelectColor(int index) const
{
    if (auto* colours = dynamic_cast<QV::GUIRadioButton*>(m_root ? m_root->GetElement(k_tracerColourRadio) : nullptr))
        colours->SetSelected(index);
}
