#pragma once

// What the voice tests share: a Core without graphics with the services the voice handlers reach (the scene's
// stand-ins, the event manager, the object scene, the menus, the room's client over a recording transport), the
// voice command manager with its three handler groups, a private home (configuration and command log), the
// shipped settings as defaults, the answers as the hub's tool notices receive them and the events as a
// listener subscribed after the groups hears them.

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <stdlib.h>

#include "Support/RemoveAtExit.h"
#include "App/Core.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "Scene/Projects/SceneTestSupport.h"
#include "Scene/Projects/VoxelProject.h"
#include "Framework/FileSystem/QVFileSystem.h"
#include "Render/GUI/EventManager.h"
#include "Interface/MenuStates/MenuStateMachine.h"
#include "Render/GUI/GUILoader.h"
#include "Render/GUI/GUIRenderer.h"
#include "Render/GUI/RenderTestSupport.h"
#include "Support/FakeMenuDisplay.h"
#include "Support/RecordingSceneObjects.h"
#include "Support/RecordingToolNotices.h"
#include "Support/RecordingTransport.h"
#include "VoiceControl/VoiceCommandHandler.h"
#include "VoiceControl/VoiceCommandManager.h"

namespace VoiceTest
{
// Hears every voice-command event after the handler groups.
class EventRecorder final : public QV::EventListener<VoiceCmd::VoiceCommandEvent>
{
public:
    void OnEvent(const VoiceCmd::VoiceCommandEvent& event) override { events.push_back(event); }
    std::vector<VoiceCmd::VoiceCommandEvent> events;
};

// Once per program: a private home and the shipped settings as the defaults.
inline void UseVoiceTestEnvironment()
{
    static const bool s_done = [] {
        char pattern[] = "/tmp/VoiceControlTest.XXXXXX";
        if (::mkdtemp(pattern) != nullptr)
        {
            TestSupport::RemoveAtExit(pattern);
            ::setenv("HOME", pattern, 1);
            for (const char* variable : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"})
                ::setenv(variable, (std::string(pattern) + "/" + variable).c_str(), 1);
        }
        QV::FileSystem::AddResourcesSearchPath(TS_SOURCE_DIR "/data");
        // As start-up does: settings changed later are saved.
        ConfigManager::Init();
        ConfigManager::LoadConfig();
        return true;
    }();
    (void)s_done;
}

class VoiceFixture : public testing::Test
{
protected:
    static void SetUpTestSuite() { UseVoiceTestEnvironment(); }

    void SetUp() override { MakeCore(); }
    void TearDown() override
    {
        m_recorder.reset();
        m_core.reset();
        QV::GUIServices::SetTextEngine(nullptr);
    }

    // A new Core with a new voice command manager (the old one saves its log as it goes).
    void MakeCore()
    {
        m_recorder.reset();
        m_core.reset();
        m_notices = TestSupport::RecordingToolNotices();
        m_core = std::make_unique<Core>(glm::tvec2<int>(96, 96), false);
        m_core->SetToolNotices(&m_notices);
        CoreTestAccess::InstallSceneServices(*m_core, TestSupport::RecordingTransport::Factory(m_sent));
        CoreTestAccess::InstallVoxelServices(*m_core);
        StartVoice();
    }

    // A manager as Core makes one: stored in Core first, then its groups registered.
    void StartVoice()
    {
        auto* manager = new VoiceCmd::VoiceCommandManager(m_core.get());
        CoreTestAccess::SetVoiceCommandManager(*m_core, manager);
        manager->RegisterHandlers();
        m_recorder = std::make_unique<EventRecorder>();
        m_core->GetEventManager()->Subscribe<VoiceCmd::VoiceCommandEvent>(m_recorder.get(), VoiceCmd::k_voiceEventMask);
    }

    VoiceCmd::VoiceCommandManager& Manager() { return *m_core->GetVoiceCommandManager(); }
    // The sentence as the voice-control component hands it over; returns the answers it caused.
    std::vector<std::string> Say(const std::string& sentence)
    {
        m_notices = TestSupport::RecordingToolNotices();
        Manager().ProcessCommand(m_core->GetEventManager(), sentence);
        // Every answer is a voice answer: shown for 5000 ms, as a locale text.
        for (const int durationMs : m_notices.durations)
            EXPECT_EQ(durationMs, 5000);
        for (const bool localeText : m_notices.localeTexts)
            EXPECT_TRUE(localeText);
        return m_notices.messages;
    }
    // The menus as the application wires them, over a fake display, with the GUI files of the sources (prompts,
    // help menu).
    TestSupport::RecordingMenuStateMachine* WireMenus()
    {
        QV::GUILoader::GetInstance()->SetResourcePath(std::string(TS_SOURCE_DIR) + "/data/Menus/");
        m_text = TestSupport::MakeTextEngine();
        QV::GUIServices::SetTextEngine(m_text.get());
        MenuStateMachine* menus = m_core->GetMenuStateMachine();
        menus->SetMenuDisplay(&m_display);
        menus->InjectCore(m_core.get());
        return TestSupport::Recorded(menus);
    }
    // Opens an empty voxel project as the bound one (null closes both).
    VoxelProject* OpenProject(bool open = true)
    {
        m_core->SetProject(open ? new VoxelProject(m_core.get(), false) : nullptr);
        return m_core->GetCurrentProject();
    }

    std::shared_ptr<TestSupport::TransportLog> m_sent = std::make_shared<TestSupport::TransportLog>();
    // The head-up display's messages as the hub's tool notices receive them; it outlives the Core.
    TestSupport::RecordingToolNotices m_notices;
    std::unique_ptr<Core> m_core;
    std::unique_ptr<EventRecorder> m_recorder;
    TestSupport::FakeMenuDisplay m_display;
    std::unique_ptr<TextEngine> m_text;
};
}  // namespace VoiceTest
