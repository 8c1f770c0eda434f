// The measurement records: loading (with the migration of the older key forms), saving, clearing and
// removing, and the sharing of both lists with the room.

#include "Annotations/MeasuringToolManager/MeasuringToolManager.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <map>

#include "Framework/ConfigSettings/ConfigManager.h"
#include "Framework/ConfigSettings/DemoMode.h"
#include "Annotations/AnnotationStore/AnnotationStore.h"
#include "SceneObjects/InteractiveObject/InteractiveObject.h"
#include "SceneObjects/InteractiveObject/ManagerServices.h"
#include "SceneObjects/InteractiveObject/ObjectScene.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Framework/QVAssert.h"
#include "Framework/QVRecordsSerialisation.h"

namespace
{

// These key parts stand without the experiment. Some accessor calls take them bare (GetInt,
// SetInt, Delete, DeleteAllWithPrefix, the "InExperiment" calls), while GetAnchorsWithPrefix,
// PutAnchor and the prefix iterator are given full keys with "<experiment>::" already in front.
// Keep each call to its own form when adding one.
constexpr const char* k_measurementCountKey = "numberOfMeasurements";
constexpr const char* k_angleCountKey = "numberOfAngles";
// The closing "::" is part of each prefix and must stay: deleting everything under
// "measurements::" spares "measurementsLabelPos::1", and deleting "angleMeasurements::" spares
// "angleMeasurementsLabelPos::1". Without it the label positions would go with the records.
constexpr const char* k_distancePrefix = "distanceMeasurements::";
constexpr const char* k_angleRecordPrefix = "angleMeasurements::";
constexpr const char* k_distanceLabelPrefix = "measurementsLabelPos::";
constexpr const char* k_angleLabelPrefix = "angleMeasurementsLabelPos::";
constexpr const char* k_olderDistancePrefix = "measurements::";
constexpr const char* k_olderAnglePrefix = "angles::";
// A stored count above this is damage (each angle up to the count takes memory): loading stops there.
constexpr int k_maxStoredMeasurements = 1 << 20;

// An absent count reads as 0. A negative one is returned as it is, which is harmless because the
// loading loops start at 1 and then do not run.
int StoredMeasurementCount(const ProjectIO::DBAccessor& db, const char* key)
{
    const int count = db.GetInt(key, 0);
    if (count <= k_maxStoredMeasurements)
        return count;
    Print(1, "%s is %d; only the first %d measurements are loaded\n", key, count, k_maxStoredMeasurements);
    return k_maxStoredMeasurements;
}

std::string MeasurementNumbered(const char* prefix, int number)
{
    return prefix + std::to_string(number);
}

// Both numbers count from 1: the third anchor of the second poly-line is
// "distanceMeasurements::2::3".
std::string DistanceAnchorKey(int measurement, int anchor)
{
    return k_distancePrefix + std::to_string(measurement) + "::" + std::to_string(anchor);
}

// The number after the last ':' of a key; -1 when there is none.
int TrailingMeasurementNumber(const std::string& key)
{
    // For "E::measurements::2::13" the last ':' stands before "13", so the result is 13, the
    // anchor number. A caller that wants the 2 must cut the key first, as HighestStoredMeasurement
    // does.
    const size_t colon = key.rfind(':');
    const std::string digits = colon == std::string::npos ? key : key.substr(colon + 1);
    // Nine digits reach at most 999999999, which fits an int, so std::stoi cannot throw. A sign is
    // refused too, which keeps -1 free to mean "no number".
    if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos)
        return -1;
    return std::stoi(digits);
}

// The highest measurement number under "<full prefix><m>::<k>" keys; 0 when there is none.
int HighestStoredMeasurement(const ProjectIO::DBAccessor& db, const std::string& fullPrefix)
{
    // Takes the maximum over all keys as numbers, so the order in which the iterator yields them
    // does not matter.
    int highest = 0;
    for (ProjectIO::DBAccessor::PrefixIterator it(db, fullPrefix); it.Valid(); it.Next())
    {
        const std::string key = it.GetKey();
        // The search starts behind the prefix, whose own "::" would otherwise be found.
        // "E::distanceMeasurements::12::3" is cut to "E::distanceMeasurements::12", which gives
        // 12. Without a second "::" the whole key is used, and an unreadable number gives -1,
        // which loses against the starting 0.
        const size_t end = key.find("::", fullPrefix.size());
        const int number = TrailingMeasurementNumber(key.substr(0, end));
        highest = std::max(highest, number);
    }
    return highest;
}

} // namespace

MeasuringToolManager::MeasuringToolManager()
    : m_scaleBar(std::make_shared<InteractiveCuboidDualTransformation>()),
      m_self(std::make_shared<MeasuringToolManager*>(this))
{
}

MeasuringToolManager::~MeasuringToolManager()
{
    // The labels go while the manager is still whole. The scale bar is handed out with shared
    // ownership by GetInteractiveObject and may live on, so its callback is cut as well.
    ClearLengthLabels();
    ClearAngleLabels();
    if (m_scaleBar)
        m_scaleBar->m_changeCallback = nullptr;
}

// [SECTION] Helpers

bool MeasuringToolManager::WritesAllowed() const
{
    if (ConfigManager::GetBoolVariable("demoMode"))
        return false;
    const MultiplayerClient* client = m_core ? m_core->GetMultiplayerClient() : nullptr;
    return !(client && client->IsActiveState());
}

glm::vec3 MeasuringToolManager::GetVoxelSize() const
{
    return AnnotationStore::VoxelSize(m_db);
}

// Sends the whole list, not a change to it, so callers call it once their edit of
// m_lengthMeasurements is complete. ShareAngles works the same way.
void MeasuringToolManager::ShareLengths()
{
    if (MultiplayerClient* client = m_core ? m_core->GetMultiplayerClient() : nullptr)
        client->UpdateLengthMeasurements(m_lengthMeasurements);
}

void MeasuringToolManager::ShareAngles()
{
    if (MultiplayerClient* client = m_core ? m_core->GetMultiplayerClient() : nullptr)
        client->UpdateAngleMeasurements(m_angleMeasurements);
}

// Both hands are reset whichever list changes, because either hand may point into either list.
void MeasuringToolManager::ClearSelections()
{
    m_selection[0] = Selection();
    m_selection[1] = Selection();
    m_hasSelection = false;
}

// Scales both arms to length 1, so that their dot product is the cosine of the angle between them.
// With the vertex at the origin, a = (1, 0, 0) and b = (0, 1, 0), the cosine is 0 and the result
// 90 degrees. Results run from 0 to 180, and swapping a and b changes nothing.
float MeasuringToolManager::ComputeAngle(const glm::vec3& a, const glm::vec3& vertex, const glm::vec3& b)
{
    glm::vec3 u = a - vertex;
    glm::vec3 v = b - vertex;
    u *= 1.0f / std::sqrt(glm::dot(u, u));
    v *= 1.0f / std::sqrt(glm::dot(v, v));
    // Nearly parallel arms can round the cosine past 1, whose arc cosine is no number.
    return std::acos(std::clamp(glm::dot(u, v), -1.0f, 1.0f)) * k_degreesPerRadian;
}

// The mode 0x0201 is kept as the bytes 1 and 2, and GetLabelMode joins them again as 1 | (2 << 8)
// = 0x0201.
void MeasuringToolManager::SetLabelMode(uint16_t mode)
{
    m_labelMode[0] = uint8_t(mode & 0xFF);
    m_labelMode[1] = uint8_t(mode >> 8);
}

uint16_t MeasuringToolManager::GetLabelMode() const
{
    return uint16_t(m_labelMode[0] | (m_labelMode[1] << 8));
}

// [SECTION] Loading

void MeasuringToolManager::LoadFromDB(const ProjectIO::DBAccessor& db)
{
    // The store must be set before anything below: GetVoxelSize and both loaders read through
    // m_db.
    m_db = db;
    m_hasDB = true;
    // Has to come before the loaders empty the lists that the selections point into.
    ClearSelections();
    const glm::vec3 voxelSize = GetVoxelSize();
    // A record shorter than its encoding throws the serialisation's error; a damaged store must not end the
    // frame that reloads it, so the error stops the load here with what was read so far.
    try
    {
        LoadDistances(voxelSize);
        LoadAngles(voxelSize);
    }
    catch (const std::exception& error)
    {
        Print(2, "Measurements could not be read from the project store: %s\n", error.what());
    }
}

void MeasuringToolManager::LoadDistances(const glm::vec3& voxelSize)
{
    m_lengthMeasurements.clear();
    ClearLengthLabels();
    const std::string experiment = m_db.GetCurrentExperiment();
    const std::string storedExperiment = m_db.ReadCurrentExperiment();
    // Numbers past the highest stored one would all be empty (and dropped): a damaged count costs nothing.
    const int count = std::min(StoredMeasurementCount(m_db, k_measurementCountKey),
                               std::max(HighestStoredMeasurement(m_db, experiment + "::" + k_distancePrefix),
                                        HighestStoredMeasurement(m_db, experiment + "::" + k_olderDistancePrefix)));
    for (int m = 1; m <= count; ++m)
    {
        // The older form held physical positions under "measurements::m::k"; it is rewritten in voxels under
        // the current key with the same two numbers.
        std::vector<std::pair<std::string, Anchor>> older;
        m_db.GetAnchorsWithPrefix(experiment + "::" + k_olderDistancePrefix + std::to_string(m) + "::", older);
        for (auto& [key, anchor] : older)
        {
            const int k = TrailingMeasurementNumber(key);
            if (k < 0)
                continue;
            // From physical to voxels: with a voxel size of 2, a coordinate of 6 is stored as 3.
            // The scan below reads the current keys after this rewrite, so a migrated anchor is
            // loaded in the same pass and multiplied back to 6.
            anchor.position *= 1.0f / voxelSize;
            m_db.PutAnchor(experiment + "::" + DistanceAnchorKey(m, k), anchor);
        }

        std::vector<std::pair<std::string, Anchor>> found;
        m_db.GetAnchorsWithPrefix(experiment + "::" + k_distancePrefix + std::to_string(m) + "::", found);
        // As text, "::10" sorts before "::2", so the anchors are not taken in key order but looked
        // up by number.
        std::map<std::string, Anchor> records(found.begin(), found.end());
        PolyLine line;
        for (size_t k = 1; k <= found.size(); ++k)
        {
            // The lookup expects the anchor numbers to run from 1 without a gap. operator[] makes
            // a new entry for a key that the scan did not return.
            Anchor& anchor = records[storedExperiment + "::" + DistanceAnchorKey(m, int(k))];
            anchor.position *= voxelSize;
            if (line.empty())
            {
                anchor.length = 0.0f;
                anchor.totalLength = 0.0f;
            }
            else
            {
                // Lengths are measured between physical positions, never taken from the record.
                // Anchors at 0, 3 and 7 along one axis get the lengths 0, 3, 4 and the totals 0,
                // 3, 7.
                anchor.length = glm::distance(line.back().position, anchor.position);
                anchor.totalLength = line.back().totalLength + anchor.length;
            }
            line.push_back(anchor);
        }
        // A poly-line needs two anchors; a shorter one is dropped, its number stays taken.
        if (line.size() < 2)
            continue;
        m_lengthMeasurements.push_back(line);
        if (m_core)
            CreateLabelFromStore(LabelKind::Distance, m, line.back().position);
    }
    // Reached only when every poly-line was read without an error. If a record throws, the older
    // records stay, and the next load migrates them again onto the same keys.
    if (m_db.IsOpen())
        m_db.DeleteAllWithPrefix(k_olderDistancePrefix);
}

void MeasuringToolManager::LoadAngles(const glm::vec3& voxelSize)
{
    m_angleMeasurements.clear();
    ClearAngleLabels();
    const int count = StoredMeasurementCount(m_db, k_angleCountKey);

    std::vector<std::pair<std::string, AngleAnchor>> older;
    // Migrates every older angle in one pass, independent of the stored count, and before the
    // current records are scanned, so the converted ones are among those found.
    m_db.GetAngleAnchorsInExperiment(k_olderAnglePrefix, older);
    for (auto& [key, angle] : older)
    {
        const int n = TrailingMeasurementNumber(key);
        if (n < 0)
            continue;
        // Only the three points are converted. The angle value needs no conversion here, since it
        // is computed afresh below.
        angle.position /= voxelSize;
        angle.ref1 /= voxelSize;
        angle.ref2 /= voxelSize;
        m_db.PutAngleAnchorInExperiment(MeasurementNumbered(k_angleRecordPrefix, n), angle);
    }
    if (m_db.IsOpen())
        m_db.DeleteAllWithPrefix(k_olderAnglePrefix);

    std::vector<std::pair<std::string, AngleAnchor>> found;
    m_db.GetAngleAnchorsInExperiment(k_angleRecordPrefix, found);
    std::map<std::string, AngleAnchor> records(found.begin(), found.end());
    const std::string storedExperiment = m_db.ReadCurrentExperiment();
    // The count, not the records found, bounds the angles: a missing record is an all-zero angle.
    for (int n = 1; n <= count; ++n)
    {
        // Making an entry for a missing number keeps angle n at list index n - 1, so the numbers
        // of the later angles still match their records.
        AngleAnchor& angle = records[storedExperiment + "::" + MeasurementNumbered(k_angleRecordPrefix, n)];
        angle.position *= voxelSize;
        angle.ref1 *= voxelSize;
        angle.ref2 *= voxelSize;
        // Computed after the scaling to physical units, because the stored value belongs to the
        // voxel-unit points and differs when the voxels are not cubes. For a missing record all
        // three points coincide, and the angle is not a number.
        angle.angle = ComputeAngle(angle.ref1, angle.position, angle.ref2);
        m_angleMeasurements.push_back(angle);
        if (m_core)
            CreateLabelFromStore(LabelKind::Angle, n, angle.position);
    }
}

// [SECTION] Saving

void MeasuringToolManager::SaveLengthMeasurements(const std::vector<glm::vec3>& points,
                                                  const std::vector<float>& lengths)
{
    // The append may move every poly-line: a selection into them would be left dangling.
    ClearSelections();
    // Taken before the append: with two poly-lines in the list the new one is number 3.
    const int n = int(m_lengthMeasurements.size()) + 1;
    const bool writes = WritesAllowed();
    // The size is used only for storing, so the store is not asked for it when nothing is written.
    const glm::vec3 voxelSize = writes ? GetVoxelSize() : glm::vec3(1.0f);
    // The anchors and the count in one batch: a count never covers a half-stored poly-line.
    ProjectIO::DBAccessor::BatchScope batch(m_db);
    PolyLine line;
    float total = 0.0f;
    for (size_t i = 0; i < points.size(); ++i)
    {
        // `lengths` may be shorter than `points`; the segments without a value count as 0.
        const float length = i < lengths.size() ? lengths[i] : 0.0f;
        total += length;
        Anchor anchor{points[i], length, total};
        // The list gets its copy before the division below, so memory keeps the physical position
        // and only the stored record is in voxels. The lengths stay physical in both.
        line.push_back(anchor);
        if (writes)
        {
            anchor.position /= voxelSize;
            std::string key;
            if (m_db.MakeExperimentKey(DistanceAnchorKey(n, int(i) + 1), key))
                m_db.PutAnchor(key, anchor);
        }
    }
    m_lengthMeasurements.push_back(std::move(line));
    if (writes)
        m_db.SetInt(k_measurementCountKey, n);
    ShareLengths();
}

void MeasuringToolManager::SaveAngleMeasurement(const glm::vec3& ref1, const glm::vec3& vertex, const glm::vec3& ref2)
{
    // The append may move every angle: a selection into them would be left dangling.
    ClearSelections();
    // The record holds the vertex first, then the two arm ends, unlike the order of the
    // parameters.
    m_angleMeasurements.push_back(AngleAnchor{vertex, ref1, ref2, ComputeAngle(ref1, vertex, ref2)});
    (void)DemoMode::RefusesStoring("measurements");
    if (WritesAllowed())
    {
        const glm::vec3 voxelSize = GetVoxelSize();
        AngleAnchor stored{vertex / voxelSize, ref1 / voxelSize, ref2 / voxelSize, 0.0f};
        // The stored angle is that of the voxel-unit points. With voxels of (1, 1, 2), a vertex at
        // the origin and arms to (1, 0, 0) and (1, 0, 2), memory holds about 63.4 degrees, while
        // the stored arms (1, 0, 0) and (1, 0, 1) give 45.
        stored.angle = ComputeAngle(stored.ref1, stored.position, stored.ref2);
        // Counted after the append, so the size itself is the new number.
        const int n = int(m_angleMeasurements.size());
        ProjectIO::DBAccessor::BatchScope batch(m_db);
        m_db.PutAngleAnchorInExperiment(MeasurementNumbered(k_angleRecordPrefix, n), stored);
        m_db.SetInt(k_angleCountKey, n);
    }
    ShareAngles();
}

void MeasuringToolManager::SaveMeasurements()
{
    (void)DemoMode::RefusesStoring("measurements");
    if (WritesAllowed())
    {
        // Both lists are rebuilt by appending their entries again, which renumbers them from 1: in one batch,
        // so that a kill part-way never loses the measurements not yet appended.
        ClearSelections();
        ProjectIO::DBAccessor::BatchScope batch(m_db);
        m_db.DeleteAllWithPrefix(k_distancePrefix);
        // Each append below raises the count again. For an empty list there is no append, and this
        // 0 is what remains.
        m_db.SetInt(k_measurementCountKey, 0);
        // The entries are moved out because SaveLengthMeasurements appends to the member and
        // numbers by its size. Looping over the member itself would change it during the walk, and
        // numbering would go on from the old size instead of from 1.
        const std::vector<PolyLine> lines = std::move(m_lengthMeasurements);
        m_lengthMeasurements.clear();
        for (const PolyLine& line : lines)
        {
            std::vector<glm::vec3> points;
            std::vector<float> lengths;
            for (const Anchor& anchor : line)
            {
                points.push_back(anchor.position);
                lengths.push_back(anchor.length);
            }
            SaveLengthMeasurements(points, lengths);
        }
        m_db.DeleteAllWithPrefix(k_angleRecordPrefix);
        m_db.SetInt(k_angleCountKey, 0);
        // Same pattern as for the distances: the member must be empty before the first append, so
        // that the first angle becomes number 1.
        const std::vector<AngleAnchor> angles = std::move(m_angleMeasurements);
        m_angleMeasurements.clear();
        for (const AngleAnchor& angle : angles)
            SaveAngleMeasurement(angle.ref1, angle.position, angle.ref2);
    }
    // Outside the condition on purpose of the sharing rule: points moved in place must reach the
    // room even when nothing may be written.
    ShareAngles();
    ShareLengths();
}

// [SECTION] Clearing and removing

void MeasuringToolManager::ClearLengthMeasurements()
{
    ClearSelections();
    m_lengthMeasurements.clear();
    ClearLengthLabels();
    if (WritesAllowed())
    {
        ProjectIO::DBAccessor::BatchScope batch(m_db);
        m_db.DeleteAllWithPrefix(k_distancePrefix);
        m_db.SetInt(k_measurementCountKey, 0);
        // Label positions lie under their own prefix, which the deletion of the anchors does not
        // cover.
        m_db.DeleteAllWithPrefix(k_distanceLabelPrefix);
    }
    ShareLengths();
}

void MeasuringToolManager::ClearAngleMeasurements()
{
    ClearSelections();
    m_angleMeasurements.clear();
    ClearAngleLabels();
    if (WritesAllowed())
    {
        ProjectIO::DBAccessor::BatchScope batch(m_db);
        m_db.DeleteAllWithPrefix(k_angleRecordPrefix);
        m_db.SetInt(k_angleCountKey, 0);
        m_db.DeleteAllWithPrefix(k_angleLabelPrefix);
    }
    ShareAngles();
}

void MeasuringToolManager::RemoveLastLengthMeasurement()
{
    // Read before the list shrinks, since the records, the count and the label position below all
    // go by this number.
    const int n = int(m_lengthMeasurements.size());
    if (WritesAllowed())
    {
        ProjectIO::DBAccessor::BatchScope batch(m_db);
        // The closing "::" limits the deletion to one poly-line: for n = 1 it matches "1::1" and
        // "1::2" but not "10::1".
        m_db.DeleteAllWithPrefix(k_distancePrefix + std::to_string(n) + "::");
        // With an empty list n is 0, and the count stays 0 instead of becoming -1.
        m_db.SetInt(k_measurementCountKey, n > 0 ? n - 1 : 0);
        m_db.Delete(MeasurementNumbered(k_distanceLabelPrefix, n));
    }
    if (!m_lengthMeasurements.empty())
    {
        ClearSelections();
        m_lengthMeasurements.pop_back();
    }
    // Tested apart from the measurements, as the two lists can differ in length: a manager without
    // a Core loads measurements but no labels.
    if (!m_lengthLabels.empty())
    {
        if (ObjectScene* scene = m_core ? m_core->GetObjectScene() : nullptr)
            scene->RemoveObject(m_lengthLabels.back(), k_distanceLabelGroup);
        // A tool may still hold the label after it has left the scene, so its callback is cut
        // before the manager lets go of it.
        m_lengthLabels.back()->m_changeCallback = nullptr;
        m_lengthLabels.pop_back();
    }
    ShareLengths();
}

void MeasuringToolManager::RemoveLastAngleMeasurement()
{
    const int n = int(m_angleMeasurements.size());
    if (WritesAllowed())
    {
        // "angleMeasurements::1" is also the start of "angleMeasurements::10": only the one key goes.
        ProjectIO::DBAccessor::BatchScope batch(m_db);
        m_db.Delete(MeasurementNumbered(k_angleRecordPrefix, n));
        m_db.SetInt(k_angleCountKey, n > 0 ? n - 1 : 0);
        m_db.Delete(MeasurementNumbered(k_angleLabelPrefix, n));
    }
    if (!m_angleMeasurements.empty())
    {
        ClearSelections();
        m_angleMeasurements.pop_back();
    }
    if (!m_angleLabels.empty())
    {
        // The group passed here must be the one for angle labels; distance labels live in a group
        // of their own.
        if (ObjectScene* scene = m_core ? m_core->GetObjectScene() : nullptr)
            scene->RemoveObject(m_angleLabels.back(), k_angleLabelGroup);
        m_angleLabels.back()->m_changeCallback = nullptr;
        m_angleLabels.pop_back();
    }
    ShareAngles();
}
