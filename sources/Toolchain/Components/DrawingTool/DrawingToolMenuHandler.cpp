/*
 * Builds one hand's drawing page and keeps it in step with the current project's DrawingManager.
 * BuildMenu hands the element tree to its caller and keeps a raw pointer to it, which Update uses
 * later to change the selections. OnGUIAction carries choices from the page to the manager, while
 * Update carries changes made elsewhere back to the page. The two hands' pages signal each other
 * through the manager's dirty pair, whose first flag belongs to the primary hand.
 */
#include "Toolchain/Components/DrawingTool/DrawingToolMenuHandler.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <string>
#include <vector>

#include "Toolchain/ToolServices.h"
#include "Annotations/DrawingManager/DrawingManager.h"
#include "Scene/Projects/VoxelProject.h"
#include "Render/GUI/GUIElement.h"
#include "Render/GUI/GUILoader.h"
#include "Render/GUI/GUIRadioButton.h"
#include "Toolchain/Tool.h"

namespace
{
const std::vector<std::string> k_brushNames = {"Plane", "Cube"};

// The whole text must be one decimal integer: "3" gives 3, while "", "3px", " 3" and a number too
// large for int give nullopt.
std::optional<int> DrawingArgument(const std::string& text)
{
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

DrawingManager* PageDrawings(const Tool* owner)
{
    VoxelProject* project = owner ? CurrentVoxelProject(owner->GetCore()) : nullptr;
    return project ? project->GetDrawingManager() : nullptr;
}
} // namespace

DrawingToolMenuHandler::DrawingToolMenuHandler(Tool* owner) : ToolMenuHandler(owner) {}

DrawingToolMenuHandler::~DrawingToolMenuHandler() = default;

bool DrawingToolMenuHandler::IsPrimaryHand() const { return GetOwner() && GetOwner()->IsPrimary(); }

std::unique_ptr<QV::GUIElement> DrawingToolMenuHandler::BuildMenu()
{
    std::unique_ptr<QV::GUIElement> root(QV::GUILoader::GetInstance()->LoadDOC("DrawingToolMenu.xml"));
    m_root = root.get();
    if (!m_root)
        return root;
    const DrawingManager* drawings = PageDrawings(GetOwner());
    const bool primary = IsPrimaryHand();
    if (auto* colours = dynamic_cast<QV::GUIRadioButton*>(m_root->GetElement("count_color_radio_button")))
    {
        // The seven pen colours: the eraser has no option.
        std::vector<std::string> names = GetColorNames();
        std::vector<glm::vec4> values = GetColors();
        // The min keeps resize from padding a shorter list: eight entries become seven, five stay
        // five.
        names.resize(std::min<size_t>(names.size(), 7));
        values.resize(std::min<size_t>(values.size(), 7));
        colours->SetOptionsWithColors(glm::ivec2(4, 2), drawings ? drawings->GetColorIndex(primary) : 0, names,
                                      values);
    }
    if (auto* brushes = dynamic_cast<QV::GUIRadioButton*>(m_root->GetElement("brush_radio_button")))
        brushes->SetOptions(glm::ivec2(1, 2), drawings ? drawings->GetBrushIndex(primary) : 0, k_brushNames,
                            glm::vec4(-1.0f));
    return root;
}

void DrawingToolMenuHandler::OnGUIAction(const QV::BasicEvents::GUIAction& action)
{
    DrawingManager* drawings = PageDrawings(GetOwner());
    if (!drawings)
        return;
    const bool primary = IsPrimaryHand();
    const std::optional<int> value = DrawingArgument(action.argument);
    if (action.action == "select_count_color")
    {
        if (!value || *value < 0 || *value >= DrawingManager::k_eraserColour)
            return;
        // The hand is the last argument here but the first in SetPreviousColorIndex; int and bool
        // convert silently, so a swapped pair would still compile.
        drawings->StepColorIndex(*value, primary);
        // A grip press and release return to this colour.
        drawings->SetPreviousColorIndex(primary, *value);
        // Marks the other hand's page and clears this hand's flag: the primary hand writes {false,
        // true}, and the secondary page reads the second flag.
        drawings->SetAreMenusDirty({!primary, primary});
    }
    else if (action.action == "select_brush_type")
    {
        if (!value || (*value != 0 && *value != 1))
            return;
        drawings->SetBrushIndex(primary, *value);
        // Recorded here so that Update does not take the page's own choice for an outside change.
        m_shownBrush = *value;
    }
}

void DrawingToolMenuHandler::Update(float)
{
    DrawingManager* drawings = PageDrawings(GetOwner());
    if (!drawings)
        return;
    const bool primary = IsPrimaryHand();
    const int brush = drawings->GetBrushIndex(primary);
    // m_shownBrush starts at 0 and BuildMenu leaves it alone, so with brush 1 the first Update
    // selects it once more.
    if (brush != m_shownBrush)
    {
        m_shownBrush = brush;
        if (auto* brushes =
                dynamic_cast<QV::GUIRadioButton*>(m_root ? m_root->GetElement("brush_radio_button") : nullptr))
            brushes->SetSelected(brush);
    }
    const std::pair<bool, bool> dirty = drawings->GetAreMenusDirty();
    // The flag is read here, not cleared. The colour shown is the one stored by
    // SetPreviousColorIndex, not GetColorIndex as in BuildMenu.
    if (primary ? dirty.first : dirty.second)
        if (auto* colours =
                dynamic_cast<QV::GUIRadioButton*>(m_root ? m_root->GetElement("count_color_radio_button") : nullptr))
            colours->SetSelected(drawings->GetPreviousColorIndex(primary));
}
