// Arbitrary bytes as "Tutorial.xml": the steps are read, the tutorial is run through every step by time and by
// events and its flags are asked. No input may crash, and the tutorial always ends after its last step.
#include <cstddef>
#include <cstdint>
#include <string>

#include "QV/QVAssert.h"
#include "Tutorial/Tutorial.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    LoggingFunc = nullptr;
    const std::string text(reinterpret_cast<const char*>(data), size);
    Tutorial& tutorial = Tutorial::GetInstance();
    tutorial.LoadFromText(text);
    tutorial.Start();
    const size_t steps = tutorial.GetSteps().size();
    for (size_t i = 0; i < steps + 2 && tutorial.IsActive(); ++i)
    {
        // A tutorial without steps is active until its next frame, with no step to read.
        if (size_t(tutorial.GetCurrentStep()) >= steps)
            break;
        const TutorialStep step = tutorial.GetSteps()[size_t(tutorial.GetCurrentStep())];
        for (const auto& [name, value] : step.settings)
            if (tutorial.GetStepSetting(name) != value)
                __builtin_trap();
        tutorial.OnEvent(step.endEvent);
    }
    if (steps != 0 && tutorial.IsActive())
        __builtin_trap();
    tutorial.Start();
    for (size_t i = 0; i < 3 * steps + 2 && tutorial.IsActive(); ++i)
        tutorial.Update(1.0e6f);
    tutorial.LoadFromText("<tutorial/>");
    tutorial.Update(0.0f);
    return 0;
}
