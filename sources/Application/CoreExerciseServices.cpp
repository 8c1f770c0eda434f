/*
 * Requests from an exercise go to Core's subsystems or to the menu machine, each looked up again
 * when needed, so one that appears later is picked up without registration. The state kept here is
 * the scene buttons, filed by group, and the finished label textures, filed by text.
 * AddSceneButton creates a button, DrawSceneButton moves its group to the drawn sphere,
 * IsSceneButtonHighlighted reads the hover and hold flags, and ClearSceneGroup ends the group.
 */
#include "Application/CoreExerciseServices.h"

#include "Application/Core.h"
#include "Application/HUD.h"
#include "Application/PrimativeMeshRenderer.h"
#include "GeometryRenderer/IGeometryRenderer.h"
#include "InteractiveObject/InteractiveObject.h"
#include "InteractiveObject/ObjectScene.h"
#include "QV/TextEngine/LabelTextureFactory.h"
#include "QV/TextEngine/TextEngine.h"
#include "QV/VRWorldTransform.h"
#include "DeviceSelector/VRSelector.h"
#include "MenuStates/IMenuDisplay.h"
#include "MenuStates/IMenuSettingsServices.h"
#include "MenuStates/IMenuToolchain.h"
#include "MenuStates/MenuStateMachine.h"
#include "MenuStates/MultipleChoiceMenuState.h"
#include "MenuStates/SurveyMenuState.h"

void CoreExerciseServices::ShowMessage(const std::string& text, int32_t durationMs, bool flag)
{
    if (HUD* hud = m_core ? m_core->GetHUD() : nullptr)
        hud->ShowMessage(text, durationMs, flag);
}

void CoreExerciseServices::ShowMessageColored(const std::string& text, int32_t durationMs, glm::vec2 offset,
                                              int32_t flag)
{
    if (HUD* hud = m_core ? m_core->GetHUD() : nullptr)
        hud->ShowMessageAt(text, durationMs, offset, flag != 0);
}

// The HUD comes first; the menus' settings services show the text only when there is no HUD, so it
// never appears through both. With neither, the message is dropped.
void CoreExerciseServices::ShowLargeMessage(const std::string& text, int32_t durationMs)
{
    if (HUD* hud = m_core ? m_core->GetHUD() : nullptr)
        hud->ShowLargeMessage(text, durationMs);
    else if (m_menus)
        m_menus->GetSettingsServices().ShowLargeMessage(text, durationMs);
}

bool CoreExerciseServices::UsesHeadset() const
{
    // An existing selector decides alone, even when it answers no; the menus' settings are asked
    // only without one.
    if (VRSelector* selector = m_core ? m_core->GetVRSelector() : nullptr)
        return selector->ShouldUseVirtualDisplay();
    return m_menus && m_menus->GetSettingsServices().ShouldUseVirtualDisplay();
}

int32_t CoreExerciseServices::GetFrontMenuType() const
{
    const MenuState* front = m_menus ? m_menus->GetFrontState() : nullptr;
    // Minus one stands for no front state, because 0 is a type a real menu state can have.
    return front ? int32_t(front->GetType()) : -1;
}

void CoreExerciseServices::PushMenu(int32_t type)
{
    if (m_menus)
        m_menus->PushState(type);
}

void CoreExerciseServices::PopMenu()
{
    if (m_menus)
        m_menus->PopState();
}

bool CoreExerciseServices::IsMenuOpen() const { return m_menus && m_menus->IsMenuOpen(); }

void CoreExerciseServices::SetIsMenuOpen(bool open, bool refreshDisplays)
{
    if (m_menus)
        m_menus->SetIsMenuOpen(open, refreshDisplays);
}

void CoreExerciseServices::SetMenuButtonEnabled(bool enabled)
{
    if (m_menus)
        m_menus->SetMenuButtonEnabled(enabled);
}

void CoreExerciseServices::OnMenuButton()
{
    if (m_menus)
        m_menus->OnMenuButton();
}

void CoreExerciseServices::ReloadViewerPodium()
{
    if (m_menus)
        m_menus->ReloadViewerPodium();
}

// Works only on the state at the front, so the multiple choice menu has to be brought there first,
// for instance with PushMenu. On false neither callback nor question was set, and submit is
// dropped unused.
bool CoreExerciseServices::ShowMultipleChoiceQuestion(std::function<void(const std::string&)> submit,
                                                      const std::vector<std::string>& options,
                                                      const std::string& prompt, int32_t sequence, int32_t total,
                                                      const std::string& chosen)
{
    auto* state = dynamic_cast<MultipleChoiceMenuState*>(m_menus ? m_menus->GetFrontState() : nullptr);
    if (!state)
        return false;
    state->SetSubmitCallback(std::move(submit));
    state->SetQuestion(options, prompt, sequence, total, chosen);
    return true;
}

bool CoreExerciseServices::ShowSurvey(std::function<void()> completion, const std::vector<std::string>& options,
                                      const std::string& prompt)
{
    // A missing front state and one of another type both give null here, and completion is then
    // discarded.
    auto* state = dynamic_cast<SurveyMenuState*>(m_menus ? m_menus->GetFrontState() : nullptr);
    if (!state)
        return false;
    state->SetCompletionCallback(std::move(completion));
    state->SetQuestions(options, prompt);
    return true;
}

bool CoreExerciseServices::IsViewVisible(int32_t view) const
{
    const IMenuDisplay* display = m_menus ? m_menus->GetMenuDisplay() : nullptr;
    return display && display->IsViewVisible(view);
}

void CoreExerciseServices::SetViewVisible(int32_t view, bool visible)
{
    if (IMenuDisplay* display = m_menus ? m_menus->GetMenuDisplay() : nullptr)
        display->SetViewVisible(view, visible);
}

QV::EventManager* CoreExerciseServices::GetEventManager() const
{
    return m_core ? m_core->GetEventManager() : nullptr;
}

std::string CoreExerciseServices::GetHandToolName(bool primary) const
{
    const IMenuToolchain* tools = m_menus ? m_menus->GetToolchain().get() : nullptr;
    return tools ? tools->GetHandToolName(primary) : std::string();
}

int32_t CoreExerciseServices::GetVRState() const
{
    const VRSelector* selector = m_core ? m_core->GetVRSelector() : nullptr;
    return selector ? selector->GetCurrentState() : 0;
}

std::string CoreExerciseServices::GetControllerModelNumber(bool hand) const
{
    const VRSelector* selector = m_core ? m_core->GetVRSelector() : nullptr;
    const std::shared_ptr<QV::VR> vr = selector ? selector->GetVR() : nullptr;
    return vr ? vr->GetControllerModel(hand) : std::string();
}

glm::vec3 CoreExerciseServices::GetTrackedHeadPoint() const
{
    const QV::VRWorldTransform* world = m_core ? m_core->GetVRWorldTransform() : nullptr;
    return world ? world->TransformStoredPoint() : glm::vec3(0.0f);
}

glm::mat4 CoreExerciseServices::GetWorldMatrix() const
{
    const QV::VRWorldTransform* world = m_core ? m_core->GetVRWorldTransform() : nullptr;
    return world ? world->GetMatrix() : glm::mat4(1.0f);
}

// Adds one more button to the group and keeps the earlier ones, so two calls with one name leave
// two buttons that DrawSceneButton puts on the same spot.
void CoreExerciseServices::AddSceneButton(const std::string& group, std::function<void()> onClick)
{
    auto button = std::make_shared<InteractiveFixedPoint>();
    button->SetRadius(0.05f);
    button->m_enabled = true;
    button->SetReleaseCallback(std::move(onClick));
    // The scene gets its share before the move below empties the local pointer. Without a scene
    // the button is still filed under its group.
    if (ObjectScene* scene = m_core ? m_core->GetObjectScene() : nullptr)
        scene->AddObject(button, group);
    m_buttons[group].push_back(std::move(button));
}

void CoreExerciseServices::ClearSceneGroup(const std::string& group)
{
    // Scene and map each share ownership of the buttons, so both have to let go. A group that was
    // never added is simply not found by the erase.
    if (ObjectScene* scene = m_core ? m_core->GetObjectScene() : nullptr)
        scene->ClearGroup(group);
    m_buttons.erase(group);
}

bool CoreExerciseServices::IsSceneButtonHighlighted(const std::string& group) const
{
    const auto found = m_buttons.find(group);
    if (found == m_buttons.end())
        return false;
    // One hovered or held button is enough to highlight the whole group.
    for (const std::shared_ptr<InteractiveFixedPoint>& button : found->second)
        if (button->m_hoveredFirst || button->m_hoveredSecond || button->m_held)
            return true;
    return false;
}

std::string CoreExerciseServices::WordWrap(const std::string& text, int32_t maxWidth, const std::string& style) const
{
    TextEngine* engine = TextEngine::GetInstance();
    if (!engine)
        return text;
    return engine->GetWordWrappedString(text, maxWidth, engine->GetStyleIndex(style));
}

CoreExerciseServices::LabelTexture CoreExerciseServices::MakeLabel(const std::string& text)
{
    const auto cached = m_labels.find(text);
    if (cached != m_labels.end())
        return cached->second;
    LabelTexture label;
    TextEngine* engine = TextEngine::GetInstance();
    LabelTextureFactory* factory = m_core ? m_core->GetLabelTextureFactory() : nullptr;
    // These early results are not cached, so a label asked for before the engine or the factory
    // exists is tried again on the next call.
    if (!engine || !factory || text.empty())
        return label;
    const glm::ivec2 dpi = engine->GetDPI();
    const int style = engine->GetStyleIndex("Medium");
    // The text engine is shared, so its resolution is changed only for measuring and rendering,
    // which must both run at the same setting for the size to fit the texture. A return before the
    // second SetDPI would leave other text at 72.
    engine->SetDPI(72, 72);
    label.size = engine->MeasureText(text, style);
    label.texture = factory->GetLabelTexture(text, glm::vec4(255.0f), glm::vec4(0.0f), style, &label.size, true);
    engine->SetDPI(dpi.x, dpi.y);
    m_labels[text] = label;
    return label;
}

void CoreExerciseServices::DrawSceneButton(const std::string& group, const glm::mat4& sphere,
                                           const glm::vec4& colour, const std::string& label)
{
    // The fourth column of the matrix is its translation: a sphere scaled by 0.1 and then moved to
    // (1, 2, 3) gives (1, 2, 3).
    const glm::vec3 position(sphere[3]);
    const auto found = m_buttons.find(group);
    if (found != m_buttons.end())
        for (const std::shared_ptr<InteractiveFixedPoint>& button : found->second)
        {
            // Following each draw keeps the click target at the visible sphere. Its radius stays
            // the 0.05 from AddSceneButton, whatever scale the sphere matrix carries.
            button->m_enabled = true;
            button->SetPositionAndRotation(position, glm::mat4(1.0f));
        }
    if (PrimativeMeshRenderer* spheres = m_core ? m_core->GetInstancedMeshRenderer() : nullptr)
        spheres->AddInstance(sphere, colour);
    IGeometryRenderer* geometry = m_core ? m_core->GetGeometryRenderer() : nullptr;
    const LabelTexture texture = MakeLabel(label);
    if (geometry && texture.texture)
    {
        geometry->AddVertex(position, 0.0005f, 255, 255, 255, 255);
        // The last two arguments are the middle of the label, 60 and 15 for a texture of 120 by
        // 30.
        geometry->SetLabelTexture(texture.texture, texture.size.x, texture.size.y, texture.size.x / 2,
                                  texture.size.y / 2);
        geometry->EndBillboards();
    }
}
