#pragma once

// What the menu tests share: a Core without graphics that has the services the menus reach (event and input
// managers, the world state and a real multiplayer client, the narration player, the learning-module state), a
// menu machine wired to it over a fake display, the GUI folder of the sources, and probe states that write what
// happens to them into one journal.

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "App/AppTestSupport.h"
#include "App/Core.h"
#include "SceneObjects/Input/InputManager.h"
#include "Interface/MenuStates/MenuState.h"
#include "Interface/MenuStates/MenuStateMachine.h"
#include "Scene/Projects/SceneTestSupport.h"
#include "Render/GUI/GUILoader.h"
#include "Render/GUI/GUIRenderer.h"
#include "Render/GUI/RenderTestSupport.h"
#include "Support/FakeMenuDisplay.h"
#include "Support/RecordingMenuToolchain.h"
#include "Support/RecordingTransport.h"

namespace MenuTest
{
inline std::vector<std::string> g_journal;
// The probe of type 2 pops itself when it hears the action "pop me" or, with this set, at its next tick.
inline bool g_popOnTick = false;
// Probes of this type answer true to HasNonUIRender.
inline int g_nonUIType = -1;

// A state of type `Type` with a GUI-action receiver (all masks) and an input callback on action 56 (press).
template <int Type>
class ProbeState final : public MenuState, public QV::EventReceiver<QV::BasicEvents::GUIAction>
{
public:
    explicit ProbeState(MenuStateMachine* owner) : MenuState(owner) {}
    ~ProbeState() override { Log("delete"); }

    void OnEnter() override
    {
        Log("enter");
        MenuState::GetEventManager()->Subscribe<QV::BasicEvents::GUIAction>(this, QV::k_allEventsMask);
        GetInputManager()->AddActionCallback(56, 1, this, [this] { Log("key"); });
    }
    void OnExit() override { Log("exit"); }
    void OnPause() override
    {
        MenuState::OnPause();
        Log("pause");
    }
    void OnResume() override
    {
        MenuState::OnResume();
        Log("resume");
    }
    void OnTick(float) override
    {
        Log("tick");
        if (Type == 2 && g_popOnTick)
        {
            m_owner->PopState();
            // Still alive: the machine deletes it only after this returns.
            m_note = "after pop";
            Log(m_note);
        }
    }
    bool HasNonUIRender() const override { return Type == g_nonUIType; }
    void OnNonUIRender(MenuRenderContext) override { Log("non-UI render"); }
    void OnAction(int32_t action, int32_t argument) override
    {
        Log("front-end action " + std::to_string(action) + " " + std::to_string(argument));
    }
    uint8_t GetType() const override { return uint8_t(Type); }

    void OnEvent(const QV::BasicEvents::GUIAction& event) override
    {
        Log("action " + event.action);
        if (Type == 2 && event.action == "pop me")
        {
            m_owner->PopState();
            // The handler goes on with its own members after the pop.
            m_note = "still here, paused " + std::to_string(int(IsPaused()));
            Log(m_note);
        }
    }

private:
    void Log(const std::string& what) { g_journal.push_back(std::to_string(Type) + " " + what); }
    std::string m_note;
};

class MenuFixture : public testing::Test
{
protected:
    static void SetUpTestSuite() { AppTest::UsePrivateHome("MenuStatesTest"); }

    void SetUp() override
    {
        g_journal.clear();
        g_popOnTick = false;
        g_nonUIType = -1;
        QV::GUILoader::GetInstance()->SetResourcePath(std::string(TS_SOURCE_DIR) + "/data/Menus/");
        m_text = TestSupport::MakeTextEngine();
        QV::GUIServices::SetTextEngine(m_text.get());
        CoreTestAccess::InstallSceneServices(m_core, TestSupport::RecordingTransport::Factory(m_sent));
        CoreTestAccess::InstallVoxelServices(m_core);
        m_menus = std::make_unique<MenuStateMachine>();
        m_menus->SetMenuDisplay(&m_display);
        m_menus->InjectCore(&m_core);
    }
    void TearDown() override
    {
        m_menus.reset();
        QV::GUIServices::SetTextEngine(nullptr);
    }

    // The types on the stack, bottom first.
    std::vector<int> Stack() const
    {
        const std::vector<uint8_t> types = m_menus->GetStackTypes();
        return std::vector<int>(types.begin(), types.end());
    }

    MultiplayerClient& Client() { return *m_core.GetMultiplayerClient(); }
    StateSync::WorldState& World() { return *m_core.GetWorldState(); }

    // What the client sent to the room.
    std::shared_ptr<TestSupport::TransportLog> m_sent = std::make_shared<TestSupport::TransportLog>();
    Core m_core{glm::tvec2<int>(96, 96), false};
    TestSupport::FakeMenuDisplay m_display;
    std::unique_ptr<TextEngine> m_text;
    std::unique_ptr<MenuStateMachine> m_menus;
};
}  // namespace MenuTest
