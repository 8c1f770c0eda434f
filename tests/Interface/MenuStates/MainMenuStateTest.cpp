// The main menu over the project library, without graphics: which library records are listed and in what order,
// the folders, the letter table and jumps, the two-project choice, opening (the stack and the names shared with
// the room) and the save prompt's answers. The pictures and the opened projects are the GL road test's.

#include <fstream>
#include <map>

#include "Framework/ConfigSettings/ConfigManager.h"
#include "Media/Libraries/Presentations/PresentationLibrary.h"
#include "DataLibraries/VolumeLibrary.h"
#include "Interface/MenuStates/MainMenuState.h"
#include "Interface/MenuStates/MenuStateTestSupport.h"
#include "Interface/MenuStates/ProjectViewerMenuState.h"
#include "Platform/NativeDialog.h"
#include "Scene/Projects/VoxelProject.h"
#include "Render/GUI/GUIButton.h"
#include "Render/GUI/GUILabel.h"
#include "Render/GUI/GUIScrollWindow.h"
#include "Multiplayer/StateSync/WorldState.h"
#include "Support/LogCapture.h"
#include "Support/RecordingMenuPlayback.h"
#include "Support/ScratchFolder.h"
#include "Support/SmallPresentation.h"
#include "Framework/TaskManager/TaskManager.h"

namespace
{
using Strings = std::vector<std::string>;
using MenuTest::MenuFixture;

MainMenuItem Item(int32_t kind, const std::string& name)
{
    MainMenuItem item;
    item.kind = kind;
    item.name = name;
    return item;
}

TEST(MainMenuOrderTest, FoldersFirstThenNamesIgnoringCaseAsUnsignedBytes)
{
    struct Case
    {
        MainMenuItem a, b;
        bool ascending, descending;  // whether a goes first
    };
    const Case cases[] = {
        {Item(1, "abc"), Item(1, "ABD"), true, false},
        {Item(1, "ABD"), Item(1, "abc"), false, true},
        // A folder goes first in both orders, whatever the names; regular and synced folders are one group.
        {Item(4, "zeta"), Item(1, "alpha"), true, true},
        {Item(1, "alpha"), Item(5, "zeta"), false, false},
        {Item(5, "b"), Item(4, "A"), false, true},
        // A proper prefix first; bytes above 127 after every 7-bit byte.
        {Item(1, "cell"), Item(1, "Cells"), true, false},
        {Item(1, "\xc3\xa9tude"), Item(1, "zebra"), false, true},
        // Equal names: neither goes first.
        {Item(2, "Same"), Item(1, "sAME"), false, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.a.name + " / " + c.b.name);
        EXPECT_EQ(MainMenuState::CompareItems(0, c.a, c.b), c.ascending);
        EXPECT_EQ(MainMenuState::CompareItems(1, c.a, c.b), c.descending);
    }
}

TEST(MainMenuOrderTest, SortingWithUpperCaseKeysKeepsTheComparisonsOrder)
{
    std::vector<MainMenuItem> items = {Item(1, "beta"), Item(5, "zz"), Item(1, "Alpha"), Item(1, "alpine"),
                                       Item(4, "Archive"), Item(2, "7 days"), Item(1, "\xc3\xa9tude")};
    for (const int32_t order : {0, 1})
    {
        std::vector<MainMenuItem> fast = items, reference = items;
        SortMainMenuItems(fast, order);
        std::stable_sort(reference.begin(), reference.end(), [order](const MainMenuItem& a, const MainMenuItem& b)
                         { return MainMenuState::CompareItems(order, a, b); });
        for (size_t i = 0; i < items.size(); ++i)
            EXPECT_EQ(fast[i].name, reference[i].name) << "order " << order << " position " << i;
    }
}

TEST(MainMenuOrderTest, LetterKeysAndKeywordSplitting)
{
    const std::map<std::string, std::string> keys = {
        {"apple", "A"}, {"Zoo", "Z"}, {"42 cells", "#"}, {"_raw", "_"}, {"\xc3\xa9tude", ""}, {"", ""}};
    for (const auto& [name, key] : keys)
        EXPECT_EQ(MainMenuLetterKey(name), key) << name;
    EXPECT_EQ(SplitMainMenuKeywords(""), Strings{""});
    EXPECT_EQ(SplitMainMenuKeywords("a,,b"), (Strings{"a", "", "b"}));
    EXPECT_EQ(SplitMainMenuKeywords(" a ,b,"), (Strings{" a ", "b", ""}));
}

class MainMenuStateTest : public MenuFixture
{
protected:
    void SetUp() override
    {
        MenuFixture::SetUp();
        ConfigManager::SetBoolVariable("useProjectGridView", false);
        // The listings here are of projects. The shipped default shows presentations instead, and a suite of the
        // same process that put the shipped defaults on the resource search path (which stays) makes a setting
        // the store lacks read as its default.
        ConfigManager::SetBoolVariable("showPresentationsInMainMenu", false);
        m_library = m_core.GetVolumeLibrary();
        for (const VolumeLibrary::LibraryEntry& entry : m_library->GetLibraryEntries())
            m_library->DeleteEntry(entry.name);
        for (const bool synced : {false, true})
            for (const std::string& folder : m_library->GetFolders(synced))
                m_library->DeleteFolder(folder, false, synced, true);
        m_menus->SetFrontStateTypeForTest(k_menuTypeRoot);
    }
    void TearDown() override
    {
        ConfigManager::SetBoolVariable("useProjectGridView", false);
        MenuFixture::TearDown();
    }

    // A library project whose file exists (unless `exists` is false), filed in library folder `folder`.
    void AddProject(const std::string& name, const std::string& folder = "", bool exists = true,
                    const std::string& notes = "")
    {
        VolumeLibrary::LibraryEntry entry;
        entry.name = name;
        entry.path = (m_files.Path() / (name + ".tsj")).string();
        entry.displayPath = folder;
        entry.notes = notes;
        if (exists)
            std::ofstream(entry.path) << "{}";
        m_library->PutEntry(entry, "", true);
    }

    MainMenuState* OpenMenu()
    {
        auto* menu = m_menus->PushState<MainMenuState>();
        m_menus->OnTick(0.0f);
        return menu;
    }

    void Act(const std::string& action, const std::string& argument = "")
    {
        QV::BasicEvents::GUIAction event;
        event.action = action;
        event.argument = argument;
        m_core.GetEventManager()->Dispatch(event, MenuStateMachine::k_menuPageMask);
    }

    std::string LabelText(MainMenuState* menu, const char* name)
    {
        auto* label = dynamic_cast<QV::GUILabel*>(menu->GetGUIRoot()->GetElement(name));
        return label ? label->GetText() : "<none>";
    }

    // The "Number" text of a listed project, "" while hidden.
    std::string Mark(MainMenuState* menu, const std::string& name)
    {
        QV::GUIElement* button = menu->GetGUIRoot()->GetElement("ScrollList")->GetElement(name);
        auto* number = button ? dynamic_cast<QV::GUILabel*>(button->GetElement("Number")) : nullptr;
        return number && number->IsVisible() ? number->GetText() : "";
    }

    TestSupport::ScratchFolder m_files{"MainMenuStateTest"};
    VolumeLibrary* m_library = nullptr;
};

TEST(MainMenuItemsTest, ProjectsOfTheFolderAndExhibitKeywords)
{
    AppTest::UsePrivateHome("MainMenuItemsTest");
    VolumeLibrary library;
    library.ReloadLibrary();
    library.AddFolder("cells", false, false);
    library.AddFolder("cells/live", false, false);
    library.AddFolder("shared", true, false);
    const struct
    {
        const char* name;
        const char* folder;
        const char* notes;
        VolumeLibrary::LibraryEntry::Type type;
        VolumeLibrary::LibraryEntry::SignedState signature;
    } entries[] = {
        {"Brain", "", "mouse brain, exhibit", VolumeLibrary::LibraryEntry::DENSE, VolumeLibrary::LibraryEntry::SIGNED},
        {"Tracts", "", "", VolumeLibrary::LibraryEntry::SPARSE, VolumeLibrary::LibraryEntry::NOT_SIGNED},
        {"Neuron", "cells", "exhibit", VolumeLibrary::LibraryEntry::DENSE, VolumeLibrary::LibraryEntry::UNKNOWN},
    };
    for (const auto& e : entries)
    {
        VolumeLibrary::LibraryEntry entry;
        entry.name = e.name;
        entry.path = std::string("/data/") + e.name + ".tsj";
        entry.displayPath = e.folder;
        entry.notes = e.notes;
        entry.type = e.type;
        entry.isSigned = e.signature;
        library.PutEntry(entry, "", false);
    }
    const auto names = [](const std::vector<MainMenuItem>& items)
    {
        Strings out;
        for (const MainMenuItem& item : items)
            out.push_back(std::to_string(item.kind) + (item.isSigned ? "s " : " ") + item.name);
        return out;
    };
    struct Case
    {
        const char* folder;
        bool exhibit;
        const char* keywords;
        Strings expected;  // collection order: folders, synced folders, then the library's entries
    };
    const Case cases[] = {
        {"", false, "nothing matches", {"4 cells", "5 shared", "1s Brain", "2 Tracts"}},
        {"cells", false, "", {"4 live", "1 Neuron"}},
        {"cells/live", false, "", {}},
        // Exhibit mode: a project is listed when its notes hold one keyword; an empty keyword holds in any notes.
        {"", true, "exhibit", {"4 cells", "5 shared", "1s Brain"}},
        {"", true, "", {"4 cells", "5 shared", "1s Brain", "2 Tracts"}},
        {"", true, "zebra,,giraffe", {"4 cells", "5 shared", "1s Brain", "2 Tracts"}},
        {"", true, "Exhibit", {"4 cells", "5 shared"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.folder) + " " + std::to_string(c.exhibit) + " " + c.keywords);
        EXPECT_EQ(names(CollectMainMenuProjectItems(library, c.folder, c.exhibit, c.keywords)), c.expected);
    }
}

// The presentation list is the presentation library's: its folders whose parent is the shown folder, then the
// presentations filed there by their names without the extension, with their folder and file name as the path (a
// sibling folder "AB" is not inside "A").
TEST(MainMenuItemsTest, PresentationsOfTheFolder)
{
    AppTest::UsePrivateHome("MainMenuPresentationsTest");
    const std::string file = QV::FileSystem::GetAbsolutePath("presentationLibrary.json", QV::Location::ProgramData).string();
    boost::filesystem::create_directories(boost::filesystem::path(file).parent_path());
    std::ofstream(file) << R"({"Version":"2.0","Folders":["A","A/B","AB"],"Presentations":[
        {"FileName":"Top.tsp"},{"FileName":"Heart.tsp","ParentPath":"A"},{"FileName":"Deep.tsp","ParentPath":"A/B"},
        {"FileName":"Side.tsp","ParentPath":"AB"}]})";
    PresentationLibrary library;
    library.ReloadLibrary();
    const auto listed = [&library](const char* folder)
    {
        Strings out;
        for (const MainMenuItem& item : CollectMainMenuPresentationItems(library, folder))
            out.push_back(std::to_string(item.kind) + " " + item.name + " " + item.path);
        return out;
    };
    EXPECT_EQ(listed(""), (Strings{"4 A A", "4 AB AB", "3 Top Top.tsp"}));
    EXPECT_EQ(listed("A"), (Strings{"4 B A/B", "3 Heart A/Heart.tsp"}));
    EXPECT_EQ(listed("A/B"), (Strings{"3 Deep A/B/Deep.tsp"}));
    EXPECT_EQ(listed("Nowhere"), Strings{});
}

TEST_F(MainMenuStateTest, ListsTheTopLevelSortedSkipsMissingFilesAndBuildsTheLetterTable)
{
    m_library->AddFolder("Archive", false, true);
    AddProject("beta");
    AddProject("Alpha");
    AddProject("alpine");
    AddProject("7 days");
    AddProject("gone", "", false);
    AddProject("deep", "Archive");
    MainMenuState* menu = OpenMenu();
    EXPECT_EQ(Stack(), (std::vector<int>{0, 1}));
    EXPECT_FALSE(menu->IsItemsDirty());
    EXPECT_EQ(menu->GetListedNames(), (Strings{"Archive", "7 days", "Alpha", "alpine", "beta"}));
    // Rows 85 points apart; a key's offset is the row of its first item; folders add no key.
    EXPECT_EQ(menu->GetLetterOffsets(), (std::map<std::string, float>{{"#", 85}, {"A", 170}, {"B", 340}, {"^", 0}}));
    auto* list = dynamic_cast<QV::GUIScrollWindow*>(menu->GetGUIRoot()->GetElement("ScrollList"));
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->GetInternalLength(), 5 * 85.0f);
    EXPECT_EQ(list->GetSnapLength(), 85.0f);
    EXPECT_FALSE(menu->GetGUIRoot()->GetElement("BackButton")->IsVisible());
    // Each button carries its item's name as argument, a folder the folder action.
    auto* folder = dynamic_cast<QV::GUIButton*>(list->GetElement("Archive"));
    auto* project = dynamic_cast<QV::GUIButton*>(list->GetElement("beta"));
    ASSERT_TRUE(folder && project);
    EXPECT_EQ(folder->GetAction(), "folder_action");
    EXPECT_EQ(project->GetAction(), "dense_voxel_action");
    EXPECT_EQ(project->GetArgument(), "beta");
    // 28 letter buttons: "^", "#", "A" to "Z".
    EXPECT_EQ(menu->GetGUIRoot()->GetElement("AlphabetContent")->GetChildren().size(), 28u);

    Act("sort_name");
    EXPECT_TRUE(menu->IsItemsDirty());
    m_menus->OnTick(0.0f);
    EXPECT_EQ(menu->GetListedNames(), (Strings{"Archive", "beta", "alpine", "Alpha", "7 days"}));
}

TEST_F(MainMenuStateTest, FoldersAreWalkedInAndOutAndEveryVisitStartsAtTheTop)
{
    m_library->AddFolder("Archive", false, true);
    m_library->AddFolder("Archive/Old", false, true);
    AddProject("top");
    AddProject("deep", "Archive");
    MainMenuState* menu = OpenMenu();
    Act("folder_action", "Archive");
    m_menus->OnTick(0.0f);
    EXPECT_EQ(menu->GetFolder(), "Archive");
    EXPECT_EQ(menu->GetListedNames(), (Strings{"Old", "deep"}));
    EXPECT_TRUE(menu->GetGUIRoot()->GetElement("BackButton")->IsVisible());
    EXPECT_EQ(LabelText(menu, "CurrentDirLabel"), "Archive");
    Act("previous_dir");
    m_menus->OnTick(0.0f);
    EXPECT_EQ(menu->GetListedNames(), (Strings{"Archive", "top"}));
    // At the top the folder stays empty and the list is still rebuilt.
    Act("previous_dir");
    EXPECT_TRUE(menu->IsItemsDirty());
    m_menus->OnTick(0.0f);
    EXPECT_EQ(menu->GetFolder(), "");

    Act("folder_action", "Archive");
    m_menus->OnTick(0.0f);
    m_menus->PopState();
    m_menus->OnTick(0.0f);
    MainMenuState* again = OpenMenu();
    EXPECT_EQ(again->GetFolder(), "");
    EXPECT_EQ(again->GetListedNames(), (Strings{"Archive", "top"}));
}

TEST_F(MainMenuStateTest, GridOfOneColumnAdvancesARowPerItemFromFiftyPoints)
{
    ConfigManager::SetBoolVariable("useProjectGridView", true);
    AddProject("a1");
    AddProject("b1");
    AddProject("c1");
    MainMenuState* menu = OpenMenu();
    // The fake display is 400 points wide: 0.8 x 400 leaves room for one 200.5-point column.
    EXPECT_EQ(menu->GetLetterOffsets(),
              (std::map<std::string, float>{{"A", 50.0f}, {"B", 250.5f}, {"C", 451.0f}, {"^", 0.0f}}));
    auto* list = dynamic_cast<QV::GUIScrollWindow*>(menu->GetGUIRoot()->GetElement("ScrollList"));
    // p + Q - t/2, t = (0.8 x 200 - 25) truncated.
    EXPECT_FLOAT_EQ(list->GetInternalLength(), 200.5f + (50.0f + 3 * 200.5f) - 135.0f * 0.5f);
    // Grid labels are cut to 12 characters.
    AddProject("a very long project name");
    Act("mm_refresh_scroll_items");
    m_menus->OnTick(0.0f);
    auto* label = dynamic_cast<QV::GUILabel*>(list->GetElement("a very long project name")->GetElement("ButtonLabel"));
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->GetText(), "a very long ");
    // The view label names the other view; switching rebuilds.
    EXPECT_EQ(LabelText(menu, "ViewLabel"), "List view");
    Act("icon_view");
    EXPECT_FALSE(ConfigManager::GetBoolVariable("useProjectGridView"));
    EXPECT_EQ(LabelText(menu, "ViewLabel"), "Grid view");
    EXPECT_TRUE(menu->IsItemsDirty());
}

TEST_F(MainMenuStateTest, LetterJumpsToTheKeyOrTheNextOneAndTheHighlightFollows)
{
    for (const char* name : {"Apple", "Avocado", "Cherry", "Date", "Fig"})
        AddProject(name);
    MainMenuState* menu = OpenMenu();
    auto* list = dynamic_cast<QV::GUIScrollWindow*>(menu->GetGUIRoot()->GetElement("ScrollList"));
    // Offsets are points; the scroll offset is in half display heights (the page is 200 points high).
    struct Jump
    {
        const char* letter;
        float points;
    };
    const Jump jumps[] = {{"C", 170}, {"B", 170}, {"E", 340}, {"A", 0}, {"^", 0}, {"#", 0}, {"D", 255},
                          // Past the last populated letter: "^" sorts after "Z"; its offset 0 is the top.
                          {"Y", 0}};
    for (const Jump& jump : jumps)
    {
        SCOPED_TRACE(jump.letter);
        list->SetScrollOffset(1.0f);
        Act("letter", jump.letter);
        EXPECT_FLOAT_EQ(list->GetScrollOffset(), jump.points * 2.0f / 200.0f);
    }
    const struct
    {
        float points;
        const char* highlighted;
    } highlights[] = {{0, "A"}, {169, "A"}, {170, "C"}, {255, "D"},
                      // Below the last key's row no pair matches: the last key in key order, "^".
                      {340, "^"}};
    for (const auto& h : highlights)
    {
        list->SetScrollOffset(h.points * 2.0f / 200.0f);
        m_menus->OnTick(0.0f);
        EXPECT_EQ(menu->GetHighlightedLetter(), h.highlighted) << h.points;
    }
    auto* label = dynamic_cast<QV::GUILabel*>(
        menu->GetGUIRoot()->GetElement("AlphabetContent")->GetElement("^")->GetElement("ButtonLabel"));
    EXPECT_EQ(label->GetText(), "<b>^</b>");
}

// With the presentations shown, a listed presentation's button (here one filed in a folder of the library) asks
// the playback to play the library presentation of its listed name; nothing is pushed and no prompt asks first.
TEST_F(MainMenuStateTest, ClickedPresentationPlaysThroughTheMenusPlayback)
{
    PresentationLibrary* presentations = m_core.GetPresentationLibrary();
    ASSERT_NE(presentations, nullptr);
    ASSERT_TRUE(presentations->ImportFile(TestSupport::WriteSmallPresentation(m_files.Path().string(), "Tour", 1)));
    presentations->CreateFolder("Courses");
    presentations->ChangeFileLocation("Tour.tsp", "Courses");
    TestSupport::RecordingMenuPlayback playback;
    m_menus->SetPlayback(&playback);
    ConfigManager::SetBoolVariable("showPresentationsInMainMenu", true);

    MainMenuState* menu = OpenMenu();
    ASSERT_TRUE(menu->IsShowingPresentations());
    Act("folder_action", "Courses");
    m_menus->OnTick(0.0f);
    ASSERT_EQ(menu->GetListedNames(), Strings{"Tour"});
    const std::vector<int> stack = Stack();
    auto* button = dynamic_cast<QV::GUIButton*>(menu->GetGUIRoot()->GetElement("ScrollList")->GetElement("Tour"));
    ASSERT_NE(button, nullptr);
    Act(button->GetAction(), button->GetArgument());
    EXPECT_EQ(playback.Calls(), Strings{"PlayLibraryPresentation Tour"});
    EXPECT_EQ(Stack(), stack);
    EXPECT_FALSE(m_display.IsViewVisible(MenuStateMachine::k_promptView));

    m_menus->PopState();
    m_menus->SetPlayback(nullptr);
    ConfigManager::SetBoolVariable("showPresentationsInMainMenu", false);
    presentations->RemoveFile(presentations->GetPathFromFilename("Tour.tsp"));
    presentations->RemoveFolder("Courses");
}

TEST_F(MainMenuStateTest, UnknownActionsAreLoggedAndHelpAndConfigArePushed)
{
    MainMenuState* menu = OpenMenu();
    {
        TestSupport::LogCapture log(true);
        Act("mesh_action");
        EXPECT_NE(log.Text().find("Unknown event: mesh_action"), std::string::npos) << log.Text();
    }
    // The help button pushes the help page over the main menu.
    Act("mm_help");
    EXPECT_EQ(Stack(), (std::vector<int>{0, 1, 6}));
    m_menus->PopState();
    Act("mm_config");
    EXPECT_EQ(Stack(), (std::vector<int>{0, 1, 2}));
    m_menus->PopState();
    m_display.SetViewVisible(0, true);
    Act("close_menu");
    EXPECT_FALSE(m_display.IsViewVisible(0));
    EXPECT_TRUE(menu->IsMenuPage());
}

TEST_F(MainMenuStateTest, TwoProjectChoiceFillsAlternatingSlotsAndSwapsOnTheOtherSlotsName)
{
    for (const char* name : {"X", "Y", "Z"})
        AddProject(name);
    MainMenuState* menu = OpenMenu();
    Act("select_multiple");
    EXPECT_TRUE(menu->IsTwoProjectMode());
    EXPECT_EQ(LabelText(menu, "TwoVolumeLabel"), "Open one project");
    for (const char* name : {"ConfirmButton", "FirstProjectButton", "SecondProjectButton"})
        EXPECT_TRUE(menu->GetGUIRoot()->GetElement(name)->IsVisible()) << name;
    m_menus->OnTick(0.0f);

    struct Step
    {
        const char* action;
        const char* argument;
        const char* first;
        const char* second;
    };
    const Step steps[] = {
        {"dense_voxel_action", "X", "X", ""},
        // The same project twice leaves it first and the second slot empty.
        {"dense_voxel_action", "X", "X", ""},
        {"dense_voxel_action", "Y", "X", "Y"},
        // Both filled: the next click fills the slot whose turn it is (the first).
        {"dense_voxel_action", "Z", "Z", "Y"},
        {"dense_voxel_action", "X", "Z", "X"},
        // Choosing the first slot and clicking the current second swaps the two.
        {"first_project", "", "Z", "X"},
        {"dense_voxel_action", "X", "X", "Z"},
        {"second_project", "", "X", "Z"},
        {"dense_voxel_action", "Y", "X", "Y"},
    };
    for (const Step& step : steps)
    {
        SCOPED_TRACE(std::string(step.action) + " " + step.argument);
        Act(step.action, step.argument);
        EXPECT_EQ(menu->GetFirstProject(), step.first);
        EXPECT_EQ(menu->GetSecondProject(), step.second);
        // Marks: "1" on the first, "2" on the second, none elsewhere.
        for (const char* name : {"X", "Y", "Z"})
        {
            const std::string expected = name == std::string(step.first) ? "1" : name == std::string(step.second) ? "2" : "";
            EXPECT_EQ(Mark(menu, name), expected) << name;
        }
    }
    // A rebuild marks them again.
    Act("sort_name");
    m_menus->OnTick(0.0f);
    EXPECT_EQ(Mark(menu, "X"), "1");
    EXPECT_EQ(Mark(menu, "Y"), "2");
    // Switching the mode off and on keeps the names.
    Act("select_multiple");
    Act("select_multiple");
    EXPECT_EQ(menu->GetFirstProject(), "X");
}

TEST_F(MainMenuStateTest, OpeningWithoutAProjectPushesViewerAndVolumeMenuAndSharesTheNames)
{
    AddProject("First");
    AddProject("Second");
    OpenMenu();
    // A name the library does not hold opens nothing.
    Act("dense_voxel_action", "Unknown");
    EXPECT_EQ(Stack(), (std::vector<int>{0, 1}));
    m_display.SetViewVisible(0, true);
    m_display.ClearCalls();
    Act("dense_voxel_action", "First");
    EXPECT_EQ(Stack(), (std::vector<int>{0, 1, 7, 3}));
    EXPECT_FALSE(m_display.IsViewVisible(0));
    EXPECT_EQ(m_display.Calls(), Strings{"ResetPosition 1 0"});
    EXPECT_EQ(World().GetOpenedProject(), "First");
}

TEST_F(MainMenuStateTest, ConfirmNeedsBothProjectsAndOpensThemTogether)
{
    AddProject("First");
    AddProject("Second");
    MainMenuState* menu = OpenMenu();
    Act("select_multiple");
    Act("dense_voxel_action", "First");
    Act("confirm_selection");
    EXPECT_EQ(Stack(), (std::vector<int>{0, 1}));
    Act("dense_voxel_action", "Second");
    EXPECT_EQ(menu->GetSecondProject(), "Second");
    Act("confirm_selection");
    EXPECT_EQ(Stack(), (std::vector<int>{0, 1, 7, 3}));
    EXPECT_EQ(World().GetOpenedProject(), "First");
    EXPECT_EQ(World().GetAttachedProject(), "Second");
}

// With a project open, a click asks first. Cancel changes nothing; Exit opens. The answers run in the task
// pool's completion pass, after the menu may be gone: they hold the name, not the menu.
TEST_F(MainMenuStateTest, WithAProjectOpenTheSavePromptAsksFirst)
{
    AddProject("Next");
    m_core.SetProject(new VoxelProject(&m_core, false));
    OpenMenu();
    Act("dense_voxel_action", "Next");
    EXPECT_EQ(Stack(), (std::vector<int>{0, 1}));
    QV::GUIElement* prompt = m_menus->GetPromptRoot();
    ASSERT_NE(prompt, nullptr);
    EXPECT_TRUE(m_display.IsViewVisible(MenuStateMachine::k_promptView));
    const auto text = [&](const char* name) { return dynamic_cast<QV::GUILabel*>(prompt->GetElement(name))->GetText(); };
    EXPECT_EQ(text("promptTitle"), "Save visualization settings?");
    EXPECT_EQ(text("promptLabel"), "Annotations are saved automatically. Before switching projects,<n>you can "
                                   "also save changes to visualization settings.");
    EXPECT_EQ((Strings{text("option1Label"), text("option2Label"), text("option3Label")}),
              (Strings{"Cancel", "Exit", "Save & Exit"}));

    EXPECT_TRUE(m_menus->OnPromptAction("promptOption1"));
    TaskManager::GetInstance()->Update();
    EXPECT_EQ(Stack(), (std::vector<int>{0, 1}));

    Act("dense_voxel_action", "Next");
    // The menu goes before the answer comes.
    m_menus->PopState();
    m_menus->OnTick(0.0f);
    EXPECT_TRUE(m_menus->OnPromptAction("promptOption2"));
    TaskManager::GetInstance()->Update();
    EXPECT_EQ(Stack(), (std::vector<int>{0, 7, 3}));
    EXPECT_EQ(World().GetOpenedProject(), "Next");
}

TEST_F(MainMenuStateTest, ProjectViewerClosesTheProjectsWhenPoppedAndCountsHeldKeys)
{
    auto* viewer = m_menus->PushState<ProjectViewerMenuState>();
    m_core.SetProject(new VoxelProject(&m_core, false));
    InputManager* input = m_core.GetInputManager();
    struct Key
    {
        int action;
        int phase;
        uint32_t x, y, z;
    };
    const Key keys[] = {{59, 1, 1, 0, 0}, {61, 1, 3, 0, 0}, {59, 2, 2, 0, 0}, {57, 1, 2, 1, 0},
                        {63, 1, 2, 3, 0}, {62, 1, 2, 3, 2}, {56, 1, 2, 3, 3}, {61, 2, 0, 3, 3},
                        {63, 2, 0, 1, 3}, {57, 2, 0, 0, 3}, {56, 2, 0, 0, 2}, {62, 2, 0, 0, 0}};
    for (const Key& key : keys)
    {
        input->FireAction(key.action, key.phase);
        EXPECT_EQ((std::vector<uint32_t>{viewer->GetRotationKeys(0), viewer->GetRotationKeys(1),
                                         viewer->GetRotationKeys(2)}),
                  (std::vector<uint32_t>{key.x, key.y, key.z}))
            << key.action << " phase " << key.phase;
    }
    // Paused under another state, its keys are muted.
    m_menus->PushState(k_menuTypeVolume);
    input->FireAction(59, 1);
    EXPECT_EQ(viewer->GetRotationKeys(0), 0u);
    m_menus->PopState();
    m_menus->PopState();
    EXPECT_EQ(m_core.GetProject(), nullptr);
    EXPECT_EQ(input->GetOwners(59).size(), 0u);
}
// A project whose file moved is located anew through the file dialog; cancelling changes nothing.
TEST_F(MainMenuStateTest, MovedProjectIsLocatedThroughTheFileDialog)
{
    struct ScriptedDialog : Platform::INativeFileDialog
    {
        Platform::FileDialogResult Show(const Platform::FileDialogRequest& request) override
        {
            filters = request.filters.empty() ? "" : request.filters[0].pattern;
            return answer;
        }
        Platform::FileDialogResult answer;
        std::string filters;
    };
    auto dialog = std::make_shared<ScriptedDialog>();
    const auto previous = Platform::SetNativeFileDialog(dialog);
    AddProject("Moved", "", false);
    MainMenuState* menu = OpenMenu();
    EXPECT_EQ(menu->GetListedNames(), Strings{});

    Act("bad_dense_voxel_path", "Moved");
    EXPECT_EQ(dialog->filters, "*.json");
    EXPECT_FALSE(menu->IsItemsDirty());
    const std::string newPath = (m_files.Path() / "found.tsj").string();
    std::ofstream(newPath) << "{}";
    dialog->answer = {true, newPath};
    Act("bad_dense_voxel_path", "Unknown");
    EXPECT_FALSE(menu->IsItemsDirty());
    Act("bad_dense_voxel_path", "Moved");
    EXPECT_EQ(m_library->GetEntry("Moved").path, newPath);
    m_menus->OnTick(0.0f);
    EXPECT_EQ(menu->GetListedNames(), Strings{"Moved"});
    Platform::SetNativeFileDialog(previous);
}
}  // namespace
