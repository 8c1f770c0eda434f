/*
 * Builds filled exercise records that tests can write, read back and compare. OneOfEachType fills
 * one record struct per exercise type and wraps each through Of; the mesh selection and label
 * dragging records also carry the scene built by Snapshot. SnapshotBytes turns a scene into
 * serialised bytes, so that two scenes can be compared by content. Nothing is shared between
 * calls: each call builds its records anew.
 */
#pragma once

// One exercise of each type with every field set to a value that differs from its default, and a snapshot
// that holds something in each of its parts.

#include <memory>
#include <string>
#include <vector>

#include "Media/LearningModules/LearningModule.h"

namespace ExerciseFixtures
{
using namespace ExerciseRecords;

inline WorldStatePlus Snapshot()
{
    WorldStatePlus entry;
    entry.state.SetOpenedProject("Brain");
    entry.fileOffset = 77;
    NarrationFile::DrawingNode node;
    node.position = glm::vec3(1, 2, 3);
    node.color = glm::vec3(255, 128, 0);
    node.size = 0.5f;
    node.strokeId = 7;
    node.command = 1;
    // Two groups of unequal length, 2 nodes and 1, so the outer count (2) cannot be mistaken for
    // the node total (3).
    entry.drawingNodes = {{node, node}, {node}};
    return entry;
}

// Serialises into an in-memory file and copies the bytes out before the handle goes out of scope,
// so the result does not depend on the file's buffer.
inline std::vector<char> SnapshotBytes(const WorldStatePlus& entry)
{
    QV::FileHandle file(new MemoryFileAppenable(), {});
    QVSerialisation::Write(file, entry);
    return std::vector<char>(file.GetPointerConst(), file.GetPointerConst() + file.GetSize());
}

struct Filled
{
    const char* what;
    std::shared_ptr<ExerciseRecord> exercise;
};

inline std::shared_ptr<ExerciseRecord> Of(Record record)
{
    return std::make_shared<ExerciseRecord>(ExerciseRecord{std::move(record)});
}

// In type order: element i holds type i.
inline std::vector<Filled> OneOfEachType()
{
    Menu menu;
    menu.prompt = "menu prompt";
    menu.explanation = "menu why";
    menu.possiblePoints = 3;
    // The values are positional: action, argument, checked, pressed, prompt. The first event
    // therefore has an empty "pressed", the second an empty "argument" and "checked".
    menu.events = {{"open", "file", "true", "", "Open a file"}, {"close", "", "", "false", "Close it"}};

    MultipleChoice choice;
    choice.prompt = "Which lobe?";
    choice.explanation = "the frontal one";
    choice.options = {"frontal", "parietal", "occipital"};
    choice.possiblePoints = 4;
    choice.answer = "frontal";
    choice.questionType = MultipleChoice::MultipleAnswer;

    Controller controller;
    controller.prompt = "Press these";
    controller.possiblePoints = 100;
    controller.explanation = "buttons";
    controller.buttons = {{1, 0, false}, {1, 4, false}};

    Prompt prompt;
    prompt.prompt = "Look around";
    prompt.explanation = "just look";
    prompt.possiblePoints = 2;

    MeshSelection mesh;
    mesh.prompt = "Select the liver";
    mesh.explanation = "the big one";
    mesh.possiblePoints = 5;
    mesh.meshName = "liver";
    mesh.projectName = "Body";
    mesh.worldState = Snapshot();

    ToolSelection tools;
    tools.prompt = "Pick up the tools";
    tools.tool1 = "CutplaneTool";
    tools.tool2 = "transformTool";

    LabelDragging labels;
    labels.prompt = "Place the labels";
    labels.explanation = "labels";
    labels.possiblePoints = 2;
    // Three texts against two positions: the first two are targets, and "distractor", which has no
    // position, must stay behind them.
    labels.labelTexts = {"cortex", "cerebellum", "distractor"};
    labels.labelPositions = {{0.25f, 0.5f, 0.75f}, {-1, 2, -3}};
    labels.labelPositionSizes = {1.0f, 0.5f};
    labels.projectName = "Brain";
    labels.worldState = Snapshot();
    labels.secondLabelPositions = {{0.25f, 0.5f, 1.0f}, {-1, 2, -3}};

    Voice voice;
    voice.prompt = "Say the name";
    voice.explanation = "spoken";
    voice.possiblePoints = 6;

    Survey survey;
    survey.prompt = "How was it?";
    survey.explanation = "opinion";
    survey.options = {"good", "bad"};
    survey.possiblePoints = 7;

    // Tests index this list with the type's number, so a new or moved entry must keep its place in
    // the type order.
    return {{"menu", Of(menu)},       {"multiple choice", Of(choice)}, {"controller", Of(controller)},
            {"prompt", Of(prompt)},   {"mesh selection", Of(mesh)},    {"tool selection", Of(tools)},
            {"label dragging", Of(labels)}, {"voice", Of(voice)},     {"survey", Of(survey)}};
}
} // namespace ExerciseFixtures
