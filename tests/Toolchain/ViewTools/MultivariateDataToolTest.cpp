// The multivariate-data tool over the tool kit with a project without files whose plots get small tables: the
// Up button bound at each touchpad press, the tool's availability, the page's variable list, the axis choice
// with its swaps, the source steps with their texts and mask counting, and the cross-hand refresh.

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "App/AppTestSupport.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "Tables/MultivariateData/Visualization.h"
#include "Scene/Projects/SceneTestSupport.h"
#include "Framework/FileSystem/QVFileSystem.h"
#include "Render/GUI/GUIElement.h"
#include "Render/GUI/GUILabel.h"
#include "Render/GUI/GUILoader.h"
#include "Render/GUI/GUIRadioButton.h"
#include "Render/GUI/GUIScrollWindow.h"
#include "Multiplayer/StateSync/WorldState.h"
#include "Support/ToolTestKit.h"
#include "Toolchain/Components/MultivariateDataTool/MultivariateDataToolLogic.h"
#include "Toolchain/Components/MultivariateDataTool/MultivariateDataToolMenuHandler.h"
#include "Toolchain/Components/RadialMenuComponent.h"

namespace MultivariateDataToolTestLocal
{
using Button = QV::VR::IController::Button;

// Page and Logic dereference the component they ask for without a check, so both
// MultivariateDataTool components must stay listed here, and the radial menu with them for the
// label checks.
const char* const k_mvdTools = R"(<tools>
  <tool name="None" order="0"><component class="DefaultToolScene"/></tool>
  <tool name="MultivariateDataTool" order="1">
    <component class="MultivariateDataToolLogic" inputmode="queue" priority="20"/>
    <component class="MultivariateDataToolMenuHandler" inputmode="queue" priority="15"/>
    <component class="RadialMenuComponent" inputmode="queue" priority="3"/>
  </tool>
</tools>)";

// Gives each name a FloatColumn in the order passed in, so a name's position is the column index
// that SetAxisColumn takes: {"A", "B", "C"} makes B column 1. The helper adds no values, only
// named columns.
MVD::DataTable MvdTable(const std::vector<std::string>& names)
{
    std::vector<MVD::ColumnPtr> columns;
    for (const std::string& name : names)
        columns.push_back(std::make_shared<MVD::FloatColumn>(name));
    return MVD::DataTable("cells", columns);
}

// Both hands carry the tool, so a test can act on one hand's page and look at the other's. Each
// test gets its own kit and has no project until it calls m_kit->Project().
class MultivariateDataToolTest : public ::testing::Test
{
protected:
    // Runs once before the first test of the suite, so the menu search path is not added again for
    // each test.
    static void SetUpTestSuite()
    {
        AppTest::UsePrivateHome("MultivariateDataToolTest");
        QV::FileSystem::AddResourcesSearchPath(std::string(TS_SOURCE_DIR) + "/data/Menus");
    }
    void SetUp() override
    {
        ConfigManager::Init();
        ConfigManager::LoadConfig();
        ConfigManager::SetBoolVariable("demoMode", false);
        QV::GUILoader::GetInstance()->SetResourcePath("");
        // Slot 0 holds the tool on both hands and the other slots hold None, so GetActiveTool
        // finds the same components whichever hand is asked for.
        for (const char* key : {"tool_0_primary", "tool_0_secondary"})
            ConfigManager::SetStringVariable(key, "MultivariateDataTool");
        for (const char* key : {"tool_1_primary", "tool_2_primary", "tool_1_secondary", "tool_2_secondary"})
            ConfigManager::SetStringVariable(key, "None");
        m_kit = std::make_unique<TestSupport::TwoHandToolchain>(k_mvdTools);
        m_kit->AssignControllers();
    }
    MultivariateDataToolMenuHandler& Page(bool right = true)
    {
        return *m_kit->GetActiveTool(right)->GetComponent<MultivariateDataToolMenuHandler>();
    }
    MultivariateDataToolLogic& Logic() { return *m_kit->GetActiveTool(true)->GetComponent<MultivariateDataToolLogic>(); }
    MVD::Visualization& Plot(MVD::DataSource source) { return *m_kit->Project().GetMultivariateDataMap().at(source); }
    // Writes the shared state directly and not through a page action, so tests call it before
    // BuildMenu or the press that has to see the source.
    void SetSource(MVD::DataSource source)
    {
        m_kit->GetCore().GetWorldState()->GetGlobalState().scatterPlotSource = uint8_t(source);
    }
    uint8_t Source() { return m_kit->GetCore().GetWorldState()->GetGlobalState().scatterPlotSource; }
    // Searches inside the scroll window and not from the root, so elements elsewhere on the page
    // cannot be mistaken for an item. A null root or a missing list gives nullptr; the result
    // stays owned by the root.
    static QV::GUIElement* Item(std::unique_ptr<QV::GUIElement>& root, size_t column)
    {
        QV::GUIElement* list = root ? root->GetElement("variables_scrollwindow") : nullptr;
        return list ? list->GetElement(MultivariateDataToolMenuHandler::ItemName(column)) : nullptr;
    }
    // The selected option is the axis number plus one, with 0 for no axis: a column on axis 3
    // reads 4. A missing button is reported and returns -2, which no test expects, so the
    // comparison fails too.
    static int Selected(std::unique_ptr<QV::GUIElement>& root, size_t column)
    {
        QV::GUIElement* item = Item(root, column);
        auto* radio = dynamic_cast<QV::GUIRadioButton*>(item ? item->GetElement("radio_button") : nullptr);
        EXPECT_TRUE(radio) << "item " << column;
        return radio ? radio->GetSelected() : -2;
    }
    // A missing label records a failure before the empty string is returned, so a check against ""
    // cannot pass just because the element is absent.
    static std::string Label(QV::GUIElement* element, const char* name)
    {
        auto* label = dynamic_cast<QV::GUILabel*>(element ? element->GetElement(name) : nullptr);
        EXPECT_TRUE(label) << name;
        return label ? label->GetText() : std::string();
    }
    static QV::BasicEvents::GUIAction Action(const std::string& name, const std::string& argument = "")
    {
        QV::BasicEvents::GUIAction action;
        action.action = name;
        action.argument = argument;
        return action;
    }

    std::unique_ptr<TestSupport::TwoHandToolchain> m_kit;
};

TEST_F(MultivariateDataToolTest, TheToolIsOfferedOnceASourceHoldsDataAndUpShowsOrHidesThePlotOfThePress)
{
    EXPECT_TRUE(Logic().IsUnavailable()) << "no project";
    m_kit->Project();
    EXPECT_TRUE(Logic().IsUnavailable()) << "no source holds a column";
    // One named column in one source is enough to make the tool available.
    Plot(MVD::MaskStatistics).SetData(MvdTable({"volume"}));
    EXPECT_FALSE(Logic().IsUnavailable());

    m_kit->Frame();
    RadialMenuComponent& radial = *m_kit->GetActiveTool(true)->GetRadialMenu();
    EXPECT_EQ(radial.GetButtonLabel(RadialUp), "Hide Scatter Plot") << "the placeholder";
    SetSource(MVD::MaskStatistics);
    MVD::Visualization& plot = Plot(MVD::MaskStatistics);
    ASSERT_TRUE(plot.GetIsVisible());
    EXPECT_FALSE(Logic().OnPress(m_kit->Pointer(true), m_kit->Pointer(false), Button::Touchpad));
    // This text equals the placeholder seen before the press, so it is the callback check below
    // that shows Up has been bound.
    EXPECT_EQ(radial.GetButtonLabel(RadialUp), "Hide Scatter Plot");
    ASSERT_TRUE(radial.HasCallback(RadialUp, RadialActivate));
    EXPECT_FALSE(Logic().OnPress(m_kit->Pointer(true), m_kit->Pointer(false), Button::Grip));
    // A hidden plot: the next press offers to show it.
    plot.SetVisible(false);
    Logic().OnPress(m_kit->Pointer(true), m_kit->Pointer(false), Button::Touchpad);
    EXPECT_EQ(radial.GetButtonLabel(RadialUp), "Show Scatter Plot");
    EXPECT_TRUE(radial.HasCallback(RadialUp, RadialActivate));
    // Without a current project the press changes nothing; a source whose plot is missing clears Up (all four
    // sources have one in a voxel project, so that case is not reachable here).
    m_kit->CloseProject();
    EXPECT_FALSE(Logic().OnPress(m_kit->Pointer(true), m_kit->Pointer(false), Button::Touchpad));
    EXPECT_EQ(radial.GetButtonLabel(RadialUp), "Show Scatter Plot");
    EXPECT_TRUE(Logic().IsUnavailable());
}

TEST_F(MultivariateDataToolTest, TwelveColumnsGiveNumberedItemsDownTheListWithTheirAxesSelected)
{
    m_kit->Project();
    std::vector<std::string> names;
    for (int i = 0; i < 12; ++i)
        names.push_back("c" + std::to_string(i));
    MVD::Visualization& plot = Plot(MVD::Imported);
    plot.SetData(MvdTable(names));
    // The column comes first, then the axis, and -1 leaves an axis empty. All four axes are
    // written after SetData, so the expected selection does not depend on what SetData left there.
    plot.SetAxisColumn(2, 0);
    plot.SetAxisColumn(-1, 1);
    plot.SetAxisColumn(-1, 2);
    plot.SetAxisColumn(5, 3);
    SetSource(MVD::Imported);
    std::unique_ptr<QV::GUIElement> root = Page().BuildMenu();
    ASSERT_TRUE(root);
    EXPECT_EQ(Label(root.get(), "label_source"), "Annotation");
    auto* list = dynamic_cast<QV::GUIScrollWindow*>(root->GetElement("variables_scrollwindow"));
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->GetChildren().size(), 12u);
    // Twelve items of 175 points each: 12 x 175 = 2100. The list snaps by one item height.
    EXPECT_FLOAT_EQ(list->GetInternalLength(), 2100.0f);
    EXPECT_FLOAT_EQ(list->GetSnapLength(), 175.0f);
    for (size_t i = 0; i < 12; ++i)
    {
        SCOPED_TRACE(i);
        QV::GUIElement* item = Item(root, i);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(Label(item, "var_name"), names[i]);
        EXPECT_EQ(Label(item, "var_number"), std::to_string(i + 1) + "/12");
        // Starts at a value no item can have, so an item without a top constraint in points fails.
        // Item 3 has to sit at 525.
        float top = -1.0f;
        for (const QV::GUIConstraint& constraint : item->GetConstraints())
            if (constraint.kind == QV::ConstraintKind::top && constraint.unit == QV::ConstraintUnit::pt)
                top = constraint.value;
        EXPECT_FLOAT_EQ(top, 175.0f * float(i));
        EXPECT_EQ(Selected(root, i), i == 2 ? 1 : i == 5 ? 4 : 0);
        auto* radio = dynamic_cast<QV::GUIRadioButton*>(item->GetElement("radio_button"));
        // The action carries the column's name and not its index. The five options are none and
        // the four axes.
        EXPECT_EQ(radio->GetAction(), "var_" + names[i]);
        EXPECT_EQ(radio->GetOptionCount(), 5u);
    }
    // A column named like an element of the page finds its own item.
    plot.SetData(MvdTable({"radio_button", "label_source"}));
    std::unique_ptr<QV::GUIElement> again = Page().BuildMenu();
    EXPECT_EQ(Label(again.get(), "label_source"), "Annotation");
    EXPECT_EQ(Label(Item(again, 0), "var_name"), "radio_button");
}

TEST_F(MultivariateDataToolTest, ChoosingAnAxisSwapsWithItsHolderAndIsSharedAndShownOnTheOtherHand)
{
    m_kit->Project();
    MVD::Visualization& plot = Plot(MVD::Imported);
    SetSource(MVD::Imported);
    // before and after hold a column index for each axis, -1 for an empty one: {0, 1, -1, -1} puts
    // A on axis 0 and B on axis 1. option is the text the radio button would send, the axis plus
    // one, or "0" for none.
    struct Case
    {
        const char* name;
        glm::ivec4 before;
        const char* column;
        const char* option;
        glm::ivec4 after;
    };
    // Columns A = 0, B = 1, C = 2.
    for (const Case& c : {
             // Option "1" means axis 0, which A holds. B comes from axis 1, so A moves there; in
             // the next case B has no axis to give, and A ends on none.
             Case{"B onto A's axis: they exchange", {0, 1, -1, -1}, "B", "1", {1, 0, -1, -1}},
             Case{"B from no axis pushes A off", {0, -1, -1, -1}, "B", "1", {1, -1, -1, -1}},
             Case{"none empties the axis", {0, 1, -1, -1}, "B", "0", {0, -1, -1, -1}},
             Case{"none for a column on no axis changes nothing", {0, -1, -1, -1}, "C", "0", {0, -1, -1, -1}},
             Case{"to a free axis leaves the old one", {0, 1, -1, -1}, "B", "4", {0, -1, -1, 1}},
             Case{"a name of no column assigns nothing", {0, 1, -1, -1}, "D", "3", {0, 1, -1, -1}},
             Case{"an option that is no number is ignored", {0, 1, -1, -1}, "B", "x", {0, 1, -1, -1}},
         })
    {
        SCOPED_TRACE(c.name);
        plot.SetData(MvdTable({"A", "B", "C"}));
        for (int axis = 0; axis < 4; ++axis)
            plot.SetAxisColumn(c.before[axis], axis);
        // Both pages are built before the action, so the selections read later come from
        // refreshing existing elements and not from a new build.
        std::unique_ptr<QV::GUIElement> right = Page(true).BuildMenu();
        std::unique_ptr<QV::GUIElement> left = Page(false).BuildMenu();
        plot.SetAxisFlags({0, 0});
        // Taken after the setup calls, so only rebuilds caused by the action count.
        const int rebuilds = plot.GetRebuildCount();
        Page(true).OnGUIAction(Action(std::string("var_") + c.column, c.option));
        EXPECT_EQ(plot.GetAxisIndex(), c.after);
        // Only the unreadable option skips the rebuild. The unknown column "D" and "none" for a
        // column on no axis leave the axes as they were, yet still count one.
        const bool ignored = std::string(c.option) == "x";
        EXPECT_EQ(plot.GetRebuildCount(), rebuilds + (ignored ? 0 : 1)) << "published and rebuilt";
        EXPECT_EQ(m_kit->GetCore().GetWorldState()->Get(StateSync::Global::MVDAxisIndex), plot.GetAxisIndex())
            << "shared";
        // The other hand's page shows the new axes after its frame; the swapped holder's option on this page too.
        m_kit->Frame();
        for (size_t column = 0; column < 3; ++column)
        {
            // Turns the axis-to-column vector round into the option for one column: with {1, 0,
            // -1, -1}, column 0 is on axis 1 and shows 2.
            const int shown = plot.GetAxisIndex()[0] == int(column)   ? 1
                              : plot.GetAxisIndex()[1] == int(column) ? 2
                              : plot.GetAxisIndex()[2] == int(column) ? 3
                              : plot.GetAxisIndex()[3] == int(column) ? 4
                                                                      : 0;
            EXPECT_EQ(Selected(left, column), shown) << "left page, column " << column;
            // The action is sent without a click on the radio button, so the acting column's own
            // option on this page is left out. "D" matches no column, so all three are checked
            // then.
            if (std::string(c.column) != std::string(1, char('A' + column)))
            {
                EXPECT_EQ(Selected(right, column), shown) << "right page, column " << column;
            }
        }
    }
}

TEST_F(MultivariateDataToolTest, TheSourceStepsRoundWithItsTextsAndTheListFollowsTheNewSource)
{
    m_kit->Project();
    Plot(MVD::MaskStatistics).SetData(MvdTable({"volume", "mean"}));
    SetSource(MVD::None);
    std::unique_ptr<QV::GUIElement> root = Page().BuildMenu();
    EXPECT_EQ(Label(root.get(), "label_source"), "None");
    // Stepping back from None wraps round to AnnotatedMasks.
    Page().OnGUIAction(Action("previous_source"));
    EXPECT_EQ(Source(), uint8_t(MVD::AnnotatedMasks));
    EXPECT_EQ(Label(root.get(), "label_source"), "Mask Annotation");
    // The left page is built only now, so its label comes from the load and not from a step.
    std::unique_ptr<QV::GUIElement> loaded = Page(false).BuildMenu();
    EXPECT_EQ(Label(loaded.get(), "label_source"), "Masks Annotations") << "a load names source 3 so";
    Page().OnGUIAction(Action("previous_source"));
    EXPECT_EQ(Source(), uint8_t(MVD::MaskStatistics));
    EXPECT_EQ(Label(root.get(), "label_source"), "Mask Statistics");
    // The list of the new source is built in the next frame.
    m_kit->Frame();
    // Fetched once and read again after the source changes: a refresh replaces the window's
    // children but keeps the window itself.
    QV::GUIElement* list = root->GetElement("variables_scrollwindow");
    EXPECT_EQ(list->GetChildren().size(), 2u);
    // From MaskStatistics the first step reaches AnnotatedMasks and the second wraps to None.
    Page().OnGUIAction(Action("next_source"));
    Page().OnGUIAction(Action("next_source"));
    EXPECT_EQ(Source(), uint8_t(MVD::None));
    Page().OnGUIAction(Action("next_source"));
    EXPECT_EQ(Source(), uint8_t(MVD::Imported));
    EXPECT_EQ(Label(root.get(), "label_source"), "Annotation");
    m_kit->Frame();
    EXPECT_TRUE(list->GetChildren().empty()) << "the imported source has no columns";

    // Without a bound project the page empties.
    m_kit->CloseProject();
    m_kit->Frame();
    EXPECT_EQ(Label(root.get(), "label_source"), "");
    // Nothing is asserted after this; the step only has to return without a project.
    Page().OnGUIAction(Action("next_source"));
}
} // namespace MultivariateDataToolTestLocal
