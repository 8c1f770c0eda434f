/*
 * Adds a checked state to the button: a completed click flips it and posts it, unless a radio
 * button further up takes the click over.
 */
#include "Render/GUI/GUICheckBox.h"

#include "Render/GUI/GUILoader.h"
#include "Render/GUI/GUIRadioButton.h"

namespace QV
{
GUICheckBox::GUICheckBox() { SetActor(new GUICheckBoxActor()); }

GUIButton::Look GUICheckBox::GetLook() const
{
    const Look look = GUIButton::GetLook();
    // Checked replaces only Normal, so a checked box under the pointer shows the hover colour.
    return look == Look::Normal && m_checked ? Look::Checked : look;
}

bool GUICheckBox::SetAttribute(GUILoader& loader, const std::string& name, const std::string& value)
{
    if (name == "checked")
    {
        bool checked = false;
        // A value that is not a flag leaves the state as it was.
        if (GUILoader::ParseFlag(value, checked))
            m_checked = checked;
        return true;
    }
    return GUIButton::SetAttribute(loader, name, value);
}

GUIElement* GUICheckBox::CloneSelf() const
{
    auto* copy = new GUICheckBox();
    copy->CopyButtonFrom(*this);
    copy->m_checked = m_checked;
    return copy;
}

void GUICheckBoxActor::Released(int pointer, bool over)
{
    auto* box = dynamic_cast<GUICheckBox*>(GetElement());
    if (!over || box == nullptr)
    {
        GUIButtonActor::Released(pointer, over);
        return;
    }
    // An option of a radio button: the click selects it (a selected option stays checked).
    for (GUIElement* up = box->GetParent(); up != nullptr; up = up->GetParent())
    {
        // The nearest radio button up the tree decides; in that case the box is neither toggled
        // nor posted from here.
        if (auto* radio = dynamic_cast<GUIRadioButton*>(up))
        {
            radio->OptionClicked(*box, pointer);
            return;
        }
    }
    // Toggled before the post, so the event carries the new state.
    box->SetChecked(!box->IsChecked());
    BasicEvents::GUIAction action;
    action.action = box->GetAction();
    action.argument = box->GetArgument();
    action.checked = box->IsChecked();
    action.adjusting = false;
    action.pointerIndex = pointer;
    Post(action);
}
}  // namespace QV
