#pragma once

// The exercise creator's page ("ExerciseCreatorToolMenu.xml"), one per hand: the author picks one of the three
// recordable exercise types, reads its description and presses "Record Question"; the learning-module recorder
// then records an exercise of that type from what the author does. While it records, the same button reads
// "Cancel Recording" and stops it. The page refreshes when its hand's flag of the recorder's menus-dirty pair is
// set (first: the primary hand's page), which every action of either page sets.
//
// The page tree belongs to the menus that asked for it; the handler keeps a plain pointer to the latest one.
// Frame thread only.

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "Toolchain/ToolMenuHandler.h"

class IExerciseRecorderControls;

class TS_API ExerciseCreatorToolMenuHandler : public ToolMenuHandler
{
public:
    static constexpr float k_rowHeight = 70.0f;
    static constexpr float k_scrollSpeed = 0.3f;
    // The recordable types in the order of the page's options, with the learning modules' type of each.
    static const std::array<std::string, 3> k_recordableExerciseTypeNames;
    static const std::array<std::string, 3> k_recordableExerciseTypeDescriptions;
    static constexpr std::array<int32_t, 3> k_recordableExerciseTypes = {4, 6, 2};

    explicit ExerciseCreatorToolMenuHandler(Tool* owner);
    ~ExerciseCreatorToolMenuHandler() override;

    bool IsInert() const override { return false; }
    std::unique_ptr<QV::GUIElement> BuildMenu() override;
    void OnGUIAction(const QV::BasicEvents::GUIAction& action) override;
    void Update(float dt) override;

    QV::GUIElement* GetRoot() const { return m_root; }
    int32_t GetSelectedExerciseType() const { return m_selectedExerciseType; }

private:
    IExerciseRecorderControls* Recorder() const;
    bool IsPrimaryHand() const;
    void Refresh();

    QV::GUIElement* m_root = nullptr;
    int32_t m_selectedExerciseType = 0;
};
