/*
 * Lists a project's meshes with their review grades, sortable by name or status, and lets the user
 * pick the mesh under review. Entering the state loads the page and row layouts, takes the tag
 * table and binds action names to handlers. GUI actions arrive through OnEvent and are dispatched
 * to those handlers, which mostly change the sort or the reviewed tag and set m_listDirty. The
 * next tick then rebuilds the whole list from that state, so a handler never touches the rows
 * itself.
 */
#include "Interface/MenuStates/MeshReviewMenuState.h"

#include <algorithm>
#include <cctype>

#include "Interface/MenuStates/InterfaceServices.h"
#include "Meshes/MeshManager/MeshManager.h"
#include "Meshes/MeshManager/MeshTag.h"
#include "Meshes/MeshSet/MeshSet.h"
#include "Interface/MenuStates/MenuPageElements.h"
#include "Interface/MenuStates/MenuStateMachine.h"
#include "Scene/Projects/VoxelProject.h"
#include "Render/GUI/GUIButton.h"
#include "Render/GUI/GUILoader.h"
#include "Render/GUI/GUIRenderer.h"
#include "Render/GUI/GUIScrollWindow.h"
#include "Render/TextEngine/TextEngine.h"

namespace
{
constexpr const char* k_reviewEllipsis = "\xE2\x80\xA6";
constexpr const char* k_reviewAscending = "\xE2\x96\xB2";
constexpr const char* k_reviewDescending = "\xE2\x96\xBC";

// Used for sort keys only. The cast matters because std::toupper is undefined for negative char
// values, which UTF-8 bytes can be where char is signed.
std::string ReviewUpper(const std::string& text)
{
    std::string upper = text;
    for (char& c : upper)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return upper;
}

// Where the UTF-8 character that ends before `end` starts (a lone continuation byte counts as a character).
size_t ReviewCharacterStart(const std::string& text, size_t end)
{
    size_t start = end - 1;
    // A UTF-8 character has at most four bytes, so three steps back are enough. For a two-byte
    // character at bytes 3 and 4, end is 5: byte 4 is a continuation, byte 3 is not, and 3 is
    // returned.
    for (size_t back = 0; back < 3 && start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80; ++back)
        --start;
    // Still on a continuation byte means malformed text; returning end - 1 makes the caller's loop
    // advance by one byte.
    return (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 ? end - 1 : start;
}

int ReviewWidth(TextEngine& text, const std::string& name, int style)
{
    return text.MeasureText(name, style).x;
}
}  // namespace

MeshReviewMenuState::MeshReviewMenuState(MenuStateMachine* owner) : MenuState(owner)
{
    if (TextEngine* text = QV::GUIServices::GetTextEngine())
        m_labelStyle = text->GetStyleIndex("Large");
}

MeshReviewMenuState::~MeshReviewMenuState() = default;

// Any grade other than 1 or 2 reads as unreviewed. RebuildList sorts on these texts, so changing a
// word can change the row order.
const char* MeshReviewMenuState::StatusText(int32_t grade)
{
    switch (grade)
    {
    case 1: return "Good";
    case 2: return "Bad";
    default: return "Unreviewed";
    }
}

// Returns the name unchanged if it fits fullWidth, else its longest prefix within cutWidth plus an
// ellipsis. The ellipsis is not measured, so cutWidth has to leave room for it.
std::string MeshReviewMenuState::FitName(TextEngine& text, const std::string& name, int style, int fullWidth,
                                         int cutWidth)
{
    const glm::ivec2 dpi = text.GetDPI();
    // Measuring at 72 DPI makes the limits independent of the display's setting. The engine is
    // shared, so the old DPI must be restored on every way out, including any early return added
    // later.
    text.SetDPI(72, 72);
    std::string fitted = name;
    if (ReviewWidth(text, name, style) > fullWidth)
    {
        // The character boundaries, then the longest prefix that fits (found by halving: a name of thousands
        // of characters is measured a dozen times, not once per character).
        std::vector<size_t> ends;
        for (size_t end = name.size(); end > 0; end = ReviewCharacterStart(name, end))
            ends.push_back(end);
        std::reverse(ends.begin(), ends.end());
        // low is the number of leading characters known to fit. With five characters of which
        // three fit, middle runs 2, 4, 3 and low ends at 3, so ends[2] is the cut.
        size_t low = 0, high = ends.size();
        while (low < high)
        {
            const size_t middle = (low + high) / 2;
            if (ReviewWidth(text, name.substr(0, ends[middle]), style) <= cutWidth)
                low = middle + 1;
            else
                high = middle;
        }
        // When not even one character fits, the result is the ellipsis alone.
        fitted = (low == 0 ? std::string() : name.substr(0, ends[low - 1])) + k_reviewEllipsis;
    }
    text.SetDPI(dpi.x, dpi.y);
    return fitted;
}

// Can run again on the same object: it deletes the previous page first and resets the sort to
// ascending by name.
void MeshReviewMenuState::OnEnter()
{
    QV::GUILoader* loader = QV::GUILoader::GetInstance();
    delete m_guiRoot;
    m_guiRoot = loader->LoadDOC(k_pageFile);
    if (QV::EventManager* events = MenuState::GetEventManager())
        events->Subscribe<QV::BasicEvents::GUIAction>(this, QV::k_allEventsMask);
    VoxelProject* project = GetCurrentProject();
    if (!project)
        return;
    m_meshSet = project->GetMeshSetPtr();
    // The table is taken once per entry, so meshes added later do not appear, whereas a grade
    // changed on a listed tag shows at the next rebuild.
    if (const MeshManager* manager = project->GetMeshManager())
        m_meshes = manager->GetTagTable();
    m_listDirty = true;
    m_rowTemplate.reset(loader->LoadDOC(k_rowFile));
    m_sortKey = 0;
    m_sortDirection = 0;
    // Drops the bindings of an earlier entry before they are made again.
    m_actions.Clear();
    m_actions.Bind("meshReview_update", [this](const auto&) { m_listDirty = true; });
    m_actions.Bind("mesh_action", [this](const QV::BasicEvents::GUIAction& event) {
        const InterfaceServices* core = GetServices();
        const BaseProject* main = core ? core->GetProject() : nullptr;
        const MeshManager* manager = main ? main->GetMeshManager() : nullptr;
        if (!manager || !m_meshSet)
            return;
        // Looks the name up in the current table instead of m_meshes, so a mesh that has gone
        // since the list was built is ignored.
        const std::map<std::string, std::shared_ptr<MeshTag>> tags = manager->GetTagTable();
        const auto found = tags.find(event.argument);
        if (found == tags.end())
            return;
        m_meshSet->SetReviewTag(found->second);
        m_listDirty = true;
    });
    // Keys 0 and 1 match the order of the headers array in RebuildList, which uses them to place
    // the sort marker.
    m_actions.Bind("sort_name", [this](const auto&) { SortBy(0); });
    m_actions.Bind("sort_type", [this](const auto&) { SortBy(1); });
    m_actions.Bind("meshReview_return", [this](const auto&) {
        if (m_meshSet)
            m_meshSet->SetReviewMode(false);
        m_owner->PopState();
    });
}

// Choosing the current key again flips the direction between 0 (ascending) and 1; a new key starts
// ascending. From name ascending, two presses on status give status ascending, then descending.
void MeshReviewMenuState::SortBy(int32_t key)
{
    if (m_sortKey == key)
        m_sortDirection = 1 - m_sortDirection;
    else
    {
        m_sortKey = key;
        m_sortDirection = 0;
    }
    m_listDirty = true;
}

// Several changes between two ticks cost one rebuild, and an unchanged list costs none.
void MeshReviewMenuState::OnTick(float)
{
    if (!m_listDirty)
        return;
    RebuildList();
    m_listDirty = false;
}

// Leaves the volume menu too when it lies directly below. The stack is read before popping, as its
// second-last entry would then be another state, and the minimum of three entries leaves at least
// one after two pops.
void MeshReviewMenuState::OnBack()
{
    const std::vector<uint8_t> types = m_owner->GetStackTypes();
    const bool overVolumeMenu = types.size() >= 3 && types[types.size() - 2] == k_menuTypeVolume;
    m_owner->PopState();
    if (overVolumeMenu)
        m_owner->PopState();
}

void MeshReviewMenuState::RebuildList()
{
    auto* list = MenuPageFindAs<QV::GUIScrollWindow>(m_guiRoot, "ScrollList");
    if (!list)
        return;
    list->DeleteChildren();
    m_rows.clear();
    size_t reviewed = 0;
    for (const auto& [name, tag] : m_meshes)
    {
        // A mesh without a tag is listed as unreviewed and left out of the reviewed count.
        const int32_t grade = tag ? tag->grade : 0;
        reviewed += grade != 0 ? 1 : 0;
        m_rows.emplace_back(name, StatusText(grade));
    }
    MenuPageSetText(MenuPageFind(m_guiRoot, "ProgressLabel"), "Progress Reviewed: " + std::to_string(reviewed) +
                                                                   " / " + std::to_string(m_meshes.size()));
    const bool descending = m_sortDirection == 1;
    if (m_sortKey == 0)
    {
        // Upper-case keys are made once per row, not in each comparison, and carry the row's index
        // so the original spelling can be restored after sorting.
        std::vector<std::pair<std::string, size_t>> keys;
        for (size_t i = 0; i < m_rows.size(); ++i)
            keys.emplace_back(ReviewUpper(m_rows[i].first), i);
        std::stable_sort(keys.begin(), keys.end(), [descending](const auto& a, const auto& b) {
            // Descending swaps the operands. Negating the test would make equal keys compare as
            // less than each other, which std::stable_sort does not allow.
            return descending ? b.first < a.first : a.first < b.first;
        });
        std::vector<std::pair<std::string, std::string>> sorted;
        for (const auto& key : keys)
            sorted.push_back(m_rows[key.second]);
        m_rows = std::move(sorted);
    }
    else
        std::stable_sort(m_rows.begin(), m_rows.end(), [descending](const auto& a, const auto& b) {
            // Sorts by the text, not the grade number: ascending gives Bad, Good, Unreviewed. Rows
            // of equal status keep their table order.
            return descending ? b.second < a.second : a.second < b.second;
        });

    TextEngine* text = QV::GUIServices::GetTextEngine();
    const std::shared_ptr<MeshTag> underReview = m_meshSet ? m_meshSet->GetReviewTag() : nullptr;
    QV::GUILoader* loader = QV::GUILoader::GetInstance();
    for (size_t i = 0; m_rowTemplate && i < m_rows.size(); ++i)
    {
        const auto& [name, status] = m_rows[i];
        QV::GUIElement* row = m_rowTemplate->CloneTree();
        // The template's own placement is dropped, since each row's top is its index times the row
        // pitch.
        row->ClearConstraints();
        row->AddConstraint(QV::ConstraintKind::left, QV::ConstraintUnit::abs, 0.0f);
        row->AddConstraint(QV::ConstraintKind::top, QV::ConstraintUnit::pt, k_rowPitch * float(i));
        row->AddConstraint(QV::ConstraintKind::right, QV::ConstraintUnit::abs, 0.0f);
        row->AddConstraint(QV::ConstraintKind::height, QV::ConstraintUnit::abs, 0.15f);
        if (QV::GUIElement* icon = row->GetElement("icon1"))
            icon->SetPicture("someMeshIcon.pvr");
        // The labels keep the template's text styles; names are measured in the "Large" style they are shown in.
        MenuPageSetText(row->GetElement("ButtonLabel"), text ? FitName(*text, name, m_labelStyle) : name);
        MenuPageSetText(row->GetElement("ButtonStatusLabel"), status);
        if (auto* button = MenuPageFindAs<QV::GUIButton>(row, "Button"))
        {
            button->SetAction("mesh_action");
            // The full name, not the shortened label, because mesh_action searches the tag table
            // with it.
            button->SetArgument(name);
            if (underReview && underReview->name == name)
                button->SetColor(loader->GetColorVariable("Accent"));
        }
        list->AddChild(row);
    }

    const glm::ivec4 active(255, 255, 255, 255);
    const glm::ivec4 inactive(150, 150, 150, 200);
    const char* marker = m_sortDirection == 0 ? k_reviewAscending : k_reviewDescending;
    const std::pair<const char*, const char*> headers[2] = {{"TextName", "<b>Name</b> "},
                                                            {"TextType", "<b>Status</b> "}};
    for (int key = 0; key < 2; ++key)
        if (auto* label = MenuPageFindAs<QV::GUILabel>(m_guiRoot, headers[key].first))
        {
            const bool current = key == m_sortKey;
            label->SetText(std::string(headers[key].second) + (current ? marker : ""));
            label->SetTextColor(current ? active : inactive);
        }
    // The scroll length uses the same pitch as the rows' tops, and snapping by one pitch stops the
    // list on a row boundary.
    list->SetInternalLength(k_rowPitch * float(m_rows.size()));
    list->SetSnapLength(k_rowPitch);
    // Comes after the rows are added, since each rebuild replaces the buttons and the new ones
    // must be in the tree when it is registered.
    if (QV::EventManager* events = MenuState::GetEventManager())
        m_guiRoot->RegisterEvents(events, MenuStateMachine::k_menuPageMask);
}

void MeshReviewMenuState::OnEvent(const QV::BasicEvents::GUIAction& event)
{
    m_actions.Dispatch(event, "sources/Interface/MenuStates/MeshReviewMenuState", __LINE__);
}
