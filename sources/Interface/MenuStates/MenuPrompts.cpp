// The prompt (view 7): the standard question with up to three options, the timed notice, the setter panel and
// the dictation panel share one slot. Only one shows at a time: a request while view 7 is visible is refused.
// A replaced prompt tree is kept until the next OnTick (its button may be the one being handled). Option
// callbacks never run inside the event dispatch: they are queued for the task manager's completion pass. The
// keyboard of a text prompt ("KeyboardPrompt.xml") is a set of buttons of the prompt posting "keyboard_key":
// the machine types them into the prompt's "Textbox" itself, so a caller needs no handler of its own (the
// keypad's keys, "prompt_setter", go to the caller's handler instead).

#include "Interface/MenuStates/IMenuDisplay.h"
#include "Interface/MenuStates/MenuStateMachine.h"
#include "Render/GUI/GUIButton.h"
#include "Render/GUI/GUIDraggable.h"
#include "Render/GUI/GUIElement.h"
#include "Render/GUI/GUILabel.h"
#include "Render/GUI/GUILoader.h"
#include "Render/GUI/GUISlider.h"
#include "Render/GUI/GUITextbox.h"
#include "Render/Materials/QVMaterial.h"
#include "Framework/TaskManager/TaskManager.h"

namespace
{
// Panel heights in display units.
constexpr float k_promptHeight = 0.175f;
constexpr float k_promptHeightWithIcon = 0.2625f;
constexpr float k_noticeHeight = 0.06f;
constexpr float k_voicePromptHeight = 0.14f;

void MenuPromptSetLabel(QV::GUIElement* root, const char* name, const std::string& text)
{
    if (auto* label = dynamic_cast<QV::GUILabel*>(root ? root->GetElement(name) : nullptr))
        label->SetText(text);
}

void MenuPromptShowElement(QV::GUIElement* root, const char* name, bool shown)
{
    if (QV::GUIElement* element = root ? root->GetElement(name) : nullptr)
    {
        element->SetVisible(shown);
        element->SetActive(shown);
    }
}

void MenuPromptPlaceButton(QV::GUIElement* root, const char* name, float width, float left)
{
    QV::GUIElement* button = root ? root->GetElement(name) : nullptr;
    if (!button)
        return;
    button->SetConstraint(QV::ConstraintKind::width, QV::ConstraintUnit::pt, width);
    if (left >= 0.0f)
        button->SetConstraint(QV::ConstraintKind::left, QV::ConstraintUnit::pt, left);
}
}  // namespace

bool MenuStateMachine::OpenPrompt(const char* file)
{
    if (m_display && m_display->IsViewVisible(k_promptView))
        return false;
    // The replaced root may be the one whose button is being handled: it goes at the next update.
    delete m_previousPrompt;
    m_previousPrompt = m_prompt;
    if (m_previousPrompt)
        m_previousPrompt->UnregisterEvents();
    m_keyboardShift = false;
    m_prompt = QV::GUILoader::GetInstance()->LoadDOC(file);
    // A page that cannot be read shows nothing: the caller must not take its prompt as open.
    if (!m_prompt)
        return false;
    if (m_eventManager)
        m_prompt->RegisterEvents(m_eventManager, 128);
    return true;
}

void MenuStateMachine::FinishPrompt(float height)
{
    if (!m_display)
        return;
    m_display->SetPromptHeight(height, true);
    m_display->SetViewVisible(k_promptView, true);
}

bool MenuStateMachine::ShowPrompt(const std::string& message, const std::string& title, const std::string& firstText,
                                  const std::string& secondText, const std::string& thirdText,
                                  const std::function<void()>& first, const std::function<void()>& second,
                                  const std::function<void()>& third, const QV::TexturePtr& image)
{
    if (!OpenPrompt("Prompt.xml"))
        return false;
    m_promptTimer = -1.0f;
    m_promptCallbacks[0] = first;
    m_promptCallbacks[1] = second;
    m_promptCallbacks[2] = third;
    QV::GUIElement* root = m_prompt;
    MenuPromptShowElement(root, "Option1Button", static_cast<bool>(first));
    MenuPromptShowElement(root, "Option2Button", static_cast<bool>(second));
    MenuPromptShowElement(root, "Option3Button", static_cast<bool>(third));
    if (third)
    {
        MenuPromptPlaceButton(root, "Option1Button", 270.0f, -1.0f);
        MenuPromptPlaceButton(root, "Option2Button", 270.0f, 355.0f);
    }
    else
    {
        MenuPromptPlaceButton(root, "Option1Button", 400.0f, -1.0f);
        MenuPromptPlaceButton(root, "Option2Button", 400.0f, 500.0f);
    }
    MenuPromptSetLabel(root, "promptLabel", message);
    MenuPromptSetLabel(root, "promptTitle", title);
    MenuPromptSetLabel(root, "option1Label", firstText);
    MenuPromptSetLabel(root, "option2Label", secondText);
    MenuPromptSetLabel(root, "option3Label", thirdText);
    QV::GUIElement* icon = root ? root->GetElement("Icon") : nullptr;
    if (icon)
    {
        icon->SetVisible(static_cast<bool>(image));
        if (image)
            icon->GetRenderProxy().SetTexture(image);
    }
    FinishPrompt(image ? k_promptHeightWithIcon : k_promptHeight);
    return true;
}

bool MenuStateMachine::ShowPrompt(const std::string& message, const std::string& title, const std::string& firstText,
                                  const std::string& secondText, const std::string& thirdText,
                                  const std::function<void()>& first, const std::function<void()>& second,
                                  const std::function<void()>& third)
{
    return ShowPrompt(message, title, firstText, secondText, thirdText, first, second, third, nullptr);
}

bool MenuStateMachine::ShowPrompt(const std::string& text, float seconds)
{
    if (!OpenPrompt("Prompt.xml"))
        return false;
    m_promptTimer = seconds;
    QV::GUIElement* root = m_prompt;
    MenuPromptSetLabel(root, "promptTitle", text);
    MenuPromptSetLabel(root, "promptLabel", "");
    for (const char* button : {"Option1Button", "Option2Button", "Option3Button"})
        MenuPromptShowElement(root, button, false);
    if (QV::GUIElement* icon = root ? root->GetElement("Icon") : nullptr)
        icon->SetVisible(false);
    FinishPrompt(k_noticeHeight);
    return true;
}

bool MenuStateMachine::ShowSetterPrompt(const std::string& file, const std::function<void()>& first,
                                        const std::function<void()>& second,
                                        const std::function<void(const QV::BasicEvents::GUIAction&)>& setter,
                                        float heightUnits)
{
    if (!OpenPrompt(file.c_str()))
        return false;
    m_promptTimer = -1.0f;
    m_promptCallbacks[0] = first;
    m_promptCallbacks[1] = second;
    m_setterCallback = setter;
    FinishPrompt(heightUnits * k_promptHeight);
    return true;
}

bool MenuStateMachine::ShowVoicePrompt(const std::string& text, const std::string& option1Text,
                                       const std::string& option2Text, const std::function<void()>& option1,
                                       const std::function<void()>& option2)
{
    if (!OpenPrompt("VoicePrompt.xml"))
        return false;
    m_promptCallbacks[0] = option1;
    m_promptCallbacks[1] = option2;
    m_promptTimer = -1.0f;
    QV::GUIElement* root = m_prompt;
    MenuPromptSetLabel(root, "promptLabel", text);
    MenuPromptSetLabel(root, "option1Label", option1Text);
    MenuPromptSetLabel(root, "option2Label", option2Text);
    FinishPrompt(k_voicePromptHeight);
    MenuPromptShowElement(root, "RemoveTextButton", false);
    return true;
}

void MenuStateMachine::UpdateSetterPromptLabels(const std::pair<std::string, std::string>& label)
{
    MenuPromptSetLabel(m_prompt, label.first.c_str(), label.second);
}

void MenuStateMachine::UpdateSetterPromptParameter(const std::pair<std::string, std::vector<float>>& parameter,
                                                   int32_t type)
{
    if (!m_prompt)
        return;
    const std::vector<float>& v = parameter.second;
    if (type == 4)
    {
        MenuPromptSetLabel(m_prompt, "Textbox", parameter.first);
        return;
    }
    // Callers pass as many values as the type reads; fewer change nothing.
    static constexpr size_t k_valuesNeeded[4] = {1, 2, 3, 4};
    if (type < 0 || type > 3 || v.size() < k_valuesNeeded[type])
        return;
    QV::GUIElement* element = m_prompt->GetElement(parameter.first);
    if (!element)
        return;
    switch (type)
    {
    case 0:
        if (auto* slider = dynamic_cast<QV::GUISlider*>(element))
            slider->SetValue(v[0]);
        break;
    case 1:
        // In the range of the element it moves in (the colour picker's square), as its drags report it.
        if (auto* draggable = dynamic_cast<QV::GUIDraggable*>(element))
            draggable->SetPositionInParent(glm::vec2(v[0], v[1]));
        break;
    case 2:
        // The GUI draws plain elements by their colour: one without a material of its own shows it so.
        if (const QV::MaterialPtr& material = element->GetRenderProxy().GetMaterial())
            material->SetVec3Parameter("u_color", glm::vec3(v[0], v[1], v[2]));
        else
            element->SetColor(glm::vec4(v[0], v[1], v[2], 1.0f));
        break;
    case 3: element->SetColor(glm::vec4(v[0], v[1], v[2], v[3])); break;
    default: break;
    }
}

void MenuStateMachine::OnKeyboardKey(const std::string& key)
{
    auto* box = dynamic_cast<QV::GUITextbox*>(m_prompt ? m_prompt->GetElement("Textbox") : nullptr);
    if (!box || key.empty())
        return;
    const auto showShift = [this]
    {
        if (QV::GUIElement* shift = m_prompt->GetElement("KeyShift"))
            shift->SetColor(QV::GUILoader::GetInstance()->GetColorVariable(m_keyboardShift ? "Accent" : "Button"));
    };
    if (key == "shift")
    {
        m_keyboardShift = !m_keyboardShift;
        showShift();
        return;
    }
    std::string typed = key == "space" ? std::string(" ") : key;
    if (m_keyboardShift && typed.size() == 1 && typed[0] >= 'a' && typed[0] <= 'z')
    {
        typed[0] = char(typed[0] - 'a' + 'A');
        m_keyboardShift = false;
        showShift();
    }
    box->Type(typed);
}

bool MenuStateMachine::OnPromptAction(const std::string& action)
{
    static const char* const actions[3] = {"promptOption1", "promptOption2", "promptOption3"};
    for (int option = 0; option < 3; ++option)
    {
        if (action != actions[option])
            continue;
        if (m_display)
            m_display->SetViewVisible(k_promptView, false);
        if (m_promptCallbacks[option])
            TaskManager::GetInstance()->AddCompletion(new FunctionTask(m_promptCallbacks[option]));
        return true;
    }
    return false;
}
