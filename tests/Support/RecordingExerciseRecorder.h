#pragma once

// The learning-module recorder as the exercise creator sees it: a recording runs from RecordExercise to Stop.
// Every call that starts or stops one is written into `calls` ("RecordExercise <type> <primary 0|1>", "Stop");
// the menus-dirty pair is kept as the recorder keeps it.

#include <string>
#include <utility>
#include <vector>

#include "Toolchain/ExerciseRecorderControls.h"

namespace TestSupport
{
class RecordingExerciseRecorder final : public IExerciseRecorderControls
{
public:
    bool IsRunning() const override { return running; }
    void RecordExercise(int32_t type, bool primaryHand) override
    {
        calls.push_back("RecordExercise " + std::to_string(type) + " " + std::to_string(int(primaryHand)));
        if (!running)
            running = true;
    }
    void Stop() override
    {
        calls.push_back("Stop");
        running = false;
    }
    std::pair<bool, bool> GetAreMenusDirty() const override { return dirty; }
    void SetAreMenusDirty(std::pair<bool, bool> flags) override { dirty = flags; }

    bool running = false;
    std::pair<bool, bool> dirty{false, false};
    std::vector<std::string> calls;
};
} // namespace TestSupport
