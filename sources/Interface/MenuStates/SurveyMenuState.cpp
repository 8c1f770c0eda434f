/*
 * Shows a list of single-choice questions and posts the answers as JSON to the configured
 * dashboard. OnEnter loads the page, then SetQuestions adds a radio button group for each
 * question. The state keeps no copy of the choices: Submit has BuildResponse read them back from
 * the page. An unanswered question stops the submit; otherwise the request is handed to the web
 * service, if a dashboard is set, and the completion callback runs.
 */
#include "Interface/MenuStates/SurveyMenuState.h"

#include <json/json.h>

#include "Framework/ConfigSettings/ConfigManager.h"
#include "Interface/MenuStates/IMenuPlayback.h"
#include "Interface/MenuStates/MenuPageElements.h"
#include "Interface/MenuStates/MenuStateMachine.h"
#include "Network/WebUtils/WebUtils.h"
#include "Render/GUI/GUILoader.h"
#include "Render/GUI/GUIRadioButton.h"

namespace
{
constexpr const char* k_surveyPageFile = "SurveyMenu.xml";
constexpr const char* k_surveyQuestionFile = "SurveyQuestionTemplate.xml";
constexpr const char* k_surveyEndpoint = "recordSurveyResponse";
constexpr int k_surveyMessageMs = 2500;

std::function<std::string()>& SurveyClassIdSource()
{
    // A static inside the function is built at its first use, so the source can be set at any
    // point of start-up. It is shared by the survey states and empty until set.
    static std::function<std::string()> source;
    return source;
}

std::string SurveyCompactJson(const Json::Value& document)
{
    Json::StreamWriterBuilder builder;
    // An empty indentation makes JsonCpp write the document on one line; it adds no final newline,
    // hence the one appended below.
    builder["indentation"] = "";
    builder["commentStyle"] = "None";
    return Json::writeString(builder, document) + "\n";
}
}  // namespace

// The source is stored, not called: the class id is asked for when a response is built, so it is
// current at the submit.
void SurveyMenuState::SetClassIdSource(std::function<std::string()> source)
{
    SurveyClassIdSource() = std::move(source);
}

SurveyMenuState::SurveyMenuState(MenuStateMachine* owner) : MenuState(owner)
{
    m_questionTemplate.reset(QV::GUILoader::GetInstance()->LoadDOC(k_surveyQuestionFile));
}

SurveyMenuState::~SurveyMenuState() = default;

void SurveyMenuState::OnEnter()
{
    if (QV::EventManager* events = MenuState::GetEventManager())
        events->Subscribe<QV::BasicEvents::GUIAction>(this, QV::k_allEventsMask);
    // The question rows hang in the old page and go with it, so SetQuestions is needed again after
    // another entry.
    delete m_guiRoot;
    m_guiRoot = QV::GUILoader::GetInstance()->LoadDOC(k_surveyPageFile);
    m_actions.Clear();
    m_actions.Bind("submit_action", [this](const auto&) { Submit(); });
}

void SurveyMenuState::SetQuestions(const std::vector<std::string>& questions, const std::string& prompt)
{
    // The questions go into the page that OnEnter loads; before that the call has no effect.
    if (!m_guiRoot)
        return;
    MenuPageSetText(MenuPageFind(m_guiRoot, "PromptLabel"), prompt);
    QV::GUIElement* container = MenuPageFind(m_guiRoot, "Questions");
    static const std::vector<std::string> s_optionLabels(k_optionCount);
    for (size_t i = 0; container && m_questionTemplate && i < questions.size(); ++i)
    {
        QV::GUIElement* item = m_questionTemplate->CloneTree();
        // The offset goes to the "Question" element inside the clone, not to the clone's own root.
        if (QV::GUIElement* question = item->GetElement("Question"))
            question->SetConstraint(QV::ConstraintKind::top, QV::ConstraintUnit::pt,
                                    k_firstQuestionTop + k_questionPitch * float(i));
        MenuPageSetText(item->GetElement("Label"), questions[i]);
        if (auto* radio = MenuPageFindAs<QV::GUIRadioButton>(item, "RadioButton"))
        {
            // The -1 starts the group with nothing selected, which is the value BuildResponse
            // takes as unanswered.
            radio->SetOptions(glm::ivec2(1, k_optionCount), -1, s_optionLabels);
            // The action names count from 1, so the first question sends "radio_button_1". OnEnter
            // binds no handler to them, as the choice is read from the group itself.
            radio->SetAction("radio_button_" + std::to_string(i + 1));
        }
        container->AddChild(item);
    }
    // This follows the loop so that the rows just added are registered along with the page.
    if (QV::EventManager* events = MenuState::GetEventManager(); events && !IsPaused())
        m_guiRoot->RegisterEvents(events, MenuStateMachine::k_menuPageMask);
}

// Returns false at the first row that is unanswered or has no radio button group. `body` is
// assigned only after the loop, so a failed call leaves it as it was.
bool SurveyMenuState::BuildResponse(const std::string& narrationName, Json::Value& body) const
{
    Json::Value responses(Json::objectValue);
    if (QV::GUIElement* container = MenuPageFind(m_guiRoot, "Questions"))
        for (QV::GUIElement* item : container->GetChildren())
        {
            const auto* radio = MenuPageFindAs<QV::GUIRadioButton>(item, "RadioButton");
            if (!radio || radio->GetSelected() == -1)
                return false;
            const auto* label = MenuPageFindAs<QV::GUILabel>(item, "Label");
            // The question's text is the key, so of two questions with the same text the later
            // answer stays. Options count from 0 on the page and from 1 in the response: the first
            // one is sent as the string "1".
            responses[label ? label->GetText() : std::string()] = std::to_string(radio->GetSelected() + 1);
        }
    const std::function<std::string()>& classId = SurveyClassIdSource();
    body = Json::Value(Json::objectValue);
    body["classID"] = classId ? classId() : std::string();
    body["narrationName"] = narrationName;
    // With no questions on the page the "responses" member is left out, and the call still
    // succeeds.
    if (!responses.empty())
        body["responses"] = responses;
    return true;
}

void SurveyMenuState::Submit()
{
    IMenuPlayback* playback = m_owner->GetPlayback();
    Json::Value body;
    // Without a playback the narration name is sent empty.
    if (!BuildResponse(playback ? playback->GetCurrentPresentationTitle() : std::string(), body))
    {
        if (playback)
            playback->ShowHudMessage(k_incompleteMessage, k_surveyMessageMs, false);
        // Returning here skips the completion callback too, so the page stays open for the missing
        // answers.
        return;
    }
    const std::string dashboard = ConfigManager::GetStringVariable(k_dashboardSetting);
    // A missing dashboard is only logged; the callback below still runs, so the exercise can go on
    // without one.
    if (dashboard.empty())
        Print(1, "No dashboard is configured (%s): the survey answers are not sent", k_dashboardSetting);
    else
    {
        WebUtils::UrlRequest request;
        request.SetMethod(WebUtils::UrlRequest::HTTP_POST);
        request.SetUrl(WebUtils::BuildServiceUrl(dashboard, k_surveyEndpoint));
        request.AddHeader("tsj-client-secret", ConfigManager::GetStringVariable(k_secretSetting));
        // The client secret is a credential: https only.
        request.SetSecretInPathOrBody(WebUtils::RedactUrl(request.GetUrl()));
        request.AddHeader("Content-Type", "application/json");
        request.SetData(SurveyCompactJson(body));
        // The request is fully set up before AddRequest receives it.
        WebUtils::BoundJsonReply(request);
        WebUtils::Service::GetInstance().AddRequest(request);
    }
    if (m_completion)
    {
        // A copy: the exercise may pop this state from its callback.
        const std::function<void()> completion = m_completion;
        completion();
    }
}

void SurveyMenuState::OnEvent(const QV::BasicEvents::GUIAction& event)
{
    m_actions.Dispatch(event, "sources/Interface/MenuStates/SurveyMenuState", __LINE__);
}
