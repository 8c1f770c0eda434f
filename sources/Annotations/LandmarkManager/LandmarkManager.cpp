// The landmark records and their store: the record layouts with their versions, loading (with the
// renumbering of the oldest key family), saving, creating, deleting, finding, cycling, renaming and erasing.

#include "Annotations/LandmarkManager/LandmarkManager.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <exception>
#include <limits>
#include <stdexcept>

#include "Framework/ConfigSettings/ConfigManager.h"
#include "Framework/ConfigSettings/DemoMode.h"
#include "Annotations/AnnotationStore/AnnotationStore.h"
#include "SceneObjects/InteractiveObject/InteractiveObject.h"
#include "SceneObjects/InteractiveObject/ManagerServices.h"
#include "SceneObjects/InteractiveObject/ObjectScene.h"
#include "Multiplayer/MultiplayerClient.h"
#include "SceneObjects/ProjectLeaves/AnnotationScene.h"
#include "VolumeRender/Placement/ITransformation.h"
#include "Framework/ColorPalette.h"
#include "Framework/QVAssert.h"
#include "Framework/QVSerialisation.h"

namespace
{

// Every key has the form experiment, "::", one of these prefixes, then the id. The ':' right after
// "landmarks" keeps the families apart: "landmarks::" is no prefix of "landmarksOrdered::" or
// "landmarksPatch::", so reading or deleting the legacy family by prefix does not touch the other
// two.
constexpr const char* k_landmarkLegacyPrefix = "landmarks::";
constexpr const char* k_landmarkOrderedPrefix = "landmarksOrdered::";
constexpr const char* k_landmarkPatchPrefix = "landmarksPatch::";
constexpr const char* k_landmarkLabelGroup = "landmarkLabels";
// Stored size of one placement, 28 bytes: the radius and two positions of three floats each. It
// has to follow WriteLandmarkPlacement, because ReadPointRecord uses it to check a stored count
// against the bytes left.
constexpr size_t k_landmarkPlacementBytes = 7 * sizeof(float);
// Stored size of one grid point, 26 bytes: two positions of three floats, then one byte for each
// of the two flags.
constexpr size_t k_landmarkGridPointBytes = 6 * sizeof(float) + 2;

using LandmarkStream = QVSerialisation::Stream;

// Radius, position, label position: this order is the file format, so a change here needs the same
// change in ReadLandmarkPlacement and a new record version. The label object is scene state and is
// not stored.
void WriteLandmarkPlacement(LandmarkStream& s, const LandmarkManager::PlacementInfo& p)
{
    QVSerialisation::WriteFloat(s, p.radius);
    for (int i = 0; i < 3; ++i)
        QVSerialisation::WriteFloat(s, p.position[i]);
    for (int i = 0; i < 3; ++i)
        QVSerialisation::WriteFloat(s, p.labelPosition[i]);
}

void ReadLandmarkPlacement(LandmarkStream& s, LandmarkManager::PlacementInfo& p)
{
    QVSerialisation::ReadFloat(s, p.radius);
    for (int i = 0; i < 3; ++i)
        QVSerialisation::ReadFloat(s, p.position[i]);
    for (int i = 0; i < 3; ++i)
        QVSerialisation::ReadFloat(s, p.labelPosition[i]);
}

void WriteLandmarkColor(LandmarkStream& s, const glm::ivec3& c)
{
    for (int i = 0; i < 3; ++i)
        QVSerialisation::WriteInt(s, c[i]);
}

void ReadLandmarkColor(LandmarkStream& s, glm::ivec3& c)
{
    for (int i = 0; i < 3; ++i)
        QVSerialisation::ReadInt(s, c[i]);
}

// The line number comes in as an argument, from constants at both call sites, so the message text
// does not shift when code is moved around.
std::string LandmarkVersionError(const char* record, int line)
{
    return std::string("IO Error. Failed on Serialize(") + record + ") because a newer version was detected in " +
           LandmarkManager::k_headerName + " line " + std::to_string(line);
}

// The id at the end of a full key: the text after the last ':' read as a signed 64-bit decimal number
// (leading white space skipped, anything after the digits ignored).
int64_t ParseLandmarkKeyId(const std::string& fullKey)
{
    // For "exp::landmarksOrdered::12" the last ':' stands just before "12", so colons inside the
    // experiment name do no harm.
    const size_t colon = fullKey.rfind(':');
    const std::string piece = colon == std::string::npos ? fullKey : fullKey.substr(colon + 1);
    size_t i = 0;
    while (i < piece.size() && (piece[i] == ' ' || (piece[i] >= '\t' && piece[i] <= '\r')))
        ++i;
    bool negative = false;
    if (i < piece.size() && (piece[i] == '+' || piece[i] == '-'))
    {
        // std::from_chars accepts a leading '-' but not a '+', so the sign is taken off by hand
        // and only a minus is put back: "+7" is parsed as "7", "-7" as "-7".
        negative = piece[i] == '-';
        ++i;
    }
    size_t end = i;
    while (end < piece.size() && piece[end] >= '0' && piece[end] <= '9')
        ++end;
    // A key without digits at the end throws instead of yielding 0, which would pass for a real
    // id. During a load the exception ends up in the handler in InjectDB.
    if (end == i)
        throw std::invalid_argument("invalid stoll argument");
    // Read with the sign so that the smallest value is in range.
    std::string digits = (negative ? "-" : "") + piece.substr(i, end - i);
    int64_t value = 0;
    const auto result = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (result.ec == std::errc::result_out_of_range)
        throw std::out_of_range("stoll argument out of range");
    return value;
}

// Linear search in ascending id order, since the maps are keyed by id. If two records share a
// label, the one with the lower id is found. No match gives a null pointer.
template<class Map> auto FindLandmarkByLabel(const Map& map, const std::string& label) ->
    typename Map::mapped_type
{
    for (const auto& [id, record] : map)
        if (record->label == label)
            return record;
    return nullptr;
}

} // namespace

// [SECTION] Catmull-Rom

glm::vec3 CatmullRomPoint(const glm::vec3& p0In, const glm::vec3& p1, const glm::vec3& p2, const glm::vec3& p3In,
                          float t, float alpha)
{
    // The curve runs from p1 to p2 as t goes from 0 to 1; p0 and p3 only shape the tangents. The
    // points are copied because a coinciding end point is replaced below.
    glm::vec3 p0 = p0In;
    glm::vec3 p3 = p3In;
    if (p0 == p1)
    {
        // An end point equal to its neighbour would make t1 - t0 zero and divide by it. It is
        // moved a hundredth of the segment outwards instead: with p1 at 0 and p2 at 10 on an axis,
        // p0 becomes -0.1. If it still has not moved, p1 and p2 coincide or the step was lost to
        // rounding, and p1 is the answer.
        p0 = p1 - 0.01f * (p2 - p1);
        if (p0 == p0In)
            return p1;
    }
    if (p3 == p2)
    {
        // The same for the far end, where t3 - t2 would be zero: with p1 at 0 and p2 at 10, p3
        // becomes 10.1.
        p3 = p2 + 0.01f * (p2 - p1);
        if (p3 == p3In)
            return p2;
    }
    // This catches equal middle points whose outer points both differ from them, a case the two
    // tests above let through. Without it t2 - t1 would be zero.
    if (p1 == p2)
        return p1;
    // The knot distance is the length raised to alpha; the exponent is halved because dot gives
    // the squared length. For points 4 apart and alpha 0.5 this is 16 to the power 0.25, which is
    // 2. An alpha of 0 gives uniform spacing, 0.5 centripetal and 1 chordal.
    auto spacing = [alpha](const glm::vec3& a, const glm::vec3& b) {
        const glm::vec3 d = b - a;
        return std::pow(glm::dot(d, d), alpha * 0.5f);
    };
    const float t0 = 0.0f;
    const float t1 = spacing(p0, p1);
    const float t2 = t1 + spacing(p1, p2);
    const float t3 = t2 + spacing(p2, p3);
    // Maps t onto the knot range of the middle segment. At t = 0, u equals t1, so a1, a2 and b1
    // all become p1 and the result is p1; at t = 1 it is p2 in the same way. Adjoining segments
    // therefore meet exactly.
    const float u = t1 + t * (t2 - t1);
    const glm::vec3 a1 = ((t1 - u) * p0 + (u - t0) * p1) / (t1 - t0);
    const glm::vec3 a2 = ((t2 - u) * p1 + (u - t1) * p2) / (t2 - t1);
    const glm::vec3 a3 = ((t3 - u) * p2 + (u - t2) * p3) / (t3 - t2);
    const glm::vec3 b1 = ((t2 - u) * a1 + (u - t0) * a2) / (t2 - t0);
    const glm::vec3 b2 = ((t3 - u) * a2 + (u - t1) * a3) / (t3 - t1);
    return ((t2 - u) * b1 + (u - t1) * b2) / (t2 - t1);
}

// [SECTION] Records

LandmarkManager::PlacementInfo* LandmarkManager::PointLandmark::ActivePlacement()
{
    // The sign is tested before the cast, since a negative index would turn into a huge size_t.
    // The returned pointer goes into the vector, so it is valid only until a placement is added or
    // erased.
    if (activePlacementIndex < 0 || size_t(activePlacementIndex) >= placements.size())
        return nullptr;
    return &placements[size_t(activePlacementIndex)];
}

// Appends and makes the new placement the active one: with two placements present the new one gets
// index 2. Earlier placements stay, and isMultiPlacement is not consulted here.
void LandmarkManager::PointLandmark::Place(float radius, const glm::vec3& position, const glm::vec3& labelPosition)
{
    PlacementInfo placement;
    placement.radius = radius;
    placement.position = position;
    placement.labelPosition = labelPosition;
    placements.push_back(placement);
    activePlacementIndex = int32_t(placements.size()) - 1;
}

LandmarkManager::GridPoint* LandmarkManager::PatchLandmark::ActiveAnchor()
{
    // The same range rule as for ActivePlacement: an index left over from a grid that has since
    // been cleared gives null, not a stale point.
    if (activeAnchor < 0 || size_t(activeAnchor) >= grid.size())
        return nullptr;
    return &grid[size_t(activeAnchor)];
}

// Type 0 selects the point, type 1 the patch, and anything else counts as nothing selected and
// gets a neutral value. The pointer belonging to the type is used without a null test, so type and
// pointer have to be set together.
glm::ivec3 LandmarkManager::LandmarkSelection::GetColor() const
{
    return type == 0 ? point->color : type == 1 ? patch->color : glm::ivec3(0);
}

std::string LandmarkManager::LandmarkSelection::GetLabel() const
{
    return type == 0 ? point->label : type == 1 ? patch->label : std::string();
}

LabelTextureRef LandmarkManager::LandmarkSelection::GetLabelTexture() const
{
    return type == 0 ? point->labelTexture : type == 1 ? patch->labelTexture : LabelTextureRef();
}

bool LandmarkManager::LandmarkSelection::GetVisible() const
{
    return type == 0 ? point->isVisible : type == 1 ? patch->isVisible : false;
}

void LandmarkManager::LandmarkSelection::SetVisible(bool visible)
{
    if (type == 0)
        point->isVisible = visible;
    else if (type == 1)
        patch->isVisible = visible;
}

// The field order has to match the last branch of ReadPointRecord. Positions are written as they
// stand in the record, so the caller has to convert them to stored units first. The active index,
// visibility, label texture and label objects are session state and are left out.
std::string LandmarkManager::EncodePointRecord(const PointLandmark& landmark)
{
    QV::FileHandle file(new MemoryFileAppenable(), boost::filesystem::path());
    LandmarkStream s(file, LandmarkStream::Direction::Writing);
    QVSerialisation::WriteInt16(s, landmark.version);
    // The id entered the layout with version 3. A record still marked 2 is written without it, so
    // that the reader, which goes by the version, stays in step with the bytes.
    if (landmark.version >= 3)
        QVSerialisation::WriteInt64(s, landmark.id);
    QVSerialisation::WriteString(s, landmark.label);
    WriteLandmarkColor(s, landmark.color);
    QVSerialisation::WriteBool(s, landmark.isMultiPlacement);
    QVSerialisation::WriteInt(s, QVSerialisation::Detail::CountOf(landmark.placements.size()));
    for (const PlacementInfo& p : landmark.placements)
        WriteLandmarkPlacement(s, p);
    // The length is passed explicitly because the record is binary: a string built from the
    // pointer alone would end at the first zero byte.
    return std::string(file.GetPointerConst(), file.GetSize());
}

// The counterpart of ReadPatchRecord, with the same rule about field order. There is one layout,
// so the id is written whatever the version. Of the target mesh only the name is stored, not the
// mesh pointer.
std::string LandmarkManager::EncodePatchRecord(const PatchLandmark& patch)
{
    QV::FileHandle file(new MemoryFileAppenable(), boost::filesystem::path());
    LandmarkStream s(file, LandmarkStream::Direction::Writing);
    QVSerialisation::WriteInt16(s, patch.version);
    QVSerialisation::WriteInt64(s, patch.id);
    QVSerialisation::WriteString(s, patch.label);
    WriteLandmarkColor(s, patch.color);
    QVSerialisation::WriteInt(s, patch.extraPointsX);
    QVSerialisation::WriteInt(s, patch.extraPointsY);
    QVSerialisation::WriteInt(s, QVSerialisation::Detail::CountOf(patch.grid.size()));
    for (const GridPoint& g : patch.grid)
    {
        for (int i = 0; i < 3; ++i)
            QVSerialisation::WriteFloat(s, g.snapPos[i]);
        for (int i = 0; i < 3; ++i)
            QVSerialisation::WriteFloat(s, g.interpPos[i]);
        QVSerialisation::WriteBool(s, g.isAnchor);
        QVSerialisation::WriteBool(s, g.isLocked);
    }
    QVSerialisation::WriteString(s, patch.targetMeshName);
    return std::string(file.GetPointerConst(), file.GetSize());
}

void LandmarkManager::ReadPointRecord(const QV::FileHandle& file, PointLandmark& landmark)
{
    LandmarkStream s(file, LandmarkStream::Direction::Reading);
    QVSerialisation::ReadInt16(s, landmark.version);
    // Records up to version 0 hold just a label and a colour, so the placements stay as the caller
    // passed them in; ReadPointRecordsWithPrefix hands over a fresh record each time.
    if (landmark.version <= 0)
    {
        QVSerialisation::ReadString(s, landmark.label);
        ReadLandmarkColor(s, landmark.color);
    }
    else if (landmark.version == 1)
    {
        QVSerialisation::ReadString(s, landmark.label);
        ReadLandmarkColor(s, landmark.color);
        bool placed = false;
        // Version 1 has room for one placement and a flag saying whether it was set. The placement
        // bytes are there even when the flag is false, so they are read in either case and then
        // dropped if not placed.
        QVSerialisation::ReadBool(s, placed);
        PlacementInfo placement;
        ReadLandmarkPlacement(s, placement);
        landmark.placements.clear();
        if (placed)
            landmark.placements.push_back(placement);
        landmark.isMultiPlacement = false;
        // The record now has the shape of version 2, a list of placements, and is marked so:
        // EncodePointRecord writes only the list layout, and a record saved as version 1 would be
        // misread the next time.
        landmark.version = 2;
    }
    else
    {
        if (landmark.version >= 3)
            QVSerialisation::ReadInt64(s, landmark.id);
        QVSerialisation::ReadString(s, landmark.label);
        ReadLandmarkColor(s, landmark.color);
        QVSerialisation::ReadBool(s, landmark.isMultiPlacement);
        int32_t count = 0;
        QVSerialisation::ReadInt(s, count);
        // Bounded by the bytes that remain: a damaged count fails at the first placement that is not there.
        landmark.placements.assign(QVSerialisation::Detail::CheckedCount(s, count, k_landmarkPlacementBytes),
                                   PlacementInfo());
        for (PlacementInfo& p : landmark.placements)
            ReadLandmarkPlacement(s, p);
    }
    landmark.labelTexture = LabelTextureRef();
    // A newer record is first read with the newest known layout and then refused, so the landmark
    // is already partly filled when this throws. Callers should read into a local object, as
    // ReadPointRecordsWithPrefix does.
    if (landmark.version > k_landmarkVersion)
        throw std::runtime_error(LandmarkVersionError("LandmarkManager::Landmark", k_pointVersionErrorLine));
}

void LandmarkManager::ReadPatchRecord(const QV::FileHandle& file, PatchLandmark& patch)
{
    LandmarkStream s(file, LandmarkStream::Direction::Reading);
    QVSerialisation::ReadInt16(s, patch.version);
    QVSerialisation::ReadInt64(s, patch.id);
    QVSerialisation::ReadString(s, patch.label);
    ReadLandmarkColor(s, patch.color);
    QVSerialisation::ReadInt(s, patch.extraPointsX);
    QVSerialisation::ReadInt(s, patch.extraPointsY);
    int32_t count = 0;
    QVSerialisation::ReadInt(s, count);
    // The stored count passes through CheckedCount with the 26 bytes a grid point takes, so a
    // damaged number does not by itself decide how much memory is allocated.
    patch.grid.assign(QVSerialisation::Detail::CheckedCount(s, count, k_landmarkGridPointBytes), GridPoint());
    for (GridPoint& g : patch.grid)
    {
        for (int i = 0; i < 3; ++i)
            QVSerialisation::ReadFloat(s, g.snapPos[i]);
        for (int i = 0; i < 3; ++i)
            QVSerialisation::ReadFloat(s, g.interpPos[i]);
        QVSerialisation::ReadBool(s, g.isAnchor);
        QVSerialisation::ReadBool(s, g.isLocked);
    }
    QVSerialisation::ReadString(s, patch.targetMeshName);
    patch.labelTexture = LabelTextureRef();
    if (patch.version > k_patchLandmarkVersion)
        throw std::runtime_error(LandmarkVersionError("LandmarkManager::PatchLandmark", k_patchVersionErrorLine));
}

// Expects the full key, experiment included, and positions already multiplied by the voxel size;
// SaveLandmarkToDB takes care of both.
void LandmarkManager::WritePointRecord(const std::string& fullKey, const PointLandmark& landmark)
{
    m_db.Put(fullKey, EncodePointRecord(landmark));
}

void LandmarkManager::WritePatchRecord(const std::string& fullKey, const PatchLandmark& patch)
{
    m_db.Put(fullKey, EncodePatchRecord(patch));
}

bool LandmarkManager::ReadPointRecordsWithPrefix(const std::string& fullPrefix,
                                                 std::vector<std::pair<std::string, PointLandmark>>& out) const
{
    // The output is emptied first, so with a closed database the caller gets an empty list and
    // true. Both paths return true: a record that cannot be read shows up as an exception, not as
    // a false result.
    out.clear();
    if (!m_db.IsOpen())
        return true;
    for (ProjectIO::DBAccessor::PrefixIterator it(m_db, fullPrefix); it.Valid(); it.Next())
    {
        // A key with an empty value is not a record. Handing it to ReadPointRecord would mean
        // reading a version from nothing.
        if (it.IsValueEmpty())
            continue;
        PointLandmark landmark;
        ReadPointRecord(it.GetValue(), landmark);
        out.emplace_back(it.GetKey(), std::move(landmark));
    }
    return true;
}

bool LandmarkManager::ReadPatchRecordsWithPrefix(const std::string& fullPrefix,
                                                 std::map<std::string, PatchLandmark>& out) const
{
    out.clear();
    if (!m_db.IsOpen())
        return true;
    for (ProjectIO::DBAccessor::PrefixIterator it(m_db, fullPrefix); it.Valid(); it.Next())
    {
        if (it.IsValueEmpty())
            continue;
        PatchLandmark patch;
        ReadPatchRecord(it.GetValue(), patch);
        // Keyed by the full key, so the order is that of text: an id of 10 comes before an id of
        // 2. LoadFromDB puts the patches into numeric order through its own map.
        out.insert_or_assign(it.GetKey(), std::move(patch));
    }
    return true;
}

// [SECTION] The manager

LandmarkManager::LandmarkManager(ManagerServices* core, bool attached)
    : m_core(core), m_isAttachedProject(attached), m_callbackToken(std::make_shared<LandmarkManager*>(this))
{
}

// The manager owns m_callbackToken, and the label objects' callbacks hold it weakly. Once the
// manager is destroyed their lock fails, and callbacks of objects that outlive it return without
// touching it.
LandmarkManager::~LandmarkManager() = default;

// True while demo mode is on or a multiplayer client is active. The save functions and the single
// deletions ask this before touching the database, while the landmarks in memory change
// regardless. A manager without a core is not held back by either state.
bool LandmarkManager::WritesSuppressed() const
{
    if (!m_core)
        return false;
    if (ConfigManager::GetBoolVariable("demoMode"))
        return true;
    const MultiplayerClient* client = m_core->GetMultiplayerClient();
    return client && client->IsActiveState();
}

glm::vec3 LandmarkManager::GetVoxelSize() const
{
    return AnnotationStore::VoxelSize(m_db);
}

// For the experiment "exp" and the record key "landmarksOrdered::3" this gives
// "exp::landmarksOrdered::3".
std::string LandmarkManager::FullKey(const std::string& recordKey) const
{
    return m_db.GetCurrentExperiment() + "::" + recordKey;
}

IAnnotatedProject* LandmarkManager::GetManagerProject() const
{
    if (!m_core)
        return nullptr;
    if (m_isAttachedProject)
        return AnnotatedAttached(m_core);
    return AnnotatedVoxels(AnnotatedBound(m_core));
}

void LandmarkManager::InjectDB(const ProjectIO::DBAccessor& db)
{
    m_db = db;
    // Set before the load, so it stays true even if the load stops at a damaged record.
    m_hasDB = true;
    // One damaged record must not keep the project from opening: the load stops there, with a log line, and
    // the landmarks read before it stay.
    try
    {
        LoadFromDB();
    }
    catch (const std::exception& error)
    {
        Print(2, "The landmarks could not all be read (%s)", error.what());
    }
}

void LandmarkManager::LoadFromDB()
{
    m_pointLandmarks.clear();
    // Positions are stored multiplied by the voxel size and kept in memory divided by it. With a
    // voxel size of 0.5, a stored 10 becomes 20 in memory and is saved as 10 again. Load and save
    // have to apply the same factor. The radius is not converted in either direction.
    const glm::vec3 voxelSize = GetVoxelSize();

    // The oldest family: renumbered 1..n in key order, saved under the current keys, then removed.
    std::vector<std::pair<std::string, PointLandmark>> legacy;
    ReadPointRecordsWithPrefix(FullKey(k_landmarkLegacyPrefix), legacy);
    if (!legacy.empty())
    {
        // The renumbered records and the older family's removal in one batch, stored before the current
        // family is read.
        ProjectIO::DBAccessor::BatchScope batch(m_db);
        int64_t number = 1;
        for (auto& [key, record] : legacy)
        {
            record.version = k_landmarkVersion;
            record.id = number++;
            for (PlacementInfo& p : record.placements)
            {
                // SaveLandmarkToDB multiplies by the voxel size, so the legacy positions are
                // divided first. Without this step they would be scaled once too often on their
                // way to the new key.
                p.position /= voxelSize;
                p.labelPosition /= voxelSize;
            }
            SaveLandmarkToDB(record);
        }
        // This has to follow the same condition as SaveLandmarkToDB. While writes are suppressed
        // the new records were not stored, and removing the old family would then lose the
        // landmarks.
        if (!WritesSuppressed())
            m_db.DeletePrefix(k_landmarkLegacyPrefix);
        if (!batch.Commit())
            Print(2, "The older landmarks could not be converted; they are read again next time\n");
    }

    // Converted records are not put into the map by the block above; they arrive here with the
    // rest of the current family. The whole family is decoded into this list before any of it
    // enters the map.
    std::vector<std::pair<std::string, PointLandmark>> points;
    ReadPointRecordsWithPrefix(FullKey(k_landmarkOrderedPrefix), points);
    for (auto& [key, record] : points)
    {
        const int64_t id = ParseLandmarkKeyId(key);
        auto landmark = std::make_shared<PointLandmark>(record);
        // The id in the key wins over the one in the record, which versions before 3 do not carry.
        // Map key, record id and database key thus agree, and a later save goes back to the same
        // key.
        landmark->id = id;
        for (PlacementInfo& p : landmark->placements)
        {
            p.position /= voxelSize;
            p.labelPosition /= voxelSize;
        }
        m_pointLandmarks[id] = landmark;
        // Without a core there is no scene, so the records are loaded but get no label objects or
        // textures.
        if (m_core)
        {
            CreateLabelObjects(landmark);
            CreateLabelTexture(LandmarkSelection(landmark));
        }
    }

    // The point landmarks are in their map by now, so a patch record that cannot be read leaves
    // them loaded.
    m_patchLandmarks.clear();
    std::map<std::string, PatchLandmark> patches;
    ReadPatchRecordsWithPrefix(FullKey(k_landmarkPatchPrefix), patches);
    for (auto& [key, record] : patches)
    {
        const int64_t id = ParseLandmarkKeyId(key);
        auto patch = std::make_shared<PatchLandmark>(record);
        patch->id = id;
        for (GridPoint& g : patch->grid)
        {
            g.snapPos /= voxelSize;
            g.interpPos /= voxelSize;
        }
        m_patchLandmarks[id] = patch;
    }
    m_areMenusDirty = {true, true};
}

// Passes on a copy. The overload below scales the positions in place, and doing that to the shared
// landmark would leave the one in memory in stored units. A null pointer is ignored.
void LandmarkManager::SaveLandmarkToDB(const PointLandmarkPtr& landmark)
{
    if (landmark)
        SaveLandmarkToDB(PointLandmark(*landmark));
}

void LandmarkManager::SaveLandmarkToDB(PointLandmark landmark)
{
    if (WritesSuppressed())
    {
        // The write is already ruled out at this point, so the answer of this call is dropped.
        if (m_core)
            (void)DemoMode::RefusesStoring("landmarks");
        return;
    }
    const glm::vec3 voxelSize = GetVoxelSize();
    for (PlacementInfo& p : landmark.placements)
    {
        p.position *= voxelSize;
        p.labelPosition *= voxelSize;
    }
    WritePointRecord(FullKey(k_landmarkOrderedPrefix + std::to_string(landmark.id)), landmark);
}

void LandmarkManager::SavePatchToDB(const PatchLandmarkPtr& patch)
{
    if (patch)
        SavePatchToDB(PatchLandmark(*patch));
}

// The patch is taken by value for the same reason as the point landmark: both grid positions are
// scaled in this copy only.
void LandmarkManager::SavePatchToDB(PatchLandmark patch)
{
    if (WritesSuppressed())
    {
        if (m_core)
            (void)DemoMode::RefusesStoring("landmarks");
        return;
    }
    const glm::vec3 voxelSize = GetVoxelSize();
    for (GridPoint& g : patch.grid)
    {
        g.snapPos *= voxelSize;
        g.interpPos *= voxelSize;
    }
    WritePatchRecord(FullKey(k_landmarkPatchPrefix + std::to_string(patch.id)), patch);
}

// [SECTION] Creating and deleting

int64_t LandmarkManager::GetNextPointId() const
{
    // The map is sorted, so the last key is the largest. With ids 1, 2 and 7 the next is 8: gaps
    // are not filled. Deleting 7 makes 3 the next id, so a number at the top can be used again.
    return m_pointLandmarks.empty() ? 1 : m_pointLandmarks.rbegin()->first + 1;
}

int64_t LandmarkManager::GetNextPatchId() const
{
    return m_patchLandmarks.empty() ? 1 : m_patchLandmarks.rbegin()->first + 1;
}

LandmarkManager::PointLandmarkPtr LandmarkManager::FindPointByLabel(const std::string& label) const
{
    return FindLandmarkByLabel(m_pointLandmarks, label);
}

LandmarkManager::PatchLandmarkPtr LandmarkManager::FindPatchByLabel(const std::string& label) const
{
    return FindLandmarkByLabel(m_patchLandmarks, label);
}

bool LandmarkManager::IsLabelTaken(const std::string& label) const
{
    // Points and patches share one set of names, because GetLandmark looks in both by label and
    // would find only the point if a patch had the same name.
    return FindPointByLabel(label) || FindPatchByLabel(label);
}

LandmarkManager::PointLandmarkPtr LandmarkManager::CreateLandmark(const std::string& label, const glm::ivec3& color,
                                                                  bool isMultiPlacement)
{
    // Label and colour are used as given: unlike CreateLandmarks, this neither tests whether the
    // label is taken nor replaces black by a palette colour.
    auto landmark = std::make_shared<PointLandmark>(label, color, isMultiPlacement);
    landmark->id = GetNextPointId();
    m_pointLandmarks[landmark->id] = landmark;
    SaveLandmarkToDB(landmark);
    return landmark;
}

LandmarkManager::PointLandmarkPtr LandmarkManager::CreateLandmarks(int count, const glm::ivec3& color,
                                                                   bool isMultiPlacement)
{
    PointLandmarkPtr last;
    // All of them, or none, are stored.
    ProjectIO::DBAccessor::BatchScope batch(m_db);
    for (int n = 0; n < count; ++n)
    {
        // Id and number in the label are kept equal, so the id moves on while the label is taken.
        // If the largest id is 4 and some landmark has been renamed to "LM5", the new one gets id
        // 6 and "LM6". Skipped ids stay unused.
        int64_t id = GetNextPointId();
        while (IsLabelTaken("LM" + std::to_string(id)))
            ++id;
        // Black, (0, 0, 0), stands for no colour chosen and is replaced by a palette colour that
        // depends on the id, so a batch does not come out in one colour.
        const glm::ivec3 c = color == glm::ivec3(0) ? GetiVec3Color(int(id)) : color;
        last = std::make_shared<PointLandmark>("LM" + std::to_string(id), c, isMultiPlacement);
        last->id = id;
        // Entered into the map before the next round, because GetNextPointId and IsLabelTaken look
        // there. If count is zero or less the loop does not run and null is returned.
        m_pointLandmarks[id] = last;
        SaveLandmarkToDB(last);
    }
    return last;
}

void LandmarkManager::CreatePatch(const std::string& label, const glm::ivec3& color)
{
    auto patch = std::make_shared<PatchLandmark>();
    patch->id = GetNextPatchId();
    patch->label = label;
    patch->color = color == glm::ivec3(0) ? GetiVec3Color(int(patch->id)) : color;
    m_patchLandmarks[patch->id] = patch;
    SavePatchToDB(patch);
}

LandmarkManager::PatchLandmarkPtr LandmarkManager::CreatePatches(int count, const glm::ivec3& color)
{
    PatchLandmarkPtr last;
    ProjectIO::DBAccessor::BatchScope batch(m_db);
    for (int n = 0; n < count; ++n)
    {
        // The same numbering as for points, but with an id sequence of its own: a point and a
        // patch may both have id 1, as their maps and key prefixes differ.
        int64_t id = GetNextPatchId();
        while (IsLabelTaken("PLM" + std::to_string(id)))
            ++id;
        last = std::make_shared<PatchLandmark>();
        last->id = id;
        last->label = "PLM" + std::to_string(id);
        last->color = color == glm::ivec3(0) ? GetiVec3Color(int(id)) : color;
        m_patchLandmarks[id] = last;
        SavePatchToDB(last);
    }
    return last;
}

void LandmarkManager::DeleteAllPointLandmarks()
{
    // The legacy family goes too. Any record left in it would be converted by the next LoadFromDB
    // and come back as a landmark.
    m_db.DeletePrefix(k_landmarkLegacyPrefix);
    m_db.DeletePrefix(k_landmarkOrderedPrefix);
    m_pointLandmarks.clear();
    if (ObjectScene* scene = m_core ? m_core->GetObjectScene() : nullptr)
        scene->ClearGroup(k_landmarkLabelGroup);
}

void LandmarkManager::DeleteAllPatchLandmarks()
{
    m_db.DeletePrefix(k_landmarkPatchPrefix);
    m_patchLandmarks.clear();
}

void LandmarkManager::DeleteAllLandmarks()
{
    ProjectIO::DBAccessor::BatchScope batch(m_db);
    DeleteAllPointLandmarks();
    DeleteAllPatchLandmarks();
}

void LandmarkManager::DeleteLandmark(const std::string& label)
{
    PointLandmarkPtr landmark = FindPointByLabel(label);
    if (!landmark)
        return;
    if (!WritesSuppressed())
        m_db.Delete(k_landmarkOrderedPrefix + std::to_string(landmark->id));
    // The local pointer keeps the landmark alive during the erase, which reads its key from the
    // landmark itself.
    m_pointLandmarks.erase(landmark->id);
}

// Removes the stored record and leaves the landmark in memory. The label is looked up among the
// points first and among the patches only if no point has it.
void LandmarkManager::DeleteLandmarkFromDB(const std::string& label)
{
    if (WritesSuppressed())
        return;
    if (PointLandmarkPtr landmark = FindPointByLabel(label))
        m_db.Delete(k_landmarkOrderedPrefix + std::to_string(landmark->id));
    else if (PatchLandmarkPtr patch = FindPatchByLabel(label))
        m_db.Delete(k_landmarkPatchPrefix + std::to_string(patch->id));
}

void LandmarkManager::DeletePatchFromDB(const PatchLandmarkPtr& patch)
{
    if (!patch || WritesSuppressed())
        return;
    m_db.Delete(k_landmarkPatchPrefix + std::to_string(patch->id));
}

// Compares pointers, not ids or labels. A selection kept from before LoadFromDB is no longer
// found, even if an equal landmark was loaded, because loading creates new objects.
bool LandmarkManager::DoesLandmarkExist(const LandmarkSelection& selection) const
{
    if (selection.type == 0)
        return std::any_of(m_pointLandmarks.begin(), m_pointLandmarks.end(),
                           [&](const auto& entry) { return entry.second == selection.point; });
    if (selection.type == 1)
        return std::any_of(m_patchLandmarks.begin(), m_patchLandmarks.end(),
                           [&](const auto& entry) { return entry.second == selection.patch; });
    return false;
}

// Takes the placements away but keeps the landmarks with their ids, labels and colours. Those with
// nothing placed are skipped, which saves a database write for each.
void LandmarkManager::ClearPlacedLandmarks()
{
    for (auto& [id, landmark] : m_pointLandmarks)
    {
        if (landmark->placements.empty())
            continue;
        landmark->placements.clear();
        SaveLandmarkToDB(landmark);
    }
    for (auto& [id, patch] : m_patchLandmarks)
    {
        // The mesh name is tested as well, so that a patch with a target but no grid yet is also
        // reset.
        if (patch->grid.empty() && patch->targetMeshName.empty())
            continue;
        patch->targetMesh.reset();
        patch->targetMeshName.clear();
        patch->grid.clear();
        SavePatchToDB(patch);
    }
    if (ObjectScene* scene = m_core ? m_core->GetObjectScene() : nullptr)
        scene->ClearGroup(k_landmarkLabelGroup);
}

// [SECTION] Queries and editing

LandmarkManager::LandmarkSelection LandmarkManager::GetLandmark(const std::string& label) const
{
    if (PointLandmarkPtr landmark = FindPointByLabel(label))
        return LandmarkSelection(landmark);
    if (PatchLandmarkPtr patch = FindPatchByLabel(label))
        return LandmarkSelection(patch);
    return LandmarkSelection();
}

// Converts a fixed size of 0.002 to object units by dividing by the default scale factor: at a
// factor of 0.01 the radius is 0.2. Without a project or transformation the size is returned
// unscaled.
float LandmarkManager::GetPatchPointRadiusObject() const
{
    IAnnotatedProject* project = GetManagerProject();
    const ITransformation* transformation = project ? project->GetTransformation() : nullptr;
    if (!transformation)
        return 0.002f;
    return 0.002f / transformation->GetDefaultScaleFactor();
}

LandmarkManager::LandmarkSelection LandmarkManager::GetNearestLandmark(const glm::vec3& position, float tolerance)
{
    // Hidden landmarks cannot be picked, whether all are hidden by this flag or single ones by
    // isVisible.
    if (!m_showLandmarks)
        return LandmarkSelection();
    float best = std::numeric_limits<float>::max();
    LandmarkSelection result;
    for (auto& [id, landmark] : m_pointLandmarks)
    {
        if (!landmark->isVisible)
            continue;
        for (size_t i = 0; i < landmark->placements.size(); ++i)
        {
            const PlacementInfo& p = landmark->placements[i];
            const float d = glm::distance(position, p.position);
            // A hit has to lie inside the drawn sphere plus the tolerance: radius 2, multiplier
            // 1.5 and tolerance 0.5 reach 3.5. Since both comparisons are strict, the first of two
            // equally near placements is kept, the one with the lower id.
            if (d < p.radius * m_landmarkSizeMultiplier + tolerance && d < best)
            {
                result = LandmarkSelection(landmark);
                // The search also marks the placement it hit, which MoveLandmarkLabel and
                // EraseLandmark then work on. A landmark that was nearest for a while keeps this
                // index even if a nearer one is found later.
                landmark->activePlacementIndex = int32_t(i);
                best = d;
            }
        }
    }
    // Anchors have no radius of their own, so one reach serves for all. The best distance carries
    // over from the points, and a patch has to be strictly nearer to win.
    const float reach = GetPatchPointRadiusObject() * m_landmarkSizeMultiplier;
    for (auto& [id, patch] : m_patchLandmarks)
    {
        if (!patch->targetMesh || !patch->isVisible)
            continue;
        for (size_t i = 0; i < patch->grid.size(); ++i)
        {
            // Interpolated grid points are passed over; only anchors can be picked, and only while
            // the patch has its target mesh.
            if (!patch->grid[i].isAnchor)
                continue;
            const float d = glm::distance(position, patch->grid[i].snapPos);
            if (d < reach + tolerance && d < best)
            {
                result = LandmarkSelection(patch);
                patch->activeAnchor = int32_t(i);
                best = d;
            }
        }
    }
    return result;
}

// Cycles through the points in id order, then the patches, then back to the start. With points 1
// and 3 and patch 2 the sequence is point 1, point 3, patch 2, point 1. A selection that is no
// longer in its map gives an empty selection instead of starting over.
LandmarkManager::LandmarkSelection LandmarkManager::GetNextLandmark(LandmarkSelection selection) const
{
    auto first = [this]() -> LandmarkSelection {
        if (!m_pointLandmarks.empty())
            return LandmarkSelection(m_pointLandmarks.begin()->second);
        if (!m_patchLandmarks.empty())
            return LandmarkSelection(m_patchLandmarks.begin()->second);
        return LandmarkSelection();
    };
    if (selection.type == 0)
    {
        auto it = std::find_if(m_pointLandmarks.begin(), m_pointLandmarks.end(),
                               [&](const auto& entry) { return entry.second == selection.point; });
        if (it == m_pointLandmarks.end())
            return LandmarkSelection();
        if (++it != m_pointLandmarks.end())
            return LandmarkSelection(it->second);
        if (!m_patchLandmarks.empty())
            return LandmarkSelection(m_patchLandmarks.begin()->second);
        // No patches, so the cycle returns to the first point. The map cannot be empty here, as
        // the selected point was found in it; a single landmark is its own successor.
        return LandmarkSelection(m_pointLandmarks.begin()->second);
    }
    if (selection.type == 1)
    {
        auto it = std::find_if(m_patchLandmarks.begin(), m_patchLandmarks.end(),
                               [&](const auto& entry) { return entry.second == selection.patch; });
        if (it == m_patchLandmarks.end())
            return LandmarkSelection();
        if (++it != m_patchLandmarks.end())
            return LandmarkSelection(it->second);
        return first();
    }
    return first();
}

LandmarkManager::LandmarkSelection LandmarkManager::GetPreviousLandmark(LandmarkSelection selection) const
{
    if (selection.type == 0)
    {
        auto it = std::find_if(m_pointLandmarks.begin(), m_pointLandmarks.end(),
                               [&](const auto& entry) { return entry.second == selection.point; });
        if (it == m_pointLandmarks.end())
            return LandmarkSelection();
        // std::prev is valid only away from the first entry. From the first point the step goes to
        // the last patch or, without patches, to the last point, which reverses GetNextLandmark.
        if (it != m_pointLandmarks.begin())
            return LandmarkSelection(std::prev(it)->second);
        if (!m_patchLandmarks.empty())
            return LandmarkSelection(m_patchLandmarks.rbegin()->second);
        return LandmarkSelection(m_pointLandmarks.rbegin()->second);
    }
    if (selection.type == 1)
    {
        auto it = std::find_if(m_patchLandmarks.begin(), m_patchLandmarks.end(),
                               [&](const auto& entry) { return entry.second == selection.patch; });
        if (it == m_patchLandmarks.end())
            return LandmarkSelection();
        if (it != m_patchLandmarks.begin())
            return LandmarkSelection(std::prev(it)->second);
        if (!m_pointLandmarks.empty())
            return LandmarkSelection(m_pointLandmarks.rbegin()->second);
        return LandmarkSelection(m_patchLandmarks.rbegin()->second);
    }
    // Nothing selected: the start of the cycle, as for the next landmark.
    return GetNextLandmark(LandmarkSelection());
}

std::vector<LandmarkManager::PointLandmarkPtr> LandmarkManager::GetPointLandmarks() const
{
    std::vector<PointLandmarkPtr> out;
    for (const auto& [id, landmark] : m_pointLandmarks)
        out.push_back(landmark);
    return out;
}

std::vector<LandmarkManager::PatchLandmarkPtr> LandmarkManager::GetPatchLandmarks() const
{
    std::vector<PatchLandmarkPtr> out;
    for (const auto& [id, patch] : m_patchLandmarks)
        out.push_back(patch);
    return out;
}

void LandmarkManager::PlaceLandmark(const PointLandmarkPtr& landmark, float radius, const glm::vec3& position,
                                    const glm::vec3& labelPosition, bool createLabelObjects)
{
    if (!landmark)
        return;
    // The placement has to be added before the label objects are made, because CreateLabelObjects
    // builds one for each placement in the list. Radius and positions are in the units kept in
    // memory; saving converts them.
    landmark->Place(radius, position, labelPosition);
    m_lastPlacedLandmark = landmark;
    if (m_core && createLabelObjects)
        CreateLabelObjects(landmark);
    SaveLandmarkToDB(landmark);
    m_areMenusDirty = {true, true};
}

void LandmarkManager::MoveLandmarkLabel(const PointLandmarkPtr& landmark, const glm::vec3& labelPosition,
                                        bool finished)
{
    PlacementInfo* placement = landmark ? landmark->ActivePlacement() : nullptr;
    if (!placement)
        return;
    // While the move goes on only the memory changes. The label objects are rebuilt and the record
    // is written once, on the call with finished set, instead of at every step.
    placement->labelPosition = labelPosition;
    if (!finished)
        return;
    if (m_core)
        CreateLabelObjects(landmark);
    SaveLandmarkToDB(landmark);
    m_lastPlacedLandmark.reset();
}

void LandmarkManager::EraseLandmark(LandmarkSelection selection)
{
    if (selection.type == 0)
    {
        PointLandmark& landmark = *selection.point;
        PlacementInfo* placement = landmark.ActivePlacement();
        if (!placement)
            return;
        // The label object leaves the scene before the erase, because the pointer to the placement
        // is not valid afterwards.
        if (placement->labelObject)
            if (ObjectScene* scene = m_core ? m_core->GetObjectScene() : nullptr)
                scene->RemoveObject(placement->labelObject, k_landmarkLabelGroup);
        // The active index is not changed. Of placements 0, 1 and 2 with 1 active, the former 2 is
        // active afterwards; if 2 was active, the index is out of range and ActivePlacement gives
        // null until another is chosen.
        landmark.placements.erase(landmark.placements.begin() + landmark.activePlacementIndex);
        SaveLandmarkToDB(selection.point);
        m_areMenusDirty = {true, true};
    }
    else if (selection.type == 1)
    {
        PatchLandmark& patch = *selection.patch;
        // An active anchor is needed to start the erase, but the whole grid and the target mesh
        // go, not that one anchor. The patch itself stays, with its label and colour.
        if (patch.activeAnchor < 0)
            return;
        patch.targetMesh.reset();
        patch.targetMeshName.clear();
        patch.grid.clear();
        SavePatchToDB(selection.patch);
    }
}

bool LandmarkManager::RenameLandmark(LandmarkSelection selection, const std::string& label)
{
    // This has to come before the test for taken labels, which would find the landmark itself and
    // refuse its own name. Nothing is written in this case.
    if (selection.GetLabel() == label)
        return true;
    if (selection.type == 2)
        return false;
    // Both families are checked whichever kind is renamed; the order of the checks does not change the answer.
    if (IsLabelTaken(label))
        return false;
    if (selection.type == 0)
    {
        selection.point->label = label;
        // The texture goes with the old text, so it is dropped together with it.
        selection.point->labelTexture = LabelTextureRef();
        SaveLandmarkToDB(selection.point);
    }
    else
    {
        selection.patch->label = label;
        selection.patch->labelTexture = LabelTextureRef();
        SavePatchToDB(selection.patch);
    }
    m_areMenusDirty = {true, true};
    return true;
}

void LandmarkManager::SetShowLandmarkLabels(bool show)
{
    if (ObjectScene* scene = m_core ? m_core->GetObjectScene() : nullptr)
        scene->SetGroupEnabled(k_landmarkLabelGroup, show);
    // Kept so that label objects created later start in the same state; CreateLabelObjects reads
    // it.
    m_showLandmarkLabels = show;
}

// [SECTION] Label objects

namespace
{

// The current project's object-to-world matrix, or its inverse; identity without a project.
glm::mat4 LandmarkCurrentProjectTransform(ManagerServices* core, bool inverse = false)
{
    // Core's current project, read through its inline accessors (this layer does not link Core's code).
    IAnnotatedProject* project = nullptr;
    if (core)
    {
        IAnnotatedProject* attached = AnnotatedAttached(core);
        // The attached project counts only while it is the current one; otherwise the bound
        // project is used.
        project = attached && attached->GetIsCurrent() ? attached : AnnotatedVoxels(AnnotatedBound(core));
    }
    const ITransformation* transformation = project ? project->GetTransformation() : nullptr;
    if (!transformation)
        return glm::mat4(1.0f);
    return inverse ? transformation->GetCorrectedITransform() : transformation->GetCorrectedTransform();
}

} // namespace

// Builds the label objects anew for all placements of the landmark, not just the latest, so
// calling it again is no problem: an object already there is taken out of the scene first.
void LandmarkManager::CreateLabelObjects(const PointLandmarkPtr& landmark)
{
    ObjectScene* scene = m_core ? m_core->GetObjectScene() : nullptr;
    if (!landmark || !scene)
        return;
    const glm::mat4 toWorld = LandmarkCurrentProjectTransform(m_core);
    for (PlacementInfo& placement : landmark->placements)
    {
        if (placement.labelObject)
        {
            scene->RemoveObject(placement.labelObject, k_landmarkLabelGroup);
            placement.labelObject.reset();
        }
        auto object = std::make_shared<InteractivePointDualTransformation>();
        object->m_enabled = true;
        object->SetRadius(0.01f);
        // The object carries the label position twice: here in world space, for the scene, and as
        // m_secondPosition in the units of the landmark. The fourth component of 1 makes the
        // translation of the matrix take effect.
        object->SetPositionAndRotation(glm::vec3(toWorld * glm::vec4(placement.labelPosition, 1.0f)), glm::mat4(1.0f));
        object->m_secondPosition = placement.labelPosition;
        object->SetSecondRotation(glm::mat4(1.0f));

        // The callbacks hold the landmark, the object and the manager weakly, and find their placement by
        // its label object: placements added or erased later do not misdirect them, and a callback whose
        // placement, landmark or manager is gone does nothing (and never writes a dropped landmark back).
        std::weak_ptr<PointLandmark> weakLandmark = landmark;
        // The callbacks are stored in the object itself, so a strong pointer to it in their
        // captures would form a cycle and the object would never be freed.
        std::weak_ptr<InteractivePointDualTransformation> weakObject = object;
        std::weak_ptr<LandmarkManager*> token = m_callbackToken;
        auto findPlacement = [weakLandmark, weakObject]() -> std::pair<PointLandmarkPtr, PlacementInfo*> {
            PointLandmarkPtr owner = weakLandmark.lock();
            auto self = weakObject.lock();
            if (!owner || !self)
                return {nullptr, nullptr};
            for (PlacementInfo& p : owner->placements)
                if (p.labelObject == self)
                    return {owner, &p};
            return {nullptr, nullptr};
        };
        object->m_changeCallback = [findPlacement, weakObject, token]() {
            auto manager = token.lock();
            auto self = weakObject.lock();
            auto [owner, placement] = findPlacement();
            if (!manager || !self || !placement)
                return;
            // The inverse matrix is fetched at every call and not captured, since the project may
            // have been moved or another one made current after the object was created.
            const glm::mat4 toObject = LandmarkCurrentProjectTransform((*manager)->m_core, true);
            const glm::vec3 o = glm::vec3(toObject * glm::vec4(self->m_position, 1.0f));
            self->m_secondPosition = o;
            self->SetSecondRotation(glm::mat4(1.0f));
            // Only the memory is updated while the label is dragged; the release callback stores
            // the result.
            placement->labelPosition = o;
        };
        object->SetReleaseCallback([findPlacement, weakObject, token]() {
            auto manager = token.lock();
            auto self = weakObject.lock();
            // Finding the placement is not enough to allow saving. A landmark already deleted from
            // the manager can be kept alive by another pointer, and writing it would bring its
            // record back, hence the additional test with DoesLandmarkExist.
            auto [owner, placement] = findPlacement();
            if (!manager || !self || !placement || !(*manager)->DoesLandmarkExist(LandmarkSelection(owner)))
                return;
            // m_secondPosition is already in the units of the landmark, so no matrix is needed
            // here.
            placement->labelPosition = self->m_secondPosition;
            (*manager)->SaveLandmarkToDB(owner);
        });
        object->m_enabled = m_showLandmarkLabels;
        // From here on findPlacement can match the object to its placement. Assigned before
        // AddObject, so the link exists by the time the scene knows the object.
        placement.labelObject = object;
        scene->AddObject(object, k_landmarkLabelGroup);
    }
}
