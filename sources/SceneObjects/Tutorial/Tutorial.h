#pragma once

// The tutorial for new users: a fixed sequence of steps read from "Tutorial.xml" (Resources). Each step puts a
// line of text in front of the viewer, may switch on named flags the tools consult (hint labels at controller
// buttons, "NoObjectMover"), and ends after its duration or when the tools report its end event:
//
//   <tutorial>
//     <step name="teleport" text="Point and press to move" duration="0" endevent="TeleportPress">
//       <var name="TriggerButton" value="true"/>
//     </step>
//   </tutorial>
//
// "duration" is in milliseconds (decimal or 0x hexadecimal; 0: no time limit; not a number reads as 0); a "var"
// is true when its value starts with 1, t, T, y or Y. A step ends on the first frame after more than its duration
// has passed in it. The step after the last ends the tutorial.
//
// One instance (GetInstance); the application initialises it and calls Update every frame, the tool components
// ask GetStepSetting and report OnEvent. The device selection window's tutorial button (in the OpenVR headset)
// starts it. Frame thread only.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "TsApi.h"

class IGeometryRenderer;
class LabelTextureFactory;
namespace QV
{
class VRWorldTransform;
}

struct TutorialStep
{
    std::string name;
    std::string text;
    std::string endEvent;
    int32_t durationMs = 0;
    std::map<std::string, bool> settings;
};

// What the tutorial draws with; any may be null (nothing is drawn then).
struct TutorialScene
{
    LabelTextureFactory* labels = nullptr;
    const QV::VRWorldTransform* world = nullptr;
    IGeometryRenderer* geometry = nullptr;
};

class TS_API Tutorial
{
public:
    static constexpr const char* k_fileName = "Tutorial.xml";

    static Tutorial& GetInstance();

    // Stores the scene, then Load.
    void Init(const TutorialScene& scene);
    // Reads the file's steps; a missing or unreadable file logs "Missing file: Tutorial.xml" and keeps the steps
    // there were. The step index goes back to 0; whether the tutorial runs does not change.
    void Load();
    // Reads steps from a file's text (what Load does after opening the file).
    void LoadFromText(const std::string& text);
    // Runs the tutorial from its first step.
    void Start();
    // Stops it (nothing more is drawn), as after its last step.
    void End();
    bool IsActive() const { return m_isActive; }
    // The current step's flag of that name; false while the tutorial does not run.
    bool GetStepSetting(const std::string& name) const;
    // Ends the current step when the name is its end event.
    void OnEvent(const std::string& event);
    // Times the current step and draws its text (`seconds` since the last frame).
    void Update(float seconds);

    const std::vector<TutorialStep>& GetSteps() const { return m_steps; }
    int32_t GetCurrentStep() const { return m_currentStep; }
    int32_t GetElapsedMs() const { return m_elapsedMs; }

private:
    Tutorial() = default;
    void DrawText(const std::string& text) const;

    std::vector<TutorialStep> m_steps;
    int32_t m_currentStep = 0;
    bool m_isActive = false;
    TutorialScene m_scene;
    int32_t m_elapsedMs = 0;
};
