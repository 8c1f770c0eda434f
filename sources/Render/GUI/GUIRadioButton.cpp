/*
 * Builds a grid of option cells from one prototype and keeps at most one of their check boxes
 * checked. SetOptions and SetOptionsWithColors both run Build first, then colour the boxes, then
 * call SetSelected, because the later steps work on the options that Build leaves in m_options. A
 * click comes in through OptionClicked, which updates the selection and dispatches the action. The
 * cells are owned as children; m_options only points at them, so both must change together.
 */
#include "Render/GUI/GUIRadioButton.h"

#include <algorithm>
#include <memory>

#include "Render/GUI/EventManager.h"
#include "Render/GUI/GUICheckBox.h"
#include "Render/GUI/GUILabel.h"
#include "Render/GUI/GUILoader.h"

namespace QV
{
namespace
{
// The option cell when the template file cannot be read: a centred box with its label below.
GUIElement* BuiltInOption()
{
    // The two names set below must stay as they are, since BoxOf, PlaceLabel and Build find the
    // parts of a cell by them.
    auto* cell = new GUIElement();
    auto* box = new GUICheckBox();
    box->SetName("CheckBox");
    box->AddConstraint(ConstraintKind::cleft, ConstraintUnit::rel, 50.0f);
    box->AddConstraint(ConstraintKind::ctop, ConstraintUnit::rel, 40.0f);
    box->AddConstraint(ConstraintKind::height, ConstraintUnit::rel, 40.0f);
    box->AddConstraint(ConstraintKind::constAspect, ConstraintUnit::abs, 1.0f);
    cell->AddChild(box);
    auto* label = new GUILabel();
    label->SetName("CheckBoxLabel");
    label->AddConstraint(ConstraintKind::cleft, ConstraintUnit::rel, 50.0f);
    label->AddConstraint(ConstraintKind::ctop, ConstraintUnit::rel, 85.0f);
    // With no width or height the label is just an anchor point, and the centre alignment is set
    // to go with that.
    label->AddConstraint(ConstraintKind::width, ConstraintUnit::abs, 0.0f);
    label->AddConstraint(ConstraintKind::height, ConstraintUnit::abs, 0.0f);
    label->SetAlignment(GUILabel::HCENTER | GUILabel::VCENTER);
    cell->AddChild(label);
    return cell;
}

// Puts the label's centre at a fixed distance from the box's centre, in percent of the cell. For a
// box at (50, 40), code 4 gives (-10, 40) and code 1 gives (50, 115). A cell without both parts is
// left alone.
void PlaceLabel(GUIElement* option, int code)
{
    GUIElement* box = option->GetElement("CheckBox");
    GUIElement* label = option->GetElement("CheckBoxLabel");
    if (box == nullptr || label == nullptr || label->GetParent() == nullptr)
        return;
    glm::vec2 offset(0.0f, 75.0f);
    switch (code)
    {
    case 1: offset = glm::vec2(0.0f, -75.0f); break;
    case 4: offset = glm::vec2(-60.0f, 0.0f); break;
    case 5: offset = glm::vec2(60.0f, 0.0f); break;
    default: break;
    }
    // The box's centre in percent of the cell, from its own centre constraints (50 % when it has none).
    glm::vec2 boxCentre(50.0f);
    for (const GUIConstraint& c : box->GetConstraints())
    {
        if (c.kind == ConstraintKind::cleft && c.unit == ConstraintUnit::rel)
            boxCentre.x = c.value;
        if (c.kind == ConstraintKind::ctop && c.unit == ConstraintUnit::rel)
            boxCentre.y = c.value;
    }
    // The old constraints go first, so that none of the template's placement remains beside the
    // new one.
    label->ClearConstraints();
    label->AddConstraint(ConstraintKind::cleft, ConstraintUnit::rel, boxCentre.x + offset.x);
    // The vertical offset is subtracted because "ctop" grows downwards: a positive offset moves
    // the label up.
    label->AddConstraint(ConstraintKind::ctop, ConstraintUnit::rel, boxCentre.y - offset.y);
    label->AddConstraint(ConstraintKind::width, ConstraintUnit::abs, 0.0f);
    label->AddConstraint(ConstraintKind::height, ConstraintUnit::abs, 0.0f);
}

glm::vec4 ResolveColour(const glm::vec4& color)
{
    // Only a colour with all four components at exactly -1 stands for the variable. It is looked
    // up at the time of the call, so a later change of the variable needs the colours set again.
    if (color == glm::vec4(-1.0f))
        return GUILoader::GetInstance()->GetColorVariable("AccentDark");
    return color;
}
}  // namespace

// The group has no actor of its own; clicks reach it through the check boxes of its options.
GUIRadioButton::GUIRadioButton() { SetActor(nullptr); }

GUICheckBox* GUIRadioButton::BoxOf(size_t index) const
{
    return index < m_options.size() ? dynamic_cast<GUICheckBox*>(m_options[index]->GetElement("CheckBox")) : nullptr;
}

void GUIRadioButton::Build(const glm::ivec2& grid, const std::vector<std::string>& labels)
{
    // At least 1 each, since both are divisors below.
    const int rows = std::max(grid.x, 1);
    const int columns = std::max(grid.y, 1);
    // With an unchanged count the cells are kept and only placed and labelled again, so element
    // pointers from GetOption stay valid; otherwise they are all deleted.
    if (labels.size() != m_options.size())
    {
        for (GUIElement* option : m_options)
            delete RemoveChild(option);
        m_options.clear();
        std::unique_ptr<GUIElement> prototype(GUILoader::GetInstance()->LoadDOC(k_templateFile));
        // A template without a usable "CheckBox" is treated like a missing file, because its
        // options could never be selected.
        if (prototype == nullptr || dynamic_cast<GUICheckBox*>(prototype->GetElement("CheckBox")) == nullptr)
            prototype.reset(BuiltInOption());
        for (size_t i = 0; i < labels.size(); ++i)
        {
            GUIElement* option = prototype->CloneTree();
            option->SetName("Option" + std::to_string(i));
            // Applies a placement chosen before these options existed; with code 0 the label stays
            // where the prototype has it.
            if (m_labelPlacement != 0)
                PlaceLabel(option, m_labelPlacement);
            m_options.push_back(option);
            AddChild(option);
        }
        // The old index referred to deleted options; the callers select again after Build.
        m_selected = -1;
    }
    for (size_t i = 0; i < m_options.size(); ++i)
    {
        GUIElement* option = m_options[i];
        // The grid fills column by column: with 2 rows and 3 columns, option 3 gets row 1 and
        // column 1, so left is 33.3 and top is 50 percent.
        const int row = static_cast<int>(i) % rows;
        const int column = static_cast<int>(i) / rows;
        option->ClearConstraints();
        option->AddConstraint(ConstraintKind::left, ConstraintUnit::rel, 100.0f * column / columns);
        option->AddConstraint(ConstraintKind::top, ConstraintUnit::rel, 100.0f * row / rows);
        option->AddConstraint(ConstraintKind::width, ConstraintUnit::rel, 100.0f / columns);
        option->AddConstraint(ConstraintKind::height, ConstraintUnit::rel, 100.0f / rows);
        if (GUICheckBox* box = BoxOf(i))
        {
            box->SetAction(GetAction());
            box->SetArgument(std::to_string(i));
        }
        if (auto* label = dynamic_cast<GUILabel*>(option->GetElement("CheckBoxLabel")))
            label->SetText(labels[i], true);
    }
}

void GUIRadioButton::Colour(size_t index, const glm::vec4& color)
{
    if (GUICheckBox* box = BoxOf(index))
        box->SetLookColor(Look::Checked, ResolveColour(color));
}

void GUIRadioButton::SetOptions(const glm::ivec2& grid, int selected, const std::vector<std::string>& labels,
                                const glm::vec4& color)
{
    Build(grid, labels);
    for (size_t i = 0; i < m_options.size(); ++i)
        Colour(i, color);
    SetSelected(selected);
}

void GUIRadioButton::SetOptionsWithColors(const glm::ivec2& grid, int selected,
                                          const std::vector<std::string>& labels,
                                          const std::vector<glm::vec4>& colors)
{
    Build(grid, labels);
    for (size_t i = 0; i < m_options.size(); ++i)
        Colour(i, i < colors.size() ? colors[i] : glm::vec4(-1.0f));
    SetSelected(selected);
}

void GUIRadioButton::SetSelected(int index)
{
    // With 3 options, index 3 becomes -1 and every box is unchecked. Nothing is posted from here;
    // the action is dispatched in OptionClicked.
    m_selected = index >= 0 && static_cast<size_t>(index) < m_options.size() ? index : -1;
    for (size_t i = 0; i < m_options.size(); ++i)
    {
        if (GUICheckBox* box = BoxOf(i))
            box->SetChecked(static_cast<int>(i) == m_selected);
    }
}

void GUIRadioButton::HideLastOptions(int n)
{
    const int count = static_cast<int>(m_options.size());
    for (int i = 0; i < count; ++i)
    {
        // With 5 options and n = 2, indices 0 to 2 are shown. Calling it with 0 shows all again,
        // and n of 5 or more hides all. The selection is not changed, even when its option is
        // hidden.
        const bool shown = i < count - n;
        m_options[i]->SetVisible(shown);
        m_options[i]->SetActive(shown);
    }
}

void GUIRadioButton::SetLabelPlacement(int code)
{
    m_labelPlacement = code;
    for (GUIElement* option : m_options)
        PlaceLabel(option, code);
}

void GUIRadioButton::SetAction(const std::string& action)
{
    GUIButton::SetAction(action);
    for (size_t i = 0; i < m_options.size(); ++i)
    {
        if (GUICheckBox* box = BoxOf(i))
            box->SetAction(action);
    }
}

void GUIRadioButton::OptionClicked(GUICheckBox& box, int pointer)
{
    for (size_t i = 0; i < m_options.size(); ++i)
    {
        if (BoxOf(i) != &box)
            continue;
        // The selection is updated before the dispatch, so a handler that calls GetSelected gets
        // the new index.
        SetSelected(static_cast<int>(i));
        BasicEvents::GUIAction action;
        action.action = GetAction();
        action.argument = std::to_string(i);
        action.checked = true;
        action.adjusting = false;
        action.pointerIndex = pointer;
        if (box.GetEventManager() != nullptr)
            box.GetEventManager()->Dispatch(action, box.GetEventMask());
        return;
    }
}

void GUIRadioButton::AfterCloneChildren(const GUIElement& original)
{
    const auto& source = static_cast<const GUIRadioButton&>(original);
    const auto& theirs = source.GetChildren();
    for (GUIElement* option : source.m_options)
    {
        const auto at = std::find(theirs.begin(), theirs.end(), option);
        // Copied children stand at the same indices as the originals, so the position found there
        // picks the matching cell here.
        if (at != theirs.end())
            m_options.push_back(GetChildren()[static_cast<size_t>(at - theirs.begin())]);
    }
}

GUIElement* GUIRadioButton::CloneSelf() const
{
    auto* copy = new GUIRadioButton();
    copy->CopyButtonFrom(*this);
    copy->m_selected = m_selected;
    copy->m_labelPlacement = m_labelPlacement;
    return copy;
}
}  // namespace QV
