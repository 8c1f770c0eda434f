/*
 * Runs the page that lists the columns of the current source's table and lets the user put them on
 * the plot's four axes or step to another source. A click arrives as an action string, changes the
 * plot or the source, and ends in a publish step that tells the multiplayer client, rebuilds the
 * plot and raises a refresh flag for both hands' pages. The frame update sees its own hand's flag
 * and then either moves the radio selections or rebuilds the rows. Axes are numbered 0 to 3 on the
 * plot, but radio options run from 0 to 4, with 0 for no axis, hence the many steps of one between
 * them.
 */
#include "Toolchain/Components/MultivariateDataTool/MultivariateDataToolMenuHandler.h"

#include <array>
#include <charconv>
#include <vector>

#include "Toolchain/ToolServices.h"
#include "Tables/MultivariateData/Visualization.h"
#include "VolumeRender/Octree/OctreeDriver.h"
#include "SceneObjects/InteractiveObject/InteractiveObject.h"
#include "SceneObjects/InteractiveObject/ObjectScene.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Scene/Projects/VoxelProject.h"
#include "Render/GUI/GUIButton.h"
#include "Render/GUI/GUIElement.h"
#include "Render/GUI/GUILabel.h"
#include "Render/GUI/GUILoader.h"
#include "Render/GUI/GUIRadioButton.h"
#include "Render/GUI/GUIScrollWindow.h"
#include "Toolchain/Tool.h"

namespace
{
constexpr const char* k_mvdActionPrefix = "var_";
constexpr const char* k_mvdItemPrefix = "mvd_item_";

// Accepts the text only if the whole of it is a number: "12" gives 12, while "12a" and "" fail. A
// minus sign is accepted, so callers have to check the range themselves.
bool MvdMenuParseIndex(const std::string& text, int& value)
{
    const char* end = text.data() + text.size();
    const auto [at, error] = std::from_chars(text.data(), end, value);
    return error == std::errc() && at == end && !text.empty();
}

// The position of the item named `name` among the item names, -1 for another name.
int MvdMenuItemColumn(const std::string& name)
{
    // Reverses ItemName: "mvd_item_7" gives 7, and anything after the prefix that is not a whole
    // number gives -1.
    const std::string prefix = k_mvdItemPrefix;
    int column = -1;
    if (name.rfind(prefix, 0) != 0 || !MvdMenuParseIndex(name.substr(prefix.size()), column))
        return -1;
    return column;
}

// The first column named `name`, -1 without one.
int MvdMenuColumnNamed(const MVD::DataTable& table, const std::string& name)
{
    const std::vector<MVD::ColumnPtr>& columns = table.GetColumns();
    for (size_t i = 0; i < columns.size(); ++i)
        if (columns[i] && columns[i]->GetName() == name)
            return int(i);
    return -1;
}

// The axis (0 to 3) that shows column `column` by name, -1 when none does.
int MvdMenuAxisOf(const MVD::DataTable& table, const glm::ivec4& axes, int column)
{
    const std::vector<MVD::ColumnPtr>& columns = table.GetColumns();
    if (column < 0 || size_t(column) >= columns.size() || !columns[size_t(column)])
        return -1;
    // The comparison is by name rather than by index, so columns that share a name report the same
    // axis. With axes (4, -1, 2, -1) and distinct names, column 2 is on axis 2 and column 3 on
    // none. Indices outside the table are passed over.
    const std::string name = columns[size_t(column)]->GetName();
    for (int axis = 0; axis < 4; ++axis)
        if (axes[axis] >= 0 && size_t(axes[axis]) < columns.size() && columns[size_t(axes[axis])] &&
            columns[size_t(axes[axis])]->GetName() == name)
            return axis;
    return -1;
}

// Takes null and returns null for it, so a failed row lookup can be passed straight in.
QV::GUIRadioButton* MvdMenuRadioOf(QV::GUIElement* item)
{
    return dynamic_cast<QV::GUIRadioButton*>(item ? item->GetElement("radio_button") : nullptr);
}
} // namespace

MultivariateDataToolMenuHandler::MultivariateDataToolMenuHandler(Tool* owner) : ToolMenuHandler(owner) {}

MultivariateDataToolMenuHandler::~MultivariateDataToolMenuHandler() = default;

std::string MultivariateDataToolMenuHandler::SourceChangeText(int32_t source)
{
    // Indexed by source number, 0 to 3; any other number gives an empty text.
    static const char* const texts[] = {"None", "Annotation", "Mask Statistics", "Mask Annotation"};
    return source >= 0 && source < 4 ? texts[source] : "";
}

std::string MultivariateDataToolMenuHandler::SourceLoadText(int32_t source)
{
    static const char* const texts[] = {"None", "Annotation", "Mask Statistics", "Masks Annotations"};
    return source >= 0 && source < 4 ? texts[source] : "";
}

std::string MultivariateDataToolMenuHandler::ItemName(size_t index) { return k_mvdItemPrefix + std::to_string(index); }

VoxelProject* MultivariateDataToolMenuHandler::BoundProject() const
{
    const ToolServices* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
    return core ? BaseProject::ToVoxelProject(core->GetProject()) : nullptr;
}

std::shared_ptr<MVD::Visualization> MultivariateDataToolMenuHandler::PlotOf(int32_t source) const
{
    const VoxelProject* project = BoundProject();
    if (!project)
        return nullptr;
    const auto& plots = project->GetMultivariateDataMap();
    const auto found = plots.find(MVD::DataSource(source));
    return found == plots.end() ? nullptr : found->second;
}

void MultivariateDataToolMenuHandler::SetSourceText(const std::string& text) const
{
    if (auto* label = dynamic_cast<QV::GUILabel*>(m_root ? m_root->GetElement("label_source") : nullptr))
        label->SetText(text);
}

QV::GUIElement* MultivariateDataToolMenuHandler::ItemOf(int column) const
{
    QV::GUIElement* list = m_root ? m_root->GetElement("variables_scrollwindow") : nullptr;
    // A column of -1, meaning that no column was found, gives null here before it could be turned
    // into a huge unsigned index.
    return list && column >= 0 ? list->GetElement(ItemName(size_t(column))) : nullptr;
}

// [SECTION] The page and its list

std::unique_ptr<QV::GUIElement> MultivariateDataToolMenuHandler::BuildMenu()
{
    std::unique_ptr<QV::GUIElement> root(QV::GUILoader::GetInstance()->LoadDOC("MultivariateDataToolMenu.xml"));
    // The caller owns the tree; this plain pointer serves the later lookups and is valid only as
    // long as that tree lives.
    m_root = root.get();
    if (!m_root)
        return root;
    if (const VoxelProject* project = GetCurrentProject())
    {
        SetSourceText(SourceLoadText(project->GetCurrentMultivariateDataSource()));
        BuildVariableList();
        // Remembering the source the rows were built for lets Update keep them while the source
        // stays the same.
        m_builtSource = project->GetCurrentMultivariateDataSource();
    }
    else
        SetSourceText("");
    return root;
}

void MultivariateDataToolMenuHandler::ClearList() const
{
    QV::GUIElement* list = m_root ? m_root->GetElement("variables_scrollwindow") : nullptr;
    if (!list)
        return;
    // Rows are taken off the event manager before they are deleted, so that no event goes to a row
    // that is gone.
    for (QV::GUIElement* child : list->GetChildren())
        child->UnregisterEvents();
    list->DeleteChildren();
}

void MultivariateDataToolMenuHandler::BuildVariableList()
{
    // Clearing comes first, so that a missing plot, an empty table or a template that fails to
    // load leaves an empty list rather than the rows of another source.
    ClearList();
    auto* list = dynamic_cast<QV::GUIScrollWindow*>(m_root ? m_root->GetElement("variables_scrollwindow") : nullptr);
    const VoxelProject* project = BoundProject();
    const std::shared_ptr<MVD::Visualization> plot =
        project ? PlotOf(project->GetCurrentMultivariateDataSource()) : nullptr;
    if (!list || !plot || plot->GetTable().GetColumns().empty())
        return;
    const std::unique_ptr<QV::GUIElement> itemTemplate(
        QV::GUILoader::GetInstance()->LoadDOC("MultivariateDataItemTemplate.xml"));
    if (!itemTemplate)
        return;
    const MVD::DataTable& table = plot->GetTable();
    const size_t n = table.GetColumns().size();
    const glm::ivec4 axes = plot->GetAxisIndex();
    for (size_t i = 0; i < n; ++i)
    {
        const std::string name = table.GetColumns()[i] ? table.GetColumns()[i]->GetName() : std::string();
        QV::GUIElement* item = itemTemplate->CloneTree();
        if (auto* label = dynamic_cast<QV::GUILabel*>(item->GetElement("var_name")))
            label->SetText(name);
        if (auto* label = dynamic_cast<QV::GUILabel*>(item->GetElement("var_number")))
            label->SetText(std::to_string(i + 1) + "/" + std::to_string(n));
        // Turns an axis into a radio option: -1 (no axis) becomes 0, and axis 3 becomes 4.
        const int selected = MvdMenuAxisOf(table, axes, int(i)) + 1;
        if (QV::GUIRadioButton* radio = MvdMenuRadioOf(item))
        {
            // The column's name travels inside the action and comes back through OnGUIAction to
            // AssignAxis, which searches the table for it. If two columns share a name, the first
            // one is found.
            radio->SetAction(k_mvdActionPrefix + name);
            // Five options: none and the four axes. Their texts are left empty.
            radio->SetOptions(glm::ivec2(1, 5), selected, std::vector<std::string>(5));
        }
        // The lookup has to come before the renaming below, since it relies on the name the
        // template gave the element.
        QV::GUIElement* itemRoot = item->GetName() == "item_root" ? item : item->GetElement("item_root");
        if (itemRoot)
        {
            // Rows are placed by index, one item height apart: row 0 at the top, row 3 three
            // heights down.
            itemRoot->SetConstraint(QV::ConstraintKind::top, QV::ConstraintUnit::pt, float(i) * k_itemHeight);
            itemRoot->SetName(ItemName(i));
        }
        // ItemOf and SyncItemSelection find the row and its column through this name, so it must
        // keep the form that ItemName gives.
        item->SetName(ItemName(i));
        list->AddChild(item);
    }
    const ToolServices* core = GetOwner()->GetCore();
    QV::EventManager* events = core && core->GetEventManager() ? core->GetEventManager() : list->GetEventManager();
    // Registers the rows once they are all in the list, with this hand's event mask: 8 for the
    // primary hand, 16 for the other.
    if (events)
        for (QV::GUIElement* child : list->GetChildren())
            child->RegisterEvents(events, GetOwner()->IsPrimary() ? 8 : 16);
    // The scroll length covers all n rows, and scrolling snaps to whole rows.
    list->SetInternalLength(float(n) * k_itemHeight);
    list->SetSnapLength(k_itemHeight);
}

void MultivariateDataToolMenuHandler::SyncItemSelection(QV::GUIElement& item)
{
    const VoxelProject* project = BoundProject();
    const std::shared_ptr<MVD::Visualization> plot =
        project ? PlotOf(project->GetCurrentMultivariateDataSource()) : nullptr;
    QV::GUIRadioButton* radio = MvdMenuRadioOf(&item);
    if (!plot || !radio)
        return;
    // The column comes from the row's name. A name that does not parse gives -1, which ends up as
    // option 0, no axis.
    radio->SetSelected(MvdMenuAxisOf(plot->GetTable(), plot->GetAxisIndex(), MvdMenuItemColumn(item.GetName())) + 1);
}

void MultivariateDataToolMenuHandler::Update(float)
{
    const VoxelProject* project = BoundProject();
    // Without a project the page is emptied on every frame, so that no row of a closed project
    // stays clickable.
    if (!project)
    {
        ClearList();
        SetSourceText("");
        return;
    }
    const int32_t source = project->GetCurrentMultivariateDataSource();
    const std::shared_ptr<MVD::Visualization> plot = PlotOf(source);
    if (!plot)
        return;
    std::array<uint8_t, 2> flags = plot->GetAxisFlags();
    // Slot 0 of the flags belongs to the primary hand's page and slot 1 to the other's. While this
    // page's flag is clear, the frame costs no more than this check.
    const size_t mine = GetOwner()->IsPrimary() ? 0 : 1;
    if (!flags[mine])
        return;
    // With the same source the rows are still right and only their selections may have changed, so
    // they are kept. A forced rebuild or another source needs new rows.
    if (!m_forceRebuild && m_builtSource == source)
    {
        if (QV::GUIElement* list = m_root ? m_root->GetElement("variables_scrollwindow") : nullptr)
            for (QV::GUIElement* item : list->GetChildren())
                SyncItemSelection(*item);
    }
    else
    {
        BuildVariableList();
        m_forceRebuild = false;
        m_builtSource = source;
    }
    // Only this page's flag: the other page still owes its own refresh.
    flags[mine] = 0;
    plot->SetAxisFlags(flags);
}

// [SECTION] Actions

void MultivariateDataToolMenuHandler::Publish(MVD::Visualization& plot) const
{
    ToolServices* core = GetOwner()->GetCore();
    const std::shared_ptr<InteractiveObject> handle = plot.GetInteractiveObject();
    // The transform is sent only if the plot has an interactive object; the axes are sent in
    // either case.
    if (MultiplayerClient* client = core ? core->GetMultiplayerClient() : nullptr)
    {
        if (handle)
            client->UpdateMVDTransform(handle->GetTransform());
        client->UpdateMVDAxisIndex(plot.GetAxisIndex());
    }
    if (ObjectScene* scene = core ? core->GetObjectScene() : nullptr; scene && handle)
        scene->AddObject(handle, "Default");
    plot.Rebuild();
    // Raised for both hands: the other page has to follow the change, and this page picks up its
    // own rows through the same path in Update.
    plot.SetAxisFlags({1, 1});
}

void MultivariateDataToolMenuHandler::AssignAxis(const std::string& name, const std::string& argument)
{
    const VoxelProject* project = BoundProject();
    const std::shared_ptr<MVD::Visualization> plot = PlotOf(project->GetCurrentMultivariateDataSource());
    if (!plot)
        return;
    int value = 0;
    // The argument is the chosen option: 0 takes the column off its axis, 1 to 4 stand for axes 0
    // to 3.
    if (!MvdMenuParseIndex(argument, value) || value < 0 || value > 4)
        return;
    std::array<uint8_t, 2> flags = plot->GetAxisFlags();
    flags[GetOwner()->IsPrimary() ? 1 : 0] = 1;
    plot->SetAxisFlags(flags);

    const MVD::DataTable& table = plot->GetTable();
    const int k = MvdMenuColumnNamed(table, name);
    // The axis the column is on before the choice, plus one (0: none).
    const int g = MvdMenuAxisOf(table, plot->GetAxisIndex(), k) + 1;
    if (value == 0)
    {
        if (g > 0)
            plot->SetAxisColumn(-1, g - 1);
    }
    else if (k >= 0)
    {
        const int c = value - 1;
        // Example: column 2 is on axis 0 (g = 1) and column 5 on axis 3. Choosing option 4 for
        // column 2 gives c = 3 and other = 5, so row 5 is set to option 1, column 5 goes to axis 0
        // and column 2 to axis 3. Had column 2 been on no axis (g = 0), row 5 would show none and
        // column 2 would simply replace column 5.
        const int other = plot->GetAxisIndex()[c];
        if (other != -1 && other != k)
        {
            // The two columns exchange axes; a column that comes from no axis pushes the former holder off.
            if (QV::GUIRadioButton* radio = MvdMenuRadioOf(ItemOf(other)))
                radio->SetSelected(g);
            if (g != 0)
                plot->SetAxisColumn(other, g - 1);
        }
        else if (other == -1 && g != 0 && g - 1 != c)
            // Moved to a free axis: the column leaves the axis it was on.
            plot->SetAxisColumn(-1, g - 1);
        // Comes last, because the steps above still need the former holder and the column's old
        // axis.
        plot->SetAxisColumn(k, c);
    }
    Publish(*plot);
}

void MultivariateDataToolMenuHandler::ChangeSource(bool next)
{
    VoxelProject* project = BoundProject();
    ToolServices* core = GetOwner()->GetCore();
    const int32_t source = project->GetCurrentMultivariateDataSource();
    // The old plot's object leaves the scene before the source changes, while the old source
    // number is still at hand.
    if (const std::shared_ptr<MVD::Visualization> plot = PlotOf(source))
    {
        if (ObjectScene* scene = core ? core->GetObjectScene() : nullptr; scene && plot->GetInteractiveObject())
            scene->RemoveObject(plot->GetInteractiveObject(), "Default");
        plot->ResetScene();
    }
    // Steps around the four sources. Going back adds 3 instead of subtracting 1, so that source 0
    // leads to 3 and not to -1.
    const int32_t changed = next ? (source + 1) % 4 : (source + 3) % 4;
    // The current source lives in the shared world state: this is also how it changes here.
    if (MultiplayerClient* client = core ? core->GetMultiplayerClient() : nullptr)
        client->UpdateMVDSource(uint8_t(changed));
    SetSourceText(SourceChangeText(changed));
    if (changed == MVD::MaskStatistics || changed == MVD::AnnotatedMasks)
        if (OctreeDriver* octree = project->GetOctree())
            octree->SetCountVolume(true);
    // Makes the next flagged Update build new rows even if the source number matches the one last
    // built.
    m_forceRebuild = true;
    // Looks the plot up by the new number instead of asking the project again. Publishing it
    // raises the flags that Update waits for.
    if (const std::shared_ptr<MVD::Visualization> plot = PlotOf(changed))
        Publish(*plot);
}

void MultivariateDataToolMenuHandler::OnGUIAction(const QV::BasicEvents::GUIAction& action)
{
    // AssignAxis and ChangeSource use the bound project without checking it, so this test has to
    // stay ahead of both.
    if (!BoundProject())
        return;
    // The 4 is the length of the prefix: "var_Age" with argument "2" asks for column "Age" on axis
    // 1. The prefix also keeps a column named "next_source" apart from the button's action.
    if (action.action.rfind(k_mvdActionPrefix, 0) == 0)
        AssignAxis(action.action.substr(4), action.argument);
    else if (action.action == "next_source")
        ChangeSource(true);
    else if (action.action == "previous_source")
        ChangeSource(false);
}
