#pragma once

// Small steps the menu pages take on their elements, each a no-op for an element the page does not have (the
// GUI files are data: a page still works, less that element, when one is missing).

#include <string>

#include "Render/GUI/GUIElement.h"
#include "Render/GUI/GUILabel.h"

inline QV::GUIElement* MenuPageFind(QV::GUIElement* root, const std::string& name)
{
    return root ? root->GetElement(name) : nullptr;
}

template <class T>
T* MenuPageFindAs(QV::GUIElement* root, const std::string& name)
{
    return dynamic_cast<T*>(MenuPageFind(root, name));
}

inline void MenuPageSetText(QV::GUIElement* element, const std::string& text)
{
    if (auto* label = dynamic_cast<QV::GUILabel*>(element))
        label->SetText(text);
}

// Visible and active together: a hidden element answers no pointer.
inline void MenuPageShow(QV::GUIElement* element, bool shown)
{
    if (!element)
        return;
    element->SetVisible(shown);
    element->SetActive(shown);
}

// The element's rows in a list: left and right edges at the list's, the top `top` points down.
inline void MenuPagePlaceRow(QV::GUIElement& row, float top)
{
    row.ClearConstraints();
    row.AddConstraint(QV::ConstraintKind::left, QV::ConstraintUnit::abs, 0.0f);
    row.AddConstraint(QV::ConstraintKind::top, QV::ConstraintUnit::pt, top);
    row.AddConstraint(QV::ConstraintKind::right, QV::ConstraintUnit::abs, 0.0f);
}
