// The narrator's tool as the user sees it: its menu page with the list of a small library drawn as the menu
// panel draws it (the selection marked, the folders with their icons), and the frame at the controller while a
// narration is paused (the time label above the controller). The pictures are written to look at.

#include <fstream>
#include <memory>
#include <string>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "App/CoreNarrationHost.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "Media/Libraries/Narration/NarrationLibrary.h"
#include "GLTestSupport.h"
#include "Media/Narration/NarrationFileWriter.h"
#include "Media/Narration/NarrationPlayer.h"
#include "Framework/FileSystem/QVFileSystem.h"
#include "Render/GUI/GUIElement.h"
#include "Render/GUI/GUILoader.h"
#include "Render/TextEngine/LabelTextureFactory.h"
#include "Render/TextEngine/TextEngine.h"
#include "Support/MenuPagePicture.h"
#include "Support/ToolFramePicture.h"
#include "Support/ToolKitGLTest.h"
#include "Toolchain/Components/NarratorTool/NarratorToolLogic.h"
#include "Toolchain/Components/NarratorTool/NarratorToolMenuHandler.h"
#include "Toolchain/Components/RadialMenuBase.h"
#include "Interface/VirtualDisplay/VirtualDisplay.h"

namespace
{
namespace fs = boost::filesystem;

fs::path NarratorData(const fs::path& path) { return QV::FileSystem::GetAbsolutePath(path, QV::Location::ProgramData); }

class NarratorToolGLTest : public TestSupport::ToolKitGLTest
{
protected:
    static void SetUpTestSuite() { SetUpToolSuite("NarratorToolGLTest"); }
    void SetUp() override
    {
        ToolKitGLTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        QV::FileSystem::AddResourcesSearchPath(std::string(TS_SOURCE_DIR) + "/data/Menus");
        UseHandTools({{"tool_0_primary", "NarratorTool"}});
        // The touchpad opens the radial menu instead of aiming a teleport.
        ConfigManager::SetBoolVariable("primaryTeleport", false);
        ConfigManager::SetBoolVariable("primaryRadialMenuTouchpadMode", true);
        fs::remove_all(NarratorData("narration"));
        fs::remove(NarratorData(NarrationLibrary::k_fileName));
        fs::create_directories(NarratorData("narration/Anatomy"));
        for (const char* path : {"narration/Heart tour.tsn", "narration/Lung tour.tsn", "narration/Anatomy/Cells.tsn"})
            NarrationFileWriter().WriteFile(NarrationFile(), path);
        std::ofstream(NarratorData("narration/Quiz.tsa").string()) << "module";
        std::ofstream(NarratorData(NarrationLibrary::k_fileName).string())
            << "[\n   {\"index\": 0, \"path\": \"narration/Anatomy\"},\n"
               "   {\"index\": 0, \"path\": \"narration/Anatomy/Cells.tsn\"},\n"
               "   {\"index\": 1, \"path\": \"narration/Heart tour.tsn\"},\n"
               "   {\"index\": 2, \"path\": \"narration/Lung tour.tsn\"},\n"
               "   {\"index\": 3, \"path\": \"narration/Quiz.tsa\"}\n]\n";
        StartKit();
        Core& core = m_kit->GetCore();
        ShowInRoomDisplay();
        CoreTestAccess::InstallNarrationPlayer(core);
        CoreTestAccess::InstallNarrationLibrary(core);
        CoreTestAccess::InstallLabelTextureFactory(core);
        core.GetLabelTextureFactory()->Init();
        core.GetNarrationPlayer()->SetHost(std::make_unique<CoreNarrationHost>(&core));
        m_kit->AssignControllers();
        LoadFonts();
    }

    NarrationPlayer& Player() { return *m_kit->GetCore().GetNarrationPlayer(); }
};

TEST_F(NarratorToolGLTest, ThePageListsTheLibraryAndMarksTheSelection)
{
    NarratorToolMenuHandler& menu = *m_kit->GetActiveTool(true)->GetComponent<NarratorToolMenuHandler>();
    std::unique_ptr<QV::GUIElement> page = menu.BuildMenu();
    ASSERT_TRUE(page);
    QV::BasicEvents::GUIAction select;
    select.action = "selected_recording";
    select.argument = "Lung tour";
    menu.OnGUIAction(select);
    m_kit->Frame(0.0f);
    const TestSupport::Picture picture = TestSupport::DrawMenuPage(*page, "narrator-page");
    ASSERT_EQ(picture.width, TestSupport::k_menuPageWidth);

    const std::vector<QV::GUIElement*>& rows = page->GetElement("recordings_scrollwindow")->GetChildren();
    // Scenes, Anatomy, Heart tour, Lung tour, Quiz, then the presentations' header.
    ASSERT_EQ(rows.size(), 6u);
    const auto colourAt = [&](const QV::GUIElement& element, float across)
    {
        const glm::vec2 view = element.GetLayoutCentre() + glm::vec2(across * element.GetLayoutHalfSize().x, 0.0f);
        const glm::ivec2 at = TestSupport::MenuPagePixel(view);
        const unsigned char* p = picture.At(at.x, at.y);
        return glm::ivec3(p[0], p[1], p[2]);
    };
    // Right of the labels, inside the buttons: the selection in the background colour, the others alike.
    const glm::ivec3 marked = colourAt(*rows[3]->GetElement("Button"), 0.8f);
    const glm::ivec3 plain = colourAt(*rows[2]->GetElement("Button"), 0.8f);
    EXPECT_EQ(plain, colourAt(*rows[4]->GetElement("Button"), 0.8f));
    EXPECT_NE(marked, plain) << "the selected recording stands out";
    const glm::vec4 background = QV::GUILoader::GetInstance()->GetColorVariable("Background") * 255.0f;
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(marked[c], background[c], 12) << c;
    // The folder's icon is drawn over its button (the closed folder's yellow); a narration row has none there.
    QV::GUIElement* icon = rows[1]->GetElement("ButtonIconClosed");
    ASSERT_NE(icon, nullptr);
    const glm::ivec3 folder = colourAt(*icon, 0.0f);
    EXPECT_GT(folder.r, 180);
    EXPECT_GT(folder.r - folder.b, 80) << "the closed folder is drawn";
    EXPECT_EQ(rows[2]->GetElement("ButtonIconClosed"), nullptr);
    EXPECT_NE(rows[0]->GetElement("ButtonIconOpen"), nullptr) << "the open section's header";
    // The page's buttons for a selected narration while idle: all but trim are on.
    EXPECT_TRUE(page->GetElement("pause_play_button")->IsActive());
    EXPECT_FALSE(page->GetElement("trim_remaining_button")->IsActive());
}

TEST_F(NarratorToolGLTest, APausedNarrationShowsItsTimeAboveTheController)
{
    Core& core = m_kit->GetCore();
    m_kit->Controller(true).SetPose(glm::vec3(0.0f, 0.0f, 0.0f));
    Player().SetStateForTest(NarrationPlayer::Paused);
    Player().SetElapsedSecondsForTest(75.9f);
    TestSupport::ToolFrame frame(*m_kit, 320, 320);
    // The time shows while the hand's radial menu is open.
    m_kit->Frame(1.0f / 90.0f);
    m_kit->Press(true, QV::VR::IController::Touchpad);
    m_kit->Frame(1.0f / 90.0f);
    ASSERT_TRUE(core.GetVirtualDisplay()->IsViewVisible(RadialMenuBase::k_primaryView));
    m_kit->Geometry().ClearCalls();
    m_kit->Frame(1.0f / 90.0f);
    // The label's texture is the text as the text engine measures it, anchored at its middle.
    const std::string text = NarratorToolLogic::FormatTimes(75.9f, 0.0f);
    EXPECT_EQ(text, "<c#aaaaaaff>1:15</c> <b>/ 0:00</b>");
    const int style = TextEngine::GetInstance()->GetStyleIndex("Large");
    const glm::ivec2 measured = TextEngine::GetInstance()->MeasureText(text, style);
    int labels = 0;
    for (const auto& call : m_kit->Geometry().GetCalls())
        if (call.name == "SetLabelTexture" &&
            call.size == glm::ivec4(measured.x, measured.y, measured.x / 2, measured.y / 2))
        {
            ++labels;
            EXPECT_TRUE(call.texture);
        }
    EXPECT_EQ(labels, 1);

    const glm::vec3 tip = m_kit->GetActiveTool(true)->GetComponent<NarratorToolLogic>()->GetPointerTip(m_kit->Pointer(true));
    const QV::Camera camera = frame.LookAt(tip + glm::vec3(0.0f, 0.05f, 0.25f), tip + glm::vec3(0.0f, 0.05f, 0.0f));
    const TestSupport::Picture picture = frame.Draw(camera, "narrator-controller");
    // The label stands 0.075 above the tip along the controller's y: its text is white there. (The meter's bars
    // are 1 mm long without a microphone, too short to see; their place is checked without graphics.)
    int bright = 0;
    for (int y = 0; y < picture.height / 2; ++y)
        for (int x = 0; x < picture.width; ++x)
        {
            const unsigned char* p = picture.At(x, y);
            bright += p[0] > 200 && p[1] > 200 && p[2] > 200;
        }
    EXPECT_GT(bright, 20) << "the time's white text";
}
} // namespace
