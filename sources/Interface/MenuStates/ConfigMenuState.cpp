/*
 * Runs the frame of the settings menu: it loads the menu document and the tab pages, shows one
 * page at a time and routes GUI actions to handlers. Entering subscribes to events, loads the
 * documents and ends in Reload, which swaps the shown list and rebuilds the handler map; tab
 * changes and resets pass through it too. An incoming event is looked up in that map by its action
 * name, so it is handled only if the shown tab or the common set bound it. The tick repaints the
 * tab buttons and refreshes values that change without a click.
 */
#include "Interface/MenuStates/ConfigMenuState.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <string>

#include "Interface/MenuStates/InterfaceServices.h"
#include "SceneObjects/GeometryRenderer/GeometryRenderer.h"
#include "Interface/MenuStates/AvatarMirror.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "Interface/MenuStates/IMenuDisplay.h"
#include "Interface/MenuStates/IMenuPlayback.h"
#include "Interface/MenuStates/IMenuSettingsServices.h"
#include "Interface/MenuStates/IMenuToolchain.h"
#include "Interface/MenuStates/MainMenuState.h"
#include "Interface/MenuStates/MenuStateMachine.h"
#include "Interface/MenuStates/SettingsMenuRules.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Render/GUI/GUICheckBox.h"
#include "Render/GUI/GUIElement.h"
#include "Render/GUI/GUILabel.h"
#include "Render/GUI/GUILoader.h"
#include "Render/GUI/GUIRenderer.h"
#include "Render/GUI/GUIScrollWindow.h"
#include "Render/GUI/GUISlider.h"
#include "Render/GUI/GUITriangleMesh.h"
#include "Framework/QVAssert.h"
#include "Render/TextEngine/TextEngine.h"
#include "Interface/ScreenSaver/ScreenSaver.h"
#include "Multiplayer/StateSync/WorldState.h"

void NoMenuSettingsServices::SetGlobalGain(float gain) { ConfigManager::SetFloatVariable("globalAudioGain", gain); }

// Indexed by the Tab values, so the rows must keep the order of that enum: k_tabs[k_videoTab] is
// row 2 and loads "ConfigMenu_VideoCapture.xml". Button names double as action names in
// BindCommonActions, so they must match what the menu document sends.
const std::array<ConfigMenuState::TabInfo, ConfigMenuState::k_tabCount> ConfigMenuState::k_tabs = {{
    {"button_generalTab", "GeneralLabel", "General", "<b>General</b>", "ConfigMenu_General.xml"},
    {"button_octreeTab", "OctreeLabel", "Rendering", "<b>Rendering</b>", "ConfigMenu_Octree.xml"},
    {"button_captureTab", "VideoLabel", "Video", "<b>Video</b>", "ConfigMenu_VideoCapture.xml"},
    {"button_audioTab", "AudioLabel", "Audio", "<b>Audio</b>", "ConfigMenu_Audio.xml"},
    {"button_controllerTab", "ControllerLabel", "Controller", "<b>Controller</b>", "ConfigMenu_Controller.xml"},
}};

namespace
{
// Takes ownership of the loader's raw pointer at once. A null result simply becomes an empty
// pointer, which callers have to test.
std::unique_ptr<QV::GUIElement> ConfigMenuLoad(const char* file)
{
    return std::unique_ptr<QV::GUIElement>(QV::GUILoader::GetInstance()->LoadDOC(file));
}
}  // namespace

ConfigMenuState::ConfigMenuState(MenuStateMachine* owner) : MenuState(owner) {}

ConfigMenuState::~ConfigMenuState()
{
    // A state that was never entered, or that found no event manager on entering, has no
    // subscription to take back.
    if (m_subscribed)
        if (QV::EventManager* events = GetEventManager())
            events->UnsubscribeGUIActionListener(this);
    // The lent list goes back to the state before the base deletes the root with "TabContent".
    if (m_lentList && m_lentList->GetParent())
        m_lentList->GetParent()->RemoveChild(m_lentList);
    m_lentList = nullptr;
}

// [SECTION] Entering and the tick

void ConfigMenuState::OnEnter()
{
    if (QV::EventManager* events = GetEventManager())
    {
        events->SubscribeGUIActionListener(this, QV::k_allEventsMask);
        m_subscribed = true;
    }
    delete m_guiRoot;
    m_guiRoot = QV::GUILoader::GetInstance()->LoadDOC("ConfigMenu.xml");
    for (int32_t tab = 0; tab < k_tabCount; ++tab)
    {
        // Every page is loaded up front, so a later tab change moves elements and reads no file.
        m_pages[size_t(tab)] = ConfigMenuLoad(k_tabs[size_t(tab)].page);
        QV::GUIElement* page = m_pages[size_t(tab)].get();
        QV::GUIElement* list = page ? page->GetElement("ScrollingList") : nullptr;
        // The list can be the page's root itself; then the whole document becomes the list and the
        // page slot is left empty. A page that did not load also lands here, null on both sides,
        // and leaves a null list that Reload skips.
        if (list == page)
            m_lists[size_t(tab)] = std::move(m_pages[size_t(tab)]);
        else if (list)
            m_lists[size_t(tab)].reset(list->GetParent()->RemoveChild(list));
        else
            Print(1, "Settings page %s has no ScrollingList", k_tabs[size_t(tab)].page);
    }
    m_inputItemTemplate = ConfigMenuLoad("AudioInputListItem.xml");
    m_outputItemTemplate = ConfigMenuLoad("AudioOutputListItem.xml");
    // Without the menu document there is nothing to show. OnTick, Reload and Find test the same
    // pointer, so the state stays idle.
    if (!m_guiRoot)
        return;
    ResetTabButtons(true);
    // Marks the first tab by hand, because m_currentTab starts as General and SelectTab has not
    // run yet. Reload below then fills the page.
    if (QV::GUIElement* button = Find(k_tabs[0].button))
    {
        SetColorVariable(button, "Background");
        if (auto* label = dynamic_cast<QV::GUILabel*>(button->GetElement(k_tabs[0].label)))
            label->SetText(k_tabs[0].selected, true);
    }
    Reload();
}

void ConfigMenuState::OnTick(float dt)
{
    if (!m_guiRoot)
        return;
    ResetTabButtons(false);
    SetColorVariable(Find(k_tabs[size_t(m_currentTab)].button), "Background");
    if (m_currentTab == k_generalTab)
    {
        // During a session or a playing narration the cut distance is driven from the shared
        // state, so label and knob are overwritten on every tick. BuildGeneralTab uses the same
        // condition for the first value.
        const bool follow = (Client() && Client()->GetState() == MultiplayerClient::Connected) ||
                            m_owner->GetPlayback()->GetNarrationState() == IMenuPlayback::k_narrationPlaying;
        if (follow && World())
        {
            const float distance = World()->Get(StateSync::Global::MeshCutDistance);
            SetValueText("surfaceCutOffset_label", MenuOptions::FormatNumber("%.1f", distance));
            SetSlider("CutSurfaceOffsetSlider", distance);
        }
        UpdateMicrophoneFills();
    }
    else if (m_currentTab == k_audioTab)
    {
        // Time adds up only while the Audio tab shows, and the timer restarts from zero instead of
        // keeping the excess. With ticks of 0.016 s the poll comes on the 13th, at about 0.208 s.
        m_devicePollTimer += dt;
        if (m_devicePollTimer >= k_devicePollSeconds)
        {
            m_devicePollTimer = 0.0f;
            PollDevices();
        }
    }
}

void ConfigMenuState::UpdateMicrophoneFills()
{
    // The level is read once so that all five bars judge the same sample. Bars count from 0 here
    // but from 1 in the page: fill 0 drives "MicrophoneFill1" and fill 4 "MicrophoneFill5".
    const int32_t level = Services().GetCaptureAmplitude();
    for (int32_t fill = 0; fill < 5; ++fill)
        if (QV::GUIElement* element = Find("MicrophoneFill" + std::to_string(fill + 1)))
            element->SetVisible(MenuOptions::MicrophoneFillVisible(level, fill));
}

// [SECTION] Tabs

void ConfigMenuState::ResetTabButtons(bool labels)
{
    for (const char* name : MenuOptions::k_settingsTabButtons)
        SetColorVariable(Find(name), "Transparent");
    // The tick needs just the colours; the texts are rewritten only when the selection changes.
    if (!labels)
        return;
    for (const TabInfo& tab : k_tabs)
        SetText(tab.label, tab.plain);
}

void ConfigMenuState::SelectTab(int32_t tab)
{
    ResetTabButtons(true);
    if (QV::GUIElement* button = Find(k_tabs[size_t(tab)].button))
    {
        SetColorVariable(button, "Background");
        if (auto* label = dynamic_cast<QV::GUILabel*>(button->GetElement(k_tabs[size_t(tab)].label)))
            label->SetText(k_tabs[size_t(tab)].selected, true);
    }
    // Must be set before Reload, which picks both the list and the builder by it. Choosing the tab
    // that already shows is not filtered out and rebuilds it.
    m_currentTab = tab;
    Reload();
}

void ConfigMenuState::BindCommonActions()
{
    // Hides the view and leaves the state on the stack.
    m_actions["close_menu"] = [this](const auto&)
    {
        if (IMenuDisplay* display = m_owner->GetMenuDisplay())
            display->SetViewVisible(MenuStateMachine::k_menuPageView, false);
    };
    for (int32_t tab = 0; tab < k_tabCount; ++tab)
    {
        if (tab == k_renderingTab)
            m_actions[k_tabs[size_t(tab)].button] = [this](const QV::BasicEvents::GUIAction& event)
            {
                // "refresh" rebuilds the Rendering tab only while it shows.
                if (event.argument == "refresh" && m_currentTab != k_renderingTab)
                    return;
                SelectTab(k_renderingTab);
            };
        else
            m_actions[k_tabs[size_t(tab)].button] = [this, tab](const auto&) { SelectTab(tab); };
    }
}

void ConfigMenuState::Reload()
{
    if (!m_guiRoot)
        return;
    // Handlers of the previous tab go first, so none of them can answer while another page shows.
    // This also destroys the entry that may be running right now, which is why OnGUIAction calls a
    // copy.
    m_actions.clear();
    QV::GUIElement* content = Find("TabContent");
    if (content)
    {
        // Events are unregistered while the old list still hangs under the content, so its
        // controls are covered. Registering again waits until the new list is attached, for the
        // same reason.
        content->UnregisterEvents();
        // Detached, not deleted: the state owns every page's list.
        content->RemoveChildByName("ScrollingList");
        m_lentList = nullptr;
        // A page without a list leaves the content empty, yet the steps below still run, so the
        // tab buttons keep working.
        if (QV::GUIElement* list = m_lists[size_t(m_currentTab)].get())
        {
            content->AddChild(list);
            m_lentList = list;
        }
    }
    if (m_currentTab == k_generalTab)
        FillIdentityBlock();
    // Forces both device lists to be built again, whatever the last poll found.
    if (m_currentTab == k_audioTab)
        m_inputListDirty = m_outputListDirty = true;
    if (content)
        content->RegisterEvents(GetEventManager(), MenuStateMachine::k_menuPageMask);
    if (auto* scroll = FindAs<QV::GUIScrollWindow>("ScrollingList"))
        scroll->SetSnapLength(1.1754944e-38f);
    BindCommonActions();
    switch (m_currentTab)
    {
    case k_generalTab: BuildGeneralTab(); break;
    case k_renderingTab: BuildRenderingTab(); break;
    case k_videoTab: BuildVideoTab(); break;
    case k_audioTab: BuildAudioTab(); break;
    default: BuildControllerTab(); break;
    }
}

void ConfigMenuState::OnGUIAction(const QV::BasicEvents::GUIAction& event)
{
    const auto handler = m_actions.find(event.action);
    if (handler == m_actions.end())
    {
        Print(1, "Unknown event: %s", event.action.c_str());
        PrintFunc("File:%s\nline:%d\n", __FILE__, __LINE__);
        return;
    }
    // A copy: the handler may rebuild the map (a tab change, a reset).
    const ActionHandler run = handler->second;
    run(event);
}

// [SECTION] Prompts and exhibit mode

namespace
{
// What a tab's reset asks and what it says when done.
struct ResetTexts
{
    const char* tab;
    const char* question;
    const char* done;
};
constexpr ResetTexts k_resetTexts[] = {
    {"General", "This will change all <b>General</b> settings back to their defaults.",
     "<b>General</b> settings restored to defaults."},
    {"Rendering", "This will change all <b>Rendering</b> settings back to their defaults.",
     "<b>Rendering</b> settings restored to defaults."},
    {"Video", "This will change all <b>Video</b> settings back to their defaults.",
     "<b>Video</b> settings restored to defaults."},
    {"Controller", "This will change all <b>Controller</b> settings back to their defaults.",
     "<b>Controller</b> settings restored to defaults."},
};
} // namespace

void ConfigMenuState::ShowResetPrompt(const char* tabName, const std::vector<const char*>& keys,
                                      const std::function<void()>& before)
{
    // Compares text, not pointers, since equal literals need not share an address. A tab name
    // without a row, such as "Audio", gets no prompt and resets nothing.
    const auto texts = std::find_if(std::begin(k_resetTexts), std::end(k_resetTexts),
                                    [tabName](const ResetTexts& t) { return std::string(t.tab) == tabName; });
    if (texts == std::end(k_resetTexts))
        return;
    const std::string done = texts->done;
    // Captures everything by value: the prompt calls this after ShowResetPrompt has returned, when
    // its parameters are gone.
    const auto reset = [this, done, keys, before]
    {
        // Runs while the old values are still stored, so the hook can see what is about to be
        // reset. The keys follow, and Reload comes last because it reads the restored values into
        // the controls.
        if (before)
            before();
        for (const char* key : keys)
            ConfigManager::ResetVariable(key);
        Reload();
        m_owner->ShowPrompt(done, 1.0f);
    };
    m_owner->ShowPrompt(texts->question, "Reset to defaults?", "Cancel", "Reset", "", [] {}, reset, nullptr, nullptr);
}

void ConfigMenuState::OnExhibitMode(const QV::BasicEvents::GUIAction&)
{
    ScreenSaver* saver = GetServices() ? GetServices()->GetScreenSaver() : nullptr;
    if (!saver)
        return;
    if (saver->GetIsExhibitMode())
    {
        // The mode cannot be left from here. The click has already cleared the box, so it is
        // checked again to match the running mode.
        ShowHudMessage("Please restart Tessaly to stop exhibit mode.", 2000);
        SetChecked("button_startExhibitMode", true);
        return;
    }
    saver->SetIsExhibitMode(true);
    // The pointer is copied because PopState may end this state; nothing after it may read a
    // member.
    MenuStateMachine* owner = m_owner;
    owner->PopState();
    owner->PushState<MainMenuState>();
}

// [SECTION] The identity block of the General tab

void ConfigMenuState::FillIdentityBlock()
{
    // The cast to unsigned comes before the shifts, so a set top bit is not dragged down.
    // 0xFF336699 gives red 0x33 = 51, green 0x66 = 102 and blue 0x99 = 153; the alpha byte is
    // ignored.
    const uint32_t argb = uint32_t(ConfigManager::GetIntVariable("avatarColorARGB"));
    const int red = int((argb >> 16) & 0xFF), green = int((argb >> 8) & 0xFF), blue = int(argb & 0xFF);
    if (auto* mirror = FindAs<QV::GUITriangleMesh>("AvatarInMirror"))
    {
        mirror->SetColor(red, green, blue);
        mirror->SetAmplitude(Services().GetCaptureAmplitudePtr());
        // The face and the avatar draw with GL: a menu without graphics shows the panel alone.
        if (const InterfaceServices* services = GetServices(); services && services->HasGraphics())
            FillAvatarMirror(*mirror, m_mirrorFace, services->GetAvatarManager(), services->GetCamera());
    }
    SetText("AvatarName", ConfigManager::GetStringVariable("avatarName"));
    const std::string affiliation = ConfigManager::GetStringVariable("avatarAffiliation");
    if (!affiliation.empty())
        SetText("AvatarAffiliation", "<c#ffffff99>" + affiliation + "</c>");
    // The swatch wants fractions, so 51 becomes 51 / 255 = 0.2. Its alpha is fixed at opaque.
    if (QV::GUIElement* swatch = Find("AvatarColor"))
        swatch->SetColor(glm::vec4(float(red) / 255.0f, float(green) / 255.0f, float(blue) / 255.0f, 1.0f));

    std::string name = MenuOptions::DeviceDisplayName(Services().GetCurrentInputDeviceName(), true);
    if (TextEngine* engine = QV::GUIServices::GetTextEngine())
    {
        const int style = engine->GetStyleIndex("Large");
        bool cut = false;
        // No 128 bytes of text fit the width: longer names are cut to that before measuring.
        if (name.size() > 128)
        {
            // Steps back while the first byte to be dropped is a UTF-8 continuation byte, so no
            // character is split. With a three-byte character at bytes 126 to 128, end moves from
            // 128 to 126 and the whole character goes.
            size_t end = 128;
            while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80)
                --end;
            name.resize(end);
            cut = true;
        }
        // Drops one character per measurement until the name is narrower than the limit; the empty
        // test ends the loop if nothing fits. The dots are added afterwards and are not part of
        // the measured width.
        while (!name.empty() && engine->MeasureText(name, style).x >= k_microphoneNameWidth)
        {
            name = MenuOptions::DropLastCharacter(name);
            cut = true;
        }
        if (cut)
            name += "...";
    }
    SetText("MicrophoneName", "<c#186484ff>" + name + "</c>");
}

// [SECTION] Helpers

QV::GUIElement* ConfigMenuState::Find(const std::string& name) const
{
    // Null without a document or a match. FindAs passes that null through its cast, so the setters
    // below do nothing when an element is missing or has another type.
    return m_guiRoot ? m_guiRoot->GetElement(name) : nullptr;
}

void ConfigMenuState::SetText(const std::string& element, const std::string& text)
{
    if (auto* label = FindAs<QV::GUILabel>(element))
        label->SetText(text, true);
}

void ConfigMenuState::SetValueText(const std::string& element, const std::string& text)
{
    if (auto* label = FindAs<QV::GUILabel>(element))
        label->SetTextAndFormat(text, 4, true);
}

void ConfigMenuState::SetChecked(const std::string& element, bool checked)
{
    if (auto* box = FindAs<QV::GUICheckBox>(element))
        box->SetChecked(checked);
}

void ConfigMenuState::SetSlider(const std::string& element, float value)
{
    if (auto* slider = FindAs<QV::GUISlider>(element))
        slider->SetValue(value);
}

void ConfigMenuState::SetColorVariable(QV::GUIElement* element, const std::string& variable)
{
    // Accepts null so that callers can hand over the result of Find directly.
    if (element)
        element->SetColor(QV::GUILoader::GetInstance()->GetColorVariable(variable));
}

IMenuSettingsServices& ConfigMenuState::Services() const { return m_owner->GetSettingsServices(); }

MultiplayerClient* ConfigMenuState::Client() const
{
    // Null when there are no services; every caller has to test it, as with Room and World.
    return GetServices() ? GetServices()->GetMultiplayerClient() : nullptr;
}

RoomManager* ConfigMenuState::Room() const { return GetServices() ? GetServices()->GetRoom() : nullptr; }

StateSync::WorldState* ConfigMenuState::World() const
{
    return GetServices() ? GetServices()->GetWorldState() : nullptr;
}

void ConfigMenuState::ShowHudMessage(const std::string& text, int32_t durationMs)
{
    m_owner->GetPlayback()->ShowHudMessage(text, durationMs, false);
}
