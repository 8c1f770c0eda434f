#pragma once

// The questions of a survey exercise (menu type 11, "SurveyMenu.xml"): a prompt and one row per question, each
// answered on a scale of five unlabelled options. Submitting with every question answered posts the answers to
// the classroom dashboard and tells the exercise it is done; with one unanswered the head-up display asks for
// all answers and nothing is sent.
//
// The request: POST "<dashboard>/recordSurveyResponse/" with the headers "tsj-client-secret" and
// "Content-Type: application/json", and the compact JSON body {"classID", "narrationName", "responses"} (keys
// ascending) and a line feed; "responses" maps each question's text to its option number "1" to "5" (a later
// question of the same text replaces an earlier one), and is left out when the survey has no question. The
// dashboard's address and the client secret are the settings "dashboardUrl" and "dashboardClientSecret"; the
// secret goes over https only. Without an address the answers are not sent (logged) and the exercise goes on.
// The request is bounded in size and time, and its answer is not awaited: a failed request is logged by the
// request service.
//
// The exercise pushes the state (or reuses it when the top state's type is already 11), installs the completion
// callback and calls SetQuestions. The state has no exit of its own and ignores the back action.
//
// Frame thread only; the request runs on the request service's threads.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Interface/MenuStates/MenuActionMap.h"
#include "Interface/MenuStates/MenuState.h"
#include "Render/GUI/BasicEvents.h"
#include "Render/GUI/EventManager.h"
#include "TsApi.h"

namespace Json
{
class Value;
}

class TS_API SurveyMenuState final : public MenuState, public QV::EventReceiver<QV::BasicEvents::GUIAction>
{
public:
    static constexpr int k_optionCount = 5;
    static constexpr float k_firstQuestionTop = 200.0f;
    static constexpr float k_questionPitch = 100.0f;
    static constexpr const char* k_dashboardSetting = "dashboardUrl";
    static constexpr const char* k_secretSetting = "dashboardClientSecret";
    static constexpr const char* k_incompleteMessage = "Please answer all questions before submitting.";

    // The class the answers are filed under: the machine's hardware class, or the administrator's id while the
    // session is bound to one. The application installs it; without it the class is empty.
    static void SetClassIdSource(std::function<std::string()> source);

    explicit SurveyMenuState(MenuStateMachine* owner);
    ~SurveyMenuState() override;

    void OnEnter() override;
    bool IsMenuPage() const override { return true; }
    uint8_t GetType() const override { return k_menuTypeSurvey; }
    void OnEvent(const QV::BasicEvents::GUIAction& event) override;

    void SetCompletionCallback(std::function<void()> callback) { m_completion = std::move(callback); }
    // Adds one question row per text (the rows already there stay) and shows `prompt`.
    void SetQuestions(const std::vector<std::string>& questions, const std::string& prompt);

    // The body the submit would send for the rows' current answers; false (nothing built) while a question is
    // unanswered.
    bool BuildResponse(const std::string& narrationName, Json::Value& body) const;

private:
    void Submit();

    std::unique_ptr<QV::GUIElement> m_questionTemplate;
    MenuActionMap m_actions;
    std::function<void()> m_completion;
};
