/*
 * Holds a project's arrows and boxes in memory in scaled units and carries every local edit on to
 * the store and the multiplayer client. An edit changes the list and its counters first, then
 * hands the changed records to ReportArrows or ReportBoxes, which writes them with the counters
 * and passes the whole list to the client. InjectDB fills the lists from the store and has to come
 * before edits that are to be stored. Update runs once a frame: it takes over the room's lists,
 * draws, and then drops the selection, so selecting and deleting must both happen between two
 * updates.
 */
#include "Annotations/DecoratorToolManager/DecoratorToolManager.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <exception>

#include "Framework/ConfigSettings/ConfigManager.h"
#include "Annotations/AnnotationStore/AnnotationStore.h"
#include "SceneObjects/GeometryRenderer/IGeometryRenderer.h"
#include "SceneObjects/InteractiveObject/ManagerServices.h"
#include "Multiplayer/MultiplayerClient.h"
#include "SceneObjects/ProjectLeaves/AnnotationScene.h"
#include "VolumeRender/Placement/ITransformation.h"
#include "Framework/QVAssert.h"
#include "Framework/QVRecordsSerialisation.h"
#include "Multiplayer/StateSync/StateSlotTable.h"
#include "Multiplayer/StateSync/WorldState.h"

namespace
{

using Arrow = DecoratorToolManagerRecords::Arrow;
using Box = DecoratorToolManagerRecords::Box;

// The w components are left out, so two positions that differ in w alone are 0 apart. From (0, 0,
// 0) to (3, 4, 0) the distance is 5.
float DecorationDistance(const glm::vec4& a, const glm::vec4& b)
{
    return glm::length(glm::vec3(b) - glm::vec3(a));
}

// Turns voxels into scaled units axis by axis and sets w to 1 whatever it was. With a factor of
// (0.5, 0.5, 2) the voxel (10, 20, 30) becomes (5, 10, 60).
glm::vec4 DecorationScaled(const glm::vec4& p, const glm::vec3& factor)
{
    return glm::vec4(glm::vec3(p) * factor, 1.0f);
}

// The inverse of DecorationScaled: (5, 10, 60) with a voxel size of (0.5, 0.5, 2) gives (10, 20,
// 30) again. It divides without a check, so no component of the voxel size may be 0; the callers
// pass what VoxelSize() returned.
glm::vec4 DecorationUnscaled(const glm::vec4& p, const glm::vec3& voxelSize)
{
    return glm::vec4(glm::vec3(p) / voxelSize, 1.0f);
}

// w is tested as well: a position from the room arrives with a w of its own, whereas loaded ones
// have had it set to 1.
bool DecorationFinite(const glm::vec4& p)
{
    return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z) && std::isfinite(p.w);
}

// The arrow's length is not covered. InjectDB tests it separately, because it can overflow while
// both ends are finite: ends 1e20 apart square to 1e40, past the range of a float.
bool DecorationFinite(const Arrow& arrow)
{
    return DecorationFinite(arrow.a) && DecorationFinite(arrow.b) && std::isfinite(arrow.threshold_along.x) &&
           std::isfinite(arrow.threshold_along.y) && std::isfinite(arrow.aRadius) && std::isfinite(arrow.bRadius);
}

bool DecorationFinite(const Box& box)
{
    return DecorationFinite(box.min) && DecorationFinite(box.max) && std::isfinite(box.edgeRadius);
}

// Makes the copy that goes to the store, with its ends in voxels. The length is measured anew
// because the voxel size may differ per axis: at (1, 1, 2) an arrow along z from 0 to 10 is 10
// long in memory and 5 in the store. The radii keep their in-memory values.
Arrow StoredArrow(const Arrow& arrow, const glm::vec3& voxelSize)
{
    Arrow stored = arrow;
    stored.a = DecorationUnscaled(arrow.a, voxelSize);
    stored.b = DecorationUnscaled(arrow.b, voxelSize);
    stored.length = DecorationDistance(stored.a, stored.b);
    return stored;
}

// Converts the two corners only; edgeRadius is stored as it is in memory, and InjectDB accordingly
// loads it without scaling.
Box StoredBox(const Box& box, const glm::vec3& voxelSize)
{
    Box stored = box;
    stored.min = DecorationUnscaled(box.min, voxelSize);
    stored.max = DecorationUnscaled(box.max, voxelSize);
    return stored;
}

// Both lists must hold at least one arrow, since back() of an empty vector is undefined; the
// caller tests this first. Ends and colour decide; identifier, radii and selection do not count as
// a difference.
bool SameLastArrow(const std::vector<Arrow>& left, const std::vector<Arrow>& right)
{
    const Arrow& l = left.back();
    const Arrow& r = right.back();
    return l.a == r.a && l.b == r.b && l.color == r.color;
}

// Has the same precondition as SameLastArrow: neither list may be empty.
bool SameLastBox(const std::vector<Box>& left, const std::vector<Box>& right)
{
    const Box& l = left.back();
    const Box& r = right.back();
    return l.min == r.min && l.max == r.max && l.color == r.color;
}

} // namespace

// [SECTION] Store

bool DecoratorToolManager::StoringAllowed() const { return AnnotationStore::StoringAllowed(m_core); }

// Passes null on while no store has been injected. Loading multiplies and storing divides by this
// same value, which is what brings a position back to where it was.
glm::vec3 DecoratorToolManager::VoxelSize() const { return AnnotationStore::DividingVoxelSize(m_db ? &*m_db : nullptr); }

// False without an injected, open store; m_db is tested first because the calls after it
// dereference it. Callers then leave the record out and carry on with the edit in memory.
bool DecoratorToolManager::MakeKey(const std::string& name, std::string& key) const
{
    return m_db && m_db->IsOpen() && m_db->MakeExperimentKey(name, key);
}

// The value is copied as four bytes in the host's order, the form readCounter in InjectDB copies
// back; it ignores a counter of any other length.
std::pair<std::string, std::string> DecoratorToolManager::CounterRecord(const char* name, int32_t value) const
{
    std::string key;
    MakeKey(name, key);
    char bytes[4];
    std::memcpy(bytes, &value, 4);
    return {key, std::string(bytes, 4)};
}

// The record changes and the counters go to the store in one batch, so that a crash never leaves a counter
// that hands out a stored record's identifier again.
void DecoratorToolManager::ReportArrows(std::vector<std::pair<std::string, std::string>> puts,
                                        std::vector<std::string> deletes, std::vector<std::string> deletePrefixes)
{
    // When storing is not allowed or fails, the edit still stands in memory and still goes to the
    // client below.
    if (StoringAllowed() && m_db && m_db->IsOpen())
    {
        // The members are read here, so a caller must have updated the count and the next
        // identifier before it reports. Both go into the batch for deletions too.
        puts.push_back(CounterRecord(k_arrowCountKey, m_arrowCount));
        puts.push_back(CounterRecord(k_nextArrowIdKey, m_nextArrowId));
        if (!m_db->ApplyBatch(deletePrefixes, deletes, puts))
            Print(1, "The arrows could not be stored\n");
    }
    // The client gets the complete list rather than the change, whether or not anything was
    // stored.
    if (MultiplayerClient* client = m_core ? m_core->GetMultiplayerClient() : nullptr)
        client->UpdateArrowDecorations(m_arrows);
}

// Works as ReportArrows does, with the box counters alone, so an edit of boxes leaves the stored
// arrow counters untouched.
void DecoratorToolManager::ReportBoxes(std::vector<std::pair<std::string, std::string>> puts,
                                       std::vector<std::string> deletes, std::vector<std::string> deletePrefixes)
{
    if (StoringAllowed() && m_db && m_db->IsOpen())
    {
        puts.push_back(CounterRecord(k_boxCountKey, m_boxCount));
        puts.push_back(CounterRecord(k_nextBoxIdKey, m_nextBoxId));
        if (!m_db->ApplyBatch(deletePrefixes, deletes, puts))
            Print(1, "The boxes could not be stored\n");
    }
    if (MultiplayerClient* client = m_core ? m_core->GetMultiplayerClient() : nullptr)
        client->UpdateBoxDecorations(m_boxes);
}

// [SECTION] Loading

void DecoratorToolManager::ConvertOlderRecords(const glm::vec3& voxelSize)
{
    // InjectDB calls this before it reads the current prefixes, so that converted records are
    // loaded in the same pass. All four prefixes are needed; if one cannot be made, nothing is
    // converted.
    std::string olderArrows, olderBoxes, arrows, boxes;
    if (!MakeKey(k_olderArrowPrefix, olderArrows) || !MakeKey(k_olderBoxPrefix, olderBoxes) ||
        !MakeKey(k_arrowPrefix, arrows) || !MakeKey(k_boxPrefix, boxes))
        return;
    // Each family moves in one write; a record that cannot be read stays where it is, so the older prefix is
    // deleted key by key rather than as a whole.
    std::vector<std::pair<std::string, std::string>> puts;
    std::vector<std::string> done;
    for (const auto& [key, bytes] : m_db->GetValueBytesWithPrefix(olderArrows))
    {
        Arrow arrow;
        try
        {
            ProjectIO::DBAccessor::Decode(bytes, arrow);
        }
        catch (const std::exception& error)
        {
            Print(1, "Arrow %s cannot be read and is left in place: %s\n", key.c_str(), error.what());
            continue;
        }
        // The new key takes the identifier inside the record, not the number in the older key.
        // Older positions are in scaled units, so StoredArrow divides them: 5 at a voxel size of
        // 0.5 is stored as 10.
        puts.emplace_back(arrows + std::to_string(arrow.id),
                          ProjectIO::DBAccessor::Encode(StoredArrow(arrow, voxelSize)));
        done.push_back(key);
    }
    for (const auto& [key, bytes] : m_db->GetValueBytesWithPrefix(olderBoxes))
    {
        Box box;
        try
        {
            ProjectIO::DBAccessor::Decode(bytes, box);
        }
        catch (const std::exception& error)
        {
            Print(1, "Box %s cannot be read and is left in place: %s\n", key.c_str(), error.what());
            continue;
        }
        puts.emplace_back(boxes + std::to_string(box.id), ProjectIO::DBAccessor::Encode(StoredBox(box, voxelSize)));
        done.push_back(key);
    }
    // Arrows and boxes, new records and deleted older keys, all go in this one batch. With nothing
    // readable under the older prefixes there is no write at all.
    if (!done.empty() && !m_db->ApplyBatch({}, done, puts))
        Print(1, "The older decorations could not be converted\n");
}

// The order matters: counters first, then the conversion, then the records, and last the
// correction of the counters against what was found.
void DecoratorToolManager::InjectDB(const ProjectIO::DBAccessor& db)
{
    m_db = db;
    // Everything from an earlier store is dropped before the new one is looked at; if the new one
    // is not open, the manager stays empty with its counters at 0.
    m_arrows.clear();
    m_boxes.clear();
    m_arrowCount = m_boxCount = m_nextArrowId = m_nextBoxId = 0;
    if (!m_db->IsOpen())
        return;

    // A counter is exactly four raw bytes; anything else counts as absent.
    const auto readCounter = [this](const char* name) {
        // A missing key or a wrong size yields 0, which the steps after loading then raise to fit
        // the records.
        std::string key, bytes;
        int32_t value = 0;
        if (MakeKey(name, key) && m_db->Get(key, bytes))
        {
            if (bytes.size() == 4)
                std::memcpy(&value, bytes.data(), 4);
            else
                Print(1, "The stored %s has %zu bytes instead of 4 and is ignored\n", name, bytes.size());
        }
        return value;
    };
    m_arrowCount = readCounter(k_arrowCountKey);
    m_boxCount = readCounter(k_boxCountKey);
    m_nextArrowId = readCounter(k_nextArrowIdKey);
    m_nextBoxId = readCounter(k_nextBoxIdKey);

    const glm::vec3 voxelSize = VoxelSize();
    ConvertOlderRecords(voxelSize);

    std::string arrows, boxes;
    if (!MakeKey(k_arrowPrefix, arrows) || !MakeKey(k_boxPrefix, boxes))
        return;
    for (const auto& [key, bytes] : m_db->GetValueBytesWithPrefix(arrows))
    {
        Arrow arrow;
        try
        {
            ProjectIO::DBAccessor::Decode(bytes, arrow);
        }
        catch (const std::exception& error)
        {
            Print(1, "Arrow %s cannot be read and is skipped: %s\n", key.c_str(), error.what());
            continue;
        }
        // A record saved while its arrow was selected must not come back selected.
        arrow.isSelected = false;
        arrow.a = DecorationScaled(arrow.a, voxelSize);
        arrow.b = DecorationScaled(arrow.b, voxelSize);
        // Replaces the stored length, which is in voxels; SelectArrow divides by this value and
        // needs it in the units of the ends.
        arrow.length = DecorationDistance(arrow.a, arrow.b);
        // Checked in scaled units: a finite record can still overflow with a large voxel size.
        if (!DecorationFinite(arrow) || !std::isfinite(arrow.length))
        {
            Print(1, "Arrow %s has positions that are not finite and is skipped\n", key.c_str());
            continue;
        }
        m_arrows.push_back(arrow);
    }
    for (const auto& [key, bytes] : m_db->GetValueBytesWithPrefix(boxes))
    {
        Box box;
        try
        {
            ProjectIO::DBAccessor::Decode(bytes, box);
        }
        catch (const std::exception& error)
        {
            Print(1, "Box %s cannot be read and is skipped: %s\n", key.c_str(), error.what());
            continue;
        }
        box.isSelected = false;
        box.min = DecorationScaled(box.min, voxelSize);
        box.max = DecorationScaled(box.max, voxelSize);
        // Tested after scaling, as with arrows, because the multiplication itself can overflow.
        if (!DecorationFinite(box))
        {
            Print(1, "Box %s has positions that are not finite and is skipped\n", key.c_str());
            continue;
        }
        m_boxes.push_back(box);
    }

    // A stored count is the number of decorations the store holds. One that disagrees with the records read
    // (damaged, or left by an interrupted writer) is replaced by their number, so that adding and deleting keep
    // it true and never run it past the range of its type.
    const auto recount = [](const char* name, int32_t& count, size_t loaded) {
        // Widened to 64 bits because a negative count compared directly with a size_t would turn
        // into a huge positive number. With 5 stored and 3 read the count becomes 3; skipped
        // records are not counted.
        if (count != int64_t(loaded))
        {
            Print(1, "The stored %s is %d but %zu were read; it is set to %zu\n", name, count, loaded, loaded);
            count = int32_t(loaded);
        }
    };
    recount(k_arrowCountKey, m_arrowCount, m_arrows.size());
    recount(k_boxCountKey, m_boxCount, m_boxes.size());

    // A counter older than a loaded record (written by another writer, or left by an interrupted one) would
    // hand that record's identifier out again, and the next decoration would overwrite it. So would the number
    // in a record's key, which a damaged or foreign record need not share with the identifier inside it (a new
    // decoration is stored under the key of its identifier).
    const auto after = [](int32_t id, int32_t& next) {
        // With next at 3 an identifier of 7 moves it to 8, and a 2 leaves it alone. INT32_MAX is
        // passed over because adding 1 would overflow.
        if (id >= next && id < INT32_MAX)
            next = id + 1;
    };
    for (const Arrow& arrow : m_arrows)
        after(arrow.id, m_nextArrowId);
    for (const Box& box : m_boxes)
        after(box.id, m_nextBoxId);
    // The pairs hold references, so the call to after() below changes m_nextArrowId and
    // m_nextBoxId themselves. This pass also sees records that were skipped as unreadable, which
    // keeps a new decoration from taking their keys.
    for (const auto& [prefix, next] : {std::pair<const std::string&, int32_t&>{arrows, m_nextArrowId},
                                       std::pair<const std::string&, int32_t&>{boxes, m_nextBoxId}})
        for (const auto& [key, bytes] : m_db->GetValueBytesWithPrefix(prefix))
        {
            int32_t number = 0;
            const char* begin = key.data() + prefix.size();
            const char* end = key.data() + key.size();
            const auto [stop, error] = std::from_chars(begin, end, number);
            // The rest of the key must be a number to its very end: "12" counts, "12x" does not,
            // and one too large for 32 bits gives an error and is ignored.
            if (error == std::errc() && stop == end)
                after(number, next);
        }
}

// [SECTION] Editing

void DecoratorToolManager::PushArrow(const glm::vec4& a, const glm::vec4& b, float radius, const glm::ivec4& color)
{
    // Past the largest identifier every new arrow would take that one: stored under its key, it would replace
    // the arrow holding it, or stand beside one of the same identifier that a damaged record left elsewhere.
    if (m_nextArrowId == INT32_MAX &&
        std::any_of(m_arrows.begin(), m_arrows.end(), [](const Arrow& held) { return held.id == INT32_MAX; }))
    {
        Print(1, "No arrow identifier is left; the arrow is not added\n");
        return;
    }
    Arrow arrow;
    arrow.a = a;
    arrow.b = b;
    // The part of the shaft SelectArrow accepts, as a fraction of the way from a to b: here all of
    // it.
    arrow.threshold_along = glm::vec2(0.0f, 1.0f);
    arrow.color = color;
    arrow.alternativeColor = glm::ivec4(255);
    arrow.length = DecorationDistance(a, b);
    // The radius at the tip a, kept tiny so that Update draws the head as a point.
    arrow.aRadius = 0.001f;
    arrow.bRadius = radius;
    arrow.id = m_nextArrowId;
    // Stops at INT32_MAX instead of overflowing. That last identifier can thus be given out, and
    // the test at the top refuses another arrow while one in the list holds it.
    if (m_nextArrowId < INT32_MAX)
        ++m_nextArrowId;
    ++m_arrowCount;
    m_arrows.push_back(arrow);

    std::vector<std::pair<std::string, std::string>> puts;
    std::string key;
    // If no key can be made, puts stays empty and the arrow still lives in memory and reaches the
    // client.
    if (MakeKey(k_arrowPrefix + std::to_string(arrow.id), key))
        puts.emplace_back(key, ProjectIO::DBAccessor::Encode(StoredArrow(arrow, VoxelSize())));
    ReportArrows(std::move(puts), {}, {});
}

void DecoratorToolManager::PushBox(const glm::vec4& corner0, const glm::vec4& corner1, float edgeRadius,
                                   const glm::ivec4& color)
{
    // As with arrows: a box past the largest identifier would replace the box holding it.
    if (m_nextBoxId == INT32_MAX &&
        std::any_of(m_boxes.begin(), m_boxes.end(), [](const Box& held) { return held.id == INT32_MAX; }))
    {
        Print(1, "No box identifier is left; the box is not added\n");
        return;
    }
    Box box;
    // The corners may come in any order: (5, 0, 9) and (2, 4, 1) give min (2, 0, 1) and max (5, 4,
    // 9). SelectBox depends on min not exceeding max on any axis.
    box.min = glm::vec4(glm::min(glm::vec3(corner0), glm::vec3(corner1)), 1.0f);
    box.max = glm::vec4(glm::max(glm::vec3(corner0), glm::vec3(corner1)), 1.0f);
    box.color = color;
    box.alternativeColor = glm::ivec4(255);
    box.edgeRadius = edgeRadius;
    box.id = m_nextBoxId;
    if (m_nextBoxId < INT32_MAX)
        ++m_nextBoxId;
    ++m_boxCount;
    m_boxes.push_back(box);

    std::vector<std::pair<std::string, std::string>> puts;
    std::string key;
    if (MakeKey(k_boxPrefix + std::to_string(box.id), key))
        puts.emplace_back(key, ProjectIO::DBAccessor::Encode(StoredBox(box, VoxelSize())));
    ReportBoxes(std::move(puts), {}, {});
}

// The point is in scaled units like the arrows. A hit adds to the selection, so one point can
// select several arrows and repeated calls accumulate.
void DecoratorToolManager::SelectArrow(const glm::vec4& point)
{
    const glm::vec3 p(point);
    for (Arrow& arrow : m_arrows)
    {
        const glm::vec3 a(arrow.a), b(arrow.b);
        if (arrow.length <= 0.0f)
            continue; // a point arrow has no shaft to select
        // The projection of the point onto the shaft, 0 at a and 1 at b. For a at the origin, b at
        // (10, 0, 0) and p at (4, 1, 0) it is 40 / 100 = 0.4.
        const float t = glm::dot(p - a, b - a) / (arrow.length * arrow.length);
        if (t < arrow.threshold_along.x || t > arrow.threshold_along.y)
            continue;
        // The cross product's length is the area of the parallelogram over the shaft; divided by
        // the shaft's length it is the distance from the axis. In the same example 10 / 10 = 1, a
        // hit if bRadius is at least 1.
        const float distance = glm::length(glm::cross(b - a, p - a)) / arrow.length;
        if (distance <= arrow.bRadius)
            arrow.isSelected = true;
    }
}

// The faces belong to the box, and edgeRadius does not widen it. Overlapping boxes that contain
// the point are all selected.
void DecoratorToolManager::SelectBox(const glm::vec4& point)
{
    for (Box& box : m_boxes)
    {
        bool inside = true;
        for (int axis = 0; axis < 3; ++axis)
            inside = inside && point[axis] >= box.min[axis] && point[axis] <= box.max[axis];
        if (inside)
            box.isSelected = true;
    }
}

// Changes the flags in memory alone; neither the store nor the client is told.
void DecoratorToolManager::UnselectAll()
{
    for (Arrow& arrow : m_arrows)
        arrow.isSelected = false;
    for (Box& box : m_boxes)
        box.isSelected = false;
}

void DecoratorToolManager::DeleteSelectedArrows()
{
    std::vector<std::string> deletes;
    for (auto it = m_arrows.begin(); it != m_arrows.end();)
    {
        if (!it->isSelected)
        {
            ++it;
            continue;
        }
        --m_arrowCount;
        std::string key;
        // The key is built from the identifier before erase below destroys the element.
        if (MakeKey(k_arrowPrefix + std::to_string(it->id), key))
            deletes.push_back(key);
        // erase returns the element after the removed one, so the iterator must not be advanced as
        // well, or that arrow would be passed over.
        it = m_arrows.erase(it);
    }
    // m_nextArrowId is left as it is, so the identifiers of deleted arrows are not handed out
    // again until ClearArrows resets it.
    ReportArrows({}, std::move(deletes), {});
}

void DecoratorToolManager::DeleteSelectedBoxes()
{
    std::vector<std::string> deletes;
    for (auto it = m_boxes.begin(); it != m_boxes.end();)
    {
        if (!it->isSelected)
        {
            ++it;
            continue;
        }
        --m_boxCount;
        std::string key;
        if (MakeKey(k_boxPrefix + std::to_string(it->id), key))
            deletes.push_back(key);
        it = m_boxes.erase(it);
    }
    ReportBoxes({}, std::move(deletes), {});
}

// Deletes by prefix instead of by identifier, which also removes records that could not be read on
// loading. With no key left under the prefix, numbering can start again at 0 without meeting an
// old record.
void DecoratorToolManager::ClearArrows()
{
    m_arrows.clear();
    m_arrowCount = 0;
    m_nextArrowId = 0;
    std::vector<std::string> prefixes;
    std::string prefix;
    if (MakeKey(k_arrowPrefix, prefix))
        prefixes.push_back(prefix);
    ReportArrows({}, {}, std::move(prefixes));
}

// Covers the current box prefix only; arrows and records still under the older box prefix stay.
void DecoratorToolManager::ClearBoxes()
{
    m_boxes.clear();
    m_boxCount = 0;
    m_nextBoxId = 0;
    std::vector<std::string> prefixes;
    std::string prefix;
    if (MakeKey(k_boxPrefix, prefix))
        prefixes.push_back(prefix);
    ReportBoxes({}, {}, std::move(prefixes));
}

// [SECTION] The room's decorations

void DecoratorToolManager::ReceiveWorldStateDecorations()
{
    StateSync::WorldState* world = m_core ? m_core->GetWorldState() : nullptr;
    if (!world)
        return;
    const StateSync::StateSlotTable& slots = world->GetSlots();

    // A peer's list replaces ours, but only with decorations that can be drawn.
    StateSync::ArrowList arrows;
    if (slots.GetSlot(StateSync::Slot::ArrowDecorations, arrows))
    {
        // Filtered before the comparison: if a peer sends three arrows and one is not finite, we
        // keep two, and an unfiltered count of three would look like a change on every call.
        arrows.erase(std::remove_if(arrows.begin(), arrows.end(), [](const Arrow& a) { return !DecorationFinite(a); }),
                     arrows.end());
        // The order of the tests protects SameLastArrow: it is reached only when the sizes are
        // equal and not 0, so both lists have a last element.
        const bool differs = arrows.size() != m_arrows.size() ||
                             (!arrows.empty() && !SameLastArrow(arrows, m_arrows));
        if (differs)
        {
            for (Arrow& arrow : arrows)
                arrow.isSelected = false;
            m_arrows = std::move(arrows);
        }
    }
    StateSync::BoxList boxes;
    if (slots.GetSlot(StateSync::Slot::BoxDecorations, boxes))
    {
        boxes.erase(std::remove_if(boxes.begin(), boxes.end(), [](const Box& b) { return !DecorationFinite(b); }),
                    boxes.end());
        const bool differs = boxes.size() != m_boxes.size() || (!boxes.empty() && !SameLastBox(boxes, m_boxes));
        if (differs)
        {
            // What a peer has selected is not a selection here; left set, it would mark boxes for
            // our next DeleteSelectedBoxes.
            for (Box& box : boxes)
                box.isSelected = false;
            // Assigned directly, since going through ReportBoxes would hand the list just received
            // back to the client.
            m_boxes = std::move(boxes);
        }
    }
}

// [SECTION] Per frame

void DecoratorToolManager::Update(IGeometryRenderer* renderer, IAnnotatedProject* project, double)
{
    // Done before drawing, so a list taken over from the room is shown in the same frame.
    StateSync::WorldState* world = m_core ? m_core->GetWorldState() : nullptr;
    if (world && world->GetChanged())
        ReceiveWorldStateDecorations();

    if (m_showing && renderer)
    {
        const ITransformation* transformation = project ? project->GetTransformation() : nullptr;
        // Multiplies the radii only; positions go to the renderer as they are. Without a project
        // or a transformation the factor is 1.
        const float s = transformation ? transformation->GetScale() : 1.0f;
        for (const Arrow& arrow : m_arrows)
        {
            const glm::ivec4 c = arrow.isSelected ? arrow.alternativeColor : arrow.color;
            const glm::vec3 a(arrow.a), b(arrow.b);
            // About a third of the way from tip to tail: with a at 0 and b at 10 the neck lies at
            // 3.3.
            const glm::vec3 neck = a + 0.33f * (b - a);
            // The head is the cone from the tip to the neck, then the shaft runs on to the tail.
            renderer->AddVertex(a, s * arrow.aRadius, c.r, c.g, c.b, c.a);
            // Two vertices share the neck so that the radius steps down there: with a bRadius of 2
            // and a scale of 1 the head ends at 3.5 and the shaft starts at 2.
            renderer->AddVertex(neck, s * arrow.bRadius * 1.75f, c.r, c.g, c.b, c.a);
            renderer->AddVertex(neck, s * arrow.bRadius, c.r, c.g, c.b, c.a);
            renderer->AddVertex(b, s * arrow.bRadius, c.r, c.g, c.b, c.a);
            renderer->EndCylinders();
        }
        for (const Box& box : m_boxes)
        {
            const glm::ivec4 c = box.isSelected ? box.alternativeColor : box.color;
            // A negative dash length draws the edges as plain lines.
            renderer->DrawWireBox(glm::vec3(box.min), glm::vec3(box.max), glm::mat4(1.0f), -1.0f,
                                  s * box.edgeRadius * 0.5f, c);
        }
    }
    // After the drawing, so that a selection is seen in its alternative colour for one frame; it
    // also runs when the decorations are hidden or there is no renderer.
    UnselectAll();
}
