// Typed slider values of the volume menu: each slider block's value button opens the keypad prompt
// ("NumpadPrompt.xml"); the confirmed number is checked against the parameter's range, turned into the knob's raw
// value and handed to the ordinary slider handlers with the adjusting flag clear, so a typed value does what a
// released drag does.
//
// One knob ("numpad_value", argument = parameter): "Quality" and "Contrast" take the number as it is, every other
// parameter the logarithm of it. Two knobs ("numpad_double_value", argument = "-" or "+" and the parameter): a
// data value from 0 to the data type's maximum M, mapped onto the knob range -4 .. 0 by
// ln((1 - e^-4) v / M + e^-4); "-" edits the knob holding the smaller value, "+" the larger.
//
// Numbers that would make a logarithm undefined are refused like numbers out of range: a parameter without its
// own bounds accepts e^min .. e^max of its slider, one with bounds no more than that, and a two-knob value below 0
// is refused. The keypad's field starts with the value the label shows; the first key replaces it.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <string>

#include "Interface/MenuStates/InterfaceServices.h"
#include "Interface/MenuStates/DenseVoxelActionMenuState.h"
#include "Interface/MenuStates/MenuStateMachine.h"
#include "Render/GUI/GUIDoubleSlider.h"
#include "Render/GUI/GUIElement.h"
#include "Render/GUI/GUILabel.h"
#include "Render/GUI/GUISlider.h"
#include "Render/GUI/GUITextbox.h"
#include "SceneObjects/Notices/IToolNotices.h"

namespace
{
constexpr const char* k_numpadPrompt = "NumpadPrompt.xml";
constexpr float k_numpadPromptHeight = 1.2f;
constexpr int k_rejectionMilliseconds = 2000;

struct TypedRange
{
    const char* name;
    float lower;
    float upper;
    const char* format;
};

// The bounds are the single-precision values of e^-10, e^6 and e^-19.
constexpr TypedRange k_typedRanges[] = {
    {"Quality", 0.05f, 10.0f, "Value must be between %.2f and %.2f."},
    {"Contrast", 0.5f, 10.0f, "Value must be between %.2f and %.2f."},
    {"Opacity", 4.539993e-5f, 403.4288f, "Value must be between %.5f and %.5f."},
    {"Brightness", 5.602796e-9f, 403.4288f, "Value must be between %.9f and %.9f."},
};
constexpr const char* k_otherRangeFormat = "Value must be between %.9f and %.9f.";

// The keypad's keys post "prompt_setter" with the key: they type into the prompt's text box.
std::function<void(const QV::BasicEvents::GUIAction&)> TypedEntryKeys(MenuStateMachine* menus)
{
    return [menus](const QV::BasicEvents::GUIAction& key)
    {
        QV::GUIElement* root = menus->GetPromptRoot();
        if (auto* box = dynamic_cast<QV::GUITextbox*>(root ? root->GetElement("Textbox") : nullptr))
            box->Type(key.argument);
    };
}

// The keypad's field starts with the value its label shows (the label's padding left out).
void ShowStartValue(MenuStateMachine* menus, const std::map<std::string, QV::GUILabel*>& labels, const std::string& key)
{
    QV::GUIElement* root = menus->GetPromptRoot();
    auto* box = dynamic_cast<QV::GUITextbox*>(root ? root->GetElement("Textbox") : nullptr);
    const auto label = labels.find(key);
    if (!box || label == labels.end() || !label->second)
        return;
    std::string text = label->second->GetText();
    const size_t first = text.find_first_not_of(' '), last = text.find_last_not_of(' ');
    text = first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
    box->ShowValue(text);
}

std::string TypedEntryFormat(const char* format, double a, double b)
{
    char text[160];
    std::snprintf(text, sizeof text, format, a, b);
    return text;
}
}  // namespace

double DenseVoxelActionMenuState::TypedPairMaximum(int32_t dataType)
{
    switch (dataType)
    {
    case 0: return 255.0;
    case 1: return 65535.0;
    case 2: return 4294967296.0;
    default: return 1.0;
    }
}

float DenseVoxelActionMenuState::TypedNumber() const
{
    QV::GUIElement* root = m_owner->GetPromptRoot();
    const auto* box = dynamic_cast<const QV::GUITextbox*>(root ? root->GetElement("Textbox") : nullptr);
    return box ? box->GetFloatValue() : 0.0f;
}

void DenseVoxelActionMenuState::ShowRejection(const std::string& text)
{
    InterfaceServices* core = GetServices();
    if (IToolNotices* notices = core ? core->GetToolNotices() : nullptr)
        notices->ShowMessage(text, k_rejectionMilliseconds, true);
}

void DenseVoxelActionMenuState::OnNumpadValue(const QV::BasicEvents::GUIAction& event)
{
    const std::weak_ptr<DenseVoxelActionMenuState*> self = m_self;
    const QV::BasicEvents::GUIAction opened = event;
    const auto confirm = [self, opened]
    {
        const std::shared_ptr<DenseVoxelActionMenuState*> menu = self.lock();
        if (menu && *menu)
            (*menu)->ConfirmTypedValue(opened, (*menu)->TypedNumber());
    };
    if (m_owner->ShowSetterPrompt(k_numpadPrompt, [] {}, confirm, TypedEntryKeys(m_owner), k_numpadPromptHeight))
    {
        m_owner->UpdateSetterPromptParameter({std::string(), {}}, 4);
        ShowStartValue(m_owner, m_valueLabels, event.argument);
    }
}

void DenseVoxelActionMenuState::OnNumpadDoubleValue(const QV::BasicEvents::GUIAction& event)
{
    const std::weak_ptr<DenseVoxelActionMenuState*> self = m_self;
    const QV::BasicEvents::GUIAction opened = event;
    const double maximum = TypedPairMaximum(DataType());
    const auto confirm = [self, opened, maximum]
    {
        const std::shared_ptr<DenseVoxelActionMenuState*> menu = self.lock();
        if (menu && *menu)
            (*menu)->ConfirmTypedPair(opened, (*menu)->TypedNumber(), maximum);
    };
    if (m_owner->ShowSetterPrompt(k_numpadPrompt, [] {}, confirm, TypedEntryKeys(m_owner), k_numpadPromptHeight))
    {
        m_owner->UpdateSetterPromptParameter({std::string(), {}}, 4);
        // "-" edits the smaller bound, whose label is the "Min" one.
        if (!event.argument.empty())
            ShowStartValue(m_owner, m_valueLabels, event.argument.substr(1) + (event.argument[0] == '-' ? "Min" : "Max"));
    }
}

void DenseVoxelActionMenuState::ConfirmTypedValue(const QV::BasicEvents::GUIAction& event, float typed)
{
    const std::string& name = event.argument;
    auto* slider = FindAs<QV::GUISlider>(name);
    double lower = 0.0, upper = 0.0;
    const char* format = k_otherRangeFormat;
    bool listed = false;
    for (const TypedRange& range : k_typedRanges)
    {
        if (name == range.name)
        {
            lower = double(range.lower);
            upper = double(range.upper);
            format = range.format;
            listed = true;
        }
    }
    if (slider && name != "Quality" && name != "Contrast")
    {
        // The range the knob can show (its raw bounds are logarithms): a typed value beyond it would be stored
        // where the knob cannot follow, and the next drag would take it back.
        const double knobLower = std::exp(double(slider->GetMin())), knobUpper = std::exp(double(slider->GetMax()));
        lower = listed ? std::max(lower, knobLower) : knobLower;
        upper = listed ? std::min(upper, knobUpper) : knobUpper;
    }
    const double v = double(typed);
    if (!(v >= lower && v <= upper) || (!listed && !slider))
    {
        ShowRejection(TypedEntryFormat(format, lower, upper));
        return;
    }
    if (!slider)
        return;
    QV::BasicEvents::GUIAction action = event;
    action.argument = name;
    action.adjusting = false;
    if (name == "Quality" || name == "Contrast")
    {
        slider->SetValue(typed);
        action.action = name == "Quality" ? "slider_action_inverted" : "slider_action";
        action.value = typed;
    }
    else
    {
        const float raw = float(std::log(v));
        slider->SetValue(raw);
        action.action = "slider_action";
        action.value = raw;
    }
    const auto handler = m_actions.find(action.action);
    if (handler != m_actions.end())
    {
        const ActionHandler run = handler->second;
        run(action);
    }
}

void DenseVoxelActionMenuState::ConfirmTypedPair(const QV::BasicEvents::GUIAction& event, float typed,
                                                 double maximum)
{
    if (event.argument.empty())
        return;
    const char sign = event.argument[0];
    const std::string name = event.argument.substr(1);
    const double v = double(typed);
    if (v > maximum)
    {
        char text[96];
        std::snprintf(text, sizeof text, "Value exceeds the maximum of %.3f.", maximum);
        ShowRejection(text);
        return;
    }
    if (!(v >= 0.0))
    {
        ShowRejection(TypedEntryFormat("Value must be between %.3f and %.3f.", 0.0, maximum));
        return;
    }
    auto* slider = FindAs<QV::GUIDoubleSlider>(name);
    if (!slider || (sign != '-' && sign != '+'))
        return;
    const float raw = float(std::log(0.9816844 * v / maximum + 0.01831564));
    const float low = slider->GetLowValue();
    const float high = slider->GetHighValue();
    // "-" edits the knob that holds the smaller value, "+" the one with the larger.
    const bool lowerHoldsSmaller = low < high;
    const bool editLower = sign == '-' ? lowerHoldsSmaller : !lowerHoldsSmaller;
    if (editLower)
        slider->SetLowValue(raw);
    else
        slider->SetHighValue(raw);
    QV::BasicEvents::GUIAction action = event;
    action.action = "double_slider_action";
    action.argument = name;
    action.value = slider->GetLowValue();
    action.value2 = slider->GetHighValue();
    action.adjusting = false;
    const auto handler = m_actions.find(action.action);
    if (handler != m_actions.end())
    {
        const ActionHandler run = handler->second;
        run(action);
    }
}
