#pragma once

// The mesh review list (menu type 0, like the root state; "MeshReviewMenu.xml"): one row per mesh tag of the
// current project with its review status ("Unreviewed", "Good", "Bad"), a progress label and two column headers
// that sort by name (upper-cased, byte order) or by status (byte order of the status texts), each click on the
// active header reversing the order. Clicking a row makes that tag the one under review in the project's mesh
// set. The tags are those of the project's mesh manager when the list is entered; their statuses are read again
// at every rebuild ("meshReview_update").
//
// A name wider than 540 points in the "Large" style is cut, whole UTF-8 characters at a time, to at most 509
// points and ends with "…" (U+2026); the row's argument keeps the whole name.
//
// Leaving: "meshReview_return" ends the review mode and pops the list. The back action pops the list and the
// volume menu beneath it (the list is pushed over the volume menu), but never the project viewer or the root:
// popping the viewer would close the project.
//
// Frame thread only.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Interface/MenuStates/MenuActionMap.h"
#include "Interface/MenuStates/MenuState.h"
#include "Render/GUI/BasicEvents.h"
#include "Render/GUI/EventManager.h"
#include "TsApi.h"

class MeshSet;
class TextEngine;
struct MeshTag;

class TS_API MeshReviewMenuState final : public MenuState, public QV::EventReceiver<QV::BasicEvents::GUIAction>
{
public:
    static constexpr const char* k_pageFile = "MeshReviewMenu.xml";
    static constexpr const char* k_rowFile = "MeshReviewButtonTemplate.xml";
    static constexpr float k_rowPitch = 60.0f;
    // Names up to this width (points, "Large" style) are shown whole; longer ones are cut to k_cutWidth.
    static constexpr int k_fullWidth = 540;
    static constexpr int k_cutWidth = 509;

    explicit MeshReviewMenuState(MenuStateMachine* owner);
    ~MeshReviewMenuState() override;

    void OnEnter() override;
    void OnTick(float dt) override;
    void OnBack() override;
    bool IsMenuPage() const override { return true; }
    uint8_t GetType() const override { return k_menuTypeRoot; }
    void OnEvent(const QV::BasicEvents::GUIAction& event) override;

    // `name` as the list shows it: whole when it fits `fullWidth` points in `style`, else cut at a UTF-8
    // character boundary to at most `cutWidth` points with "…" appended. Measured at 72 dots per inch.
    static std::string FitName(TextEngine& text, const std::string& name, int style, int fullWidth = k_fullWidth,
                               int cutWidth = k_cutWidth);
    // The status text of a review grade.
    static const char* StatusText(int32_t grade);

    // (name, status) in display order, as of the last rebuild.
    const std::vector<std::pair<std::string, std::string>>& GetRows() const { return m_rows; }
    bool IsListDirty() const { return m_listDirty; }
    int32_t GetSortKey() const { return m_sortKey; }
    int32_t GetSortDirection() const { return m_sortDirection; }

private:
    void RebuildList();
    void SortBy(int32_t key);

    bool m_listDirty = false;
    int m_labelStyle = 0;
    int32_t m_sortDirection = 0;
    int32_t m_sortKey = 0;
    std::shared_ptr<MeshSet> m_meshSet;
    std::map<std::string, std::shared_ptr<MeshTag>> m_meshes;
    std::unique_ptr<QV::GUIElement> m_rowTemplate;
    MenuActionMap m_actions;
    std::vector<std::pair<std::string, std::string>> m_rows;
};
