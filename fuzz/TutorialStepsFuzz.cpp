// Arbitrary bytes as "Tutorial.xml": the steps are read, the tutorial is run through every step by time and by
// events and its flags are asked. No input may crash, and the tutorial always ends after its last step.
//
// The tutorial is one per process: each input starts from the state of a program that has just begun (no
// steps, not running, no time counted), so that what an input does never depends on the inputs before it.
#include <cstddef>
#include <cstdint>
#include <string>

#include "Framework/QVAssert.h"
#include "SceneObjects/Tutorial/Tutorial.h"

namespace TutorialStepsFuzzLocal
{
// No steps, not running, step 0 and no time counted: a tutorial without steps ends at its first frame, and
// ending it clears the step and the time.
void Reset(Tutorial& tutorial)
{
    tutorial.LoadFromText("<tutorial/>");
    tutorial.Start();
    tutorial.Update(0.0f);
    if (tutorial.IsActive() || !tutorial.GetSteps().empty() || tutorial.GetCurrentStep() != 0 ||
        tutorial.GetElapsedMs() != 0)
        __builtin_trap();
}
} // namespace TutorialStepsFuzzLocal

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace TutorialStepsFuzzLocal;
    LoggingFunc = nullptr;
    const std::string text(reinterpret_cast<const char*>(data), size);
    Tutorial& tutorial = Tutorial::GetInstance();
    Reset(tutorial);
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
    return 0;
}
