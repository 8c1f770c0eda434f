/*
 * Answers an exercise's calls from plain public fields, so a test steers the exercise by setting
 * fields and checks it by reading them afterwards. Control also runs the other way: the exercise
 * hands over callbacks with its questions, surveys, prompts and buttons, and the test invokes the
 * stored ones later. Question and survey calls depend on the menu stack, so the matching menu must
 * be pushed first. Many calls add one text line to the shared journal, which keeps their order
 * across menus, tools and prompts; some setters, such as those for views and menu flags, and the
 * draw calls leave no line.
 */
#pragma once

// Exercise services that keep a menu stack of types, the menu-open flag and eight view flags, answer the hand
// tools, the headset and the VR state they are given, and write every call that changes something into a
// journal. The last question and survey handed to the menus are kept with their callbacks, so a test answers
// as the menu states would. Buttons added to the scene are kept by group with their click callbacks, and the
// last draw of each is kept, so a test clicks and looks as the learner would.

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "Media/LearningModules/Exercise.h"

namespace TestSupport
{
class RecordingExerciseServices final : public IExerciseServices
{
public:
    // Filled by position in ShowMultipleChoiceQuestion, so the field order must match the braces
    // there. Until a question has been accepted, submit is empty and calling it throws
    // std::bad_function_call.
    struct Question
    {
        std::function<void(const std::string&)> submit;
        std::vector<std::string> options;
        std::string prompt;
        int32_t sequence = 0;
        int32_t total = 0;
        std::string chosen;
    };
    struct SurveyShown
    {
        std::function<void()> completion;
        std::vector<std::string> options;
        std::string prompt;
    };

    // Text "Saved" with 2000 ms gives the line "message Saved 2000"; the trailing flag is not
    // kept.
    void ShowMessage(const std::string& text, int32_t durationMs, bool) override
    {
        Log("message " + text + " " + std::to_string(durationMs));
    }
    // Journalled under "prompt" rather than "message", so Lines("message") leaves these out. The
    // position is dropped and the flag ends the line, as in "prompt Look 1500 2".
    void ShowMessageColored(const std::string& text, int32_t durationMs, glm::vec2, int32_t flag) override
    {
        Log("prompt " + text + " " + std::to_string(durationMs) + " " + std::to_string(flag));
    }
    void ShowLargeMessage(const std::string& text, int32_t durationMs) override
    {
        Log("large " + text + " " + std::to_string(durationMs));
    }
    bool UsesHeadset() const override { return headset; }

    // The back of the vector is the front menu, and -1 answers for an empty stack.
    // ShowMultipleChoiceQuestion and ShowSurvey accept or refuse by this value.
    int32_t GetFrontMenuType() const override { return stack.empty() ? -1 : stack.back(); }
    void PushMenu(int32_t type) override
    {
        stack.push_back(type);
        Log("push " + std::to_string(type));
    }
    void PopMenu() override
    {
        // pop_back on an empty vector is undefined, hence the guard. The "pop" line is written
        // either way, so the journal can hold more pops than pushes.
        if (!stack.empty())
            stack.pop_back();
        Log("pop");
    }
    bool IsMenuOpen() const override { return menuOpen; }
    void SetIsMenuOpen(bool open, bool) override { menuOpen = open; }
    void SetMenuButtonEnabled(bool enabled) override { menuButtonEnabled = enabled; }
    void OnMenuButton() override
    {
        // Toggles whatever menuButtonEnabled says; that flag just keeps the last value set, for
        // the test to read.
        menuOpen = !menuOpen;
        Log("menu button");
    }
    void ReloadViewerPodium() override { Log("podium"); }
    bool ShowMultipleChoiceQuestion(std::function<void(const std::string&)> submit,
                                    const std::vector<std::string>& options, const std::string& prompt,
                                    int32_t sequence, int32_t total, const std::string& chosen) override
    {
        // A refusal writes no line and leaves the previous question in place, so a test that reads
        // `question` afterwards may still see the older one.
        if (GetFrontMenuType() != k_multipleChoiceMenu)
            return false;
        question = {std::move(submit), options, prompt, sequence, total, chosen};
        Log("question " + prompt + " " + std::to_string(sequence) + "/" + std::to_string(total));
        return true;
    }
    bool ShowSurvey(std::function<void()> completion, const std::vector<std::string>& options,
                    const std::string& prompt) override
    {
        // Same rule as for questions: with another menu in front the earlier survey stays and
        // nothing is journalled.
        if (GetFrontMenuType() != k_surveyMenu)
            return false;
        survey = {std::move(completion), options, prompt};
        Log("survey " + prompt);
        return true;
    }
    // The range test comes before the array read, so view 8 or -1 answers false instead of reading
    // outside `views`; SetViewVisible ignores such numbers.
    bool IsViewVisible(int32_t view) const override { return view >= 0 && view < 8 && views[view]; }
    void SetViewVisible(int32_t view, bool visible) override
    {
        if (view >= 0 && view < 8)
            views[view] = visible;
    }
    QV::EventManager* GetEventManager() const override { return events; }
    std::string GetHandToolName(bool primary) const override { return primary ? primaryTool : secondaryTool; }
    int32_t GetVRState() const override { return vrState; }
    std::string GetControllerModelNumber(bool hand) const override { return hand ? modelTrue : modelFalse; }

    struct ButtonDraw
    {
        glm::mat4 sphere{0.0f};
        glm::vec4 colour{0.0f};
        std::string label;
        float labelSize = 0.0f;
    };
    glm::vec3 GetTrackedHeadPoint() const override { return head; }
    glm::mat4 GetWorldMatrix() const override { return world; }
    void AddSceneButton(const std::string& group, std::function<void()> onClick) override
    {
        // A second button in a group is added behind the first rather than replacing it; Click
        // uses the newest.
        buttons[group].push_back(std::move(onClick));
        Log("button add " + group);
    }
    void ClearSceneGroup(const std::string& group) override
    {
        // Drops the callbacks, while `drawn` and `enabledButtons` keep the group's last state for
        // the test to read. The line is written even if the group held no button.
        buttons.erase(group);
        Log("button clear " + group);
    }
    bool IsSceneButtonHighlighted(const std::string& group) const override
    {
        // One flag serves the whole scene; the group check makes a cleared group answer false
        // while the flag is still set.
        return highlighted && buttons.count(group) != 0;
    }
    void DrawSceneButton(const std::string& group, const glm::mat4& sphere, const glm::vec4& colour,
                         const std::string& label, float labelSize = 0.0005f) override
    {
        drawn[group] = {sphere, colour, label, labelSize};
        // Drawing enables the group again, so SetSceneButtonEnabled(group, false) has to follow
        // the draw for the disabled state to remain.
        enabledButtons[group] = true;
    }
    // Each ask is kept as "<width> <style>". With `pixelsPerCharacter` set, every character is that wide and a
    // space becomes "<n>" where the line would grow past the width; otherwise the text comes back as it was.
    std::string WordWrap(const std::string& text, int32_t maxWidth, const std::string& style) const override
    {
        // Noted before the early return, so the asks can be checked even when wrapping is off.
        wrapAsks.push_back(std::to_string(maxWidth) + " " + style);
        if (pixelsPerCharacter <= 0)
            return text;
        // Integer division drops a partial character: width 105 at 10 pixels each gives 10
        // characters per line.
        const size_t perLine = static_cast<size_t>(maxWidth / pixelsPerCharacter);
        std::string wrapped;
        size_t line = 0;
        size_t start = 0;
        // With <=, a text ending in a space gets one more pass with an empty word, which keeps
        // that last separator; an empty text makes one pass and comes back empty.
        while (start <= text.size())
        {
            size_t end = text.find(' ', start);
            if (end == std::string::npos)
                end = text.size();
            const std::string word = text.substr(start, end - start);
            // Later words start at end + 1, so start is zero for the first word alone, and no
            // separator goes before it.
            if (start != 0)
            {
                // The 1 counts the joining space. With 10 per line, "hello brave new world" gives
                // 5+1+5=11, a break; 5+1+3=9, a space; 9+1+5=15, a break: "hello<n>brave
                // new<n>world". A word longer than the line is not split.
                const bool breaks = line + 1 + word.size() > perLine;
                wrapped += breaks ? "<n>" : " ";
                line = breaks ? 0 : line + 1;
            }
            wrapped += word;
            line += word.size();
            start = end + 1;
        }
        return wrapped;
    }

    // [Scene exercises] The project, labels, surfaces and tool slots are plain fields a test sets; the calls
    // that change something are journalled ("request", "slot", "tool", "labels", "select", "apply", ...).
    void SetSceneButtonEnabled(const std::string& group, bool enabled) override
    {
        enabledButtons[group] = enabled;
    }
    // On false the caller's string is left untouched.
    bool GetCurrentProjectName(std::string& name) const override
    {
        if (!hasProject)
            return false;
        name = projectName;
        return true;
    }
    // Leaves hasProject and projectName alone; the test sets them itself to play the project
    // having arrived.
    void RequestProject(const std::string& name) override { Log("request " + name); }
    // The matrix is applied before the offset: with toWorld doubling and an offset of (1,0,0),
    // (2,0,0) becomes (5,0,0). relativeScale is not derived from toWorld, so a test that scales
    // sets both.
    glm::vec3 ProjectToWorld(const glm::vec3& point) const override { return toWorld * point + worldOffset; }
    float GetProjectRelativeScale() const override { return relativeScale; }
    // Switches the slot number alone; GetHandToolName keeps answering the tool last given to
    // SetHandTool for that hand.
    void SetActiveToolSlot(bool primary, int32_t slot) override
    {
        (primary ? primarySlot : secondarySlot) = slot;
        Log(std::string("slot ") + (primary ? "primary " : "secondary ") + std::to_string(slot));
    }
    int32_t GetActiveToolSlot(bool primary) const override { return primary ? primarySlot : secondarySlot; }
    void SetHandTool(bool primary, const std::string& tool) override
    {
        // Spelt out: g++ 12 with the undefined-behaviour sanitizer compiled the conditional array expression this
        // was so that the tool landed in slot 0 whatever the hand's active slot.
        std::string* slots = primary ? primarySlots : secondarySlots;
        const int32_t slot = primary ? primarySlot : secondarySlot;
        // The remainder folds larger slot numbers onto the three entries: slot 4 writes entry 1.
        slots[size_t(slot % 3)] = tool;
        (primary ? primaryTool : secondaryTool) = tool;
        Log(std::string("tool ") + (primary ? "primary " : "secondary ") + tool);
    }
    std::vector<std::string> GetAvailableLabels() const override { return availableLabels; }
    std::vector<LabelManagerRecords::PlacedLeaderLabelInfo> GetPlacedLabels() const override { return placedLabels; }
    void LoadLabels(const std::vector<std::string>& names,
                    const std::vector<LabelManagerRecords::PlacedLeaderLabelInfo>& placed) override
    {
        availableLabels = names;
        placedLabels = placed;
        // Builds one line for the whole load: names "a" and "b" with one placed label give "labels
        // a b placed 1".
        std::string line = "labels";
        for (const std::string& name : names)
            line += " " + name;
        Log(line + " placed " + std::to_string(placed.size()));
    }
    void LoadLabelsFromStore() override
    {
        // Takes the names the test put in storedLabels and drops the placed labels, unlike
        // LoadLabels, which is handed both.
        availableLabels = storedLabels;
        placedLabels.clear();
        Log("labels from store");
    }
    // True during loading even with no names yet, so the two answers together tell "still loading"
    // from "no meshes".
    bool HasMeshes() const override { return !meshNames.empty() || meshesLoading; }
    bool AreMeshesLoading() const override { return meshesLoading; }
    void SelectMesh(const std::string& name) override
    {
        // An unknown name clears the selection instead of keeping the old one, and the attempt is
        // journalled all the same.
        const bool known = std::find(meshNames.begin(), meshNames.end(), name) != meshNames.end();
        selectedMesh = known ? name : std::string();
        Log("select " + name);
    }
    bool GetSelectedMesh(std::string& name) const override
    {
        if (selectedMesh.empty())
            return false;
        name = selectedMesh;
        return true;
    }
    // One shape for three kinds: size holds a sphere's radius, a line's width or a point's size,
    // and b repeats a except for lines. Filled by position, so the field order matters.
    struct Marker
    {
        std::string kind;
        glm::vec3 a{0.0f};
        glm::vec3 b{0.0f};
        float size = 0.0f;
        glm::u8vec4 colour{0};
    };
    void DrawSphere(const glm::vec3& centre, float radius, const glm::u8vec4& colour) override
    {
        markers.push_back({"sphere", centre, centre, radius, colour});
    }
    void DrawLine(const glm::vec3& from, const glm::vec3& to, float width, const glm::u8vec4& colour) override
    {
        markers.push_back({"line", from, to, width, colour});
    }
    void DrawPoint(const glm::vec3& point, float size, const glm::u8vec4& colour) override
    {
        markers.push_back({"point", point, point, size, colour});
    }
    void CaptureWorldState(ExerciseRecords::WorldStatePlus& entry) override
    {
        // Sets just the offset and the strokes; the entry's other fields keep what the caller had
        // in them.
        entry.fileOffset = 0;
        entry.drawingNodes = capturedStrokes;
        Log("capture");
    }
    void ApplyWorldState(const ExerciseRecords::WorldStatePlus& entry) override
    {
        // Keeps the number of strokes alone: an entry with two gives "apply 2".
        Log("apply " + std::to_string(entry.drawingNodes.size()));
    }
    bool ApplyWorldStateMeshes() override
    {
        // No line while meshes load, so a caller that polls leaves one "apply meshes" per success
        // rather than one per try.
        if (meshesLoading)
            return false;
        Log("apply meshes");
        return true;
    }
    // Serves both prompt kinds and is filled by position. A confirmation has one press per label
    // at the same index; a voice prompt has two labels but one press, its second button's callback
    // being accept, which takes a text.
    struct PromptShown
    {
        std::string kind;
        std::string title;
        std::string text;
        std::vector<std::string> labels;
        std::vector<std::function<void()>> presses;
        std::function<void(const std::string&)> accept;
        std::function<std::string(const std::string&)> filter;
        std::string initialText;
    };
    bool ShowConfirmationPrompt(const std::string& title, const std::string& text,
                                const std::vector<std::pair<std::string, std::function<void()>>>& buttons) override
    {
        PromptShown shown{"confirmation", title, text, {}, {}, {}, {}, {}};
        for (const auto& [label, press] : buttons)
        {
            shown.labels.push_back(label);
            shown.presses.push_back(press);
        }
        // Prompts of both kinds gather here in the order shown and are not removed on closing, so
        // the newest is at the back.
        prompts.push_back(std::move(shown));
        Log("confirmation " + title);
        return true;
    }
    bool ShowVoicePrompt(const std::string& text, const std::string& firstLabel, std::function<void()> first,
                         const std::string& secondLabel, std::function<void(const std::string&)> second,
                         std::function<std::string(const std::string&)> filter,
                         const std::string& initialText) override
    {
        prompts.push_back({"voice", "", text, {firstLabel, secondLabel}, {std::move(first)}, std::move(second),
                           std::move(filter), initialText});
        // The box of a prompt just shown holds what it was given.
        voiceText = initialText;
        Log("voice " + text);
        return true;
    }

    // [The voice prompt] The box's text is a field; saves and uploads are journalled with their locations.
    std::string GetVoicePromptText() const override { return voiceText; }
    void SetForcePromptFocus(bool force) override { promptFocus = force; }
    // Journals the closing and nothing more; voiceText stays readable afterwards.
    void CloseVoicePrompt(bool always) override { Log(std::string("voice closed") + (always ? " always" : "")); }
    bool SaveDictation(const boost::filesystem::path& location, QV::Location::Type root) override
    {
        // Written before the answer, so a save made to fail through saveSucceeds still leaves its
        // line. The root appears as its enum number.
        Log("save " + location.string() + " " + std::to_string(int(root)));
        return saveSucceeds;
    }
    void UploadRecording(const boost::filesystem::path& location, QV::Location::Type) override
    {
        Log("upload " + location.string());
    }

    // Clicks the last button added to the group, as a release over it would; false without one.
    bool Click(const std::string& group)
    {
        const auto found = buttons.find(group);
        if (found == buttons.end() || found->second.empty())
            return false;
        // Copied before the call because the handler may clear its own group or add to it, which
        // would destroy or move the stored function while it runs.
        const std::function<void()> click = found->second.back();
        click();
        return true;
    }

    // The journal's lines that start with `prefix`.
    std::vector<std::string> Lines(const std::string& prefix) const
    {
        // Matching is by leading characters, so Lines("apply") returns both "apply 2" and "apply
        // meshes". A line shorter than the prefix simply does not match.
        std::vector<std::string> found;
        for (const std::string& line : journal)
            if (line.compare(0, prefix.size(), prefix) == 0)
                found.push_back(line);
        return found;
    }

    bool headset = true;
    std::vector<int32_t> stack;
    bool menuOpen = false;
    bool menuButtonEnabled = true;
    // The size must agree with the bound of 8 in IsViewVisible and SetViewVisible.
    bool views[8] = {};
    QV::EventManager* events = nullptr;
    std::string primaryTool, secondaryTool;
    int32_t vrState = 0;
    std::string modelTrue, modelFalse;
    Question question;
    SurveyShown survey;
    glm::vec3 head{0.0f};
    glm::mat4 world{1.0f};
    bool highlighted = false;
    int32_t pixelsPerCharacter = 0;
    mutable std::vector<std::string> wrapAsks;
    std::map<std::string, std::vector<std::function<void()>>> buttons;
    std::map<std::string, ButtonDraw> drawn;
    // Holds groups that were drawn or set. Reading another group with [] would insert it as false.
    std::map<std::string, bool> enabledButtons;
    bool hasProject = false;
    std::string projectName;
    glm::mat3 toWorld{1.0f};
    glm::vec3 worldOffset{0.0f};
    float relativeScale = 1.0f;
    int32_t primarySlot = 0, secondarySlot = 0;
    // Three entries per hand, matching the remainder taken in SetHandTool.
    std::string primarySlots[3], secondarySlots[3];
    std::vector<std::string> availableLabels, storedLabels;
    std::vector<LabelManagerRecords::PlacedLeaderLabelInfo> placedLabels;
    std::vector<std::string> meshNames;
    bool meshesLoading = false;
    std::string selectedMesh;
    std::vector<Marker> markers;
    NarrationFile::Strokes capturedStrokes;
    std::vector<PromptShown> prompts;
    std::string voiceText;
    bool promptFocus = true;
    bool saveSucceeds = true;
    std::vector<std::string> journal;

private:
    void Log(const std::string& line) { journal.push_back(line); }
};
} // namespace TestSupport
