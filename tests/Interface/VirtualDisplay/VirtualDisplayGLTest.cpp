// The virtual display on a real GL context: its frame buffers, its placement in front of the camera, the tool
// menu transitions, pointer rays turned into hits and GUI events, and the panels drawn into a picture.

#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "GLTestSupport.h"
#include "SceneObjects/InteractiveObject/InteractiveObject.h"
#include "Scene/Projects/SceneTestSupport.h"
#include "Framework/FileSystem/QVFileSystem.h"
#include "Render/GUI/EventManager.h"
#include "Render/GUI/GUIButton.h"
#include "Render/GUI/GUILoader.h"
#include "Render/GUI/GUIRendererGL.h"
#include "Render/GUI/RenderTestSupport.h"
#include "Render/GL/QVFBO.h"
#include "Render/Shader/QVShaderManager.h"
#include "Render/Texture/QVTextureManager.h"
#include "Support/RecordingDeviceChoice.h"
#include "Framework/TaskManager/TaskManager.h"

namespace
{
constexpr float k_r = 1.175f, k_h = 0.4f, k_a = 0.5f;

template <typename Event>
struct EventLog : QV::EventListener<Event>
{
    std::vector<std::pair<int64_t, Event>> events;
    int64_t mask = 0;
    void OnEvent(const Event& event) override { events.push_back({mask, event}); }
};

// One recorder per view mask, so that each event is seen with the mask it went out under.
template <typename Event>
struct MaskedLog
{
    explicit MaskedLog(QV::EventManager& manager)
    {
        for (int view = 0; view < 10; ++view)
        {
            auto log = std::make_unique<EventLog<Event>>();
            log->mask = VirtualDisplay::GetMask(view);
            manager.Subscribe<Event>(log.get(), log->mask);
            logs.push_back(std::move(log));
        }
    }
    std::vector<std::pair<int64_t, Event>> All() const
    {
        std::vector<std::pair<int64_t, Event>> all;
        for (const auto& log : logs)
            all.insert(all.end(), log->events.begin(), log->events.end());
        return all;
    }
    void Clear()
    {
        for (auto& log : logs)
            log->events.clear();
    }
    std::vector<std::unique_ptr<EventLog<Event>>> logs;
};

// A hand controller posed by the test.
struct PosedController : QV::VR::IController
{
    std::vector<glm::vec2> axes;
    std::vector<int32_t> buttons;
    const std::vector<glm::vec2>& GetAxes() override { return axes; }
    const std::vector<int32_t>& GetButtons() override { return buttons; }
};

struct ActionLog : QV::GUIActionListener
{
    std::vector<std::string> actions;
    void OnGUIAction(const QV::BasicEvents::GUIAction& action) override { actions.push_back(action.action); }
};

class VirtualDisplayGLTest : public TestSupport::GLTest
{
protected:
    void SetUp() override
    {
        TestSupport::GLTest::SetUp();
        if (IsSkipped())
            return;
        static bool s_paths = false;
        if (!s_paths)
        {
            QV::FileSystem::AddResourcesSearchPath(std::string(TS_SOURCE_DIR) + "/data");
            QV::FileSystem::AddResourcesSearchPath(std::string(TS_BINARY_DIR) + "/data-generated");
            s_paths = true;
        }
        QV::ShaderManager::GetInstance().SetResourcePath("shaders/");
        QV::TextureManager::GetInstance().SetResourcePath("Textures/");
        CoreTestAccess::InstallVoxelServices(*m_core.Get());
        CoreTestAccess::InstallCamera(*m_core.Get());
        CoreTestAccess::InstallVRWorldTransform(*m_core.Get());
        Camera().SetPosition(glm::vec3(0.0f, 0.0f, 1.6f));
        Camera().SetDirection(glm::vec3(0.0f, 1.0f, 0.0f));
        m_display = new VirtualDisplay();
        CoreTestAccess::InstallVirtualDisplay(*m_core.Get(), m_display);
        m_display->Init(m_core.Get(), nullptr, 2, 2, glm::vec2(k_r, k_h), k_a);
        m_handle = std::make_shared<InteractivePoint>();
        m_display->SetHandleObject(m_handle);
    }
    void TearDown() override
    {
        if (!IsSkipped())
        {
            CoreTestAccess::InstallVirtualDisplay(*m_core.Get(), nullptr);
            delete m_display;
            QV::ShaderManager::GetInstance().Release();
        }
        TestSupport::GLTest::TearDown();
    }

    QV::Camera& Camera() { return *m_core.Get()->GetCamera(); }
    QV::EventManager& Events() { return *m_core.Get()->GetEventManager(); }
    TestSupport::RecordingMenuStateMachine& Menus() { return *TestSupport::Recorded(m_core.Get()->GetMenuStateMachine()); }

    // A ray that leaves the point (x, y) of a view's local plane 1 unit in front of it and points straight at it.
    struct Ray
    {
        glm::vec3 origin, direction;
    };
    Ray RayAt(int view, float x, float y) const
    {
        const glm::mat4 world =
            (view == 7 ? m_display->GetBasePlacement() : m_display->GetPlacement()) * m_display->GetViewMatrix(view);
        const glm::vec3 target(world * glm::vec4(x, y, 0.0f, 1.0f));
        const glm::vec3 away = glm::normalize(-glm::vec3(world[2]));
        return {target - away, away};
    }
    MenuViewIntersection Hit(const Ray& ray, bool includeMenu = true)
    {
        return m_display->GetIntersection(ray.origin, ray.direction, 0, includeMenu, false);
    }

    SceneTest::SceneCore m_core;
    VirtualDisplay* m_display = nullptr;
    std::shared_ptr<InteractivePoint> m_handle;
};

TEST_F(VirtualDisplayGLTest, FrameBuffersHaveTheTruncatedSizesOfEachView)
{
    struct Case
    {
        int view;
        int width, height;
    };
    const Case cases[] = {{0, 1503, 1024}, {1, 919, 306}, {2, 601, 204},  {3, 601, 204},  {4, 760, 1295},
                          {5, 760, 1295},  {6, 1202, 383}, {7, 976, 447}, {8, 989, 1295}, {9, 175, 50},
                          {10, 400, 400},  {11, 400, 400}};
    for (const Case& c : cases)
    {
        const QV::GUISurface surface = m_display->GetSurface(c.view);
        EXPECT_EQ(surface.width, c.width) << "view " << c.view;
        EXPECT_EQ(surface.height, c.height) << "view " << c.view;
        EXPECT_FLOAT_EQ(m_display->GetProjectionMatrix(c.view)[0][0], float(c.height) / float(c.width));
    }
    EXPECT_EQ(m_display->GetFrameBuffer(12)->GetTexture(), nullptr);
    EXPECT_EQ(m_display->GetFrameBuffer(14), nullptr);

    struct Wrist
    {
        float fraction;
        int width;
    };
    for (const Wrist& w : {Wrist{1.0f, 175}, Wrist{0.5f, 87}})
    {
        m_display->ChangeWristMenuWidthHeight(w.fraction);
        EXPECT_EQ(m_display->GetSurface(9).width, w.width);
        EXPECT_EQ(m_display->GetSurface(9).height, 50);
    }

    // One line of prompt text and one of dictated text: the prompt grows to 0.14 without moving.
    m_display->SetPromptHeight(0.14f, false);
    EXPECT_FALSE(m_display->IsPromptPlacementPending());
    EXPECT_EQ(m_display->GetSurface(7).width, 976);
    EXPECT_EQ(m_display->GetSurface(7).height, int(1503.0f * 0.65f / (0.65f * k_r * k_a / 0.14f)));
}

TEST_F(VirtualDisplayGLTest, PlacementFollowsTheGazeTheHandleAndTheLock)
{
    struct Case
    {
        glm::vec3 direction;
        bool flatten;
        glm::vec3 facing;  // where the panel's -z points
    };
    const glm::vec3 down = glm::normalize(glm::vec3(1.0f, 1.0f, -1.0f));
    const Case cases[] = {{{0, 1, 0}, false, {0, 1, 0}},
                          {down, false, down},
                          {down, true, glm::normalize(glm::vec3(1, 1, 0))},
                          {{-1, 0, 0}, true, {-1, 0, 0}}};
    const glm::vec3 eye(0.0f, 0.0f, 1.6f);
    for (const Case& c : cases)
    {
        Camera().SetDirection(c.direction);
        m_display->ResetPosition(c.flatten);
        m_display->Update(0.0f);
        const glm::mat4 placement = m_display->GetPlacement();
        const glm::vec3 centre(placement[3]);
        EXPECT_NEAR(glm::distance(centre, eye + 1.25f * c.facing - glm::vec3(0, 0, 0.1f)), 0.0f, 1e-5f)
            << c.direction.x << " " << c.direction.y << " " << c.direction.z;
        EXPECT_NEAR(glm::distance(-glm::vec3(placement[2]), c.facing), 0.0f, 1e-5f);
        EXPECT_NEAR(glm::vec3(placement[0]).z, 0.0f, 1e-5f);  // upright: its x axis stays level
        EXPECT_FALSE(m_display->IsRepositionRequested());
        // The handle sits below the panel, grabbable, and the display follows it when drawn.
        EXPECT_TRUE(m_handle->m_enabled);
        const glm::vec3 handle(m_handle->GetTransform()[3]);
        EXPECT_NEAR(glm::distance(handle, glm::vec3(placement * glm::vec4(0, -k_h - 0.12f, -0.9f, 1))), 0.0f, 1e-5f);
    }

    // Moving the handle moves the display at the next drawing and cancels a pending reposition.
    m_display->ResetPosition();
    glm::mat4 moved = m_handle->GetTransform();
    moved[3] += glm::vec4(0.0f, 0.0f, 0.5f, 0.0f);
    m_display->SetHandleObjectTransform(moved);
    EXPECT_FALSE(m_display->IsRepositionRequested());
    const glm::vec3 before(m_display->GetPlacement()[3]);
    m_display->Draw(&Camera(), true);
    EXPECT_NEAR(glm::vec3(m_display->GetPlacement()[3]).z - before.z, 0.5f, 1e-5f);

    // Locked: a plain reset cancels instead of requesting; a forced one still requests.
    m_display->SetIsLocationLocked(true);
    m_display->ResetPosition();
    EXPECT_FALSE(m_display->IsRepositionRequested());
    m_display->ResetPosition(false, true);
    EXPECT_TRUE(m_display->IsRepositionRequested());
}

// Seen in a desktop window the display is laid out for the window's size: the main panel and every view beside
// and below it (the tool menus and bars at full size, the tool list on either side, the prompt) lie inside the
// window with a margin, wherever the camera looks, and each view's text is drawn at least 9 window pixels high
// (its text floor in its own pixels times the pixels of the window per pixel of the view, measured by projecting
// the panel's edges through the camera). The views' boxes, sized in points, grow with the floor: a window that
// shows a view smaller than 1200 x 800 does has it lay out fewer points, so that its text, measured in the view's
// points, is no larger than at 1200 x 800 and fits the boxes as it does there. Without a window (a headset) the
// views stand as in the room again and the text keeps its styles' sizes.
TEST_F(VirtualDisplayGLTest, ADesktopWindowHoldsTheWholeDisplayAndItsTextIsAtLeastNinePixelsToTheEm)
{
    struct Case
    {
        glm::ivec2 window;
        float pitch;  // radians, negative down
    };
    const Case cases[] = {{{1200, 800}, 0.0f}, {{1920, 1080}, 0.0f}, {{1000, 700}, -0.5f}, {{1400, 1000}, 0.3f}};
    const std::pair<int, glm::vec2> views[] = {
        {0, {k_r * std::sin(k_a), k_h}},          {1, {k_r * std::sin(0.612f * k_a), 0.12f}},
        {2, {k_r * std::sin(0.4f * k_a), 0.08f}}, {3, {k_r * std::sin(0.4f * k_a), 0.08f}},
        {4, {k_r * std::sin(0.4f * k_a), 0.4f}},  {5, {k_r * std::sin(0.4f * k_a), 0.4f}},
        {7, {k_r * std::sin(0.65f * k_a), m_display->GetPromptHeight()}},
        {8, {k_r * std::sin(0.52f * k_a), 0.4f}}};
    // Per view: the text floor in the view's points at 1200 x 800 (the first case).
    std::map<int, float> referencePoints;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.window.x) + " x " + std::to_string(c.window.y));
        Camera().SetUp(glm::vec3(0.0f, 0.0f, 1.0f));
        Camera().SetDirection(glm::vec3(0.0f, std::cos(c.pitch), std::sin(c.pitch)));
        Camera().SetPerspective(60.0f, float(c.window.x) / float(c.window.y));
        Camera().Update();
        m_display->SetDesktopWindow(c.window);
        m_display->ResetPosition(false, true);
        m_display->Update(0.0f);
        const glm::mat4 toClip = *Camera().GetProjectionMatrix() * *Camera().GetViewProjectionMatrix();
        const auto onWindow = [&](const glm::mat4& world, const glm::vec2& local)
        {
            const glm::vec4 clip = toClip * world * glm::vec4(local, 0.0f, 1.0f);
            EXPECT_GT(clip.w, 0.0f);
            const glm::vec2 ndc = glm::vec2(clip) / clip.w;
            return glm::vec2((ndc.x + 1.0f) * 0.5f * float(c.window.x), (1.0f - ndc.y) * 0.5f * float(c.window.y));
        };
        const glm::vec2 margin = 0.01f * glm::vec2(c.window);
        for (const bool right : {true, false})
        {
            m_display->SetToolListPrimary(right);
            for (const auto& [view, half] : views)
            {
                SCOPED_TRACE("view " + std::to_string(view));
                const glm::mat4 world =
                    (view == 7 ? m_display->GetBasePlacement() : m_display->GetPlacement()) * m_display->GetViewMatrix(view);
                for (const glm::vec2 corner : {glm::vec2(-1, -1), glm::vec2(1, -1), glm::vec2(-1, 1), glm::vec2(1, 1)})
                {
                    const glm::vec2 at = onWindow(world, corner * half);
                    EXPECT_TRUE(glm::all(glm::greaterThanEqual(at, margin)) &&
                                glm::all(glm::lessThanEqual(at, glm::vec2(c.window) - margin)))
                        << "a corner at " << at.x << ", " << at.y;
                }
                int32_t width = 0, height = 0;
                m_display->GetFrameBuffer(view)->GetSize(width, height);
                const float panel = std::abs(onWindow(world, {0.0f, half.y}).y - onWindow(world, {0.0f, -half.y}).y);
                const float textPixels = float(m_display->GetSurface(view).minimumTextPixels) * panel / float(height);
                EXPECT_GE(textPixels, 9.0f);
                EXPECT_LT(textPixels, 10.5f) << "text drawn larger than the window needs";
                const QV::GUISurface surface = m_display->GetSurface(view);
                const float textPoints = float(surface.minimumTextPixels) * surface.pointScale.y;
                if (c.window == glm::ivec2(1200, 800))
                    referencePoints[view] = textPoints;
                else
                    EXPECT_LE(textPoints, referencePoints[view] * 1.001f)
                        << "the text outgrows the view's boxes: " << surface.minimumTextPixels << " pixels, "
                        << 1.0f / surface.pointScale.y << " pixels a point";
            }
        }
    }

    // A headset: the tool menu turned towards the user as in the room, no floor.
    m_display->SetDesktopWindow(glm::ivec2(0));
    m_display->ResetPosition(false, true);
    m_display->Update(0.0f);
    EXPECT_GT(std::abs(m_display->GetViewMatrix(4)[0].z), 0.5f);
    for (int view = 0; view < VirtualDisplay::k_viewCount; ++view)
        EXPECT_EQ(m_display->GetSurface(view).minimumTextPixels, 0) << view;
}

TEST_F(VirtualDisplayGLTest, ToolMenusGrowAndShrinkAtTheTransitionSpeed)
{
    struct Step
    {
        int state;      // -1: no new transition
        float dt;
        float progress;
        bool shown;
    };
    struct Case
    {
        const char* name;
        bool left;
        std::vector<Step> steps;
    };
    const std::vector<Case> cases = {
        {"open right", false, {{1, 0.0f, 0.0f, true}, {-1, 0.1f, 0.5f, true}, {-1, 0.2f, 1.0f, true},
                               {-1, 0.1f, 1.0f, true}}},
        {"close left", true, {{0, 0.0f, 1.0f, true}, {-1, 0.1f, 0.5f, true}, {-1, 0.1f, 0.0f, false},
                              {-1, 0.1f, 0.0f, false}}},
        {"close while opening restarts from full size", true,
         {{1, 0.0f, 0.0f, true}, {-1, 0.1f, 0.5f, true}, {0, 0.0f, 1.0f, true}, {-1, 0.04f, 0.8f, true}}},
        {"unknown state keeps the transition", false,
         {{1, 0.0f, 0.0f, true}, {7, 0.1f, 0.5f, true}, {-1, 0.1f, 1.0f, true}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const int view = c.left ? 5 : 4;
        m_display->SetViewVisible(view, true);
        for (const Step& step : c.steps)
        {
            if (step.state >= 0)
                c.left ? m_display->TransitionLeftToolMenu(step.state, 1)
                       : m_display->TransitionRightToolMenu(step.state, 1);
            m_display->Update(step.dt);
            EXPECT_NEAR(m_display->GetToolMenuProgress(c.left), step.progress, 1e-5f);
            EXPECT_EQ(m_display->IsViewVisible(view), step.shown);
        }
        c.left ? m_display->TransitionLeftToolMenu(1, 1) : m_display->TransitionRightToolMenu(1, 1);
        m_display->Update(1.0f);
    }

    // Half grown about the middle of its lower edge (anchor 1): the lower edge's centre stays where it is, the
    // upper edge comes down to the middle.
    m_display->TransitionRightToolMenu(1, 1);
    m_display->Update(0.1f);
    const glm::mat4 half = m_display->GetViewMatrix(4);
    const glm::mat4 full = glm::translate(glm::mat4(1.0f), glm::vec3(0.7017544f * k_r, 0, 0.225f)) *
                           glm::rotate(glm::mat4(1.0f), -0.8f, glm::vec3(0, 1, 0));
    EXPECT_NEAR(glm::distance(glm::vec3(half * glm::vec4(0, -k_h, 0, 1)), glm::vec3(full * glm::vec4(0, -k_h, 0, 1))),
                0.0f, 1e-5f);
    EXPECT_NEAR(glm::distance(glm::vec3(half * glm::vec4(0, k_h, 0, 1)), glm::vec3(full * glm::vec4(0, 0, 0, 1))), 0.0f,
                1e-5f);
}

TEST_F(VirtualDisplayGLTest, RaysHitTheNearestPanelWithTheViewsPriorities)
{
    m_display->Update(0.0f);
    const float edge = k_r * std::sin(k_a);

    struct Case
    {
        const char* name;
        int rayView;
        glm::vec2 local;
        int view;
        glm::vec2 position;
        bool hit;
        bool includeMenu;
    };
    const Case cases[] = {
        {"main panel centre", 0, {0.0f, 0.0f}, 0, {0.0f, 0.0f}, true, true},
        {"main panel right edge", 0, {edge * 0.999f, 0.2f}, 0, {0.999f, 0.5f}, true, true},
        {"main panel left edge", 0, {-edge * 0.999f, -0.398f}, 0, {-0.999f, -0.995f}, true, true},
        {"navigation bar", 1, {0.1f, 0.06f}, 1, {0.1f / (k_r * std::sin(0.612f * k_a)), 0.5f}, true, true},
        {"main panel without the menu", 0, {0.0f, 0.0f}, 9, {0.0f, 0.0f}, false, false},
        {"beside every panel", 0, {3.0f, 3.0f}, 9, {0.0f, 0.0f}, false, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const MenuViewIntersection hit = Hit(RayAt(c.rayView, c.local.x, c.local.y), c.includeMenu);
        EXPECT_EQ(hit.view, c.view);
        EXPECT_EQ(hit.id, 0);
        if (c.hit)
            EXPECT_NEAR(hit.distance, 1.0f, 1e-4f);
        else
            EXPECT_EQ(hit.distance, MenuViewIntersection::k_miss);
        EXPECT_NEAR(hit.normalizedPosition.x, c.position.x, 1e-4f);
        EXPECT_NEAR(hit.normalizedPosition.y, c.position.y, 1e-4f);
    }

    // Pointer ids outside 0 and 1 are refused.
    const Ray centre = RayAt(0, 0, 0);
    EXPECT_EQ(m_display->GetIntersection(centre.origin, centre.direction, 2, true, false).distance,
              MenuViewIntersection::k_miss);

    // A shown prompt takes every ray while it holds the focus, hit or miss; without the focus a missed prompt
    // lets the test go on.
    m_display->SetViewVisible(7, true);
    EXPECT_EQ(Hit(RayAt(0, 0.0f, -0.35f)).view, 7);
    EXPECT_EQ(Hit(RayAt(0, 0.0f, -0.35f)).distance, MenuViewIntersection::k_miss);
    m_display->SetForcePromptFocus(false);
    EXPECT_EQ(Hit(RayAt(0, 0.0f, -0.35f)).view, 0);
    const MenuViewIntersection prompt = Hit(RayAt(7, 0.0f, 0.0875f));
    EXPECT_EQ(prompt.view, 7);
    EXPECT_NEAR(prompt.normalizedPosition.y, 0.5f, 1e-4f);
    m_display->SetViewVisible(7, false);

    // The shown tool list with the menu open is the only panel tested; press and release outside it close it.
    m_display->SetToolListPrimary(true);
    EXPECT_TRUE(m_display->GetIsToolListPrimary());
    m_display->SetViewVisible(8, true);
    const MenuViewIntersection outside = Hit(RayAt(0, 0, 0));
    EXPECT_EQ(outside.view, 8);
    EXPECT_LT(outside.distance, 0.0f);
    const MenuViewIntersection inside = Hit(RayAt(8, 0.1f, 0.1f));
    EXPECT_EQ(inside.view, 8);
    EXPECT_GT(inside.distance, 0.0f);
    Menus().ClearCalls();
    m_display->CursorDown(outside);
    EXPECT_TRUE(m_display->IsViewVisible(8));
    m_display->CursorUp(outside);
    EXPECT_FALSE(m_display->IsViewVisible(8));
    EXPECT_EQ(Menus().GetCalls(), std::vector<std::string>{"ToolListClosed"});
    // A release outside without the press outside leaves a shown tool list open.
    m_display->SetViewVisible(8, true);
    m_display->CursorUp(outside);
    EXPECT_TRUE(m_display->IsViewVisible(8));
    m_display->SetViewVisible(8, false);
    m_display->SetToolListPrimary(false);
    EXPECT_FALSE(m_display->GetIsToolListPrimary());
}

TEST_F(VirtualDisplayGLTest, CursorEventsGoOutUnderTheMaskOfTheViewHit)
{
    m_display->Update(0.0f);
    MaskedLog<QV::GUIPointerMoveEvent> moves(Events());
    MaskedLog<QV::GUIPointerButtonEvent> buttons(Events());
    MaskedLog<QV::GUIPointerScrollEvent> scrolls(Events());

    // A move on the main panel arrives in GUI units of the view: x scaled by its aspect.
    const MenuViewIntersection onMain = Hit(RayAt(0, k_r * std::sin(k_a) * 0.5f, 0.2f));
    m_display->CursorMove(onMain);
    auto all = moves.All();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].first, 1);
    EXPECT_NEAR(all[0].second.x, 0.5f * m_display->GetAspect(0), 1e-4f);
    EXPECT_NEAR(all[0].second.y, 0.5f, 1e-4f);
    EXPECT_EQ(m_display->GetPrevIntersection(0), 0);
    EXPECT_FALSE(m_display->IsCursorHidden(0, 0));

    m_display->CursorScroll(onMain, -2);
    ASSERT_EQ(scrolls.All().size(), 1u);
    EXPECT_EQ(scrolls.All()[0].second.delta, -2.0f);
    EXPECT_TRUE(scrolls.All()[0].second.fromController);

    // Pressing on the tool bar, then moving onto the tool menu: the press on the bar is released and the bar
    // hears that the pointer left it.
    moves.Clear();
    const MenuViewIntersection onBar = Hit(RayAt(2, 0.0f, 0.0f));
    ASSERT_EQ(onBar.view, 2);
    m_display->CursorMove(onBar);
    m_display->CursorDown(onBar);
    buttons.Clear();
    moves.Clear();
    const MenuViewIntersection onMenu = Hit(RayAt(4, 0.0f, 0.1f));
    ASSERT_EQ(onMenu.view, 4);
    m_display->CursorMove(onMenu);
    ASSERT_EQ(buttons.All().size(), 1u);
    EXPECT_EQ(buttons.All()[0].first, 256);
    EXPECT_FALSE(buttons.All()[0].second.pressed);
    all = moves.All();
    ASSERT_EQ(all.size(), 2u);
    bool barLeft = false, menuMoved = false;
    for (const auto& [mask, event] : all)
    {
        barLeft |= mask == 256 && event.x == QV::k_pointerLeft && event.y == QV::k_pointerLeft;
        menuMoved |= mask == 8 && event.x != QV::k_pointerLeft;
    }
    EXPECT_TRUE(barLeft);
    EXPECT_TRUE(menuMoved);

    // A move that misses releases what is held and hides the cursor; releasing the pointer forgets its view.
    m_display->CursorDown(onMenu);
    buttons.Clear();
    const MenuViewIntersection nowhere = Hit(RayAt(0, 5.0f, 5.0f));
    m_display->CursorMove(nowhere);
    ASSERT_EQ(buttons.All().size(), 1u);
    EXPECT_EQ(buttons.All()[0].first, 8);
    EXPECT_TRUE(m_display->IsCursorHidden(0, 0));
    m_display->ReleaseCursor(0);
    EXPECT_EQ(m_display->GetPrevIntersection(0), -1);

    // Radial menus and unknown views get no events.
    for (int view : {10, 11, 12, 13, 14, -1})
        EXPECT_EQ(VirtualDisplay::GetMask(view), 0);
}

// A GUI description drawn into the main view, the display drawn in front of a camera: the panel is where its
// placement puts it, a ray at its button presses the button once, and the prompt masks the panels behind it.
TEST_F(VirtualDisplayGLTest, PanelWithAButtonIsDrawnWherePlacedAndAnswersTheLaser)
{
    static const char k_panel[] = R"(<GUI name="Panel">
  <Element name="Background" color="20A040FF"/>
  <Button name="Go" action="go" color="2040C0FF" hoverColor="C04020FF" cleft.rel="30" ctop.rel="80"
          width.pt="300" height.pt="200">
    <Label name="GoLabel" text="Go" style="Large" color="$White" align0="HCENTER" align1="VCENTER" cleft.rel="50"
           ctop.rel="50" width.abs="0" height.abs="0"/>
  </Button>
</GUI>)";
    QV::ShaderManager& shaders = QV::ShaderManager::GetInstance();
    std::unique_ptr<TextEngine> text = TestSupport::MakeTextEngine();
    text->SetShader(shaders.GetShader("textShader.fs", "textShader.vs"));
    QV::GUIServices::SetTextEngine(text.get());
    QV::GUIRendererGL renderer(shaders.GetShader("GUIQuad.fs", "GUIQuad.vs"));
    QV::GUIServices::SetRenderer(&renderer);
    std::unique_ptr<QV::GUIElement> root(QV::GUILoader::GetInstance()->LoadFromMemory(k_panel, sizeof(k_panel) - 1));
    ASSERT_NE(root, nullptr);
    root->RegisterEvents(&Events(), VirtualDisplay::GetMask(0));
    ActionLog actions;
    Events().SubscribeGUIActionListener(&actions, VirtualDisplay::GetMask(0));

    m_display->Update(0.0f);
    auto drawGUI = [&]
    {
        glClearColor(0, 0, 0, 0);
        m_display->Bind(0);
        root->Layout(m_display->GetSurface(0), 0.0f, false);
        root->Draw(m_display->GetProjectionMatrix(0), false);
        m_display->DrawCursor(0);
        m_display->UnBind();
    };
    drawGUI();

    // The prompt view: plain red, in front of the lower middle of the main panel.
    m_display->SetViewVisible(7, true);
    glClearColor(1, 0, 0, 1);
    m_display->Bind(7);
    m_display->UnBind();

    constexpr int k_w = 320, k_h2 = 240;
    QV::FBO target;
    target.SetDepthStencil(true);
    ASSERT_EQ(target.Init(k_w, k_h2, true, false, true, true), 0);
    Camera().SetPerspective(60.0f, float(k_w) / float(k_h2));
    Camera().SetClipPlanes(0.05f, 100.0f);
    Camera().SetPosition(glm::vec3(0.0f, -0.2f, 1.5f));
    Camera().SetDirection(glm::vec3(0.0f, 1.0f, 0.0f));
    Camera().SetUp(glm::vec3(0.0f, 0.0f, 1.0f));
    Camera().Update();
    auto render = [&](bool stencil)
    {
        target.Bind();
        glViewport(0, 0, k_w, k_h2);
        glClearColor(0, 0, 0, 1);
        glClearStencil(0);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
        glDisable(GL_DEPTH_TEST);
        // As the frame drawing sets it: a drawn pixel writes the reference value.
        glStencilOp(GL_KEEP, GL_REPLACE, GL_REPLACE);
        stencil ? glEnable(GL_STENCIL_TEST) : glDisable(GL_STENCIL_TEST);
        m_display->Draw(&Camera(), true, false);
        glDisable(GL_STENCIL_TEST);
        TestSupport::Picture picture = TestSupport::ReadPixels(k_w, k_h2);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        return picture;
    };
    // Where a point of a view lands in the picture (top row first).
    auto pixelOf = [&](const glm::mat4& world, float x, float y)
    {
        const glm::vec4 clip = *Camera().GetProjectionMatrix() * *Camera().GetViewProjectionMatrix() * world *
                               glm::vec4(x, y, 0, 1);
        const glm::vec2 ndc = glm::vec2(clip) / clip.w;
        return glm::ivec2(int((ndc.x * 0.5f + 0.5f) * k_w), int((0.5f - ndc.y * 0.5f) * k_h2));
    };
    const glm::mat4 main = m_display->GetPlacement();
    const glm::mat4 prompt = m_display->GetBasePlacement() * m_display->GetViewMatrix(7);

    const TestSupport::Picture masked = render(true);
    auto colourAt = [](const TestSupport::Picture& picture, glm::ivec2 at)
    { return glm::ivec3(picture.At(at.x, at.y)[0], picture.At(at.x, at.y)[1], picture.At(at.x, at.y)[2]); };
    auto near = [](glm::ivec3 a, glm::ivec3 b)
    { return glm::all(glm::lessThanEqual(glm::abs(a - b), glm::ivec3(12))); };

    // The panel's upper right quarter shows its green background, the button its blue; outside the panel's
    // rectangle the picture keeps its black.
    const float edge = k_r * std::sin(k_a);
    EXPECT_TRUE(near(colourAt(masked, pixelOf(main, 0.7f * edge, 0.32f)), {0x20, 0xA0, 0x40}));
    EXPECT_TRUE(near(colourAt(masked, pixelOf(main, -0.4f * edge + 0.06f, -0.24f)), {0x20, 0x40, 0xC0}));
    EXPECT_TRUE(near(colourAt(masked, pixelOf(main, 1.03f * edge, 0.0f)), {0, 0, 0}));
    EXPECT_TRUE(near(colourAt(masked, pixelOf(main, 0.0f, 1.03f * k_h)), {0, 0, 0}));
    // The prompt's red survives the main panel drawn after it while the stencil holds; without the stencil test
    // the main panel paints over it.
    const glm::ivec2 promptCentre = pixelOf(prompt, 0.0f, 0.0f);
    EXPECT_TRUE(near(colourAt(masked, promptCentre), {255, 0, 0}));
    const TestSupport::Picture unmasked = render(false);
    EXPECT_FALSE(near(colourAt(unmasked, promptCentre), {255, 0, 0}));
    if (HasFailure())
        TestSupport::WritePng(boost::filesystem::path(TS_BINARY_DIR) / "golden-failures" / "virtual_display_panel.png",
                              masked);
    m_display->SetViewVisible(7, false);

    // The laser at the button's centre presses it once; beside the button nothing is pressed.
    auto* button = dynamic_cast<QV::GUIButton*>(root->GetElement("Go"));
    ASSERT_NE(button, nullptr);
    const glm::vec2 gui = button->GetLayoutCentre();
    const glm::vec2 local(gui.x / m_display->GetAspect(0) * edge, gui.y * k_h);
    auto click = [&](glm::vec2 at)
    {
        const Ray ray = RayAt(0, at.x, at.y);
        const MenuViewIntersection hit = Hit(ray);
        m_display->CursorMove(hit);
        m_display->CursorDown(hit);
        m_display->CursorUp(hit);
        return hit;
    };
    const MenuViewIntersection onButton = click(local);
    EXPECT_EQ(onButton.view, 0);
    EXPECT_EQ(actions.actions, std::vector<std::string>{"go"});
    actions.actions.clear();
    click(glm::vec2(0.6f * edge, local.y));
    EXPECT_TRUE(actions.actions.empty());

    // The cursor is drawn into the view where the pointer is.
    click(local);
    drawGUI();
    QV::GUIServices::SetRenderer(nullptr);
    QV::GUIServices::SetTextEngine(nullptr);
}
TEST_F(VirtualDisplayGLTest, ViewsShowByControllersAndDeviceAndTheHandleReportsItsDrag)
{
    auto first = std::make_shared<PosedController>();
    auto second = std::make_shared<PosedController>();
    struct Case
    {
        const char* name;
        bool first, second, spatialReality;
        std::vector<int> visible;  // of the views 0 .. 13 with every view shown
    };
    const Case cases[] = {
        {"no controllers", false, false, false, {0, 1, 2, 3, 4, 5, 6, 7, 8}},
        {"first only", true, false, false, {0, 1, 2, 3, 4, 5, 6, 7, 8, 11, 13}},
        {"second only", false, true, false, {0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 12}},
        {"both", true, true, false, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}},
        {"spatial reality: no left panels", true, true, true, {0, 1, 2, 4, 6, 7, 8, 9, 10, 11, 12, 13}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        m_core.Choice().state = c.spatialReality ? 5 : 0;
        m_display->SetControllers(c.first ? first : nullptr, c.second ? second : nullptr);
        for (int view = 0; view < 14; ++view)
            m_display->SetViewVisible(view, true);
        std::vector<int> visible;
        for (int view = 0; view < 16; ++view)
            if (m_display->IsViewVisible(view))
                visible.push_back(view);
        EXPECT_EQ(visible, c.visible);
        EXPECT_TRUE(m_display->HasHandleMenu());
    }

    // Which shown view alone counts as a handle menu: never the main panel, the bar or the tool list.
    struct Alone
    {
        int view;
        bool spatialReality;
        bool handleMenu;
    };
    m_display->SetControllers(first, second);
    for (const Alone& a : {Alone{0, false, false}, Alone{1, false, false}, Alone{8, false, false},
                           Alone{12, false, false}, Alone{2, false, true}, Alone{3, false, true},
                           Alone{3, true, false}, Alone{5, true, false}, Alone{4, true, true}, Alone{6, false, true},
                           Alone{7, false, true}, Alone{9, false, true}, Alone{10, false, true}})
    {
        m_core.Choice().state = a.spatialReality ? 5 : 0;
        for (int view = 0; view < 14; ++view)
            m_display->SetViewVisible(view, view == a.view);
        EXPECT_EQ(m_display->HasHandleMenu(), a.handleMenu) << "view " << a.view << " sr " << a.spatialReality;
    }
    m_core.Choice().state = 0;

    // Hiding the tool list tells the menu system every time, also when it was hidden already.
    Menus().ClearCalls();
    m_display->SetViewVisible(8, false);
    m_display->SetViewVisible(8, false);
    EXPECT_EQ(Menus().GetCalls(), (std::vector<std::string>{"ToolListClosed", "ToolListClosed"}));

    // Dragging the handle: start and end callbacks once each; without callbacks only the flags follow.
    std::vector<std::string> calls;
    m_handle->m_grabCallback = [&] { calls.push_back("start"); };
    m_handle->m_releaseCallback = [&] { calls.push_back("end"); };
    for (bool dragged : {true, true, false, false})
        m_display->SetIsHandleObjectDragged(dragged);
    EXPECT_EQ(calls, (std::vector<std::string>{"start", "end"}));
    EXPECT_TRUE(m_handle->m_grabbedOnce);
    m_handle->m_grabCallback = nullptr;
    m_handle->m_grabbedOnce = false;
    m_display->SetIsHandleObjectDragged(true);
    EXPECT_TRUE(m_handle->m_held);
    EXPECT_TRUE(m_handle->m_grabbedOnce);
    EXPECT_EQ(calls.size(), 2u);
}

TEST_F(VirtualDisplayGLTest, ControllerRaysCarryTheirPointerIdAndStrangersMiss)
{
    m_display->Update(0.0f);
    auto first = std::make_shared<PosedController>();
    auto second = std::make_shared<PosedController>();
    auto stranger = std::make_shared<PosedController>();
    // Held at eye height in front of the panel, the pointer (tilted 30 degrees down from the hand) level and
    // looking along +y at the main panel.
    const glm::mat4 hand = glm::rotate(glm::mat4(1.0f), glm::radians(120.0f), glm::vec3(1, 0, 0));
    for (auto& controller : {first, second, stranger})
    {
        controller->SetTransform(hand);
        controller->SetPosition(glm::vec3(0.1f, 0.6f, 1.5f));
    }
    m_display->SetControllers(first, second);
    struct Case
    {
        std::shared_ptr<PosedController> controller;
        int id;
    };
    for (const Case& c : {Case{first, 0}, Case{second, 1}})
    {
        const MenuViewIntersection hit = m_display->GetIntersection(c.controller, true);
        EXPECT_EQ(hit.view, 0);
        EXPECT_EQ(hit.id, c.id);
        EXPECT_GT(hit.distance, 0.5f);
        EXPECT_LT(hit.distance, 0.75f);
        EXPECT_FALSE(m_display->IsCursorHidden(0, c.id));
    }
    m_display->HideCursor(0);
    m_display->HideCursor(1);
    const MenuViewIntersection strange = m_display->GetIntersection(stranger, true);
    EXPECT_EQ(strange.distance, MenuViewIntersection::k_miss);
    EXPECT_TRUE(m_display->IsCursorHidden(0, 0));
    EXPECT_TRUE(m_display->IsCursorHidden(0, 1));
}

TEST_F(VirtualDisplayGLTest, PromptIsPlacedAgainBeforeTheGazeWhileTheOtherPanelsStay)
{
    m_display->Update(0.0f);
    m_display->SetViewVisible(7, true);
    const glm::mat4 placement = m_display->GetPlacement();
    Camera().SetDirection(glm::vec3(1.0f, 0.0f, 0.0f));
    m_display->SetPromptHeight(0.2f, true);
    TaskManager::GetInstance()->WaitAll();
    EXPECT_FALSE(m_display->IsPromptPlacementPending());
    EXPECT_EQ(m_display->GetPlacement(), placement);
    const glm::vec3 base(m_display->GetBasePlacement()[3]);
    EXPECT_NEAR(glm::distance(base, glm::vec3(1.25f, 0.0f, 1.5f)), 0.0f, 1e-5f);
    // The prompt now answers rays from its new place.
    const MenuViewIntersection hit = Hit(RayAt(7, 0.0f, 0.1f));
    EXPECT_EQ(hit.view, 7);
    EXPECT_NEAR(hit.normalizedPosition.y, 0.5f, 1e-4f);
    EXPECT_NEAR(m_display->GetAspect(7), 0.65f * k_r * k_a / 0.2f, 1e-6f);
}
}  // namespace
