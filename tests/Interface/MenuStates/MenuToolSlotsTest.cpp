// The hands' tool furniture over a real tool chain (two scripted controllers, a tool file of the test's own):
// SetTool through the chain (buttons, indicators, labels, the tool menu's page or description, the outgoing
// page muted), the tool list's grid constants, the tools left out without torch mode, the hand the list posts
// for and its per-frame colouring, shading of tools that cannot be used, and the closing of the list.

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "App/AppTestSupport.h"
#include "Interface/MenuStates/MenuStateMachine.h"
#include "Render/GUI/GUIButton.h"
#include "Render/GUI/GUILabel.h"
#include "Render/GUI/GUILoader.h"
#include "Render/GUI/GUIRenderer.h"
#include "Render/GUI/RenderTestSupport.h"
#include "Support/FakeMenuDisplay.h"
#include "Support/ToolTestKit.h"
#include "Toolchain/Components/HexaRadialMenuComponent.h"
#include "Toolchain/Components/RadialMenuComponent.h"
#include "Toolchain/Tool.h"
#include "Toolchain/ToolMenuHandler.h"

namespace
{
// A tool menu page with one button; what it hears is counted.
class CountingPageHandler final : public ToolMenuHandler
{
public:
    using ToolMenuHandler::ToolMenuHandler;
    void OnGUIAction(const QV::BasicEvents::GUIAction& action) override
    {
        if (action.action == "page_button")
            ++heard;
    }
    bool UsesExtraEventMask() const override { return true; }
    int heard = 0;

protected:
    std::unique_ptr<QV::GUIElement> LoadMenu() override
    {
        auto root = std::make_unique<QV::GUIElement>();
        root->SetName("CountingPage");
        return root;
    }
};

// 27 tools: index 11 and 12 are both named "Auto Segment", 3 and 5 need torch mode; the tool selector is never
// listed.
std::string ToolSlotsToolFile()
{
    std::string xml = "<tools>\n";
    for (int i = 0; i < 27; ++i)
    {
        std::string name = "Tool" + std::to_string(i);
        std::string display = "Tool number " + std::to_string(i);
        if (i == 0)
            name = "None";
        if (i == 1)
            name = "transformTool";
        if (i == 2)
            name = "CutplaneTool";
        if (i == 3)
            name = "BlockSelectorTool";
        if (i == 5)
            name = "AutoTrackingTool";
        if (i == 11 || i == 12)
            display = "Auto Segment";
        xml += "<tool name=\"" + name + "\" icon=\"" + name + "_icon\" displayName=\"" + display + "\" order=\"" +
               std::to_string(i) + "\"><description text=\"About " + name +
               "\"/><component class=\"DefaultToolScene\"/></tool>\n";
    }
    xml += "<tool name=\"ToolSelector\" displayName=\"Tools\" order=\"99\"><component class=\"DefaultToolScene\"/></tool>\n";
    return xml + "</tools>";
}

class MenuToolSlotsTest : public testing::Test
{
protected:
    static void SetUpTestSuite() { AppTest::UsePrivateHome("MenuToolSlotsTest"); }

    void SetUp() override
    {
        QV::GUILoader::GetInstance()->SetResourcePath(std::string(TS_SOURCE_DIR) + "/data/Menus/");
        m_text = TestSupport::MakeTextEngine();
        QV::GUIServices::SetTextEngine(m_text.get());
        m_kit = std::make_unique<TestSupport::TwoHandToolchain>(ToolFile());
        CoreTestAccess::InstallVoxelServices(m_kit->GetCore());
        ASSERT_NE(m_kit->GetCore().GetEventManager(), nullptr);
        m_menus = std::make_unique<MenuStateMachine>();
        m_menus->SetMenuDisplay(&m_display);
        m_menus->InjectCore(&m_kit->GetCore());
        m_menus->PushState(0);
        m_kit->Chain().AttachMenus(m_menus.get());
        m_menus->SetToolchain(m_kit->SharedChain());
        m_kit->AssignControllers();
    }
    void TearDown() override
    {
        m_kit->Chain().AttachMenus(nullptr);
        m_menus.reset();
        m_kit.reset();
        QV::GUIServices::SetTextEngine(nullptr);
    }

    virtual std::string ToolFile() const { return ToolSlotsToolFile(); }

    QV::GUIElement* Find(int view, const std::string& name) const
    {
        QV::GUIElement* root = m_menus->GetFurnitureRoot(view);
        return root ? root->GetElement(name) : nullptr;
    }
    std::string Text(QV::GUIElement* element) const
    {
        auto* label = dynamic_cast<QV::GUILabel*>(element);
        return label ? label->GetText() : "<none>";
    }
    std::vector<QV::GUIElement*> Entries() const { return m_menus->GetToolListContainer()->GetChildren(); }
    QV::GUIElement* Entry(const std::string& tool) const
    {
        for (QV::GUIElement* entry : Entries())
            if (dynamic_cast<QV::GUIButton*>(entry)->GetArgument() == tool)
                return entry;
        return nullptr;
    }

    std::unique_ptr<TextEngine> m_text;
    std::unique_ptr<TestSupport::TwoHandToolchain> m_kit;
    TestSupport::FakeMenuDisplay m_display;
    std::unique_ptr<MenuStateMachine> m_menus;
};

TEST_F(MenuToolSlotsTest, SetToolMakesTheToolCurrentInTheChainAndFillsTheActiveSlot)
{
    struct Case
    {
        bool primary;
        int slot;
        bool menuShown;
        const char* tool;
    };
    const Case cases[] = {
        {true, 1, false, "Tool7"},
        {true, 2, true, "Tool8"},
        {false, 0, false, "Tool9"},
        {false, 2, true, "CutplaneTool"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.tool);
        const int bar = c.primary ? 2 : 3;
        m_display.SetViewVisible(c.primary ? 4 : 5, c.menuShown);
        m_display.SetViewVisible(c.primary ? 11 : 10, true);
        if (c.primary)
            m_kit->Chain().SetActivePrimarySlot(uint64_t(c.slot));
        else
            m_kit->Chain().SetActiveSecondarySlot(uint64_t(c.slot));
        m_menus->SetTool(c.primary, c.tool);

        EXPECT_EQ(m_kit->GetActiveTool(c.primary)->GetName(), c.tool);
        EXPECT_FALSE(m_display.IsViewVisible(c.primary ? 11 : 10));
        for (int k = 0; k < 3; ++k)
        {
            SCOPED_TRACE(k);
            QV::GUIElement* button = Find(bar, "Tool" + std::to_string(k + 1) + "Button");
            QV::GUIElement* indicator = Find(bar, "Indicator" + std::to_string(k + 1));
            const bool active = k == c.slot;
            EXPECT_EQ(indicator->IsVisible(), active && !c.menuShown);
            EXPECT_EQ(button->IsSelected(), active && c.menuShown);
            EXPECT_EQ(button->GetElement("ToolLabel")->IsVisible(), active);
            if (!active)
            {
                EXPECT_EQ(button->GetElement("Icon")->GetColor(), glm::vec4(0.7f, 0.7f, 0.7f, 1.0f));
            }
        }
        QV::GUIElement* activeButton = Find(bar, "Tool" + std::to_string(c.slot + 1) + "Button");
        std::string icon, display, description;
        m_kit->Chain().GetFactory().FindTool(c.tool)->GetDisplayInfo(icon, display, description);
        EXPECT_EQ(Text(activeButton->GetElement("Name")), display);
        EXPECT_EQ(activeButton->GetElement("Icon")->GetPicture(), icon);
        const char* hand = c.primary ? "Right" : "Left";
        EXPECT_EQ(Text(Find(c.primary ? 4 : 5, std::string("ToolName") + hand)), display);
        EXPECT_EQ(Find(c.primary ? 4 : 5, std::string("ToolIcon") + hand)->GetPicture(), icon);
        // A tool without a page shows its description in the tool menu.
        QV::GUIElement* content = Find(c.primary ? 4 : 5, std::string("UserContent") + hand);
        ASSERT_EQ(content->GetChildren().size(), 1u);
        EXPECT_EQ(Text(content->GetChildren()[0]), description);
    }
}

TEST_F(MenuToolSlotsTest, TheToolsPageIsPluggedInAndTheOutgoingPageHearsNothing)
{
    auto* handler = m_kit->Chain().GetFactory().FindTool("Tool6")->AddComponent<CountingPageHandler>();
    m_menus->SetTool(true, "Tool6");
    QV::GUIElement* content = Find(4, "UserContentRight");
    ASSERT_EQ(content->GetChildren().size(), 1u);
    QV::GUIElement* page = content->GetChildren()[0];
    EXPECT_EQ(page->GetName(), "CountingPage");
    EXPECT_EQ(page->GetEventMask(), 8);

    QV::EventManager* events = m_kit->GetCore().GetEventManager();
    QV::BasicEvents::GUIAction press;
    press.action = "page_button";
    events->Dispatch(press, 8);
    events->Dispatch(press, 32);  // the page asked for the wrist's events too
    events->Dispatch(press, 16);  // the left tool menu's: not this page's
    EXPECT_EQ(handler->heard, 2);

    m_menus->SetTool(true, "Tool7");
    events->Dispatch(press, 8);
    EXPECT_EQ(handler->heard, 2);
    ASSERT_EQ(content->GetChildren().size(), 1u);
    EXPECT_NE(content->GetChildren()[0]->GetName(), "CountingPage");
    // The old page goes with the next frame update; showing the tool again builds a new page that hears again.
    m_menus->OnTick(0.01f);
    m_menus->SetTool(true, "Tool6");
    events->Dispatch(press, 8);
    EXPECT_EQ(handler->heard, 3);
}

TEST_F(MenuToolSlotsTest, TheToolListFollowsTheGridConstants)
{
    // Without torch mode the two tools that need it are left out, and the index still advances over them.
    std::map<std::string, std::pair<float, float>> placed;
    for (QV::GUIElement* entry : Entries())
        placed[dynamic_cast<QV::GUIButton*>(entry)->GetArgument()] = {entry->GetConstraintValue(3),
                                                                        entry->GetConstraintValue(2)};
    EXPECT_EQ(placed.size(), 25u);
    EXPECT_EQ(placed.count("BlockSelectorTool"), 0u);
    EXPECT_EQ(placed.count("AutoTrackingTool"), 0u);
    EXPECT_EQ(placed.count("ToolSelector"), 0u);
    struct Place
    {
        const char* tool;
        float x;
        float y;
    };
    const Place places[] = {
        {"None", 65, 85},           {"transformTool", 194, 85},  // row 0: indices 0-1
        {"CutplaneTool", 65, 296},  {"Tool4", 194, 296},         // row 1 starts at index 2; 3 is left out
        {"Tool6", 323, 296},        {"Tool7", 65, 507},          // 5 is left out; row 2 starts at 7
        {"Tool13", 839, 507},       {"Tool14", 65, 718},         // row 3 starts at 14
        {"Tool17", 452, 718},       {"Tool18", 65, 929},         // row 4 starts at 18
        {"Tool24", 839, 929},       {"Tool25", 65, -125},        // the 26th sits at a fixed place
        {"Tool26", 968, 929},                                   // and does not take a column
    };
    for (const Place& place : places)
    {
        SCOPED_TRACE(place.tool);
        ASSERT_EQ(placed.count(place.tool), 1u);
        EXPECT_FLOAT_EQ(placed[place.tool].first, place.x);
        EXPECT_FLOAT_EQ(placed[place.tool].second, place.y);
    }

    // "Auto Segment" breaks into two lines at index 12 (its label moves 15 points down), not at index 11.
    QV::GUIElement* twelve = Entry("Tool12");
    QV::GUIElement* eleven = Entry("Tool11");
    EXPECT_EQ(twelve->GetName(), "Auto\nSegment");
    EXPECT_EQ(Text(twelve->GetElement("ToolButtomLabel")), "Auto<n>Segment");
    EXPECT_EQ(eleven->GetName(), "Auto Segment");
    auto bottom = [](QV::GUIElement* label)
    {
        for (const QV::GUIConstraint& constraint : label->GetConstraints())
            if (constraint.kind == QV::ConstraintKind::bottom)
                return constraint.value;
        return 0.0f;
    };
    EXPECT_FLOAT_EQ(bottom(twelve->GetElement("ToolButtomLabel")), -15.0f);
    EXPECT_FLOAT_EQ(bottom(eleven->GetElement("ToolButtomLabel")), 20.0f);
    EXPECT_EQ(Entry("Tool7")->GetElement("icon")->GetPicture(), "Tool7_icon");
    EXPECT_EQ(m_menus->GetToolListContainer()->GetEventMask(), 1024);

    // In torch mode every tool is listed.
    m_kit->GetCore().SetTorchMode(true);
    m_menus->ReloadToolbar(m_kit->GetCore().GetEventManager());
    EXPECT_EQ(Entries().size(), 27u);
    EXPECT_FLOAT_EQ(Entry("BlockSelectorTool")->GetConstraintValue(3), 194.0f);
}

TEST_F(MenuToolSlotsTest, TheListPostsForTheHandItWasOpenedForAndHighlightsThatHandsTool)
{
    m_menus->SetTool(true, "Tool7");
    m_menus->SetTool(false, "Tool8");
    QV::GUILoader* loader = QV::GUILoader::GetInstance();
    const glm::vec4 accent = loader->GetColorVariable("Accent") * 1.5f;
    const glm::vec4 plain = loader->GetColorVariable("OffWhite");
    for (bool primary : {true, false})
    {
        SCOPED_TRACE(primary);
        QV::BasicEvents::GUIAction open;
        open.action = primary ? "tool1_dropdown_right" : "tool1_dropdown_left";
        m_kit->GetCore().GetEventManager()->Dispatch(open, 2);
        m_menus->OnTick(0.01f);
        for (QV::GUIElement* entry : Entries())
            EXPECT_EQ(dynamic_cast<QV::GUIButton*>(entry)->GetAction(),
                      primary ? "tool_list_buttom_action_primary" : "tool_list_buttom_action_secondary");
        EXPECT_EQ(Entry("Tool7")->GetElement("icon")->GetColor(), primary ? accent : plain);
        EXPECT_EQ(Entry("Tool8")->GetElement("icon")->GetColor(), primary ? plain : accent);
        EXPECT_FALSE(Entry("Tool8")->GetElement("RightToolLabel")->IsVisible());
    }
    // Closing the list clears the dropdowns of both bars.
    EXPECT_TRUE(Find(3, "ToolListDropdownButton1")->IsSelected());
    m_menus->ToolListClosed();
    for (int bar : {2, 3})
        for (int k = 1; k <= 3; ++k)
            EXPECT_FALSE(Find(bar, "ToolListDropdownButton" + std::to_string(k))->IsSelected());

    // Picking an entry for the left hand puts the tool into the left hand's active slot.
    QV::BasicEvents::GUIAction pick;
    pick.action = "tool_list_buttom_action_secondary";
    pick.argument = "Tool9";
    m_kit->GetCore().GetEventManager()->Dispatch(pick, 1024);
    EXPECT_EQ(m_kit->GetActiveTool(false)->GetName(), "Tool9");
    EXPECT_EQ(m_kit->GetActiveTool(true)->GetName(), "Tool7");
    EXPECT_FALSE(m_display.IsViewVisible(8));
}

TEST_F(MenuToolSlotsTest, UnavailableToolsAreShadedAtTheNextPassAndGreyedEveryFrame)
{
    QV::GUIElement* entry = Entry("Tool10");
    EXPECT_EQ(entry->GetColor(), glm::vec4(1.0f));
    MenuStateMachine::ShadeUnavailableToolButton(entry, {"Tool number 10"});
    EXPECT_EQ(entry->GetColor(), glm::vec4(0.25f, 0.25f, 0.25f, 1.0f));
    MenuStateMachine::ShadeUnavailableToolButton(entry, {"Tool number 1"});
    EXPECT_EQ(entry->GetColor(), glm::vec4(1.0f));
}

TEST_F(MenuToolSlotsTest, ReloadingProjectDependentMenusShowsBothHandsToolsAgain)
{
    m_menus->SetTool(true, "Tool7");
    m_menus->SetTool(false, "Tool8");
    Find(4, "ToolNameRight")->SetVisible(true);
    dynamic_cast<QV::GUILabel*>(Find(4, "ToolNameRight"))->SetText("stale");
    dynamic_cast<QV::GUILabel*>(Find(5, "ToolNameLeft"))->SetText("stale");
    m_menus->ReloadProjectDependentMenus(1);
    EXPECT_EQ(Text(Find(4, "ToolNameRight")), "Tool number 7");
    EXPECT_EQ(Text(Find(5, "ToolNameLeft")), "Tool number 8");
    EXPECT_FALSE(m_display.IsViewVisible(9));

    // An unknown name leaves the chain as it was and the hand's buttons reset.
    m_menus->SetTool(true, "NoSuchTool");
    EXPECT_EQ(m_kit->GetActiveTool(true)->GetName(), "Tool7");
}
}  // namespace

namespace
{
// Tools carrying radial menus: the three whose menus a pick hands over, and one whose menu it does not.
class MenuToolRadialTest : public MenuToolSlotsTest
{
protected:
    std::string ToolFile() const override
    {
        std::string xml = "<tools>\n<tool name=\"None\" order=\"0\"><component class=\"DefaultToolScene\"/></tool>\n";
        const std::pair<const char*, const char*> tools[] = {{"CountingTool", "RadialMenuComponent"},
                                                             {"MeshCorrectorTool", "RadialMenuComponent"},
                                                             {"RoiTool", "HexaRadialMenuComponent"},
                                                             {"LandmarkTool", "RadialMenuComponent"}};
        int order = 1;
        for (const auto& [name, radial] : tools)
            xml += std::string("<tool name=\"") + name + "\" order=\"" + std::to_string(order++) +
                   "\"><component class=\"DefaultToolScene\"/><component class=\"" + radial + "\"/></tool>\n";
        return xml + "</tools>";
    }
    QV::GUIElement* RadialOf(bool primary, const std::string& tool) const
    {
        const std::shared_ptr<Tool> found = primary ? m_kit->Chain().GetFactory().FindTool(tool)
                                                    : m_kit->Chain().GetFactory().FindSecondaryTool(tool);
        if (!found)
            return nullptr;
        if (tool == "RoiTool")
            return found->GetComponent<HexaRadialMenuComponent>()->GetGUIRoot();
        return found->GetRadialMenu()->GetGUIRoot();
    }
};
} // namespace

// Picking the counting, mesh-correcting or region tool hands that hand's radial view the tool's radial menu (the
// view itself stays hidden until the touchpad opens it); another tool leaves the menu the view had.
TEST_F(MenuToolRadialTest, PickingAToolHandsItsRadialMenuToTheHandsView)
{
    struct Case
    {
        bool primary;
        const char* tool;
        const char* shown; // the tool whose radial menu the view holds afterwards
    };
    const Case cases[] = {
        {true, "CountingTool", "CountingTool"},  {true, "LandmarkTool", "CountingTool"},
        {true, "RoiTool", "RoiTool"},            {false, "MeshCorrectorTool", "MeshCorrectorTool"},
        {false, "LandmarkTool", "MeshCorrectorTool"}, {false, "RoiTool", "RoiTool"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.tool) + (c.primary ? " right" : " left"));
        const int view = c.primary ? 11 : 10;
        m_menus->SetTool(c.primary, c.tool);
        ASSERT_EQ(m_kit->GetActiveTool(c.primary)->GetName(), c.tool);
        QV::GUIElement* expected = RadialOf(c.primary, c.shown);
        ASSERT_NE(expected, nullptr);
        EXPECT_EQ(m_menus->GetFurnitureRoot(view), expected);
        EXPECT_FALSE(m_display.IsViewVisible(view));
    }
}
