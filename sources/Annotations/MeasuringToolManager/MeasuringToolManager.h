#pragma once

// The distance and angle measurements of one project, their labels, their drawing, their CSV and JSON files
// and the project's scale bar.
//
// Units
// - In memory every position is physical: voxel coordinate times the project's voxel size (the vec3 under the
//   plain key "voxelSize", (1, 1, 1) when absent); lengths and angles are computed from physical positions.
// - In the store every position is in voxels. An anchor keeps its physical `length` and `totalLength` (they
//   are recomputed on loading); an angle record keeps the angle of its voxel-unit points.
//
// Store keys, each "<experiment>::<key>" (numbers count from 1):
//   "numberOfMeasurements"              int32 (raw), highest distance-measurement number in use
//   "distanceMeasurements::%d::%d"      Anchor, 20 bytes (measurement, anchor)
//   "measurementsLabelPos::%d"          vec3, label position in voxels
//   "numberOfAngles"                    int32 (raw), highest angle number in use
//   "angleMeasurements::%d"             AngleAnchor, 40 bytes
//   "angleMeasurementsLabelPos::%d"     vec3, label position in voxels
//   "measurements::%d::%d", "angles::%d"  older forms (physical positions), migrated and removed on loading
//
// Writing: edits go to the store at once, except while the configuration flag "demoMode" is set or the
// multiplayer client is connected or recording; memory and the sharing with the room change either way. A
// manager without a Core (the project-metadata exports and imports) counts as not connected and shares
// nothing. The label positions a user drags are written in every case.
//
// Selections point into the lists. Every operation that changes a list (appends too) clears both selections, so
// no pointer outlives its list; the measuring tool selects again every frame.
//
// Threads: the frame thread only; a detached manager belongs to the one export or import that made it.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <boost/filesystem/path.hpp>
#include <glm/glm.hpp>

#include "SceneObjects/InteractiveObject/ManagerServices.h"
#include "ProjectFileIO/CoordinateFrame.h"
#include "ProjectFileIO/DBAccessor.h"
#include "Framework/QVRecords.h"
#include "TsApi.h"

class IAnnotatedProject;
class IGeometryRenderer;
class InteractiveCuboidDualTransformation;
class InteractivePointDualTransformation;
class ITransformation;
class LabelTextureFactory;
class UserGeometrySync;
namespace QV
{
class Texture;
}

class TS_API MeasuringToolManager
{
public:
    using Anchor = MeasuringToolManagerRecords::Anchor;
    using AngleAnchor = MeasuringToolManagerRecords::AngleAnchor;
    using PolyLine = std::vector<Anchor>;

    // What one hand has selected; all zero when nothing.
    struct Selection
    {
        // The selected Anchor (kind 1) or AngleAnchor (kind 2) inside the lists.
        void* element = nullptr;
        // 0 nothing, 1 an anchor of a distance poly-line, 2 a point of an angle measurement.
        int32_t kind = 0;
        // The poly-line that holds the anchor (kind 1 only).
        PolyLine* measurement = nullptr;
        // Kind 2: 1 the vertex, 2 the first arm's end, 3 the second arm's end.
        int32_t point = 0;
    };

    // Object-scene groups of the labels.
    static constexpr const char* k_distanceLabelGroup = "DistanceMeasurementLabels";
    static constexpr const char* k_angleLabelGroup = "AngleMeasurementLabels";
    // The label's offset from its measurement point, in world units.
    static constexpr glm::vec3 k_labelOffset{0.0f, 0.0f, -0.012f};
    static constexpr float k_labelGrabRadius = 0.01f;
    // A measurement point is selected when strictly nearer than this (world units).
    static constexpr float k_selectionDistance = 0.01f;
    static constexpr float k_pointSize = 0.004f;
    static constexpr float k_dashVertexSize = 0.001f;
    static constexpr float k_labelSize = 0.0012f;
    static constexpr float k_highlightSize = 0.006f;
    // 57.295784: the float just above the nearest float to 180 / pi.
    static constexpr float k_degreesPerRadian = 57.295784f;
    // A dashed line of more dashes than this is drawn solid (a tiny dash against a huge length).
    static constexpr int k_maxDashes = 100000;

    MeasuringToolManager();
    virtual ~MeasuringToolManager();
    MeasuringToolManager(const MeasuringToolManager&) = delete;
    MeasuringToolManager& operator=(const MeasuringToolManager&) = delete;

    // [SECTION] Records and the store

    // Set by the owning project right after construction; never for a detached manager.
    virtual void InjectCore(ManagerServices* core) { m_core = core; }
    // The services the owning project injected (null for a detached manager).
    ManagerServices* GetServices() const { return m_core; }
    // Keeps the store and rebuilds both lists (and, with a Core, the labels) from it, migrating the older key
    // forms. A record that cannot be read is logged; the lists then hold what was read before it.
    virtual void LoadFromDB(const ProjectIO::DBAccessor& db);
    // The store given to the last LoadFromDB; null before the first.
    const ProjectIO::DBAccessor* GetInjectedDB() const { return m_hasDB ? &m_db : nullptr; }

    // Appends one poly-line; lengths[i] is the length of the segment ending at points[i] (0 for the first).
    void SaveLengthMeasurements(const std::vector<glm::vec3>& points, const std::vector<float>& lengths);
    // Appends one angle; the order of the user's clicks: first arm end, vertex, second arm end.
    void SaveAngleMeasurement(const glm::vec3& ref1, const glm::vec3& vertex, const glm::vec3& ref2);
    // Rewrites every distance and angle record from the lists (after points moved in place, or a deletion).
    void SaveMeasurements();
    void ClearLengthMeasurements();
    void ClearAngleMeasurements();
    void RemoveLastLengthMeasurement();
    void RemoveLastAngleMeasurement();
    std::vector<PolyLine> GetLengthMeasurements() const { return m_lengthMeasurements; }
    std::vector<AngleAnchor> GetAngleMeasurements() const { return m_angleMeasurements; }

    // Degrees between (a - vertex) and (b - vertex); a zero-length arm gives a non-number.
    static float ComputeAngle(const glm::vec3& a, const glm::vec3& vertex, const glm::vec3& b);

    bool GetShowMeasurements() const { return m_showMeasurements; }
    void SetShowMeasurements(bool show) { m_showMeasurements = show; }
    void SetFollowSharedState(bool follow) { m_followSharedState = follow; }
    bool GetFollowSharedState() const { return m_followSharedState; }
    // The measuring tool's mode: false distances, true angles.
    bool GetAngleMode() const { return m_angleMode; }
    void SetAngleMode(bool angleMode) { m_angleMode = angleMode; }
    // Two bytes the measuring tool keeps here per hand: the low byte is the first, the high byte the second.
    void SetLabelMode(uint16_t mode);
    uint16_t GetLabelMode() const;

    // [SECTION] Labels, selection and drawing

    // The label of the newest distance (angle) measurement at `point` (project space) moved by the label
    // offset; nothing while the multiplayer client is active or when the newest already has one.
    void CreateLengthLabel(const glm::vec3& point);
    void CreateAngleLabel(const glm::vec3& point);
    void ClearLengthLabels();
    void ClearAngleLabels();
    const std::vector<std::shared_ptr<InteractivePointDualTransformation>>& GetLengthLabels() const
    {
        return m_lengthLabels;
    }
    const std::vector<std::shared_ptr<InteractivePointDualTransformation>>& GetAngleLabels() const
    {
        return m_angleLabels;
    }

    // The measurement point nearest to `position` (world) within the selection distance, for hand `hand`;
    // ties go to the first point found (distances before angles, in list order).
    Selection* SelectNearest(const glm::vec3& position, IAnnotatedProject* project, bool hand);
    // Zeroes that hand's record.
    void ClearSelection(bool hand);
    const Selection& GetSelection(bool hand) const { return m_selection[hand ? 1 : 0]; }
    bool HasSelection() const { return m_hasSelection; }
    // Deletes the measurement the hand has selected, renumbering the later labels and their stored positions.
    void DeleteSelectedMeasurement(bool hand);

    // Dashes from `from` to `to`, end to end, the even ones in the colour halved, the last one shorter; each
    // dash is shared through `sync`. Equal ends draw nothing.
    static void DrawDashedLine(IGeometryRenderer& renderer, UserGeometrySync& sync, const glm::vec3& from,
                               const glm::vec3& to, float dashLength, float size, int r, int g, int b, int a);

    // Once a frame: follows the room's shared lists, reloads after a connection or a narration playback ended,
    // draws the scale bar and every measurement with its label.
    virtual void Update(IGeometryRenderer* renderer, IAnnotatedProject* project, LabelTextureFactory* labels);

    // [SECTION] Files

    // One line per distance measurement: each anchor's x, y, z ("%f") in the frame's units and origin.
    bool DumpCSV(const boost::filesystem::path& path, const ProjectIO::CoordinateFrame& frame);
    // Distances ("measurements": anchors and length) and angles ("angles"), in the frame.
    bool DumpJSON(const boost::filesystem::path& path, const ProjectIO::CoordinateFrame& frame);
    // Replaces every stored distance measurement by the CSV's lines (physical project coordinates); the
    // distance list becomes the file's lines. Nothing is shared.
    bool IngestCSV(const boost::filesystem::path& path);
    // Replaces every stored distance and angle measurement by the file's, read in the frame; the lists are not
    // changed (the next LoadFromDB reads them).
    bool IngestJSON(const boost::filesystem::path& path, const ProjectIO::CoordinateFrame& frame);

    // [SECTION] Scale bar

    // A copy of the bar (shared ownership).
    std::shared_ptr<InteractiveCuboidDualTransformation> GetInteractiveObject() const { return m_scaleBar; }
    // Installs the bar's callback and places it at the current project's minimum corner, a tenth of a world
    // unit long.
    virtual void ResetInteractiveObject();
    // The bar's callback: renders its label and snaps its length to the rounded value.
    void UpdateScaleBar();
    void DrawScaleBar(IGeometryRenderer* renderer);
    glm::ivec2 GetScaleBarTextSize() const { return m_scaleBarTextSize; }
    // The label text the last UpdateScaleBar made ("240 μm"); empty before.
    const std::string& GetScaleBarText() const { return m_scaleBarText; }

    // The display unit of a length: its text and the multiplier from the unit's factor; `factor` is the voxel
    // unit's length in metres (1 for no or an unknown unit), `noUnit` when the project has no unit.
    struct DisplayUnit
    {
        const char* text;
        double multiplier;
    };
    static double UnitFactor(const std::string& voxelUnit);
    static DisplayUnit ChooseDisplayUnit(double metres, bool noUnit);
    // The rounded value the bar shows for x display units.
    static int RoundScaleBarValue(double x);

private:
    enum class LabelKind
    {
        Distance,
        Angle,
    };

    bool WritesAllowed() const;
    glm::vec3 GetVoxelSize() const;
    void ShareLengths();
    void ShareAngles();
    void ClearSelections();
    // Core's current voxel project (the attached one while it is current, else the bound one); null without a
    // Core.
    IAnnotatedProject* CurrentProject() const;
    ITransformation* CurrentTransformation() const;
    void LoadDistances(const glm::vec3& voxelSize);
    void LoadAngles(const glm::vec3& voxelSize);
    std::shared_ptr<InteractivePointDualTransformation> MakeLabel(LabelKind kind, int number,
                                                                  const glm::vec3& world,
                                                                  const glm::vec3& projectPos);
    void CreateLabel(LabelKind kind, const glm::vec3& point);
    void CreateLabelFromStore(LabelKind kind, int number, const glm::vec3& point);
    void RemoveLabels(std::vector<std::shared_ptr<InteractivePointDualTransformation>>& labels, const char* group);
    void DeleteMeasurementLabel(LabelKind kind, int number, size_t oldLabelCount);
    void DrawMeasurements(IGeometryRenderer& renderer, IAnnotatedProject* project, LabelTextureFactory* labels);

    ManagerServices* m_core = nullptr;
    std::vector<PolyLine> m_lengthMeasurements;
    std::vector<AngleAnchor> m_angleMeasurements;
    std::shared_ptr<InteractiveCuboidDualTransformation> m_scaleBar;
    bool m_showMeasurements = true;
    ProjectIO::DBAccessor m_db;
    bool m_hasDB = false;
    bool m_angleMode = false;
    Selection m_selection[2];
    bool m_hasSelection = false;
    bool m_wasConnected = false;
    bool m_wasNarrating = false;
    bool m_followSharedState = true;
    uint8_t m_labelMode[2] = {0, 0};
    std::vector<std::shared_ptr<InteractivePointDualTransformation>> m_lengthLabels;
    std::vector<std::shared_ptr<InteractivePointDualTransformation>> m_angleLabels;
    glm::mat4 m_lastProjectTransform{1.0f};
    glm::ivec2 m_scaleBarTextSize{0};
    std::shared_ptr<QV::Texture> m_scaleBarTexture;
    std::string m_scaleBarText;
    // Label callbacks hold it weakly: a label that outlives its manager (held by a tool) then does nothing.
    std::shared_ptr<MeasuringToolManager*> m_self;
};
