#pragma once

// The menu system's setter prompt as a colour picker (or any user of ToolColorPicker::IPrompt) sees it: every
// prompt shown (its file, height and callbacks) and every element change, in order.
//
//   TestSupport::RecordingSetterPrompt prompt;
//   picker.Open(&prompt, confirm);
//   prompt.Last("ColorPreview")          // the last change of that element, or null
//   prompt.Act("slide_hue", 0.5f)        // the prompt's control sends its "prompt_setter" action

#include <functional>
#include <string>
#include <vector>

#include "Render/GUI/BasicEvents.h"
#include "Toolchain/Components/ToolColorPicker.h"

namespace TestSupport
{

class RecordingSetterPrompt final : public ToolColorPicker::IPrompt
{
public:
    struct Shown
    {
        std::string file;
        float heightUnits = 0.0f;
        std::function<void()> first;
        std::function<void()> second;
        std::function<void(const QV::BasicEvents::GUIAction&)> setter;
    };
    struct Change
    {
        std::string element;
        std::vector<float> values;
        int32_t kind = -1;
    };

    bool ShowSetterPrompt(const std::string& file, const std::function<void()>& first,
                          const std::function<void()>& second,
                          const std::function<void(const QV::BasicEvents::GUIAction&)>& setter,
                          float heightUnits) override
    {
        shown.push_back({file, heightUnits, first, second, setter});
        return accepts;
    }
    void UpdateSetterPromptParameter(const std::string& element, const std::vector<float>& values,
                                     int32_t kind) override
    {
        changes.push_back({element, values, kind});
    }

    const Change* Last(const std::string& element) const
    {
        for (auto it = changes.rbegin(); it != changes.rend(); ++it)
            if (it->element == element)
                return &*it;
        return nullptr;
    }
    // Sends a "prompt_setter" action with `argument` through the handler of the last prompt shown.
    void Act(const std::string& argument, float value = 0.0f, float value2 = 0.0f) const
    {
        QV::BasicEvents::GUIAction action;
        action.action = "prompt_setter";
        action.argument = argument;
        action.value = value;
        action.value2 = value2;
        if (!shown.empty() && shown.back().setter)
            shown.back().setter(action);
    }

    std::vector<Shown> shown;
    std::vector<Change> changes;
    bool accepts = true;
};

} // namespace TestSupport
