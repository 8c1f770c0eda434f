// The drone director's page drawn as the menu panel draws it, with three scripts in its list: the shown
// script's row is marked, the hint is gone, and the picture is written to look at.

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "Framework/ConfigSettings/ConfigManager.h"
#include "GLTestSupport.h"
#include "Framework/FileSystem/QVFileSystem.h"
#include "Render/GUI/GUIElement.h"
#include "Render/GUI/GUILoader.h"
#include "Render/Scene/QVModelLoader.h"
#include "Support/MenuPagePicture.h"
#include "Support/RecordingStudioControls.h"
#include "Support/ToolKitGLTest.h"
#include "Support/ToolTestKit.h"
#include "Toolchain/Components/DroneDirectorTool/DroneDirectorToolLogic.h"
#include "Toolchain/Components/DroneDirectorTool/DroneDirectorToolMenuHandler.h"

namespace
{
// Needs a GL context, which the base fixture sets up or skips without. The studio is a recorder,
// so the page's content is fixed by SetUp.
class DroneDirectorToolMenuGLTest : public TestSupport::ToolKitGLTest
{
protected:
    static void SetUpTestSuite() { SetUpToolSuite("DroneDirectorToolMenuGLTest"); }
    void SetUp() override
    {
        ToolKitGLTest::SetUp();
        // A skip or a fatal failure in the base SetUp leaves only that function, so it has to be
        // asked for here before anything is built on it.
        if (IsSkipped() || HasFatalFailure())
            return;
        QV::FileSystem::AddResourcesSearchPath(std::string(TS_SOURCE_DIR) + "/data/Menus");
        UseHandTools({{"tool_0_primary", "DroneDirectorTool"}});
        ConfigManager::SetFloatVariable("scrollSpeed", 0.4f);
        ConfigManager::SetFloatVariable("mirrorSize", 1.25f);
        ConfigManager::SetIntVariable("teleprompterFontSize", 3);
        m_studio.scripts = {"Welcome", "Cell division", "Questions"};
        m_studio.currentScript = "Cell division";
        // Installed before the kit starts, so the tool finds the studio from its first use. The
        // function returns a pointer into this fixture and must be taken out again in TearDown.
        DroneDirectorToolLogic::SetStudioControls([this](ToolServices*) { return &m_studio; });
        StartKit();
        m_kit->AssignControllers();
    }
    void TearDown() override
    {
        // Undoes what SetUp did after its own skip check: the kit is closed while the studio
        // controls are still installed, then the controls are removed.
        if (!IsSkipped())
        {
            CloseKit();
            DroneDirectorToolLogic::SetStudioControls({});
        }
        TestSupport::GLTest::TearDown();
    }

    TestSupport::RecordingStudioControls m_studio;
};

TEST_F(DroneDirectorToolMenuGLTest, ThePageShowsTheSettingsAndMarksTheShownScript)
{
    DroneDirectorToolMenuHandler& menu = *m_kit->GetActiveTool(true)->GetComponent<DroneDirectorToolMenuHandler>();
    EXPECT_EQ(menu.GetSelectedScript(), "Cell division");
    std::unique_ptr<QV::GUIElement> page = menu.BuildMenu();
    ASSERT_TRUE(page);
    // One frame of zero length updates the tools and the page before it is drawn.
    m_kit->Frame(0.0f);
    const TestSupport::Picture picture = TestSupport::DrawMenuPage(*page, "drone-director");
    ASSERT_EQ(picture.width, TestSupport::k_menuPageWidth);

    QV::GUIElement* rows = page->GetElement("scripts_scrollwindow");
    ASSERT_EQ(rows->GetChildren().size(), 3u);
    // Samples 0.9 of the half width left of the centre, which is 5% of the button's width in from
    // its left edge, clear of the text.
    const auto colourAt = [&](const QV::GUIElement& element)
    {
        // Left of the button's label, inside the row.
        const glm::vec2 view = element.GetLayoutCentre() - glm::vec2(0.9f * element.GetLayoutHalfSize().x, 0.0f);
        const glm::ivec2 at = TestSupport::MenuPagePixel(view);
        const unsigned char* p = picture.At(at.x, at.y);
        return glm::ivec3(p[0], p[1], p[2]);
    };
    // Rows follow the order of the scripts, so index 1 is "Cell division", and 0 and 2 are the
    // unmarked ones.
    const glm::ivec3 marked = colourAt(*rows->GetChildren()[1]->GetElement("Button"));
    const glm::ivec3 plain = colourAt(*rows->GetChildren()[0]->GetElement("Button"));
    EXPECT_EQ(plain, colourAt(*rows->GetChildren()[2]->GetElement("Button")));
    EXPECT_NE(marked, plain) << "the shown script's row stands out";
    // Colour variables run from 0 to 1 and the picture's bytes from 0 to 255. A difference of up
    // to 12 per channel is accepted.
    const glm::vec4 button = QV::GUILoader::GetInstance()->GetColorVariable("AccentDark") * 255.0f;
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(plain[c], button[c], 12) << c;
    EXPECT_FALSE(page->GetElement("default_text")->IsVisible());
}
} // namespace
