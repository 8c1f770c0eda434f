#pragma once

// A check box: a click (press and release over it) toggles the state, then posts GUIAction with the action,
// the argument and the new state (adjusting clear). Inside a radio button a click selects its option instead.

#include "Render/GUI/GUIButton.h"
#include "TsApi.h"

namespace QV
{
class TS_API GUICheckBox : public GUIButton
{
public:
    GUICheckBox();
    const char* GetClassName() const override { return "CheckBox"; }

    bool IsChecked() const { return m_checked; }
    // Sets the state (and so the look) without posting anything.
    void SetChecked(bool checked) { m_checked = checked; }
    // A disabled check box ignores pointers and is drawn with the inactive look.
    void SetEnabled(bool enabled) { GetActor()->SetEnabled(enabled); }
    bool IsEnabled() const { return GetActor()->IsEnabled(); }

    Look GetLook() const override;
    bool SetAttribute(GUILoader& loader, const std::string& name, const std::string& value) override;
    GUIElement* CloneSelf() const override;

private:
    bool m_checked = false;
};

class TS_API GUICheckBoxActor : public GUIButtonActor
{
public:
    GUIActor* Clone() const override { return new GUICheckBoxActor(*this); }

protected:
    void Released(int pointer, bool over) override;
};
}  // namespace QV
