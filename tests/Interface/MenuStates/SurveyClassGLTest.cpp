// The class a survey's answers are filed under, as the application wires it: a machine that joined a class on the
// dashboard sends that class; a headset bound to an administrator sends the administrator's id instead. Core's
// own menus push the survey, and its answers reach a local dashboard over https.

#include <sstream>

#include <json/json.h>

#include <gtest/gtest.h>

#include "App/AppTestSupport.h"
#include "App/Core.h"
#include "App/ExecutionDriver.h"
#include "App/tsApplication.h"
#include "Scene/CloudXR/CloudXRConcierge.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "DeviceSelector/VRSelector.h"
#include "Interface/MenuStates/MenuStateMachine.h"
#include "Interface/MenuStates/SurveyMenuState.h"
#include "Online/OnlineTestServer.h"
#include "Online/UserAuthenticator.h"
#include "Network/WebUtils/LoopbackServer.h"
#include "Render/GUI/GUIRadioButton.h"
#include "Support/ScratchFolder.h"

namespace
{
// Runs the whole application against a local HTTPS server and reads back the class each submitted
// survey carried. The test starts the driver, points the settings at the server, joins a class,
// then submits three surveys, changing the machine's identity between them. SubmittedClass takes
// one survey from push to pop and waits for the server, using Surveys to pick survey posts out of
// its request log. The settings are static and outlive a test, so TearDown blanks them.
class SurveyClassGLTest : public testing::Test
{
protected:
    static void SetUpTestSuite() { AppTest::UsePrivateHome("SurveyClassGLTest"); }
    void SetUp() override { AppTest::RequireDisplay(); }
    void TearDown() override
    {
        ConfigManager::SetStringVariable("dashboardUrl", "");
        ConfigManager::SetStringVariable("caBundle", "");
    }
};

// The surveys the dashboard received.
std::vector<OnlineTest::SeenRequest> Surveys(const OnlineTest::TestServer& dashboard)
{
    std::vector<OnlineTest::SeenRequest> surveys;
    for (const OnlineTest::SeenRequest& request : dashboard.Seen())
        if (request.path == "/recordSurveyResponse/")
            surveys.push_back(request);
    return surveys;
}

// The "classID" of the answer the dashboard receives for a survey submitted through Core's menus.
std::string SubmittedClass(Core* core, OnlineTest::TestServer& dashboard)
{
    MenuStateMachine* menus = core->GetMenuStateMachine();
    menus->PushState(k_menuTypeSurvey);
    // Each failure returns a bracketed marker, which matches no expected class and so names the
    // failed step in the caller's comparison.
    auto* survey = dynamic_cast<SurveyMenuState*>(menus->GetFrontState());
    if (!survey)
        return "<no survey>";
    int completions = 0;
    survey->SetCompletionCallback([&completions] { ++completions; });
    survey->SetQuestions({"Was the pace right?"}, "Tell us");
    // The selection counts from 0 while the answer is sent counting from 1: button 3 arrives as
    // "4", checked below.
    dynamic_cast<QV::GUIRadioButton*>(
        survey->GetGUIRoot()->GetElement("Questions")->GetChildren()[0]->GetElement("RadioButton"))
        ->SetSelected(3);
    // The log keeps earlier surveys, so both baselines must be read before the submit; on the
    // second call before is 1 and exactly 2 are expected afterwards.
    const size_t before = Surveys(dashboard).size();
    const size_t answered = dashboard.Answered();
    QV::BasicEvents::GUIAction submit;
    submit.action = "submit_action";
    submit.adjusting = false;
    core->GetEventManager()->Dispatch(submit, MenuStateMachine::k_menuPageMask);
    menus->PopState();
    EXPECT_EQ(completions, 1);
    if (!dashboard.WaitForAnswers(answered + 1))
        return "<no answer>";
    const std::vector<OnlineTest::SeenRequest> surveys = Surveys(dashboard);
    if (surveys.size() != before + 1)
        return "<no survey sent>";
    Json::Value body;
    std::string errors;
    std::istringstream text(surveys.back().body);
    if (!Json::parseFromStream(Json::CharReaderBuilder(), text, &body, &errors))
        return "<not JSON: " + errors + ">";
    EXPECT_EQ(body["responses"]["Was the pace right?"].asString(), "4");
    // A missing or null classID also reads as "", so the case without a class accepts either form.
    return body["classID"].asString();
}

TEST_F(SurveyClassGLTest, AnswersAreFiledUnderTheJoinedClassOrTheBoundAdministrator)
{
    TestSupport::ScratchFolder pki("SurveyClassPki");
    ASSERT_TRUE(LoopbackTest::MakePrivateAuthority(pki.Path().string()));
    OnlineTest::TestServer dashboard((pki.Path() / "good.pem").string(), (pki.Path() / "good.key").string());
    dashboard.OnJson("/updateHardClassItem/", R"({"success":true,"message":"Successfully joined Anatomy"})");
    dashboard.OnJson("/recordSurveyResponse/", "{}");

    // Declared after the folder and the server, the driver is destroyed before them, so both
    // outlast the application that uses them.
    ExecutionDriver driver;
    ASSERT_EQ(driver.Initialize(false, false), 0);
    // After the start-up, which reads the settings anew.
    ConfigManager::SetStringVariable("caBundle", (pki.Path() / "ca.pem").string());
    ConfigManager::SetStringVariable("dashboardUrl", dashboard.Url());
    Core* core = driver.GetApp()->GetCore();
    auto* concierge = dynamic_cast<CloudXRConcierge*>(core->GetCloudXRConcierge());
    ASSERT_NE(concierge, nullptr);
    ASSERT_TRUE(concierge->JoinClass("C-77"));
    // The join's answer has to be counted before the first baseline is taken; arriving later, it
    // could end the wait meant for the survey.
    ASSERT_TRUE(dashboard.WaitForAnswers(1));

    EXPECT_EQ(SubmittedClass(core, dashboard), "C-77") << "the machine's class";
    // C-77 is still joined here, so this case also shows that the administrator takes precedence
    // over the class.
    core->GetUserAuthenticator()->SetAdminID("admin-5");
    core->GetVRSelector()->SetAutoBindSteamVR(true);
    EXPECT_EQ(SubmittedClass(core, dashboard), "admin-5") << "bound to an administrator";
    // The administrator's id stays set; with binding off and the class left, it must not be sent.
    core->GetVRSelector()->SetAutoBindSteamVR(false);
    concierge->LeaveClass();
    EXPECT_EQ(SubmittedClass(core, dashboard), "") << "no class joined";
}
}  // namespace
