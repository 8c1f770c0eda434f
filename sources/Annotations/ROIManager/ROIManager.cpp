// ROIManager: construction, the stored ROIs and their keys, the proofreading grid, the size estimate and the
// mask identities (names, colours, undo pairs).

#include "Annotations/ROIManager/ROIManager.h"

#include <algorithm>
#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <tuple>

#include "Framework/ConfigSettings/ConfigManager.h"
#include "Framework/ConfigSettings/DemoMode.h"
#include "Annotations/AnnotationStore/AnnotationStore.h"
#include "VolumeRender/Octree/OctreeDriver.h"
#include "Volumes/ProjectDataTypes.h"
#include "SceneObjects/InteractiveObject/ManagerServices.h"
#include "Multiplayer/MultiplayerClient.h"
#include "SceneObjects/ProjectLeaves/AnnotationScene.h"
#include "SceneObjects/ProjectLeaves/VoxelProjectReaders.h"
#include "Framework/QVAssert.h"
#include "Framework/QVRecordsAnnotations.h"
#include "Framework/QVRecordsSerialisation.h"
#include "Framework/TaskManager/TaskManager.h"

namespace
{
using RoiRecord = ROIManagerRecords::RegionMeta;

// One entry per 16-bit id, which is also the texel count of a 256 x 256 map. Once the table is
// filled, no uint16_t id can index past its end.
constexpr size_t k_roiColourEntries = 65536;

// The family text brings its own "::", so ("roiMeta::", -3) gives "roiMeta::-3". The experiment
// prefix is not part of the result.
std::string RoiKeyName(const char* family, int id)
{
    return std::string(family) + std::to_string(id);
}

// Positive ids ascending, then 0, then negative ids descending (-1, -2, ...): a strict order, so that the
// sort is well defined whatever ids a store holds.
std::tuple<int, int64_t> RoiOrderKey(int32_t id)
{
    // Pairs compare by group first, then by distance from zero. Ids 2, -1, 0, 1, -2 give (0,2),
    // (1,1), (1,0), (0,1), (1,2) and so sort as 1, 2, 0, -1, -2.
    if (id > 0)
        return {0, id};
    // Widened before the sign change, because the negative of INT32_MIN does not fit in 32 bits.
    return {1, -int64_t(id)};
}

// The id at the end of a stored key ("...roiMeta::-3"), when it parses.
bool RoiIdFromKey(const std::string& key, int32_t& id)
{
    // Searching from the end keeps colons in the experiment name out of the number.
    const size_t colon = key.rfind(':');
    const std::string digits = colon == std::string::npos ? key : key.substr(colon + 1);
    if (digits.empty())
        return false;
    char* end = nullptr;
    const long long value = std::strtoll(digits.c_str(), &end, 10);
    // The whole tail must be a number, so "12x" is refused. A value too long for long long comes
    // back from strtoll as its largest or smallest value and fails the range test. On failure `id`
    // keeps what the caller put there.
    if (!end || *end != '\0' || value < INT32_MIN || value > INT32_MAX)
        return false;
    id = int32_t(value);
    return true;
}
} // namespace

ROIManager::ROIManager(ManagerServices* core, bool attached)
    : m_core(core), m_pool(std::make_unique<TaskManager>()), m_attached(attached)
{
}

// The pool is ended here in the body, not left to member destruction. The mutexes and queues are
// declared after m_pool and would otherwise be destroyed before it, while its tasks may still use
// them. The flag goes up first so that long work can stop early instead of holding up the reset.
ROIManager::~ROIManager()
{
    m_destroying = true;
    m_pool.reset();
}

// Only raises the flag; the pool itself lives on until the destructor.
void ROIManager::OnDestroy()
{
    m_destroying = true;
}

// ---- Projects and settings ---------------------------------------------------------------------------------

IAnnotatedProject* ROIManager::ManagerProject() const
{
    if (!m_core)
        return nullptr;
    return m_attached ? AnnotatedAttached(m_core) : AnnotatedVoxels(AnnotatedBound(m_core));
}

IAnnotatedProject* ROIManager::CurrentProject() const
{
    return AnnotatedCurrent(m_core);
}

bool ROIManager::DemoMode() const
{
    return ConfigManager::GetBoolVariable("demoMode");
}

// The factor between physical units (the list in memory) and voxel units (the "roiMeta" records).
// It comes from the injected store, whereas CurrentVoxelSizeOf asks the project file.
glm::vec3 ROIManager::VoxelSize() const
{
    return m_hasDb ? AnnotationStore::VoxelSize(m_db) : glm::vec3(1.0f);
}

glm::vec3 ROIManager::CurrentVoxelSizeOf(const IAnnotatedProject* project)
{
    // Each axis is checked on its own, and NaN fails the test too: (0.5, 0, 2) becomes (0.5, 1,
    // 2).
    const glm::vec3 size = project ? project->GetProjectFile().GetVoxelSize() : glm::vec3(1.0f);
    // A size that cannot divide gives whole voxels rather than infinities.
    return glm::vec3(size.x > 0.0f ? size.x : 1.0f, size.y > 0.0f ? size.y : 1.0f, size.z > 0.0f ? size.z : 1.0f);
}

// ---- Stored ROIs ---------------------------------------------------------------------------------------

void ROIManager::SortRois()
{
    // Entries with equal ids keep their order of arrival, which decides the one that EraseROI and
    // GetROIDataSize find first.
    std::stable_sort(m_rois.begin(), m_rois.end(),
                     [](const RoiMeta& a, const RoiMeta& b) { return RoiOrderKey(a.id) < RoiOrderKey(b.id); });
}

void ROIManager::WriteCorners(int id, const glm::vec3& min, const glm::vec3& max)
{
    if (!m_hasDb)
        return;
    // Both corners or neither: a box of one old and one new corner is none the user drew.
    ProjectIO::DBAccessor::BatchScope batch(m_db);
    // The corners are stored in physical units as given, unlike the record, which WriteRecord
    // divides by the voxel size.
    m_db.PutExperimentVec3(RoiKeyName("roiMin::", id), min);
    m_db.PutExperimentVec3(RoiKeyName("roiMax::", id), max);
}

void ROIManager::WriteRecord(int id, const glm::vec3& min, const glm::vec3& max, const glm::vec3& voxelSize)
{
    if (!m_hasDb)
        return;
    RoiRecord record;
    record.value = id;
    // InjectDB multiplies by the voxel size again on loading. With a voxel size of 0.5 on each
    // axis, a corner at (1, 2, 3) is stored as (2, 4, 6).
    record.min = min / voxelSize;
    record.max = max / voxelSize;
    m_db.SetValueInExperiment(RoiKeyName("roiMeta::", id), record);
}

void ROIManager::InjectDB(const ProjectIO::DBAccessor& db)
{
    // The store has to be in place first: VoxelSize and the mask loading below both read through
    // m_db.
    m_db = db;
    m_hasDb = true;

    // Loading twice must not list a box twice: the list is rebuilt from the store.
    m_rois.clear();
    m_roiCount = 0;
    const glm::vec3 voxelSize = VoxelSize();
    // Starting from 0 makes an empty store hand out 1 and -1 first, and keeps 0 from being given
    // to a box, since GetROIDataSize takes 0 to mean the current box. Stored ids 1, 4 and -2 lead
    // to 5 and -3.
    int32_t largest = 0, smallest = 0;
    const std::string experiment = m_db.GetCurrentExperiment();
    for (ProjectIO::DBAccessor::PrefixIterator it(m_db, experiment + "::roiMeta::"); it.Valid(); it.Next())
    {
        if (it.IsValueEmpty())
            continue;
        // A damaged record is skipped (and left in the store); its id still counts, so that no new box is
        // ever written over it.
        int32_t keyId = 0;
        if (RoiIdFromKey(it.GetKey(), keyId))
        {
            largest = std::max(largest, keyId);
            smallest = std::min(smallest, keyId);
        }
        RoiRecord record;
        try
        {
            ProjectIO::DBAccessor::Decode(it.GetValueBytes(), record);
        }
        catch (const std::exception& error)
        {
            Print(2, "Skipping the unreadable region of interest %s: %s\n", it.GetKey().c_str(), error.what());
            continue;
        }
        ++m_roiCount;
        // The id inside the record can differ from the one in its key, so both count towards the
        // ids in use.
        largest = std::max(largest, record.value);
        smallest = std::min(smallest, record.value);
        m_rois.push_back({record.value, {record.min * voxelSize, record.max * voxelSize}});
    }
    SortRois();
    m_nextPositiveId = largest + 1;
    m_nextNegativeId = smallest - 1;

    // Without Core there is no client, so the names and colours are then read as for a project
    // outside a room.
    const MultiplayerClient* client = m_core ? m_core->GetMultiplayerClient() : nullptr;
    if (!DemoMode() && !(client && client->GetState() == MultiplayerClient::Connected))
        LoadMaskNamesAndColours();
}

void ROIManager::SaveRoiMeta(bool isProofreading)
{
    // Both corners are zero until a box has been set, so there is nothing to store yet.
    if (m_min == glm::vec3(0.0f) && m_max == glm::vec3(0.0f))
        return;
    if (MultiplayerClient* client = m_core ? m_core->GetMultiplayerClient() : nullptr)
        client->UpdateROI({m_min, m_max}, true, isProofreading);
    // The counters only move away from zero, so an id erased during the session is not handed out
    // again before the next InjectDB.
    const int32_t id = isProofreading ? m_nextNegativeId-- : m_nextPositiveId++;
    const glm::vec3 voxelSize = VoxelSize();
    m_selectedRoiId = id;
    m_rois.push_back({id, {m_min, m_max}});
    SortRois();
    ++m_roiCount;
    // The record and its corners belong to one box and go out in the same batch.
    ProjectIO::DBAccessor::BatchScope batch(m_db);
    if (!::DemoMode::RefusesStoring("regions of interest"))
        WriteRecord(id, m_min, m_max, voxelSize);
    WriteCorners(id, m_min, m_max);
}

void ROIManager::EraseROI(int id, bool keepRecord)
{
    const auto found = std::find_if(m_rois.begin(), m_rois.end(), [id](const RoiMeta& roi) { return roi.id == id; });
    // An id that is not in the list leaves the store untouched as well.
    if (found == m_rois.end())
        return;
    m_rois.erase(found);
    --m_roiCount;
    if (DemoMode() || !m_hasDb)
        return;
    ProjectIO::DBAccessor::BatchScope batch(m_db);
    // A kept record brings the box back into the list at the next InjectDB.
    if (!keepRecord)
        m_db.Delete(RoiKeyName("roiMeta::", id));
    m_db.Delete(RoiKeyName("roiMask::", id));
}

void ROIManager::CreateProofreadingROIs(const glm::ivec3& cells)
{
    const IAnnotatedProject* project = CurrentProject();
    // A grid without cells along an axis would divide by zero.
    if (!project || cells.x <= 0 || cells.y <= 0 || cells.z <= 0)
        return;
    const glm::vec3 stack = project->GetStackSize();
    const glm::vec3 cell = stack / glm::vec3(cells);
    // Each box reaches a tenth of a cell below its cell and two tenths above it, clamped to the
    // volume. With a stack of 30 and 3 cells along an axis, the cell is 10 and the margin 1: box 0
    // runs from -15 to -3 and box 1 from -6 to 7, so they share 3 units.
    const glm::vec3 margin = 0.1f * cell;
    const glm::vec3 half = stack * 0.5f;
    // As a saved box: in demo mode the regions are kept for the session only.
    const bool store = !::DemoMode::RefusesStoring("regions of interest");
    // The whole grid in one batch.
    ProjectIO::DBAccessor::BatchScope batch(m_db);
    for (int i = 0; i < cells.x; ++i)
        for (int j = 0; j < cells.y; ++j)
            for (int k = 0; k < cells.z; ++k)
            {
                const glm::vec3 voxelSize = VoxelSize();
                // The grid draws on the positive counter, unlike SaveRoiMeta(true), which takes
                // negative ids.
                const int32_t id = m_nextPositiveId++;
                const glm::vec3 n{float(i), float(j), float(k)};
                const glm::vec3 min = glm::max(n * cell - margin - half, -half);
                const glm::vec3 max = glm::min((n + 1.0f) * cell + 2.0f * margin - half, half);
                m_rois.push_back({id, {min, max}});
                ++m_roiCount;
                if (store)
                    WriteRecord(id, min, max, voxelSize);
                WriteCorners(id, min, max);
            }
    // Sorting once after the loop is enough, because nothing inside the loop depends on the order
    // of the list.
    SortRois();
    MarkMenusDirty();
}

uint64_t ROIManager::GetROIDataSize(int roiId, int channels) const
{
    glm::vec3 extent = m_dimensions;
    if (roiId != 0)
    {
        const auto found =
            std::find_if(m_rois.begin(), m_rois.end(), [roiId](const RoiMeta& roi) { return roi.id == roiId; });
        // An unknown id gives an empty extent and so a size of 0. The absolute value allows for
        // stored corners in either order.
        extent = found == m_rois.end() ? glm::vec3(0.0f) : glm::abs(found->bb.second - found->bb.first);
    }
    if (channels == 0)
        return 0;
    const IAnnotatedProject* project = CurrentProject();
    if (!project || channels < 1 || channels > 4)
        return 0;
    const ProjectIO::Project file = project->GetProjectFile();
    const glm::vec3 voxelSize = CurrentVoxelSizeOf(project);
    const float voxelVolume = voxelSize.x * voxelSize.y * voxelSize.z;
    const uint64_t physical = uint64_t(extent.x * extent.y * extent.z);
    const Raster::DataType type =
        ProjectIO::DataTypeAndChannelToRasterType(file.GetDataType(), ProjectIO::Channels(channels));
    // A negative type means that no raster type matches this data type and channel count.
    if (int(type) < 0)
        return 0;
    // A negative frame count is raised to 0, as it would turn into a huge number when made
    // unsigned. Example: an extent of 100 x 100 x 10, 2 frames, 2 bytes per voxel and voxels of
    // 0.5 cubed give 400,000 / 0.125 = 3,200,000 bytes, the same as 200 x 200 x 20 voxels x 2 x 2.
    const uint64_t bytes = physical * uint64_t(std::max(0, file.GetFrameCount())) * Raster::GetBytesPerVoxel(type);
    return uint64_t(float(bytes) / voxelVolume);
}

std::string ROIManager::ConvertROIDataSizeToString(uint64_t bytes)
{
    // Units are decimal and the limits strict, so exactly 1000 stays in bytes. Each unit text has
    // its own leading space besides the one in the format: 3,200,000 gives "3.20  MB" with two
    // spaces.
    double x = double(bytes);
    const char* unit = " B";
    if (x > 1e12)
        x *= 1e-12, unit = " TB";
    else if (x > 1e9)
        x *= 1e-9, unit = " GB";
    else if (x > 1e6)
        x *= 1e-6, unit = " MB";
    else if (x > 1000.0)
        x *= 1e-3, unit = " KB";
    char text[64];
    std::snprintf(text, sizeof text, "%.2f %s", x, unit);
    return text;
}

// ---- Mask identities -----------------------------------------------------------------------------------

void ROIManager::LoadMaskNamesAndColours()
{
    // Names and colours are read in separate try blocks, so unreadable names do not keep the
    // colours from loading.
    const std::string experiment = m_db.GetCurrentExperiment();
    // The names are read from the manager's own store: a project being opened need not be the bound one yet.
    try
    {
        std::string prefix;
        std::vector<std::pair<std::string, std::string>> names;
        if (m_db.MakeExperimentKey("mask::", prefix) && m_db.GetStringsWithPrefix(prefix, names))
            for (const auto& [key, name] : names)
            {
                const size_t colon = key.rfind(':');
                const std::string number = colon == std::string::npos ? key : key.substr(colon + 1);
                // As the project's name map lists them: the low 16 bits of the number; a key that is no number
                // is passed over.
                int64_t listed = 0;
                const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), listed);
                // 65537 folds to id 1, and -1 folds to 65535, which is passed over below. When two
                // keys fold to the same id, the later one read wins.
                const uint16_t id = uint16_t(uint64_t(listed) & 0xffffu);
                if (error == std::errc() && end == number.data() + number.size() && id != 65535 && !name.empty())
                    m_maskNames[id] = name;
            }
    }
    catch (const std::exception& error)
    {
        Print(2, "The mask names of this project cannot be read: %s\n", error.what());
    }
    Raster colours;
    try
    {
        colours = m_db.GetRaster(experiment + "::maskColorMap::1", Raster());
    }
    catch (const std::exception& error)
    {
        Print(2, "The mask colour map of this project cannot be read: %s\n", error.what());
        return;
    }
    // Only a 256 x 256 RGBA8 map is taken, as the renderer's colour texture takes it (the project rebuilds any
    // other when it opens); anything else leaves the table as it was.
    if (!VoxelProjectReaders::IsValidMaskColorMap(colours) || !colours.m_data)
        return;
    // The table gets its full size before the copy, which writes 65,536 x 4 bytes straight into
    // it.
    m_maskColors.assign(k_roiColourEntries, 0u);
    std::memcpy(m_maskColors.data(), colours.m_data.get(), k_roiColourEntries * 4);
    // Cleared after the copy, which would otherwise bring in the map's own first texel; id 0
    // stands for no mask.
    m_maskColors[0] = 0;
}

uint16_t ROIManager::GetNextUnusedMaskID(uint16_t start)
{
    IAnnotatedProject* project = ManagerProject();
    OctreeDriver* octree = project ? project->GetOctree() : nullptr;
    // Without an octree the ids simply count on and wrap round past 0: 1 gives 2, 65534 gives
    // 65535, and 65535 gives 1.
    const uint16_t id = octree ? octree->GetNextUnusedMaskID(start) : uint16_t(start % 65535 + 1);
    const auto named = m_maskNames.find(id);
    if (named != m_maskNames.end())
    {
        // A name left from an earlier use of this id must not pass to the new mask, so it falls
        // back to the number here and is removed from the project file.
        named->second = std::to_string(id);
        if (project)
            project->GetProjectFile().RemoveMaskNameAndTagsByID(id);
    }
    return id;
}

std::map<uint16_t, std::string> ROIManager::GetMaskIdNameMap(const std::vector<uint16_t>& ids) const
{
    std::map<uint16_t, std::string> names;
    for (uint16_t id : ids)
        names[id] = GetMaskNameByID(id);
    return names;
}

std::string ROIManager::GetMaskNameByID(uint16_t id) const
{
    const auto found = m_maskNames.find(id);
    return found != m_maskNames.end() ? found->second : std::to_string(id);
}

std::string ROIManager::GetMaskColorHexStringByID(uint16_t id) const
{
    // The table is empty until a valid colour map has been loaded, so until then every id ends
    // here.
    if (id >= m_maskColors.size())
        return {};
    const uint32_t colour = m_maskColors[id];
    uint8_t bytes[4];
    // The bytes are taken in memory order, red first, whatever the machine's byte order. The
    // stored alpha is ignored: bytes 255, 128, 0, 64 give "ff8000ff".
    std::memcpy(bytes, &colour, 4);
    char text[16];
    std::snprintf(text, sizeof text, "%02x%02x%02xff", bytes[0], bytes[1], bytes[2]);
    return text;
}

void ROIManager::PushUndoIdPair(const glm::uvec2& pair)
{
    // A replacement of id 0, or of an id by itself, is not recorded. Only the top of the stack is
    // checked for repeats: (3,5) twice in a row is kept once, but (3,5), (5,3), (3,5) is kept as
    // three pairs.
    if (pair.x == 0 || pair.x == pair.y || (!m_undoIdPairs.empty() && m_undoIdPairs.back() == pair))
        return;
    m_undoIdPairs.push_back(pair);
}

glm::uvec2 ROIManager::PopUndoIdPair()
{
    if (m_undoIdPairs.empty())
        return glm::uvec2(0);
    const glm::uvec2 pair = m_undoIdPairs.back();
    m_undoIdPairs.pop_back();
    return pair;
}
