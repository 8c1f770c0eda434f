// End to end: a GUI tree from a description drawn into an off-screen view, and a test pointer whose ray
// meets the view's plane, publishing moves, presses and releases under the view's mask.

#include "GLTestSupport.h"

#include "Framework/FileSystem/QVFileSystem.h"
#include "Render/GUI/EventManager.h"
#include "Render/GUI/GUIButton.h"
#include "Render/GUI/GUILoader.h"
#include "Render/GUI/GUIRendererGL.h"
#include "Render/GUI/GUISlider.h"
#include "Render/GUI/RenderTestSupport.h"
#include "Render/GL/QVFBO.h"
#include "Render/Shader/QVShaderManager.h"

namespace
{
constexpr int k_width = 320;
constexpr int k_height = 240;
constexpr float k_aspect = float(k_width) / k_height;

const char* const k_menu = R"(<GUI name="Menu">
  <Element name="Background" color="$Background"/>
  <Button name="Open" action="open" argument="settings" color="$Button" hoverColor="$Accent"
          left.pt="20" top.pt="20" width.pt="120" height.pt="40">
    <Label name="OpenLabel" text="Open" color="$White" align0="HCENTER" align1="VCENTER" cleft.rel="50"
           ctop.rel="50" width.abs="0" height.abs="0"/>
  </Button>
  <CheckBox name="Grid" action="grid" color="$Button" left.pt="180" top.pt="20" width.pt="40" height.pt="40"/>
  <Slider name="Level" action="level" min="0" max="10" color="$Button" knobColor="$OffWhite"
          left.pt="20" top.pt="100" width.pt="280" height.pt="30"/>
</GUI>)";

// The mask a view's pointer events go out under.
int64_t ViewMask(int view)
{
    const int64_t masks[] = {1, 2, 256, 512, 8, 16, 2048, 128, 1024, 32};
    return view >= 0 && view < 10 ? masks[view] : 0;
}
constexpr int64_t k_tabletMask = 64;

// A view: a rectangle in the world (centre, right and up unit axes, half height 1 world unit per GUI unit).
struct View
{
    glm::vec3 centre;
    glm::vec3 right, up;
    int64_t mask;
};

// A controller ray: where it meets a view's plane, in the view's GUI units, is published as a move under
// the view's mask; a ray that leaves the view publishes the "left" position there (and a release when it
// was pressed).
class TestPointer
{
public:
    TestPointer(QV::EventManager& events, int index) : m_events(events), m_index(index) {}

    void Aim(const View& view, const glm::vec3& origin, const glm::vec3& direction)
    {
        const glm::vec3 normal = glm::cross(view.right, view.up);
        const float facing = glm::dot(direction, normal);
        glm::vec2 gui(QV::k_pointerLeft);
        if (facing != 0.0f)
        {
            const float t = glm::dot(view.centre - origin, normal) / facing;
            const glm::vec3 hit = origin + direction * t - view.centre;
            const glm::vec2 p(glm::dot(hit, view.right), glm::dot(hit, view.up));
            if (t > 0.0f && std::abs(p.x) <= k_aspect && std::abs(p.y) <= 1.0f)
                gui = p;
        }
        if (gui.x == QV::k_pointerLeft && m_pressed)
            SetPressed(view, false);
        m_events.Dispatch(QV::GUIPointerMoveEvent{gui.x, gui.y, m_index}, view.mask);
    }
    void SetPressed(const View& view, bool pressed)
    {
        m_pressed = pressed;
        m_events.Dispatch(QV::GUIPointerButtonEvent{pressed, 0, m_index}, view.mask);
    }
    // Aims straight at a GUI position of the view from one unit in front of it.
    void AimAt(const View& view, const glm::vec2& gui)
    {
        const glm::vec3 target = view.centre + view.right * gui.x + view.up * gui.y;
        const glm::vec3 normal = glm::cross(view.right, view.up);
        Aim(view, target + normal, -normal);
    }

private:
    QV::EventManager& m_events;
    int m_index;
    bool m_pressed = false;
};

struct ActionRecorder : QV::GUIActionListener
{
    std::vector<QV::BasicEvents::GUIAction> events;
    void OnGUIAction(const QV::BasicEvents::GUIAction& action) override { events.push_back(action); }
};

class GUIInteractionGLTest : public TestSupport::GLTest
{
protected:
    void SetUp() override
    {
        TestSupport::GLTest::SetUp();
        if (IsSkipped())
            return;
        static bool s_added = false;
        if (!s_added)
            QV::FileSystem::AddResourcesSearchPath(std::string(TS_SOURCE_DIR) + "/data");
        s_added = true;
        QV::GUILoader::GetInstance()->SetResourcePath(std::string(TS_SOURCE_DIR) + "/data/Menus/");
        m_manager = std::make_unique<QV::ShaderManager>();
        m_manager->SetResourcePath("shaders/");
        m_engine = TestSupport::MakeTextEngine();
        m_engine->SetShader(m_manager->GetShader("textShader.fs", "textShader.vs"));
        QV::GUIServices::SetTextEngine(m_engine.get());
        QV::Shader* quad = m_manager->GetShader("GUIQuad.fs", "GUIQuad.vs");
        ASSERT_TRUE(quad->IsValid());
        m_renderer = std::make_unique<QV::GUIRendererGL>(quad);
        QV::GUIServices::SetRenderer(m_renderer.get());
        ASSERT_EQ(m_fbo.Init(k_width, k_height, false, false, true, true), 0);
    }
    void TearDown() override
    {
        QV::GUIServices::SetRenderer(nullptr);
        QV::GUIServices::SetTextEngine(nullptr);
        QV::GUILoader::GetInstance()->SetResourcePath("");
        m_renderer.reset();
        m_engine.reset();
        if (m_manager)
            m_manager->Release();
        m_fbo.Release();
        TestSupport::GLTest::TearDown();
    }

    std::unique_ptr<QV::GUIElement> Load()
    {
        std::unique_ptr<QV::GUIElement> root(
            QV::GUILoader::GetInstance()->LoadFromMemory(k_menu, std::strlen(k_menu)));
        QV::GUISurface surface;
        surface.aspect = k_aspect;
        surface.width = k_width;
        surface.height = k_height;
        if (root != nullptr)
            root->Layout(surface, 0.0f, false);
        return root;
    }

    TestSupport::Picture Draw(QV::GUIElement& root)
    {
        m_fbo.Bind();
        glViewport(0, 0, k_width, k_height);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        m_engine->SetScreenSize(glm::ivec2(k_width, k_height));
        glm::mat4 projection(1.0f);
        projection[0][0] = float(k_height) / k_width;
        root.Draw(projection, false);
        m_engine->Flush();
        return TestSupport::ReadPixels(k_width, k_height);
    }

    std::unique_ptr<QV::ShaderManager> m_manager;
    std::unique_ptr<TextEngine> m_engine;
    std::unique_ptr<QV::GUIRendererGL> m_renderer;
    QV::FBO m_fbo;
};

TEST_F(GUIInteractionGLTest, PointerRaysHoverPressReleaseAndDragThroughTheViewMasks)
{
    std::unique_ptr<QV::GUIElement> menu = Load();
    std::unique_ptr<QV::GUIElement> handMenu = Load();
    ASSERT_NE(menu, nullptr);
    ASSERT_NE(handMenu, nullptr);
    QV::EventManager events;
    ActionRecorder menuStates, handTools;
    events.SubscribeGUIActionListener(&menuStates, 1);
    events.SubscribeGUIActionListener(&handTools, 8);
    menu->RegisterEvents(&events, ViewMask(0));
    handMenu->RegisterEvents(&events, ViewMask(4));

    // View 0 stands 2 units ahead; view 4 off to the side; the tablet faces up.
    const View view0{{0, 0, -2}, {1, 0, 0}, {0, 1, 0}, ViewMask(0)};
    const View view4{{10, 0, 0}, {0, 0, -1}, {0, 1, 0}, ViewMask(4)};
    const View tablet{{0, -1, 0}, {1, 0, 0}, {0, 0, -1}, k_tabletMask};
    TestPointer pointer(events, 0);

    auto* open = dynamic_cast<QV::GUIButton*>(menu->GetElement("Open"));
    ASSERT_NE(open, nullptr);
    // A ray from the eye through the button's centre.
    const glm::vec2 openAt = open->GetLayoutCentre();
    pointer.Aim(view0, glm::vec3(0, 0, 0), glm::vec3(openAt.x, openAt.y, -2.0f));
    EXPECT_EQ(open->GetLook(), QV::GUIButton::Look::Hover);
    EXPECT_EQ(dynamic_cast<QV::GUIButton*>(handMenu->GetElement("Open"))->GetLook(), QV::GUIButton::Look::Normal);
    EXPECT_TRUE(TestSupport::MatchesGolden(Draw(*menu), "gui_interaction_hover"));

    pointer.SetPressed(view0, true);
    pointer.SetPressed(view0, false);
    ASSERT_EQ(menuStates.events.size(), 1u);
    EXPECT_EQ(menuStates.events[0].action, "open");
    EXPECT_EQ(menuStates.events[0].argument, "settings");
    EXPECT_TRUE(handTools.events.empty());  // the tree under 8 ignores view 0's pointer

    // View 4's pointer reaches the hand menu only.
    pointer.Aim(view0, glm::vec3(0, 0, 0), glm::vec3(0, 0, 1));  // leaves view 0
    EXPECT_EQ(open->GetLook(), QV::GUIButton::Look::Normal);
    pointer.AimAt(view4, handMenu->GetElement("Open")->GetLayoutCentre());
    pointer.SetPressed(view4, true);
    pointer.SetPressed(view4, false);
    ASSERT_EQ(handTools.events.size(), 1u);
    EXPECT_EQ(handTools.events[0].action, "open");
    EXPECT_EQ(menuStates.events.size(), 1u);
    pointer.Aim(view4, glm::vec3(0), glm::vec3(0, 1, 0));

    // The tablet's mask reaches neither tree.
    pointer.AimAt(tablet, openAt);
    pointer.SetPressed(tablet, true);
    pointer.SetPressed(tablet, false);
    EXPECT_EQ(menuStates.events.size() + handTools.events.size(), 2u);

    // A drag across the slider: adjusting values, then one final value.
    auto* level = dynamic_cast<QV::GUISlider*>(menu->GetElement("Level"));
    ASSERT_NE(level, nullptr);
    const glm::vec2 c = level->GetLayoutCentre(), h = level->GetLayoutHalfSize();
    // Where the knob's centre stands at a value: its square (of the bar's height) stays on the bar.
    const auto knobAt = [&](float value) { return glm::vec2(c.x - (h.x - h.y) + value / 10.0f * 2.0f * (h.x - h.y), c.y); };
    menuStates.events.clear();
    pointer.AimAt(view0, knobAt(1.0f));
    pointer.SetPressed(view0, true);
    for (float value : {3.0f, 5.0f, 7.0f, 9.5f})
        pointer.AimAt(view0, knobAt(value));
    pointer.SetPressed(view0, false);
    ASSERT_EQ(menuStates.events.size(), 6u);
    for (size_t i = 0; i + 1 < menuStates.events.size(); ++i)
    {
        EXPECT_TRUE(menuStates.events[i].adjusting) << i;
        EXPECT_EQ(menuStates.events[i].action, "level");
    }
    EXPECT_NEAR(menuStates.events[0].value, 1.0f, 1e-3f);
    EXPECT_NEAR(menuStates.events[4].value, 9.5f, 1e-3f);
    EXPECT_FALSE(menuStates.events[5].adjusting);
    EXPECT_NEAR(menuStates.events[5].value, 9.5f, 1e-3f);
    EXPECT_TRUE(handTools.events.size() == 1u);
    EXPECT_TRUE(TestSupport::MatchesGolden(Draw(*menu), "gui_interaction_slider"));
}
}  // namespace
