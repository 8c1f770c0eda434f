#pragma once

// One question of a multiple-choice exercise (menu type 10, "MultipleChoiceMenu.xml"): a question row
// ("Q <number>/<count>:  <text>") and one row per answer, lettered A, B, C, ... in "ScrollList", and a submit
// button. The state judges nothing: submitting hands the chosen answer's text to the callback the exercise
// installed. Rows grow with their wrapped text: 65 points plus 30 per line break, 20 points apart; the rows are
// laid out again whenever the list's size changes. Every answer row whose text equals the chosen one is
// highlighted, and the submit button is active only while an answer is chosen.
//
// The exercise pushes the state (or reuses it when the top state's type is already 10), installs the callback
// and calls SetQuestion. The state has no exit of its own and ignores the back action. A submit without a
// callback does nothing.
//
// Frame thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "Interface/MenuStates/MenuActionMap.h"
#include "Interface/MenuStates/MenuState.h"
#include "Render/GUI/BasicEvents.h"
#include "Render/GUI/EventManager.h"
#include "TsApi.h"

class TS_API MultipleChoiceMenuState final : public MenuState, public QV::EventReceiver<QV::BasicEvents::GUIAction>
{
public:
    static constexpr float k_rowPitch = 85.0f;
    static constexpr float k_rowHeight = 65.0f;
    static constexpr float k_lineHeight = 30.0f;
    static constexpr float k_rowGap = 20.0f;
    static constexpr float k_firstRowTop = 10.0f;

    explicit MultipleChoiceMenuState(MenuStateMachine* owner);
    ~MultipleChoiceMenuState() override;

    void OnEnter() override;
    void OnTick(float dt) override;
    bool IsMenuPage() const override { return true; }
    uint8_t GetType() const override { return k_menuTypeMultipleChoice; }
    void OnEvent(const QV::BasicEvents::GUIAction& event) override;

    void SetSubmitCallback(std::function<void(const std::string&)> callback) { m_submit = std::move(callback); }
    // Shows the question and its answers; `selected` is an answer chosen before (empty: none).
    void SetQuestion(const std::vector<std::string>& answers, const std::string& question, int32_t number,
                     int32_t count, const std::string& selected);

    const std::string& GetSelectedAnswer() const { return m_selected; }

private:
    void LayOutRows();
    void ColourRows();

    std::unique_ptr<QV::GUIElement> m_answerTemplate;
    std::unique_ptr<QV::GUIElement> m_questionTemplate;
    MenuActionMap m_actions;
    std::vector<std::string> m_answers;
    std::string m_question;
    int32_t m_number = 0;
    int32_t m_count = 0;
    std::string m_selected;
    glm::vec2 m_laidOutSize{0.0f};
    std::function<void(const std::string&)> m_submit;
};
