// The labels of a project: the store with its two older forms, the name list and its index, placing, moving,
// saving, deleting and picking placed labels, the name files, the room's state and the drawing.

#include "Annotations/LabelManager/LabelManager.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <ctime>
#include <exception>
#include <limits>
#include <set>

#include "Framework/ConfigSettings/ConfigManager.h"
#include "Framework/ConfigSettings/DemoMode.h"
#include "Annotations/AnnotationStore/AnnotationStore.h"
#include "Media/LearningModules/LearningModuleRecorderState.h"
#include "Media/LearningModules/LearningModuleState.h"
#include "SceneObjects/GeometryRenderer/IGeometryRenderer.h"
#include "SceneObjects/InteractiveObject/ManagerServices.h"
#include "Multiplayer/MultiplayerClient.h"
#include "ProjectFileIO/MetaFiles.h"
#include "SceneObjects/ProjectLeaves/AnnotationScene.h"
#include "VolumeRender/Placement/ITransformation.h"
#include "Framework/FileSystem/AtomicFile.h"
#include "Framework/FileSystem/QVCsv.h"
#include "Framework/QVAssert.h"
#include "Framework/QVRecordsSerialisation.h"
#include "Framework/QVSerialisation.h"
#include "Multiplayer/StateSync/WorldState.h"

namespace
{

// The closing "::" keeps the scans apart: without it, a search for the oldest records would also
// match the keys of both newer forms, which begin with the same letters.
constexpr const char* k_labelNamesPrefix = "labels::";
constexpr const char* k_labelCurrentPrefix = "labelInstancesScaledLeadEnabled::";
constexpr const char* k_labelScaledPrefix = "labelInstancesScaled::";
constexpr const char* k_labelOldestPrefix = "labelInstances::";
// 16 shifted by 20 bits is 16777216 bytes; IngestCSV reads no larger file into memory.
constexpr size_t k_maxLabelFileBytes = size_t(16) << 20;

// Writes a number with six decimals whatever the locale, so 1.5 becomes "1.500000". The result is
// part of the stored keys: another format would no longer name the records already written. Values
// that differ only beyond the sixth decimal give the same text.
std::string LabelFixed(float value)
{
    const double wide = value;
    if (wide != wide)
        return std::signbit(wide) ? "-nan" : "nan";
    if (std::isinf(wide))
        return wide < 0 ? "-inf" : "inf";
    // The largest float has 39 digits before the point; with sign, point and six decimals that
    // makes 47 characters, so the conversion always fits.
    char buffer[400];
    const auto result = std::to_chars(buffer, buffer + sizeof(buffer), wide, std::chars_format::fixed, 6);
    return std::string(buffer, result.ptr);
}

bool LabelFinite(const glm::vec3& p)
{
    return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
}

// The oldest stored form: x, y, z and the text.
struct OldestLabelRecord
{
    glm::vec3 position{0.0f};
    std::string text;
};

void ReadOldestLabel(const QV::FileHandle& file, OldestLabelRecord& record)
{
    // The order of the reads is the stored layout: three floats, then the string. Swapping them
    // would misread every record of this form.
    QVSerialisation::Stream s(file, QVSerialisation::Stream::Direction::Reading);
    for (int i = 0; i < 3; ++i)
        QVSerialisation::ReadFloat(s, record.position[i]);
    QVSerialisation::ReadString(s, record.text);
}

// Every decodable record under a full prefix, in key order; a record that cannot be read is logged and left
// where it is.
template<class Record, class Decode>
std::vector<std::pair<std::string, Record>> ReadLabelRecords(const ProjectIO::DBAccessor& db,
                                                             const std::string& prefix, Decode&& decode)
{
    // The records are collected before the caller sees them, so LoadLabelsFromDB can write and
    // delete in the same store after the iterator is gone.
    std::vector<std::pair<std::string, Record>> out;
    if (!db.IsOpen())
        return out;
    for (ProjectIO::DBAccessor::PrefixIterator it(db, prefix); it.Valid(); it.Next())
    {
        if (it.IsValueEmpty())
            continue;
        // Each entry is decoded into a fresh record, so a decode that throws halfway leaves
        // nothing behind for the next one.
        Record record{};
        try
        {
            decode(it, record);
        }
        catch (const std::exception& error)
        {
            Print(2, "The stored label %s cannot be read and is skipped (%s)\n", it.GetKey().c_str(), error.what());
            continue;
        }
        out.emplace_back(it.GetKey(), std::move(record));
    }
    return out;
}

// Holds one clock for the whole process, made on first use. It is returned by reference so that
// SetClock can replace it, which changes the time for every manager.
std::function<std::time_t()>& LabelClock()
{
    static std::function<std::time_t()> s_clock = [] { return std::time(nullptr); };
    return s_clock;
}

// Gives UTC to the second, as in 2001-02-03T04:05:06Z. Names imported within the same second share
// the stamp, so it cannot serve as a key by itself.
std::string LabelTimestamp()
{
    const std::time_t now = LabelClock()();
    std::tm utc{};
    gmtime_r(&now, &utc);
    char buffer[64];
    const size_t n = std::strftime(buffer, sizeof(buffer), "%Y-%m-%dT%TZ", &utc);
    return std::string(buffer, n);
}

} // namespace

// [SECTION] Keys and the store

LabelManager::LabelManager(ManagerServices* core) : m_core(core) {}

LabelManager::~LabelManager() = default;

void LabelManager::SetClock(std::function<std::time_t()> clock)
{
    // An empty function puts the system clock back, so the clock can always be called.
    LabelClock() = clock ? std::move(clock) : [] { return std::time(nullptr); };
}

// For the text Soma at (1, 2.5, 0) this gives "Soma1.000000_2.500000_0.000000". The position must
// be in stored units, that is, already divided by the voxel size.
std::string LabelManager::ShortLabelKey(const std::string& text, const glm::vec3& stored)
{
    return text + LabelFixed(stored.x) + "_" + LabelFixed(stored.y) + "_" + LabelFixed(stored.z);
}

// Text, first anchor and scale identify a record; the second anchor is not part of the key.
// Changing one of the three therefore makes a different key, while moving only the second anchor
// keeps the same one.
std::string LabelManager::LabelKey(const std::string& text, const glm::vec3& stored, float scale)
{
    return ShortLabelKey(text, stored) + "_scale:" + LabelFixed(scale);
}

glm::vec3 LabelManager::GetVoxelSize() const
{
    // Without a store the size is 1 on each axis, so scaling by it changes nothing.
    return m_db ? AnnotationStore::VoxelSize(*m_db) : glm::vec3(1.0f);
}

std::string LabelManager::ExperimentKey(const std::string& name) const
{
    // Reads the store without a check, so callers must make sure that one is set.
    return m_db->GetCurrentExperiment() + "::" + name;
}

// Expects positions in voxel units, as they are stored. A label with the same text, first anchor
// and scale as an existing record replaces it.
void LabelManager::WriteLabel(const PlacedLeaderLabelInfo& stored)
{
    if (m_db)
        m_db->PutSerialised(ExperimentKey(k_labelCurrentPrefix + LabelKey(stored.text, stored.position, stored.scale)),
                            stored);
}

void LabelManager::DeleteStoredLabel(const std::string& text, const glm::vec3& stored, float scale)
{
    if (m_db)
        m_db->Delete(k_labelCurrentPrefix + LabelKey(text, stored, scale));
}

bool LabelManager::IsExerciseMode() const
{
    const LearningModuleState* module = m_core ? m_core->GetLearningModuleState() : nullptr;
    return module && module->IsRunning();
}

// Decides whether edits may reach the store: not in demo mode, not while a multiplayer client is
// active, and not while a learning module or its recorder runs. PlaceLabel, DeleteLabel and
// ClearLabels still change the list in memory when this is false.
bool LabelManager::CanWrite() const
{
    if (ConfigManager::GetBoolVariable("demoMode"))
        return false;
    if (m_core)
        if (const MultiplayerClient* client = m_core->GetMultiplayerClient(); client && client->IsActiveState())
            return false;
    // A recording offers every label to be placed anew: what the author places then is the exercise's, not the
    // project's.
    const LearningModuleRecorderState* recorder = m_core ? m_core->GetLearningModuleRecorderState() : nullptr;
    return !IsExerciseMode() && !(recorder && recorder->IsRunning());
}

void LabelManager::ReportChange()
{
    if (!m_core)
        return;
    // The whole list is sent each time, not the difference, so callers must change the list before
    // they report.
    if (MultiplayerClient* client = m_core->GetMultiplayerClient())
        client->UpdateLabels(GetPlacedLabels());
    // A world-state key frame is added only while key frames are active; the key-frame manager has no
    // world-state track yet, so there is nothing more to do here until it has one.
}

// [SECTION] Pictures

bool LabelManager::CanRenderPictures() const
{
    // The Core makes its label factory only where a GL context exists.
    return m_core && m_core->GetLabelTextureFactory();
}

// Stores an entry for the name even when no picture can be made. DrawLabels takes the presence of
// an entry as done, so a name without a picture is not tried again every frame.
void LabelManager::BuildLabelTexture(const std::string& name, bool leader)
{
    LabelTextureRef picture;
    if (CanRenderPictures())
    {
        // The renderer is created with the first picture, so a manager that cannot render never
        // makes one.
        if (!m_pictureRenderer)
            m_pictureRenderer = std::make_unique<LabelPictureRenderer>();
        picture = m_pictureRenderer->Render(name, leader);
    }
    (leader ? m_leaderLabelTextures : m_labelTextures)[name] = picture;
}

// [SECTION] The placed list

void LabelManager::ReplacePlacedLabels(std::vector<PlacedLeaderLabelInfo> labels)
{
    // A node keeps serving the label at its place while the text there stays the same (the room's state
    // arrives every frame during playback); otherwise the label gets a new node and the old one is retired.
    std::vector<LabelNode> nodes;
    nodes.reserve(labels.size());
    for (size_t i = 0; i < labels.size(); ++i)
    {
        // Nodes are matched by position in the list and by text. With A, B, C placed and A, C
        // arriving, A keeps its node, C gets a new one since B stood in its place, and the old
        // nodes of B and C are retired.
        if (i < m_placedLabels.size() && m_placedLabels[i]->text == labels[i].text)
        {
            *m_placedLabels[i] = std::move(labels[i]);
            nodes.push_back(m_placedLabels[i]);
            // Emptying the old slot marks the node as reused; otherwise the loop below would
            // retire a node that is still in the list.
            m_placedLabels[i].reset();
        }
        else
            nodes.push_back(std::make_shared<PlacedLeaderLabelInfo>(std::move(labels[i])));
    }
    // What is left are nodes whose text changed and nodes past the end of the new list.
    // GetNearestLabel hands out raw pointers to them, so they are kept rather than freed.
    for (LabelNode& node : m_placedLabels)
        if (node)
            m_retiredLabels.push_back(std::move(node));
    m_placedLabels = std::move(nodes);
}

void LabelManager::RetireNode(size_t index)
{
    // A tool may still hold the node through a drag: it stays alive, outside the list, until the manager goes.
    m_retiredLabels.push_back(m_placedLabels[index]);
    // The node was copied to the retired list first, so erasing it here does not release the last
    // reference.
    m_placedLabels.erase(m_placedLabels.begin() + std::ptrdiff_t(index));
}

// Returns copies: changes to them do not reach the placed labels, and they stay valid when the
// list is replaced.
std::vector<LabelManager::PlacedLeaderLabelInfo> LabelManager::GetPlacedLabels() const
{
    std::vector<PlacedLeaderLabelInfo> labels;
    labels.reserve(m_placedLabels.size());
    for (const LabelNode& node : m_placedLabels)
        labels.push_back(*node);
    return labels;
}

// [SECTION] Loading

void LabelManager::InjectDB(const ProjectIO::DBAccessor& db)
{
    m_db = db;
    try
    {
        LoadLabelsFromDB();
    }
    catch (const std::exception& error)
    {
        Print(2, "The labels could not all be read (%s)\n", error.what());
    }
}

// Names come first, because they decide which placed labels are kept. The two older forms are then
// rewritten as current records before the current ones are read, so a migrated label appears in
// this same load. The placed list is replaced only at the end.
void LabelManager::LoadLabelsFromDB()
{
    if (!m_db)
        return;
    std::vector<std::pair<std::string, std::string>> names;
    m_db->GetStringsWithPrefix(ExperimentKey(k_labelNamesPrefix), names);
    m_availableLabels.clear();
    m_labelTextures.clear();
    m_leaderLabelTextures.clear();
    std::vector<PlacedLeaderLabelInfo> placed;

    // Placed labels are kept or purged by the stored names, never by whether a picture could be made.
    std::set<std::string> known;
    for (const auto& [key, name] : names)
    {
        known.insert(name);
        // Without a core the names still count for keeping placed labels, but the name list and
        // the pictures stay empty.
        if (m_core)
        {
            m_availableLabels.push_back(name);
            BuildLabelTexture(name, false);
        }
    }

    // The oldest form, then the older one, become current records (with the migrated scale for the oldest).
    const auto oldest = ReadLabelRecords<OldestLabelRecord>(
        *m_db, ExperimentKey(k_labelOldestPrefix),
        [](const ProjectIO::DBAccessor::PrefixIterator& it, OldestLabelRecord& r) { ReadOldestLabel(it.GetValue(), r); });
    for (const auto& [key, record] : oldest)
    {
        // Only a label whose name is still stored is carried over. Its one position serves for
        // both anchors, and the positions stay in voxel units because they go straight back to the
        // store.
        if (known.count(record.text))
            WriteLabel({k_labelVersion, record.position, record.text, k_migratedScale, record.position});
        m_db->Delete(k_labelOldestPrefix + ShortLabelKey(record.text, record.position));
    }
    const auto scaled = ReadLabelRecords<PlacedLabelInfo>(
        *m_db, ExperimentKey(k_labelScaledPrefix),
        [](const ProjectIO::DBAccessor::PrefixIterator& it, PlacedLabelInfo& r) {
            ProjectIO::DBAccessor::Decode(it.GetValueBytes(), r);
        });
    for (const auto& [key, record] : scaled)
    {
        // This form already has a scale, which is kept as it is; only the second anchor is added.
        if (known.count(record.text))
            WriteLabel({k_labelVersion, record.position, record.text, record.scale, record.position});
        m_db->Delete(k_labelScaledPrefix + LabelKey(record.text, record.position, record.scale));
    }

    const glm::vec3 voxelSize = GetVoxelSize();
    const auto current = ReadLabelRecords<PlacedLeaderLabelInfo>(
        *m_db, ExperimentKey(k_labelCurrentPrefix),
        [](const ProjectIO::DBAccessor::PrefixIterator& it, PlacedLeaderLabelInfo& r) {
            ProjectIO::DBAccessor::Decode(it.GetValueBytes(), r);
        });
    for (const auto& [key, record] : current)
    {
        if (!known.count(record.text))
        {
            DeleteStoredLabel(record.text, record.position, record.scale);
            continue;
        }
        PlacedLeaderLabelInfo label = record;
        // Stored positions count voxels, those in memory are multiplied by the voxel size: a
        // stored (10, 20, 5) with voxels of 0.5 becomes (5, 10, 2.5). PlaceLabel and
        // SaveMovedLabel divide by the same size on the way back.
        label.position *= voxelSize;
        label.secondPosition *= voxelSize;
        placed.push_back(label);
        if (m_core && HasLeader(record))
            BuildLabelTexture(record.text, true);
    }
    ReplacePlacedLabels(std::move(placed));
    m_areMenusDirty = {true, true};
}

// Fills the lists from the arguments instead of the store. Positions are taken as they are in
// memory, without voxel scaling, and placed labels are kept even if their text is not among the
// names.
void LabelManager::LoadLabels(const std::vector<std::string>& names, const std::vector<PlacedLeaderLabelInfo>& placed)
{
    m_availableLabels.clear();
    m_labelTextures.clear();
    m_leaderLabelTextures.clear();
    for (const std::string& name : names)
    {
        m_availableLabels.push_back(name);
        BuildLabelTexture(name, false);
    }
    for (const PlacedLeaderLabelInfo& label : placed)
    {
        // DrawLabels adds a text without a picture entry to the name list. Making the entry here
        // keeps a placed text that is not among the names from being offered as one.
        if (!m_labelTextures.count(label.text))
            BuildLabelTexture(label.text, false);
        if (HasLeader(label) && !m_leaderLabelTextures.count(label.text))
            BuildLabelTexture(label.text, true);
    }
    ReplacePlacedLabels(placed);
}

// [SECTION] The current name

void LabelManager::SetCurrentLabelIndex(int32_t index)
{
    const int32_t n = int32_t(m_availableLabels.size());
    // With three names, 5 becomes 2 and -4 becomes 0. With no names, an index of 0 or more becomes
    // -1, which the getters and PlaceLabel treat as no current label.
    m_currentLabelIndex = n - 1 < index ? n - 1 : std::max(index, 0);
    m_areMenusDirty = {true, true};
}

void LabelManager::SwitchToNextLabel()
{
    const int32_t n = int32_t(m_availableLabels.size());
    if (n == 0)
        return;
    m_currentLabelIndex = (m_currentLabelIndex + 1) % n;
    m_areMenusDirty = {true, true};
}

void LabelManager::SwitchToPreviousLabel()
{
    const int32_t n = int32_t(m_availableLabels.size());
    if (n == 0)
        return;
    // Adding n keeps the remainder from going negative: with three names, going back from 0 gives
    // (0 - 1 + 3) % 3 = 2.
    m_currentLabelIndex = (m_currentLabelIndex - 1 + n) % n;
    m_areMenusDirty = {true, true};
}

std::string LabelManager::GetCurrentLabelText() const
{
    // The index is checked on each call because the name list can shrink between the clamps that
    // Update makes once a frame.
    if (m_labelTextures.empty() || m_currentLabelIndex < 0 || size_t(m_currentLabelIndex) >= m_availableLabels.size())
        return std::string();
    return m_availableLabels[size_t(m_currentLabelIndex)];
}

LabelTextureRef LabelManager::GetCurrentLabel() const
{
    const std::string text = GetCurrentLabelText();
    if (m_labelTextures.empty() || m_currentLabelIndex < 0 || size_t(m_currentLabelIndex) >= m_availableLabels.size())
        return LabelTextureRef();
    // Searches instead of indexing, so that asking for a name without a picture adds no empty
    // entry to the map.
    const auto found = m_labelTextures.find(text);
    return found == m_labelTextures.end() ? LabelTextureRef() : found->second;
}

// [SECTION] Placing, editing and picking

void LabelManager::PlaceLabel(const glm::vec3& position, float scale)
{
    if (m_availableLabels.empty() || m_currentLabelIndex < 0 || size_t(m_currentLabelIndex) >= m_availableLabels.size())
        return;
    const std::string text = m_availableLabels[size_t(m_currentLabelIndex)];
    // Both anchors start at the same point; MoveLabel can pull them apart later.
    const PlacedLeaderLabelInfo label{k_labelVersion, position, text, scale, position};
    m_placedLabels.push_back(std::make_shared<PlacedLeaderLabelInfo>(label));
    (void)DemoMode::RefusesStoring("labels");
    if (CanWrite())
    {
        const glm::vec3 voxelSize = GetVoxelSize();
        // The node keeps the position as given, while the record gets it in voxels: 5 with a voxel
        // size of 0.5 is stored as 10.
        WriteLabel({k_labelVersion, position / voxelSize, text, scale, position / voxelSize});
    }
    ReportChange();
    if (IsExerciseMode())
    {
        // In an exercise each name in the list can be placed once, so it leaves the list here;
        // DeleteLabel puts it back.
        m_availableLabels.erase(m_availableLabels.begin() + m_currentLabelIndex);
        m_currentLabelIndex = 0;
        m_areMenusDirty = {true, true};
    }
}

// Changes the node in memory and reports it, without touching the store, so it suits repeated
// calls during a drag. SaveMovedLabel writes the result afterwards. A null label moves nothing,
// but the list is still reported.
void LabelManager::MoveLabel(PlacedLeaderLabelInfo* label, bool secondAnchor, const glm::vec3& position)
{
    if (label)
        (secondAnchor ? label->secondPosition : label->position) = position;
    ReportChange();
}

void LabelManager::MoveLabelExercise(PlacedLeaderLabelInfo* label, const glm::vec3& position)
{
    if (label)
    {
        // Both anchors move together, so a label in an exercise stays a single point.
        label->position = position;
        label->secondPosition = position;
    }
    ReportChange();
}

// The node already holds its new position when this is called, so the caller must pass the first
// anchor's position from before the move; the old key cannot be rebuilt without it.
void LabelManager::SaveMovedLabel(PlacedLeaderLabelInfo* label, const glm::vec3& previousPosition)
{
    if (!label || !CanWrite())
        return;
    // A label the room's state replaced meanwhile no longer belongs to the list: nothing to save.
    if (std::none_of(m_placedLabels.begin(), m_placedLabels.end(),
                     [label](const LabelNode& node) { return node.get() == label; }))
        return;
    const glm::vec3 voxelSize = GetVoxelSize();
    // The delete goes before the write: if only the second anchor moved, both calls build the same
    // label key, and a delete coming second would aim at the record just written.
    DeleteStoredLabel(label->text, previousPosition / voxelSize, label->scale);
    WriteLabel({label->version, label->position / voxelSize, label->text, label->scale,
                label->secondPosition / voxelSize});
    ReportChange();
}

// Takes the label by value, so its text is still at hand for the name list after the node has left
// the placed list.
void LabelManager::DeleteLabel(PlacedLeaderLabelInfo label)
{
    // The match is on the exact first anchor alone, not on the text; if several labels share the
    // position, the first in the list goes.
    const auto found = std::find_if(m_placedLabels.begin(), m_placedLabels.end(),
                                    [&label](const LabelNode& node) { return node->position == label.position; });
    if (found != m_placedLabels.end())
    {
        if (CanWrite())
            DeleteStoredLabel((*found)->text, (*found)->position / GetVoxelSize(), (*found)->scale);
        RetireNode(size_t(found - m_placedLabels.begin()));
        ReportChange();
    }
    if (IsExerciseMode())
    {
        // The name becomes available for placing again, even when no placed label matched.
        m_availableLabels.push_back(label.text);
        m_areMenusDirty = {true, true};
    }
}

void LabelManager::ClearLabels()
{
    // Removing from the back means that no remaining node has to shift, and each one is retired so
    // that pointers held by a tool stay valid.
    while (!m_placedLabels.empty())
        RetireNode(m_placedLabels.size() - 1);
    if (CanWrite() && m_db)
        m_db->DeletePrefix(k_labelCurrentPrefix);
    ReportChange();
}

// Measures in world space to both anchors of every label, so a label can be picked at either end.
// Returns null without a transformation or when nothing is nearer than k_pickDistance. The pointer
// belongs to the manager; the caller must not free it.
LabelManager::PlacedLeaderLabelInfo* LabelManager::GetNearestLabel(const glm::vec3& point,
                                                                   const ITransformation* transformation)
{
    if (!transformation)
        return nullptr;
    float best = std::numeric_limits<float>::max();
    PlacedLeaderLabelInfo* result = nullptr;
    for (const LabelNode& node : m_placedLabels)
        for (const glm::vec3* anchor : {&node->position, &node->secondPosition})
        {
            const float d = glm::distance(point, transformation->TransformPositionToWorldSpace(*anchor));
            // The comparison is strict, so of two equally near labels the earlier in the list
            // wins, and a distance that is not a number never does.
            if (d < best && d < k_pickDistance)
            {
                best = d;
                result = node.get();
            }
        }
    return result;
}

bool LabelManager::GetIsNearestSecondAnchor(const PlacedLeaderLabelInfo* label, const glm::vec3& point,
                                            const ITransformation* transformation) const
{
    if (!label || !transformation || !HasLeader(*label))
        return false;
    // At equal distance the answer is false, so the first anchor is the one taken.
    return glm::distance(point, transformation->TransformPositionToWorldSpace(label->position)) >
           glm::distance(point, transformation->TransformPositionToWorldSpace(label->secondPosition));
}

// [SECTION] Name files

bool LabelManager::DumpCSV(const boost::filesystem::path& file) const
{
    std::vector<std::pair<std::string, std::string>> names;
    // The names come from the store, not from the name list, so names used up in an exercise are
    // still exported. Without a store the file is written empty.
    if (m_db)
        m_db->GetStringsWithPrefix(ExperimentKey(k_labelNamesPrefix), names);
    std::string text;
    // The comma at the end of each line reads back as an empty second field, which IngestCSV
    // passes over.
    for (const auto& [key, name] : names)
        text += name + ",\n";
    return WriteFileAtomically(file, text);
}

// Adds names to the store only; the name list in memory does not change until the labels are next
// loaded from the store. Without a store, a file that can be read counts as a success and nothing
// is imported.
bool LabelManager::IngestCSV(const boost::filesystem::path& file)
{
    std::string bytes;
    if (!ProjectIO::MetaFiles::ReadWholeFile(file, QV::Location::WorkingDir, k_maxLabelFileBytes, bytes))
    {
        Print(2, "The label file %s cannot be read\n", file.string().c_str());
        return false;
    }
    if (!m_db)
        return true;
    std::vector<std::pair<std::string, std::string>> names;
    m_db->GetStringsWithPrefix(ExperimentKey(k_labelNamesPrefix), names);
    std::set<std::string> known;
    for (const auto& [key, name] : names)
        known.insert(name);

    // Every field of every record is one name (RFC 4180 records, QV::CsvReader), blanks around it dropped. The
    // names go in one batch: all of the file's, or (a kill, a full disk) none. A name is part of its key, and
    // the store refuses keys over its limit; such a name is refused here, since one refused write would fail
    // the whole batch and lose every other name of the file.
    // Every time stamp has the same length.
    const size_t keyBytes = ExperimentKey(k_labelNamesPrefix + LabelTimestamp()).size();
    // The sizes are unsigned, so the comparison comes before the subtraction: a fixed part at or
    // over the limit leaves 0 bytes for the name instead of a huge number.
    const size_t maxNameBytes =
        keyBytes < ProjectIO::DBAccessor::k_maxKeyLength ? ProjectIO::DBAccessor::k_maxKeyLength - keyBytes : 0;
    ProjectIO::DBAccessor::BatchScope batch(*m_db);
    QV::CsvReader reader(bytes);
    QV::CsvRecord record;
    while (reader.Next(record))
    {
        // A broken record is reported, but the fields it did yield still go through the loop
        // below.
        if (!record.error.empty())
            Print(1, "%s, line %zu: %s; the names after the break are skipped\n", file.string().c_str(), record.line,
                  record.error.c_str());
        for (std::string cell : record.fields)
        {
            const char* blanks = " \t\v\f";
            const size_t first = cell.find_first_not_of(blanks);
            if (first == std::string::npos)
                continue;
            // For two blanks, Soma and a tab, first is 2 and the last letter is at 5, so 5 - 2 + 1
            // = 4 characters are kept. Blanks inside a name stay.
            cell = cell.substr(first, cell.find_last_not_of(blanks) - first + 1);
            if (known.count(cell))
                continue;
            if (cell.size() > maxNameBytes)
            {
                Print(1, "%s, line %zu: a label name of %zu bytes is longer than the project's store keeps (%zu at "
                         "most); it is not imported: %.40s...\n",
                      file.string().c_str(), record.line, cell.size(), maxNameBytes, cell.c_str());
                continue;
            }
            // The name after the stamp keeps the keys apart when many names are stored within one
            // second.
            m_db->PutString(ExperimentKey(k_labelNamesPrefix + LabelTimestamp() + cell), cell);
            // Remembering the name at once also skips a second occurrence further down the same
            // file.
            known.insert(cell);
        }
    }
    if (batch.Commit())
        return true;
    Print(2, "The label names of %s could not be stored\n", file.string().c_str());
    return false;
}

// [SECTION] Frame

void LabelManager::TakeOverRoomState()
{
    StateSync::WorldState* world = m_core ? m_core->GetWorldState() : nullptr;
    if (!world || !world->GetChanged())
        return;
    const StateSync::StateSlotTable& slots = world->GetSlots();
    StateSync::LabelList older;
    StateSync::LeaderLabelList leaders;
    slots.GetSlot(StateSync::Slot::Labels, older);
    slots.GetSlot(StateSync::Slot::LeaderLabels, leaders);
    std::vector<PlacedLeaderLabelInfo> labels;
    labels.reserve(older.size() + leaders.size());
    // Labels without a second anchor get their position twice. They always go before the leader
    // labels, since ReplacePlacedLabels matches by index and a changing order would cost nodes
    // their identity.
    for (const PlacedLabelInfo& label : older)
        labels.push_back({k_labelVersion, label.position, label.text, label.scale, label.position});
    for (const PlacedLeaderLabelInfo& label : leaders)
        labels.push_back(label);
    // Only labels that can be drawn and picked come in from the room, with names of a sane length.
    const size_t before = labels.size();
    labels.erase(std::remove_if(labels.begin(), labels.end(),
                                [](const PlacedLeaderLabelInfo& l) {
                                    return !LabelFinite(l.position) || !LabelFinite(l.secondPosition) ||
                                           !std::isfinite(l.scale) || l.text.size() > k_maxRoomTextBytes;
                                }),
                 labels.end());
    if (labels.size() != before)
        Print(1, "%zu labels from the room that cannot be drawn were dropped\n", before - labels.size());
    ReplacePlacedLabels(std::move(labels));
}

void LabelManager::DrawLabels(IAnnotatedProject* project, IGeometryRenderer* renderer)
{
    const ITransformation* transformation = project ? project->GetTransformation() : nullptr;
    // Compares the current scale with the default, so labels grow and shrink with the project;
    // without a transformation the ratio is 1.
    const float ratio = transformation ? transformation->GetScale() / transformation->GetDefaultScaleFactor() : 1.0f;
    const bool exercise = IsExerciseMode();
    int newPictures = 0;
    for (const LabelNode& node : m_placedLabels)
    {
        const PlacedLeaderLabelInfo& label = *node;
        const bool leader = HasLeader(label);
        bool pictured = true;
        if (!m_labelTextures.count(label.text))
        {
            // Names the room brought get their pictures a few per frame.
            if (newPictures < k_newPicturesPerFrame)
            {
                ++newPictures;
                BuildLabelTexture(label.text, false);
                m_availableLabels.push_back(label.text);
            }
            else
                pictured = false;
        }
        // The map is indexed only when an entry exists. Doing so for a name that was put off would
        // create an empty entry, and later frames would never make its picture.
        LabelTextureRef picture = pictured ? m_labelTextures[label.text] : LabelTextureRef();
        if (pictured && leader)
        {
            if (!m_leaderLabelTextures.count(label.text))
                BuildLabelTexture(label.text, true);
            picture = m_leaderLabelTextures[label.text];
        }
        // In an exercise the label's own scale is ignored and the size stops growing at the
        // default scale: a ratio of 2 gives 0.0005, a ratio of 0.5 gives 0.00025. Otherwise a
        // ratio of 2 and a label scale of 0.01 give 0.02.
        const float size = exercise ? std::min(ratio, 1.0f) * 0.0005f : ratio * label.scale;
        if (leader)
        {
            renderer->AddVertex(label.position, 0.002f, 14, 12, 12, 255);
            renderer->AddVertex(label.secondPosition, 0.002f, 14, 12, 12, 255);
            renderer->EndLines();
        }
        // A label whose picture is missing or still to come skips the billboard, but its second
        // anchor is drawn below all the same.
        if (picture.texture)
        {
            renderer->SetLabelTexture(picture.texture, picture.size.x, picture.size.y, picture.size.x / 2,
                                      picture.size.y / 2);
            renderer->AddVertex(label.position, size, 255, 255, 255, 255);
            renderer->EndBillboards();
            renderer->EndPoints();
        }
        renderer->AddVertex(label.secondPosition, 0.004f, 255, 255, 255, 255);
        renderer->EndPoints();
    }
}

void LabelManager::Update(IAnnotatedProject* project, IGeometryRenderer* renderer, LabelTextureFactory*)
{
    // The room's list is taken over before drawing, so this frame already shows it.
    TakeOverRoomState();
    if (renderer && ConfigManager::GetBoolVariable("showLabels"))
        DrawLabels(project, renderer);
    if (!m_availableLabels.empty())
    {
        const int32_t n = int32_t(m_availableLabels.size());
        // Clamping comes last because drawing can add names and an exercise can remove them. With
        // three names, 5 becomes 2 and -1 becomes 0; the menus are marked only if the index really
        // changes.
        const int32_t clamped = m_currentLabelIndex > n - 1 ? n - 1 : std::max(m_currentLabelIndex, 0);
        if (clamped != m_currentLabelIndex)
        {
            m_currentLabelIndex = clamped;
            m_areMenusDirty = {true, true};
        }
    }
}
