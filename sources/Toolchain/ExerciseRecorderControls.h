#pragma once

// What the exercise creator asks of the learning-module recorder, which records a new exercise of a type from
// what the author then does: whether a recording runs, starting one of a type for a hand, stopping it, and the
// recorder's pair of menus-dirty flags (first: the menu on the primary hand, second: the other). The learning
// modules install it into the tool services (ToolServices::SetExerciseRecorder); without it the creator's menu
// shows "Record Question" and its button records nothing. Frame thread only.

#include <cstdint>
#include <utility>

class IExerciseRecorderControls
{
public:
    virtual ~IExerciseRecorderControls() = default;

    // True while an exercise is being recorded.
    virtual bool IsRunning() const = 0;
    // Starts recording an exercise of `type` (the learning modules' exercise type) with that hand; ignored while
    // a recording runs.
    virtual void RecordExercise(int32_t type, bool primaryHand) = 0;
    // Stops the running recording.
    virtual void Stop() = 0;
    virtual std::pair<bool, bool> GetAreMenusDirty() const = 0;
    virtual void SetAreMenusDirty(std::pair<bool, bool> dirty) = 0;
};
