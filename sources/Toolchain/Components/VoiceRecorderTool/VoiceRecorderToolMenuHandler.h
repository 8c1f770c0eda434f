#pragma once

// The voice recorder's page ("VoiceRecorderToolMenu.xml"), one per hand: a capture and a stop button, each
// enabled only where it applies, a caption of the audio recorder's state and the list of the recordings in
// the recorder's folder (entries 85 pt apart, from "NarratorToolButtonTemplate.xml" without its icons). A
// stop from either page or the radial menu marks both hands' pages through the recorder's menus-dirty pair
// (first: the primary hand's page), and each rebuilds its list once. A recording that could not be saved (a
// full disk) is told on the heads-up display when it stops.
//
// The page tree belongs to the menus that asked for it; the handler keeps a plain pointer to the latest one.
// Frame thread only.

#include <memory>
#include <string>

#include "Toolchain/ToolMenuHandler.h"

class AudioRecorder;

class TS_API VoiceRecorderToolMenuHandler : public ToolMenuHandler
{
public:
    static constexpr float k_entryPitch = 85.0f;
    static constexpr const char* k_idleCaption = "<b><c#FFFFFF88>IDLE</c></b>";
    static constexpr const char* k_recordingCaption = "<b><c#FFFFFF88>RECORDING</c></b>";

    explicit VoiceRecorderToolMenuHandler(Tool* owner);
    ~VoiceRecorderToolMenuHandler() override;

    bool IsInert() const override { return false; }
    std::unique_ptr<QV::GUIElement> BuildMenu() override;
    void OnGUIAction(const QV::BasicEvents::GUIAction& action) override;
    void Update(float dt) override;

    QV::GUIElement* GetRoot() const { return m_root; }

private:
    AudioRecorder* Recorder() const;
    bool IsPrimaryHand() const;
    void SetButtonEnabled(const char* name, bool enabled);
    void RebuildList();
    void ReportSaveFailure() const;

    QV::GUIElement* m_root = nullptr;
    bool m_listDirty = false;
    std::unique_ptr<QV::GUIElement> m_buttonTemplate;
};
