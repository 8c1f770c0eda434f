/*
 * Turns movement of the touchpad dial into key-frame time and writes the result on the
 * controller's screen. The touch callbacks pass thumb contact to the dial; Update then advances
 * the dial, compares its item with that of the previous frame, hands the new time to the key-frame
 * manager and draws the text. The time lives in the manager, so the menu and the readout are
 * brought up to date after it has been set.
 */
#include "Toolchain/Components/KeyFrameTool/KeyFrameToolScene.h"

#include <cstdio>

#include "Toolchain/ToolServices.h"
#include "Scene/KeyFrames/KeyFrameManager.h"
#include "Toolchain/Components/KeyFrameTool/KeyFrameToolLogic.h"
#include "Toolchain/Components/KeyFrameTool/KeyFrameToolMenuHandler.h"
#include "Toolchain/Tool.h"

KeyFrameToolScene::KeyFrameToolScene(Tool* owner) : DefaultToolScene(owner) {}

int32_t KeyFrameToolScene::StepOf(int before, int after)
{
    // With 12 items the last is 11. Going from 5 to 4 returns +100 and from 4 to 7 returns -100.
    // The wraps are tested apart because a plain comparison would reverse them: 0 to 11 gives +100
    // and 11 to 0 gives -100.
    const int last = k_keyFrameDialItems - 1;
    const bool wrapBack = before == 0 && after == last;
    const bool wrapForward = after == 0 && before == last;
    if ((after < before && !wrapForward) || wrapBack)
        return k_dialStepMs;
    if (after > before || wrapForward)
        return -k_dialStepMs;
    return 0;
}

std::string KeyFrameToolScene::ReadoutText(const KeyFrameManager& manager)
{
    std::string frame = "None";
    // A negative start means that no key frame holds the current time, and the text stays "None".
    const int32_t start = manager.GetKeyFrameTime(KeyFrameManager::k_worldStateTrack).first;
    if (start >= 0)
    {
        // The walk counts up to the matching start: with key frames at 0, 1500 and 4000 ms and a
        // start of 1500 it stops at 2. Without a track the number is 0.
        int position = 0;
        if (const std::shared_ptr<ITrack> track = manager.GetKeyFrameTrack(KeyFrameManager::k_worldStateTrack))
            for (const auto& [time, duration] : track->GetKeyFrames())
            {
                ++position;
                if (time == start)
                    break;
            }
        frame = " #" + std::to_string(position) + " ";
    }
    char text[256];
    // The text engine breaks lines at its own mark, not at a newline character.
    std::snprintf(text, sizeof(text), "<b><c#60c060ff>Time (s):  </c></b>%.1f<n><b><c#6060c0ff>Frame:  </c></b>%s",
                  double(manager.GetTime()) * 0.001, frame.c_str());
    return text;
}

void KeyFrameToolScene::LoadParameters(const pugi::xml_node& node)
{
    DefaultToolScene::LoadParameters(node);
    SetUpStepDial(m_dial, k_keyFrameDialItems, GetOwner());
    // Both indices begin at the dial's own item, so the first Update does not mistake the starting
    // position for a step.
    m_previousDialIndex = m_currentDialIndex = m_dial.currentItem;
    m_screen.Setup();
}

void KeyFrameToolScene::Init(bool primary)
{
    DefaultToolScene::Init(primary);
    m_screen.FindNodes(GetControllerModel().get(), false);
}

bool KeyFrameToolScene::OnTouch(QV::VR::IControllerPtr controller, QV::VR::IControllerPtr,
                                QV::VR::IController::Button button)
{
    if (button == QV::VR::IController::Touchpad)
        TouchDial(m_dial, controller);
    return true;
}

bool KeyFrameToolScene::OnUntouch(QV::VR::IControllerPtr, QV::VR::IControllerPtr, QV::VR::IController::Button button)
{
    if (button == QV::VR::IController::Touchpad)
        UntouchDial(m_dial);
    return true;
}

void KeyFrameToolScene::Update(float dt)
{
    DefaultToolScene::Update(dt);
    ToolServices* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
    KeyFrameManager* manager = core ? core->GetKeyFrameManager() : nullptr;
    if (!manager)
        return;
    TouchpadDial::Update(m_dial, GetOwner()->GetController(), dt);
    m_previousDialIndex = m_currentDialIndex;
    m_currentDialIndex = m_dial.currentItem;
    const int32_t step = StepOf(m_previousDialIndex, m_currentDialIndex);
    const int32_t time = manager->GetTime() + step;
    const KeyFrameToolLogic* logic = GetOwner()->GetComponent<KeyFrameToolLogic>();
    // The manager refuses a negative time and a move into a neighbour: the time then stays.
    if (logic && logic->GetMoveKeyFrame())
        manager->SetTimeAndMoveKeyFrame(KeyFrameManager::k_worldStateTrack, time);
    else if (step != 0)
        manager->SetTime(time, true);
    // Comes after the time was set, so the page shows the new time in the same frame.
    if (step != 0)
        if (KeyFrameToolMenuHandler* menu = GetOwner()->GetComponent<KeyFrameToolMenuHandler>())
            menu->Refresh();

    m_screen.BeginText();
    m_screen.DrawLine(ReadoutText(*manager), "Regular", 10, 30, TabletScreen::k_white);
    m_screen.EndText();
}

void KeyFrameToolScene::Draw(QV::Model& model, QV::Camera* camera)
{
    DefaultToolScene::Draw(model, camera);
    m_screen.Draw(camera);
}
