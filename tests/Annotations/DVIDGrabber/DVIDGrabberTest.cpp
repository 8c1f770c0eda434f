// The DVID slice view without drawing: which project settings give it a source and a service, how requests
// collapse to the latest while a retrieval runs, plane moves and the centre handed to the service, the slice
// rectangle and its size uniform, failures shown to the user, and a view dropped while a retrieval runs.

#include <thread>

#include <gtest/gtest.h>

#include "Annotations/DVIDGrabber/DVIDGrabber.h"
#include "Annotations/DVIDGrabber/DVIDSliceControl.h"
#include "Platform/MessageBox.h"
#include "ProjectFileIO/ProjectIO.h"
#include "Support/ScratchFolder.h"
#include "Support/ScriptedDVIDImageService.h"

namespace
{
using Plane = DVIDGrabber::SlicePlane;

Plane XYPlane(glm::vec3 centre, int width = 8, int height = 4)
{
    Plane plane;
    plane.centre = centre;
    plane.normal = glm::vec3(0, 0, 1);
    plane.width = width;
    plane.height = height;
    plane.axis1 = glm::vec3(1, 0, 0);
    plane.axis2 = glm::vec3(0, 1, 0);
    return plane;
}

// Runs the view's frame updates until `done` holds (the completions come from its worker).
template <typename Condition>
void UpdateUntil(DVIDGrabber& grabber, Condition done)
{
    for (int i = 0; i < 1000000 && !done(); ++i)
    {
        grabber.Update(0.016f);
        std::this_thread::yield();
    }
    ASSERT_TRUE(done());
}

class DVIDGrabberTest : public testing::Test
{
protected:
    void SetUp() override { m_previous = Platform::SetMessageBoxPresenter(m_boxes); }
    void TearDown() override { Platform::SetMessageBoxPresenter(m_previous); }

    // A project store holding the settings given (empty ones unset).
    ProjectIO::DBAccessor Store(const std::string& server, const std::string& uuid, const std::string& dataName)
    {
        m_project = ProjectIO::CreateProject(m_folder.Path().string(), "p" + std::to_string(m_count++), false);
        ProjectIO::DBAccessor db = m_project.GetDBAccessor();
        if (!server.empty())
            db.SetStringInExperiment("dvid_server", server);
        if (!uuid.empty())
            db.SetStringInExperiment("dvid_uuid", uuid);
        if (!dataName.empty())
            db.SetStringInExperiment("dvid_datatypename", dataName);
        return db;
    }
    // A view opened on a store with all three settings, its service the scripted one.
    std::shared_ptr<DVIDGrabber> OpenView()
    {
        auto grabber = std::make_shared<DVIDGrabber>();
        grabber->InjectDB(Store("http://127.0.0.1:9", "a1b2", "grey"));
        EXPECT_TRUE(grabber->HasImageService());
        return grabber;
    }

    TestSupport::ScratchFolder m_folder{"DVIDGrabberTest"};
    ProjectIO::Project m_project;
    int m_count = 0;
    std::shared_ptr<Platform::ScriptedMessageBoxPresenter> m_boxes =
        std::make_shared<Platform::ScriptedMessageBoxPresenter>();
    std::shared_ptr<Platform::IMessageBoxPresenter> m_previous;
    std::shared_ptr<TestSupport::ScriptedDVIDImageService> m_service =
        std::make_shared<TestSupport::ScriptedDVIDImageService>();
    TestSupport::ScriptedDVIDImageService::Install m_install{m_service};
};

TEST_F(DVIDGrabberTest, AnyOneSettingGivesASourceAndAService)
{
    struct Case
    {
        const char* server;
        const char* uuid;
        const char* dataName;
        bool source;
    };
    const Case cases[] = {
        {"", "", "", false},
        {"", "a1b2", "", true},
        {"http://dvid.example:8000", "", "", true},
        {"", "", "grey", true},
        {"http://dvid.example:8000", "a1b2", "grey", true},
    };
    for (const Case& c : cases)
    {
        const size_t before = m_service->Configs().size();
        auto grabber = std::make_shared<DVIDGrabber>();
        EXPECT_FALSE(grabber->HasSource());
        EXPECT_FALSE(grabber->GetShowSlice());
        grabber->InjectDB(Store(c.server, c.uuid, c.dataName));
        EXPECT_EQ(grabber->HasSource(), c.source) << c.uuid;
        EXPECT_EQ(grabber->GetShowSlice(), c.source) << c.uuid;
        EXPECT_EQ(grabber->HasImageService(), c.source) << c.uuid;
        EXPECT_FALSE(grabber->GetIsSliceVisible());
        EXPECT_NE(grabber->GetInjectedDB(), nullptr);
        ASSERT_EQ(m_service->Configs().size(), before + (c.source ? 1 : 0));
        if (!c.source)
            continue;
        const DVIDServiceConfig config = m_service->Configs().back();
        EXPECT_EQ(config.server, c.server);
        EXPECT_EQ(config.uuid, c.uuid);
        EXPECT_EQ(config.dataName, c.dataName);
        EXPECT_EQ(config.user, "anonymous");
        EXPECT_EQ(config.blockCacheCapacity, 1000);
        EXPECT_EQ(config.tileCacheCapacity, 1000);
    }
    // Without a source requests are ignored.
    auto idle = std::make_shared<DVIDGrabber>();
    idle->InjectDB(Store("", "", ""));
    idle->RequestSlice(XYPlane({1, 2, 3}));
    idle->UpdatePlane(2);
    idle->Update(0.016f);
    EXPECT_TRUE(m_service->Calls().empty());
}

TEST_F(DVIDGrabberTest, ARefusedServerAddressIsShownAndFetchesNothing)
{
    DVIDGrabber::SetServiceFactory({});
    for (const char* server : {"file:///etc/passwd", "http://user:secret@dvid.example"})
    {
        auto grabber = std::make_shared<DVIDGrabber>();
        grabber->InjectDB(Store(server, "a1b2", "grey"));
        EXPECT_TRUE(grabber->HasSource()) << server;
        EXPECT_FALSE(grabber->HasImageService()) << server;
        EXPECT_FALSE(grabber->GetLastError().empty()) << server;
        EXPECT_EQ(grabber->GetLastError().find("secret"), std::string::npos);
    }
    const auto shown = m_boxes->GetShown();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_NE(shown[0].text.find("http:// or https://"), std::string::npos) << shown[0].text;
    EXPECT_NE(shown[1].text.find("needs https"), std::string::npos) << shown[1].text;
    EXPECT_EQ(shown[1].text.find("secret"), std::string::npos);

    // An address without a scheme is taken as http and shown without its credentials.
    auto grabber = std::make_shared<DVIDGrabber>();
    grabber->InjectDB(Store("dvid.example:8000/", "a1b2", "grey"));
    EXPECT_TRUE(grabber->HasImageService());
    EXPECT_EQ(grabber->GetShownServer(), "http://dvid.example:8000");
}

TEST_F(DVIDGrabberTest, RequestsWhileARetrievalRunsCollapseToTheLatest)
{
    auto grabber = OpenView();
    m_service->Hold();
    grabber->RequestSlice(XYPlane({1, 1, 1}));
    m_service->WaitForCalls(1);
    for (int z = 2; z <= 11; ++z)
        grabber->RequestSlice(XYPlane({1, 1, float(z)}));
    m_service->Let();
    m_service->WaitForCalls(2);
    UpdateUntil(*grabber, [&] { return grabber->GetAppliedSliceCount() == 2; });
    // Nothing further was waiting: the updates that follow apply nothing more.
    for (int i = 0; i < 100; ++i)
        grabber->Update(0.016f);
    const auto calls = m_service->Calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].centre[2], 1);
    EXPECT_EQ(calls[1].centre[2], 11);
    EXPECT_EQ(grabber->GetAppliedSliceCount(), 2);
    EXPECT_EQ(grabber->GetPlane().centre, glm::vec3(1, 1, 11));
    EXPECT_EQ(grabber->GetSlicePixels()[0], TestSupport::ScriptedDVIDImageService::Pattern(0, 0, 11));
}

TEST_F(DVIDGrabberTest, MovesFollowTheNormalAndTheCentreIsTruncatedTowardZero)
{
    auto grabber = OpenView();
    Plane plane = XYPlane({-2.7f, 3.9f, 20.5f}, 6, 2);
    plane.normal = glm::vec3(0, 0, 1);
    grabber->SetSlicePlane(plane);
    UpdateUntil(*grabber, [&] { return grabber->GetAppliedSliceCount() == 1; });
    EXPECT_EQ(grabber->GetSliceNormal(), glm::vec3(0, 0, 1));
    grabber->MoveSlice(-3);
    UpdateUntil(*grabber, [&] { return grabber->GetAppliedSliceCount() == 2; });
    grabber->UpdatePlane(0);
    UpdateUntil(*grabber, [&] { return grabber->GetAppliedSliceCount() == 3; });
    const auto calls = m_service->Calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ((std::vector<int>{calls[0].centre[0], calls[0].centre[1], calls[0].centre[2]}),
              (std::vector<int>{-2, 3, 20}));
    EXPECT_EQ(calls[1].centre[2], 17);
    EXPECT_EQ(calls[2].centre[2], 17);
    EXPECT_EQ(calls[1].width, 6);
    EXPECT_EQ(calls[1].height, 2);
    EXPECT_EQ(calls[1].axisU[0], 1.0);
    EXPECT_EQ(calls[1].axisV[1], 1.0);
    EXPECT_FLOAT_EQ(grabber->GetPlane().centre.z, 17.5f);

    // A request of width 0 is ignored; one no int can centre fails without reaching the service.
    grabber->RequestSlice(XYPlane({0, 0, 0}, 0, 4));
    grabber->RequestSlice(XYPlane({NAN, 0, 0}));
    UpdateUntil(*grabber, [&] { return !grabber->GetLastError().empty(); });
    EXPECT_EQ(m_service->Calls().size(), 3u);
    EXPECT_EQ(grabber->GetAppliedSliceCount(), 3);
}

// The slice tool steers a project's view through its control: the view's own requests and flags, the view kept
// alive while the control is held.
TEST_F(DVIDGrabberTest, TheSliceToolsControlIsTheViewItself)
{
    std::shared_ptr<DVIDGrabber> grabber = OpenView();
    const std::shared_ptr<IDVIDSliceControl> control = IDVIDSliceControl::Of(grabber.get());
    ASSERT_TRUE(control);
    EXPECT_TRUE(control->HasSource());
    control->SetSlicePlane(XYPlane({4.0f, 5.0f, 6.0f}, 8, 4));
    UpdateUntil(*grabber, [&] { return grabber->GetAppliedSliceCount() == 1; });
    control->MoveSlice(2);
    UpdateUntil(*grabber, [&] { return grabber->GetAppliedSliceCount() == 2; });
    const auto calls = m_service->Calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].centre[2], 6);
    EXPECT_EQ(calls[1].centre[2], 8);
    control->SetSlideLock(true);
    control->SetIsSliceVisible(false);
    EXPECT_TRUE(grabber->GetSlideLock());
    EXPECT_FALSE(grabber->GetIsSliceVisible());
    EXPECT_EQ(control->GetSliceNormal(), glm::vec3(0, 0, 1));
    const std::weak_ptr<DVIDGrabber> watched = grabber;
    grabber.reset();
    EXPECT_FALSE(watched.expired()) << "the control keeps the view";
    EXPECT_EQ(IDVIDSliceControl::Of(nullptr), nullptr);
}

TEST_F(DVIDGrabberTest, TheRectangleSpansTheSliceAndTheSizeUniformHalvesInWholePixels)
{
    auto grabber = OpenView();
    Plane plane;
    plane.centre = glm::vec3(10, 20, 30);
    plane.normal = glm::vec3(1, 0, 0);
    plane.width = 4;
    plane.height = 2;
    plane.axis1 = glm::vec3(0, 0.5f, 0);
    plane.axis2 = glm::vec3(0, 0, 2);
    grabber->RequestSlice(plane);
    UpdateUntil(*grabber, [&] { return grabber->GetAppliedSliceCount() == 1; });
    // centre - U - V, centre + U - V, centre - U + V with U = axis1 * width / 2, V = axis2 * height / 2.
    EXPECT_EQ(grabber->GetCornerVertices(), (std::vector<float>{10, 19, 28, 10, 21, 28, 10, 19, 32}));
    EXPECT_EQ(grabber->GetSlicePixels().size(), 8u);

    struct Case
    {
        int width, height;
        glm::vec4 size;
    };
    for (const Case& c : {Case{512, 256, {512, 256, 256, 128}}, Case{513, 255, {513, 255, 256, 127}},
                          Case{1, 1, {1, 1, 0, 0}}})
        EXPECT_EQ(DVIDGrabber::SizeVector(c.width, c.height), c.size) << c.width << " x " << c.height;
}

TEST_F(DVIDGrabberTest, FailuresAreShownOncePerRunAndKeepTheSlice)
{
    auto grabber = OpenView();
    grabber->RequestSlice(XYPlane({1, 1, 5}));
    UpdateUntil(*grabber, [&] { return grabber->GetAppliedSliceCount() == 1; });
    const std::vector<uint8_t> shownPicture = grabber->GetSlicePixels();

    m_service->FailNext("http://dvid.example: server answered 503");
    m_service->FailNext("http://dvid.example: server answered 503");
    m_service->FailNext("http://dvid.example: no answer within 20 s");
    // Each request is taken by the worker before the next comes, so none is dropped; their completions run in
    // order at the updates that follow.
    for (int z = 6; z <= 8; ++z)
    {
        grabber->RequestSlice(XYPlane({1, 1, float(z)}));
        m_service->WaitForCalls(size_t(z - 4));
    }
    UpdateUntil(*grabber, [&] { return grabber->GetLastError() == "http://dvid.example: no answer within 20 s"; });
    const auto shown = m_boxes->GetShown();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_NE(shown[0].text.find("server answered 503"), std::string::npos) << shown[0].text;
    EXPECT_NE(shown[1].text.find("no answer within 20 s"), std::string::npos) << shown[1].text;
    EXPECT_EQ(grabber->GetAppliedSliceCount(), 1);
    EXPECT_EQ(grabber->GetPlane().centre.z, 5.0f);
    EXPECT_EQ(grabber->GetSlicePixels(), shownPicture);

    // A slice that arrives ends the run: the reason goes, and the next failure is shown again.
    grabber->RequestSlice(XYPlane({1, 1, 9}));
    UpdateUntil(*grabber, [&] { return grabber->GetAppliedSliceCount() == 2; });
    EXPECT_TRUE(grabber->GetLastError().empty());
    m_service->FailNext("http://dvid.example: server answered 503");
    grabber->RequestSlice(XYPlane({1, 1, 10}));
    UpdateUntil(*grabber, [&] { return !grabber->GetLastError().empty(); });
    EXPECT_EQ(m_boxes->GetShown().size(), 3u);
}

TEST_F(DVIDGrabberTest, AViewDroppedWhileARetrievalRunsEndsItAndAppliesNothing)
{
    auto grabber = OpenView();
    m_service->Hold();
    grabber->RequestSlice(XYPlane({1, 1, 1}));
    grabber->RequestSlice(XYPlane({1, 1, 2}));
    m_service->WaitForCalls(1);
    grabber.reset();
    EXPECT_TRUE(m_service->WasCancelled());
    EXPECT_EQ(m_service->Calls().size(), 1u);
}
} // namespace
