// The colour side of the transfer-function editor: one knob per colour anchor on "ColorSlider" (knob n is the
// element named n, its button posts "openEditColorMenu" with n), and the colour sub-menu whose picker colour is
// read back from the pixel the menu page last drew under the cursor.

#include <algorithm>
#include <cmath>

#include "Interface/MenuStates/IMenuDisplay.h"
#include "Interface/MenuStates/MenuStateMachine.h"
#include "Interface/MenuStates/TransferFunctionMenuState.h"
#include "Render/GUI/GUIButton.h"
#include "Render/GUI/GUIDraggable.h"
#include "Render/GUI/GUIElement.h"
#include "Render/GUI/GUIMultiSlider.h"
#include "Render/GUI/GUISlider.h"
#include "Render/Materials/QVMaterial.h"
#include "Interface/VirtualDisplay/VirtualDisplay.h"

// [SECTION] Colour knobs

void TransferFunctionMenuState::AddColorSliderButton(const glm::vec3& color, float position)
{
    // Builds one knob from the shared template and appends it to the slider. Without the slider,
    // the template or its "SliderAnchor" element it returns before anything changes, so
    // m_colorKnobCount still equals the number of knobs.
    QV::GUIMultiSlider* slider = ColorSlider();
    if (!slider || !m_knobTemplate)
        return;
    std::unique_ptr<QV::GUIElement> tree(m_knobTemplate->CloneTree());
    QV::GUIElement* anchor = tree->GetElement("SliderAnchor");
    if (!anchor)
        return;
    // Only the "SliderAnchor" branch is kept. If it is the root, the whole clone moves over;
    // otherwise it is taken out of its parent and the rest of the clone is freed with `tree`.
    // RemoveChild hands the element back, so the caller owns it.
    std::unique_ptr<QV::GUIElement> owned;
    if (anchor == tree.get())
        owned = std::move(tree);
    else
        owned.reset(anchor->GetParent()->RemoveChild(anchor));
    // The name is the knob's index in decimal: with three knobs (0 to 2) the new one becomes "3".
    // The edit action parses this text back into an index, so names and knob order must agree.
    const std::string name = std::to_string(m_colorKnobCount);
    owned->SetName(name);
    if (QV::GUIElement* value = owned->GetElement("SliderValue"))
        delete value->GetParent()->RemoveChild(value);
    if (auto* button = dynamic_cast<QV::GUIButton*>(owned->GetElement("SliderButton")))
    {
        button->SetAction("openEditColorMenu");
        button->SetArgument(name);
    }
    if (QV::GUIElement* background = owned->GetElement("SliderButtonBackground"))
        background->SetColor(glm::vec4(color, 1.0f));
    // Joins the page's registration when the page is registered.
    slider->AddKnob(owned.release(), position);
    ++m_colorKnobCount;
}

// Replaces all knobs by one per colour anchor, in the function's order, so that knob n stands for
// anchor n. Needed after any change that swaps the whole anchor list, such as a preset or a clear.
void TransferFunctionMenuState::RebuildColorSliders()
{
    QV::GUIMultiSlider* slider = ColorSlider();
    if (slider)
    {
        // Runs from the last knob down, so that removing one does not shift the indices still to
        // be visited. The element is fetched before RemoveKnob, while index n still leads to it;
        // DetachLater blanks its name, which frees "0", "1" and so on for the new knobs.
        for (int n = m_colorKnobCount - 1; n >= 0; --n)
        {
            DetachLater(slider->GetKnobElement(n));
            slider->RemoveKnob(n);
        }
    }
    m_colorKnobCount = 0;
    TransferFunction* function = GetTransferFunction();
    if (!slider || !function)
        return;
    for (const ColorAnchor& anchor : function->GetColorAnchors())
        AddColorSliderButton(anchor.second, anchor.first);
}

void TransferFunctionMenuState::OnRemoveColor()
{
    SetColorMenuOpen(false, false);
    TransferFunction* function = GetTransferFunction();
    QV::GUIMultiSlider* slider = ColorSlider();
    // The index came from a knob's argument: one that names no knob removes nothing.
    if (!function || !slider || m_editIndex < 0 || m_editIndex >= m_colorKnobCount)
        return;
    // Anchor and knob are removed by the same index; dropping just one of them would pair every
    // later knob with the wrong anchor.
    function->RemoveColorAnchor(m_editIndex);
    DetachLater(slider->GetKnobElement(m_editIndex));
    slider->RemoveKnob(m_editIndex);
    // Knobs behind the removed one have moved down by one and take their new index as name and
    // argument. With five knobs and index 2 removed, the loop visits 2 and 3, the former knobs 3
    // and 4; the count is lowered afterwards.
    for (int n = m_editIndex; n + 1 < m_colorKnobCount; ++n)
    {
        QV::GUIElement* knob = slider->GetKnobElement(n);
        if (!knob)
            continue;
        knob->SetName(std::to_string(n));
        if (auto* button = dynamic_cast<QV::GUIButton*>(knob->GetElement("SliderButton")))
            button->SetArgument(std::to_string(n));
    }
    --m_colorKnobCount;
    m_editIndex = -1;
    ApplyTransferFunction(true);
}

// [SECTION] The colour sub-menu

void TransferFunctionMenuState::SetColorMenuOpen(bool open, bool edit)
{
    SetVisible("TransferFunctionColorMenu", open);
    SetChildrenActive("ColorMenuBackground", open);
    SetChildrenActive("EditSliderButtons", open);
    SetVisible("TransferFunctionMenu", !open);
    SetChildrenActive("TransferFunctionMenu", !open);
    // The knobs' buttons are switched off while the sub-menu is open, so no other knob can change
    // m_editIndex in the middle of an edit.
    if (QV::GUIElement* slider = Find("ColorSlider"))
        for (QV::GUIElement* knob : slider->GetChildren())
            if (QV::GUIElement* button = knob->GetElement("SliderButton"))
                button->SetActive(!open);
    // Closing leaves m_pickedColor and m_editIndex alone: the add, edit and remove actions close
    // the menu first and use these values afterwards.
    if (!open)
        return;
    // Each opening starts from pure red at hue 0, which is what HueToColor(0) returns, so slider,
    // picker and preview agree.
    m_pickedColor = glm::vec3(1.0f, 0.0f, 0.0f);
    m_hue = 0.0f;
    if (m_pickerMaterial)
        m_pickerMaterial->SetVec3Parameter("u_hueColor", m_pickedColor);
    if (QV::GUIElement* picker = Find("ColorPicker"))
    {
        if (auto* cursor = dynamic_cast<QV::GUIDraggable*>(Find("ColorPickerCursor")))
        {
            // The corner with the largest x and y, moved in by the inset: the furthest point
            // OnDragColor would allow as well.
            cursor->SetPosition(picker->GetLayoutCentre() + picker->GetLayoutHalfSize() - glm::vec2(k_pickerInset));
            cursor->SetActive(false);
        }
    }
    if (auto* hue = dynamic_cast<QV::GUISlider*>(Find("HueSlider")))
        hue->SetValue(0.0f);
    if (QV::GUIElement* preview = Find("ColorPreview"))
        preview->SetColor(glm::vec4(m_pickedColor, 1.0f));
    SetVisible("EditColorPreview", edit);
    SetVisible("EditColorLabels", edit);
    SetVisible("EditSliderButtons", edit);
    // Overrides the activation made above for any open menu: when adding a colour, the edit
    // buttons must not react.
    SetChildrenActive("EditSliderButtons", edit);
    if (QV::GUIElement* add = Find("AddButton"))
    {
        add->SetVisible(!edit);
        add->SetActive(!edit);
    }
    if (edit)
    {
        QV::GUIMultiSlider* slider = ColorSlider();
        QV::GUIElement* knob = slider ? slider->GetKnobElement(m_editIndex) : nullptr;
        QV::GUIElement* background = knob ? knob->GetElement("SliderButtonBackground") : nullptr;
        if (QV::GUIElement* preview = Find("EditColorPreview"); preview && background)
            preview->SetColor(background->GetColor());
    }
}

// Turns a hue into its fully saturated colour: one channel is 1, one is `partial`, the third stays
// 0. For 90 degrees f is 1.5 and x is 0.5, k is 1, full is 1 (green) and partial is 0 (red),
// giving (0.5, 1, 0). A non-finite hue counts as 0.
glm::vec3 TransferFunctionMenuState::HueToColor(float degrees)
{
    const float h = std::isfinite(degrees) ? degrees : 0.0f;
    const float f = std::fmod(h / 60.0f, 2.0f);
    const float x = 1.0f - std::abs(f - 1.0f);
    int k = 0;
    for (int sector = 5; sector > 0; --sector)
    {
        // The comparison is strict, so exactly 60 stays in sector 0 with x = 1, which is yellow;
        // sector 1 would give the same colour there.
        if (h > 60.0f * float(sector))
        {
            k = sector;
            break;
        }
    }
    glm::vec3 color(0.0f);
    const int full = ((k + 1) / 2) % 3;
    const int partial = (full + 1 + (k % 2)) % 3;
    color[full] = 1.0f;
    // A slightly negative hue makes x negative, for example -0.5 at -30 degrees; the clamp turns
    // it into 0.
    color[partial] = std::clamp(x, 0.0f, 1.0f);
    return color;
}

void TransferFunctionMenuState::OnSlideHue(float degrees)
{
    m_hue = degrees;
    if (m_pickerMaterial)
        m_pickerMaterial->SetVec3Parameter("u_hueColor", HueToColor(degrees));
    // The cursor stays where it is when the hue moves, so the picked colour is read again at the
    // same spot.
    if (auto* cursor = dynamic_cast<QV::GUIDraggable*>(Find("ColorPickerCursor")))
        SampleColorPicker(cursor->GetPosition());
}

void TransferFunctionMenuState::OnDragColor(const QV::BasicEvents::GUIAction& event)
{
    QV::GUIElement* picker = Find("ColorPicker");
    if (!picker)
        return;
    const glm::vec2 c = picker->GetLayoutCentre();
    // Kept at zero or above, since a picker smaller than the inset would otherwise give the clamp
    // a lower bound above its upper one.
    const glm::vec2 reach = glm::max(picker->GetLayoutHalfSize() - glm::vec2(k_pickerInset), glm::vec2(0.0f));
    // A coordinate that is not finite falls back to the picker's centre. With centre 100 and reach
    // 30, an x of 150 stops at 130.
    const glm::vec2 at = glm::clamp(glm::vec2(std::isfinite(event.value) ? event.value : c.x,
                                              std::isfinite(event.value2) ? event.value2 : c.y),
                                    c - reach, c + reach);
    if (VirtualDisplay* display = m_owner->GetVirtualDisplay())
        display->HideCursor(event.pointerIndex);
    if (auto* cursor = dynamic_cast<QV::GUIDraggable*>(Find("ColorPickerCursor")))
        cursor->SetPosition(at);
    SampleColorPicker(at);
}

void TransferFunctionMenuState::SampleColorPicker(glm::vec2 cursor)
{
    IMenuDisplay* display = m_owner->GetMenuDisplay();
    if (!display || !m_guiRoot)
        return;
    // The page's rectangle, centred on the origin, covers the whole view.
    const glm::vec2 s = m_guiRoot->GetLayoutHalfSize();
    // Written as a negated comparison so that NaN is refused along with zero and negative sizes,
    // before the divisions below.
    if (!(s.x > 0.0f) || !(s.y > 0.0f))
        return;
    // Maps page coordinates to 0..1. With a half width of 960, a cursor at x = 480 gives 1440 /
    // 1920 = 0.75, which is column 1440 on a surface 1920 wide.
    const float u = (cursor.x + s.x) / (2.0f * s.x);
    const float v = (cursor.y + s.y) / (2.0f * s.y);
    const QV::GUISurface surface = display->GetSurface(MenuStateMachine::k_menuPageView);
    if (surface.width <= 0 || surface.height <= 0 || !std::isfinite(u) || !std::isfinite(v))
        return;
    // At u = 1 the product equals the width, one past the last column; the clamp brings it back
    // inside.
    const int x = std::clamp(int(std::floor(float(surface.width) * u)), 0, surface.width - 1);
    const int y = std::clamp(int(std::floor(float(surface.height) * v)), 0, surface.height - 1);
    glm::vec3 rgb(0.0f);
    // A failed read keeps the colour picked before, and the preview with it.
    if (!display->ReadPixel(MenuStateMachine::k_menuPageView, x, y, rgb))
        return;
    m_pickedColor = glm::clamp(rgb, glm::vec3(0.0f), glm::vec3(1.0f));
    if (QV::GUIElement* preview = Find("ColorPreview"))
        preview->SetColor(glm::vec4(m_pickedColor, 1.0f));
}
