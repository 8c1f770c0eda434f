/*
 * Lets a test see which calls reach the engine's scene objects, by deriving from the engine
 * classes and overriding their virtual methods. The usual override appends a line named after the
 * base class and then calls the base version, so a line marks the entry to a call and whatever
 * that call journals in turn comes after it. RecordingSceneObjects hands the objects out as base
 * pointers, and the Recorded overloads turn three of those back into the recording type whose kept
 * data a test reads. The journal is common to the objects that write to it, while the menus, the
 * concierge and the mesh hand-overs keep their data per object.
 */
#pragma once

// Recording kinds of the scene objects that Core and the projects make through the scene object factory: each
// writes its constructor and the calls a project makes of it to the call journal, in order, and then does what
// the class does; the menus and the concierge keep their own lists of calls instead. RecordSceneObjects()
// installs the factory that makes them until the end of the running test suite, when the engine's own is put back.

#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "Scene/CloudXR/ICloudXRConcierge.h"
#include "Annotations/AutoTracker/AutoTracker.h"
#include "Annotations/CountingPointManager/CountProofreader.h"
#include "Annotations/CountingPointManager/CountingPointManager.h"
#include "Annotations/CutPlaneManager/CutPlaneManager.h"
#include "Annotations/DVIDGrabber/DVIDGrabber.h"
#include "Annotations/DecoratorToolManager/DecoratorToolManager.h"
#include "Annotations/DrawingManager/DrawingManager.h"
#include "Annotations/LabelManager/LabelManager.h"
#include "Annotations/LandmarkManager/LandmarkManager.h"
#include "Annotations/LineageTrackingManager/LineageTrackingManager.h"
#include "Annotations/MeasuringToolManager/MeasuringToolManager.h"
#include "Meshes/MeshManager/MeshManager.h"
#include "Meshes/MeshManager/MeshReviewPointManager.h"
#include "Meshes/MeshSet/MeshSet.h"
#include "Tables/MultivariateData/HeadSlabManager.h"
#include "Tables/MultivariateData/PDBManager.h"
#include "Annotations/PointTraceManager/PointTraceManager.h"
#include "Annotations/ROIManager/ROIManager.h"
#include "Annotations/SWCManager/SWCManager.h"
#include "SceneObjects/GeometryRenderer/IGeometryRenderer.h"
#include "Scene/KeyFrames/KeyFrameManager.h"
#include "Interface/MenuStates/MenuStateMachine.h"
#include "Media/Narration/NarrationPlayer.h"
#include "Media/Presentations/SupplementalFileManager.h"
#include "Scene/Projects/SceneObjectFactory.h"
#include "Scene/RayCaster/RayCaster.h"
#include "Scene/Room/RoomManager.h"
#include "Support/CallJournal.h"
#include "Support/RecordingGeometryRenderer.h"

namespace TestSupport
{

// Construction leaves no line for this kind, so making a tracker does not show in an expected
// journal; it first appears at InjectDB or RunTracking.
class RecordingAutoTracker : public AutoTracker
{
public:
    // Passes whatever the factory gives straight to the base constructor, so a changed base
    // signature needs no edit here, only in the code that makes the object. Perfect forwarding has
    // limits: a braced list cannot be deduced, and a literal 0 arrives as an int and not as a null
    // pointer, so pass nullptr. With no arguments this also serves as the default constructor.
    template <class... Arguments>
    explicit RecordingAutoTracker(Arguments&&... arguments) : AutoTracker(std::forward<Arguments>(arguments)...)
    {
    }
    void InjectDB(const ProjectIO::DBAccessor& db) override
    {
        // Written before the base runs, so the line is there even if the base call throws, and
        // journalled calls made from inside it are listed below it. Swapping the two statements
        // would reverse that order and break tests that compare the sequence.
        CallJournal::Append("AutoTracker::InjectDB");
        // The class name in front switches off virtual dispatch. A plain InjectDB(db) would call
        // this override again and recurse without end.
        AutoTracker::InjectDB(db);
    }
    void RunTracking(int inferenceChannel) override
    {
        // The channel is part of the line, so RunTracking(2) leaves "AutoTracker::RunTracking 2"
        // and a test can tell runs on different channels apart.
        CallJournal::Append("AutoTracker::RunTracking " + std::to_string(inferenceChannel));
        AutoTracker::RunTracking(inferenceChannel);
    }
};

// Its lines carry the engine class's name and not the recording one, as do those of the other
// kinds, so expected journals read in terms of the code under test.
class RecordingCountProofreader : public CountProofreader
{
public:
    template <class... Arguments>
    explicit RecordingCountProofreader(Arguments&&... arguments) : CountProofreader(std::forward<Arguments>(arguments)...)
    {
        // The body runs after the base constructor has finished, so anything that constructor
        // journals through other objects comes before this line, the reverse of the order in the
        // methods. If the base constructor throws, no line is written.
        CallJournal::Append("CountProofreader::CountProofreader");
    }
    void InjectDB(const ProjectIO::DBAccessor& db) override
    {
        CallJournal::Append("CountProofreader::InjectDB");
        CountProofreader::InjectDB(db);
    }
    void Update(float a0, IGeometryRenderer* a1, IRoomText* a2, IAnnotatedProject* a3) override
    {
        // None of the four arguments is written, so three updates leave three identical lines; a
        // test can count updates and check their place among other calls, but not what they were
        // given.
        CallJournal::Append("CountProofreader::Update");
        CountProofreader::Update(a0, a1, a2, a3);
    }
};

// The factory makes this manager without arguments, so the services pointer reaches it later
// through InjectCore, which is why that call is journalled beside InjectDB: a test can check that
// both come, and in which order.
class RecordingCountingPointManager : public CountingPointManager
{
public:
    template <class... Arguments>
    explicit RecordingCountingPointManager(Arguments&&... arguments) : CountingPointManager(std::forward<Arguments>(arguments)...)
    {
        // Virtual calls made by the base constructor do not reach the overrides below, because the
        // object is not yet of this type at that point. They leave no lines of their own, so this
        // is the first line the object itself writes.
        CallJournal::Append("CountingPointManager::CountingPointManager");
    }
    void InjectCore(ManagerServices* core) override
    {
        CallJournal::Append("CountingPointManager::InjectCore");
        CountingPointManager::InjectCore(core);
    }
    void InjectDB(const ProjectIO::DBAccessor& db) override
    {
        CallJournal::Append("CountingPointManager::InjectDB");
        CountingPointManager::InjectDB(db);
    }
    // Has the same parameter list as the Update of the count proofreader; the class name in the
    // line is what keeps the two apart in the shared journal.
    void Update(float a0, IGeometryRenderer* a1, IRoomText* a2, IAnnotatedProject* a3) override
    {
        CallJournal::Append("CountingPointManager::Update");
        CountingPointManager::Update(a0, a1, a2, a3);
    }
};

// Journals construction and InjectDB. Calls to its other methods go to the base unseen, so their
// absence from the journal does not show that they were not made.
class RecordingCutPlaneManager : public CutPlaneManager
{
public:
    template <class... Arguments>
    explicit RecordingCutPlaneManager(Arguments&&... arguments) : CutPlaneManager(std::forward<Arguments>(arguments)...)
    {
        CallJournal::Append("CutPlaneManager::CutPlaneManager");
    }
    void InjectDB(const ProjectIO::DBAccessor& db) override
    {
        CallJournal::Append("CutPlaneManager::InjectDB");
        CutPlaneManager::InjectDB(db);
    }
};

class RecordingDVIDGrabber : public DVIDGrabber
{
public:
    template <class... Arguments>
    explicit RecordingDVIDGrabber(Arguments&&... arguments) : DVIDGrabber(std::forward<Arguments>(arguments)...)
    {
        CallJournal::Append("DVIDGrabber::DVIDGrabber");
    }
    void InjectDB(const ProjectIO::DBAccessor& db) override
    {
        CallJournal::Append("DVIDGrabber::InjectDB");
        DVIDGrabber::InjectDB(db);
    }
    // The float is handed on but not written, which keeps expected journals independent of frame
    // timing.
    void Update(float a) override
    {
        CallJournal::Append("DVIDGrabber::Update");
        DVIDGrabber::Update(a);
    }
};

class RecordingDecoratorToolManager : public DecoratorToolManager
{
public:
    template <class... Arguments>
    explicit RecordingDecoratorToolManager(Arguments&&... arguments) : DecoratorToolManager(std::forward<Arguments>(arguments)...)
    {
        CallJournal::Append("DecoratorToolManager::DecoratorToolManager");
    }
    // Like the counting points, this manager is made without arguments and gets its services here,
    // after its constructor line.
    void InjectCore(ManagerServices* core) override
    {
        CallJournal::Append("DecoratorToolManager::InjectCore");
        DecoratorToolManager::InjectCore(core);
    }
    void InjectDB(const ProjectIO::DBAccessor& db) override
    {
        CallJournal::Append("DecoratorToolManager::InjectDB");
        DecoratorToolManager::InjectDB(db);
    }
    void Update(IGeometryRenderer* a0, IAnnotatedProject* a1, double a2) override
    {
        CallJournal::Append("DecoratorToolManager::Update");
        DecoratorToolManager::Update(a0, a1, a2);
    }
};

class RecordingDrawingManager : public DrawingManager
{
public:
    template <class... Arguments>
    explicit RecordingDrawingManager(Arguments&&... arguments) : DrawingManager(std::forward<Arguments>(arguments)...)
    {
        CallJournal::Append("DrawingManager::DrawingManager");
    }
    void InjectDB(const ProjectIO::DBAccessor& db) override
    {
        CallJournal::Append("DrawingManager::InjectDB");
        DrawingManager::InjectDB(db);
    }
    // Takes a double where the grabber's Update takes a float. The override keyword makes the
    // compiler reject a mismatch; without it, a changed base parameter type would turn this into a
    // separate function that base pointers never reach, and the lines would quietly stop.
    void Update(double a) override
    {
        CallJournal::Append("DrawingManager::Update");
        DrawingManager::Update(a);
    }
};

// Journals construction and Update; no database call is recorded for this kind.
class RecordingHeadSlabManager : public HeadSlabManager
{
public:
    template <class... Arguments>
    explicit RecordingHeadSlabManager(Arguments&&... arguments) : HeadSlabManager(std::forward<Arguments>(arguments)...)
    {
        CallJournal::Append("HeadSlabManager::HeadSlabManager");
    }
    void Update(QV::VRWorldTransform* a0, IAnnotatedProject* a1) override
    {
        CallJournal::Append("HeadSlabManager::Update");
        HeadSlabManager::Update(a0, a1);
    }
};

// Making this object leaves no line; the journal shows the state changes and resets asked of it
// afterwards.
class RecordingKeyFrameManager : public KeyFrameManager
{
public:
    template <class... Arguments>
    explicit RecordingKeyFrameManager(Arguments&&... arguments) : KeyFrameManager(std::forward<Arguments>(arguments)...)
    {
    }
    void SetAreKeyFramesActive(bool active) override
    {
        // The flag is left out, so switching key frames on and switching them off leave the same
        // line. A test that needs the direction has to read it from the object's state.
        CallJournal::Append("KeyFrameManager::SetAreKeyFramesActive");
        KeyFrameManager::SetAreKeyFramesActive(active);
    }
    void SaveStrideAndFoveation(VoxelProject* a) override
    {
        CallJournal::Append("KeyFrameManager::SaveStrideAndFoveation");
        KeyFrameManager::SaveStrideAndFoveation(a);
    }
    void InjectDB(const ProjectIO::DBAccessor& db) override
    {
        CallJournal::Append("KeyFrameManager::InjectDB");
        KeyFrameManager::InjectDB(db);
    }
    void ResetCameraTransformation() override
    {
        // The two resets have separate lines, so a test can tell a reset of the camera from one of
        // the user's key frames, and see which came first.
        CallJournal::Append("KeyFrameManager::ResetCameraTransformation");
        KeyFrameManager::ResetCameraTransformation();
    }
    void ResetUserKeyFrames() override
    {
        CallJournal::Append("KeyFrameManager::ResetUserKeyFrames");
        KeyFrameManager::ResetUserKeyFrames();
    }
};

class RecordingLabelManager : public LabelManager
{
public:
    template <class... Arguments>
    explicit RecordingLabelManager(Arguments&&... arguments) : LabelManager(std::forward<Arguments>(arguments)...)
    {
        CallJournal::Append("LabelManager::LabelManager");
    }
    void InjectDB(const ProjectIO::DBAccessor& db) override
    {
        CallJournal::Append("LabelManager::InjectDB");
        LabelManager::InjectDB(db);
    }
    // The parameters come in a different order from the counting points' Update, with the project
    // first. Keep the order of the base declaration, as the override must match it exactly.
    void Update(IAnnotatedProject* a0, IGeometryRenderer* a1, LabelTextureFactory* a2) override
    {
        CallJournal::Append("LabelManager::Update");
        LabelManager::Update(a0, a1, a2);
    }
};

class RecordingLandmarkManager : public LandmarkManager
{
public:
    template <class... Arguments>
    explicit RecordingLandmarkManager(Arguments&&... arguments) : LandmarkManager(std::forward<Arguments>(arguments)...)
    {
        CallJournal::Append("LandmarkManager::LandmarkManager");
    }
    void InjectDB(const ProjectIO::DBAccessor& db) override
    {
        CallJournal::Append("LandmarkManager::InjectDB");
        LandmarkManager::InjectDB(db);
    }
    void Update(IAnnotatedProject* a0, IGeometryRenderer* a1, LabelTextureFactory* a2) override
    {
        CallJournal::Append("LandmarkManager::Update");
        LandmarkManager::Update(a0, a1, a2);
    }
};

// Made without arguments and given its services through InjectCore; its constructor, InjectCore,
// InjectDB and Update lines together show how far its set-up has come before the first update.
class RecordingLineageTrackingManager : public LineageTrackingManager
{
public:
    template <class... Arguments>
    explicit RecordingLineageTrackingManager(Arguments&&... arguments) : LineageTrackingManager(std::forward<Arguments>(arguments)...)
    {
        CallJournal::Append("LineageTrackingManager::LineageTrackingManager");
    }
    void InjectCore(ManagerServices* core) override
    {
        CallJournal::Append("LineageTrackingManager::InjectCore");
        LineageTrackingManager::InjectCore(core);
    }
    void InjectDB(const ProjectIO::DBAccessor& db) override
    {
        CallJournal::Append("LineageTrackingManager::InjectDB");
        LineageTrackingManager::InjectDB(db);
    }
    void Update(IAnnotatedProject* a0, IGeometryRenderer* a1, LabelTextureFactory* a2) override
    {
        CallJournal::Append("LineageTrackingManager::Update");
        LineageTrackingManager::Update(a0, a1, a2);
    }
};

class RecordingMeasuringToolManager : public MeasuringToolManager
{
public:
    template <class... Arguments>
    explicit RecordingMeasuringToolManager(Arguments&&... arguments) : MeasuringToolManager(std::forward<Arguments>(arguments)...)
    {
        CallJournal::Append("MeasuringToolManager::MeasuringToolManager");
    }
    void InjectCore(ManagerServices* core) override
    {
        CallJournal::Append("MeasuringToolManager::InjectCore");
        MeasuringToolManager::InjectCore(core);
    }
    // The database arrives through LoadFromDB here and not through InjectDB, so a test that looks
    // for "InjectDB" lines to check that the managers were given their database has to name this
    // one separately.
    void LoadFromDB(const ProjectIO::DBAccessor& db) override
    {
        CallJournal::Append("MeasuringToolManager::LoadFromDB");
        MeasuringToolManager::LoadFromDB(db);
    }
    // If the base's LoadFromDB or Update calls this method on the object, dispatch lands here too,
    // so a line may stem from the class itself as well as from a project.
    void ResetInteractiveObject() override
    {
        CallJournal::Append("MeasuringToolManager::ResetInteractiveObject");
        MeasuringToolManager::ResetInteractiveObject();
    }
    void Update(IGeometryRenderer* a0, IAnnotatedProject* a1, LabelTextureFactory* a2) override
    {
        CallJournal::Append("MeasuringToolManager::Update");
        MeasuringToolManager::Update(a0, a1, a2);
    }
};

// Besides its journal lines, this kind keeps the arguments of CreateMeshesFromMask in a list of
// its own, which a test reaches through Recorded(meshes)->GetMeshesFromMask().
class RecordingMeshManager : public MeshManager
{
public:
    template <class... Arguments>
    explicit RecordingMeshManager(Arguments&&... arguments) : MeshManager(std::forward<Arguments>(arguments)...)
    {
        CallJournal::Append("MeshManager::MeshManager");
    }
    // Plays the part InjectCore has in other managers, under another name; the journal line
    // follows the method's real name.
    void SetCore(ManagerServices* core) override
    {
        CallJournal::Append("MeshManager::SetCore");
        MeshManager::SetCore(core);
    }
    // The folder and the signed flag go to the base but not into the line, so opening with signed
    // or unsigned data looks the same in the journal.
    void InjectDB(const ProjectIO::DBAccessor& db, const boost::filesystem::path& meshesFolder, bool isSigned) override
    {
        CallJournal::Append("MeshManager::InjectDB");
        MeshManager::InjectDB(db, meshesFolder, isSigned);
    }
    void LoadMeshTransforms(MeshSet* a) override
    {
        CallJournal::Append("MeshManager::LoadMeshTransforms");
        MeshManager::LoadMeshTransforms(a);
    }
    void InjectMeshes(MeshSet* a0, const std::string& a1) override
    {
        CallJournal::Append("MeshManager::InjectMeshes");
        MeshManager::InjectMeshes(a0, a1);
    }
    void AdjustMeshOnlyTransforms(const glm::mat4& a) override
    {
        CallJournal::Append("MeshManager::AdjustMeshOnlyTransforms");
        MeshManager::AdjustMeshOnlyTransforms(a);
    }
    void Update() override
    {
        CallJournal::Append("MeshManager::Update");
        MeshManager::Update();
    }
    // One hand-over of surfaces to build from the volume, with its arguments.
    struct MeshesFromMask
    {
        // The three pointers are borrowed and kept as they were passed. Compare them freely with
        // known objects, but follow one only while its owner still holds the object, since the
        // record can outlive it.
        MeshSet* set = nullptr;
        IAnnotatedProject* project = nullptr;
        QV::Shader* shader = nullptr;
        // A copy of the caller's map, so the record still shows the names as they were at the
        // hand-over if the caller changes or destroys its map later.
        std::map<unsigned int, std::string> idToName;
        int frame = 0;
    };
    void CreateMeshesFromMask(MeshSet* set, IAnnotatedProject* project, QV::Shader* shader,
                              const std::map<unsigned int, std::string>& idToName, int frame) override
    {
        CallJournal::Append("MeshManager::CreateMeshesFromMask");
        // Stored before the base runs, so the record holds what the caller passed even if the base
        // call fails. The braces fill the struct in declaration order: set, project, shader,
        // idToName, frame. A field added or moved in MeshesFromMask has to be matched here, or
        // values land in the wrong place or the code stops compiling.
        m_meshesFromMask.push_back({set, project, shader, idToName, frame});
        MeshManager::CreateMeshesFromMask(set, project, shader, idToName, frame);
    }
    // Gives the live list, not a snapshot: later hand-overs appear in it. Hold the list and not a
    // reference to one of its entries, because a further push_back may move the entries in memory.
    const std::vector<MeshesFromMask>& GetMeshesFromMask() const { return m_meshesFromMask; }

private:
    // Grows by one entry per hand-over and is not cleared for the life of the object. The factory
    // returns this object as a unique_ptr to MeshManager, so the base destructor must be virtual
    // for this member to be destroyed properly.
    std::vector<MeshesFromMask> m_meshesFromMask;
};

class RecordingMeshReviewPointManager : public MeshReviewPointManager
{
public:
    template <class... Arguments>
    explicit RecordingMeshReviewPointManager(Arguments&&... arguments) : MeshReviewPointManager(std::forward<Arguments>(arguments)...)
    {
        CallJournal::Append("MeshReviewPointManager::MeshReviewPointManager");
    }
    void InjectDB(const ProjectIO::DBAccessor& db) override
    {
        CallJournal::Append("MeshReviewPointManager::InjectDB");
        MeshReviewPointManager::InjectDB(db);
    }
    void Update(IGeometryRenderer* a0, RoomManager* a1, IAnnotatedProject* a2) override
    {
        CallJournal::Append("MeshReviewPointManager::Update");
        MeshReviewPointManager::Update(a0, a1, a2);
    }
};

// Mesh sets can be made for a main or an attached project, and the lines do not say which set
// wrote them; two sets given a transform leave the same line twice.
class RecordingMeshSet : public MeshSet
{
public:
    template <class... Arguments>
    explicit RecordingMeshSet(Arguments&&... arguments) : MeshSet(std::forward<Arguments>(arguments)...)
    {
        CallJournal::Append("MeshSet::MeshSet");
    }
    void SetOffsetTransform(const glm::mat4& transform) override
    {
        CallJournal::Append("MeshSet::SetOffsetTransform");
        MeshSet::SetOffsetTransform(transform);
    }
    void SetCutPlane(const glm::vec4& plane, int index) override
    {
        // Neither the plane nor its index is written. Setting planes 0, 1 and 2 leaves three equal
        // lines, so the journal tells how many planes were set but not which.
        CallJournal::Append("MeshSet::SetCutPlane");
        MeshSet::SetCutPlane(plane, index);
    }
    void ClipToROI() override
    {
        CallJournal::Append("MeshSet::ClipToROI");
        MeshSet::ClipToROI();
    }
};

// Database loading runs the engine's code, but the two audio calls below stop at the journal, so
// this kind does not do everything the class does. Its construction leaves no line.
class RecordingNarrationPlayer : public NarrationPlayer
{
public:
    template <class... Arguments>
    explicit RecordingNarrationPlayer(Arguments&&... arguments) : NarrationPlayer(std::forward<Arguments>(arguments)...)
    {
    }
    void InjectDB(const ProjectIO::DBAccessor& db) override
    {
        CallJournal::Append("NarrationPlayer::InjectDB");
        NarrationPlayer::InjectDB(db);
    }
    // The base is not called, so the samples go nowhere and their pointer, left unnamed, is not
    // read. std::to_string prints the time with six decimals: a count of 480 at time 1.5 gives
    // "NarrationPlayer::UpdateAudioBuffer 480 1.500000", and times that differ by less than that
    // precision can look equal.
    void UpdateAudioBuffer(const int16_t*, size_t count, double time) override
    {
        CallJournal::Append("NarrationPlayer::UpdateAudioBuffer " + std::to_string(count) + " " + std::to_string(time));
    }
    // Journals and returns without the base call, in step with UpdateAudioBuffer, which gives the
    // base no audio to reset.
    void ResetAudioSource() override { CallJournal::Append("NarrationPlayer::ResetAudioSource"); }
};

class RecordingPDBManager : public PDBManager
{
public:
    template <class... Arguments>
    explicit RecordingPDBManager(Arguments&&... arguments) : PDBManager(std::forward<Arguments>(arguments)...)
    {
        CallJournal::Append("PDBManager::PDBManager");
    }
    void InjectDB(const ProjectIO::DBAccessor& db) override
    {
        CallJournal::Append("PDBManager::InjectDB");
        PDBManager::InjectDB(db);
    }
    void SetTransform(const glm::mat4& transform) override
    {
        CallJournal::Append("PDBManager::SetTransform");
        PDBManager::SetTransform(transform);
    }
    using PDBManager::Update;
    // Overriding one Update hides the base's other overloads of that name for callers that hold
    // this type; the using declaration above brings them back. Calls to an overload not overridden
    // here leave no line unless it leads to one that is.
    void Update(IGeometryRenderer* a0, const Placement& a1) override
    {
        CallJournal::Append("PDBManager::Update");
        PDBManager::Update(a0, a1);
    }
    // Has its own line, so a test can tell a synchronous update from an ordinary one. If the base
    // carries it out by calling the Update above on this object, an "Update" line follows this
    // one.
    void UpdateSynchronous(IGeometryRenderer* a0, IAnnotatedProject* a1) override
    {
        CallJournal::Append("PDBManager::UpdateSynchronous");
        PDBManager::UpdateSynchronous(a0, a1);
    }
};

// The lines name neither the traces nor the project; they show the order of construction, database
// and updates.
class RecordingPointTraceManager : public PointTraceManager
{
public:
    template <class... Arguments>
    explicit RecordingPointTraceManager(Arguments&&... arguments) : PointTraceManager(std::forward<Arguments>(arguments)...)
    {
        CallJournal::Append("PointTraceManager::PointTraceManager");
    }
    void InjectDB(const ProjectIO::DBAccessor& db) override
    {
        CallJournal::Append("PointTraceManager::InjectDB");
        PointTraceManager::InjectDB(db);
    }
    void Update(IGeometryRenderer* a0, IAnnotatedProject* a1) override
    {
        CallJournal::Append("PointTraceManager::Update");
        PointTraceManager::Update(a0, a1);
    }
};

class RecordingROIManager : public ROIManager
{
public:
    template <class... Arguments>
    explicit RecordingROIManager(Arguments&&... arguments) : ROIManager(std::forward<Arguments>(arguments)...)
    {
        CallJournal::Append("ROIManager::ROIManager");
    }
    void InjectDB(const ProjectIO::DBAccessor& db) override
    {
        CallJournal::Append("ROIManager::InjectDB");
        ROIManager::InjectDB(db);
    }
    void Update(IGeometryRenderer* a0, IAnnotatedProject* a1) override
    {
        CallJournal::Append("ROIManager::Update");
        ROIManager::Update(a0, a1);
    }
};

// Journals both the per-frame Update and the upload of the map slice, so a test can check how the
// two are interleaved.
class RecordingRayCaster : public RayCaster
{
public:
    template <class... Arguments>
    explicit RecordingRayCaster(Arguments&&... arguments) : RayCaster(std::forward<Arguments>(arguments)...)
    {
        CallJournal::Append("RayCaster::RayCaster");
    }
    void Update(float a) override
    {
        CallJournal::Append("RayCaster::Update");
        RayCaster::Update(a);
    }
    void UploadMapSlice() override
    {
        CallJournal::Append("RayCaster::UploadMapSlice");
        RayCaster::UploadMapSlice();
    }
};

// Its construction is not journalled. The methods below are those that change what the room shows,
// and apart from SetRoomVisibleState they leave a line on each call, whether or not anything
// changes.
class RecordingRoomManager : public RoomManager
{
public:
    template <class... Arguments>
    explicit RecordingRoomManager(Arguments&&... arguments) : RoomManager(std::forward<Arguments>(arguments)...)
    {
    }
    void KeepFloorAndTV(bool keep) override
    {
        CallJournal::Append("RoomManager::KeepFloorAndTV");
        RoomManager::KeepFloorAndTV(keep);
    }
    void HideWindows(bool hide) override
    {
        CallJournal::Append("RoomManager::HideWindows");
        RoomManager::HideWindows(hide);
    }
    void MoveTransformToFrontOfChair(ITransformation* transformation) override
    {
        CallJournal::Append("RoomManager::MoveTransformToFrontOfChair");
        RoomManager::MoveTransformToFrontOfChair(transformation);
    }
    void DisplayRaster(Raster raster, bool keep) override
    {
        CallJournal::Append("RoomManager::DisplayRaster");
        // The raster was taken by value, so this override owns it and moves it on to avoid copying
        // the image. Nothing may read it after this statement.
        RoomManager::DisplayRaster(std::move(raster), keep);
    }
    void OpenProgressBar(std::string text) override
    {
        CallJournal::Append("RoomManager::OpenProgressBar");
        // The text is moved away here, so a journal line that should include it has to be built
        // before this call.
        RoomManager::OpenProgressBar(std::move(text));
    }
    void CloseProgressBar() override
    {
        CallJournal::Append("RoomManager::CloseProgressBar");
        RoomManager::CloseProgressBar();
    }
    // Journalled only when it changes the state, as the room re-applies its choice then.
    void SetRoomVisibleState(bool visible) override
    {
        // The comparison must come before the base call, which may change the state it reads. With
        // the room visible, SetRoomVisibleState(true) leaves no line and
        // SetRoomVisibleState(false) leaves one; a caller that repeats the same value therefore
        // does not fill the journal. The base is called in both cases.
        if (visible != GetRoomVisibilityState())
            CallJournal::Append("RoomManager::SetRoomVisibleState");
        RoomManager::SetRoomVisibleState(visible);
    }
};

class RecordingSWCManager : public SWCManager
{
public:
    template <class... Arguments>
    explicit RecordingSWCManager(Arguments&&... arguments) : SWCManager(std::forward<Arguments>(arguments)...)
    {
        CallJournal::Append("SWCManager::SWCManager");
    }
    void InjectDB(const ProjectIO::DBAccessor& db) override
    {
        CallJournal::Append("SWCManager::InjectDB");
        SWCManager::InjectDB(db);
    }
    void SetTransform(const glm::mat4& transform) override
    {
        CallJournal::Append("SWCManager::SetTransform");
        SWCManager::SetTransform(transform);
    }
    using SWCManager::Update;
    // The using declaration above keeps the base's other Update overloads callable through this
    // type, as for the PDB manager; this override journals the one that takes a placement and a
    // float.
    void Update(IGeometryRenderer* a0, const Placement& a1, float a2) override
    {
        CallJournal::Append("SWCManager::Update");
        SWCManager::Update(a0, a1, a2);
    }
    void UpdateSynchronous(IGeometryRenderer* a0, IAnnotatedProject* a1) override
    {
        CallJournal::Append("SWCManager::UpdateSynchronous");
        SWCManager::UpdateSynchronous(a0, a1);
    }
};

class RecordingSupplementalFileManager : public SupplementalFileManager
{
public:
    template <class... Arguments>
    explicit RecordingSupplementalFileManager(Arguments&&... arguments) : SupplementalFileManager(std::forward<Arguments>(arguments)...)
    {
    }
    // Journals the request without the path and before the base acts on it, so the line does not
    // show that an image was found or displayed.
    void SetDisplayImage(const boost::filesystem::path& path) override
    {
        CallJournal::Append("SupplementalFileManager::SetDisplayImage");
        SupplementalFileManager::SetDisplayImage(path);
    }
};

// The menus' calls, in order, one line each ("SetIsMenuOpen 0 1", "PopState", "PushState 7",
// "ReloadWristMenu 3 1", "DenseVoxelActionMenuState::Refresh"); then the class's own code runs.
class RecordingMenuStateMachine : public MenuStateMachine
{
public:
    // Recorded before the base runs, as in the other overrides here except OnPromptAction. If the
    // base opens the menu by calling further overrides on this object, their entries follow this
    // one.
    void SetIsMenuOpen(bool open, bool refreshDisplays) override
    {
        Record("SetIsMenuOpen " + std::to_string(int(open)) + " " + std::to_string(int(refreshDisplays)));
        MenuStateMachine::SetIsMenuOpen(open, refreshDisplays);
    }
    void PopState() override
    {
        Record("PopState");
        MenuStateMachine::PopState();
    }
    // If the base pops states one by one through PopState, those calls are recorded too, after
    // this entry; a test that counts "PopState" entries has to allow for that.
    void PopBackToBeginning() override
    {
        Record("PopBackToBeginning");
        MenuStateMachine::PopBackToBeginning();
    }
    void Reset() override
    {
        Record("Reset");
        MenuStateMachine::Reset();
    }
    void PushState(int32_t type) override
    {
        Record("PushState " + std::to_string(type));
        MenuStateMachine::PushState(type);
    }
    void ReloadWristMenu(int32_t channelCount, bool attachedProjectExists) override
    {
        Record("ReloadWristMenu " + std::to_string(channelCount) + " " + std::to_string(int(attachedProjectExists)));
        MenuStateMachine::ReloadWristMenu(channelCount, attachedProjectExists);
    }
    void SetAreHiddenToolsDirty(bool dirty) override
    {
        Record("SetAreHiddenToolsDirty " + std::to_string(int(dirty)));
        MenuStateMachine::SetAreHiddenToolsDirty(dirty);
    }
    void SetShouldRegenerateNarratorMenu() override
    {
        Record("SetShouldRegenerateNarratorMenu");
        MenuStateMachine::SetShouldRegenerateNarratorMenu();
    }
    void RefreshProjectBaseState() override
    {
        // The text differs from the method's name, so a test has to look for
        // "DenseVoxelActionMenuState::Refresh" and not for "RefreshProjectBaseState".
        Record("DenseVoxelActionMenuState::Refresh");
        MenuStateMachine::RefreshProjectBaseState();
    }
    bool ShowPrompt(const std::string& message, const std::string& title, const std::string& firstText,
                    const std::string& secondText, const std::string& thirdText, const std::function<void()>& first,
                    const std::function<void()>& second, const std::function<void()>& third,
                    const QV::TexturePtr& image) override
    {
        // The prompt with buttons is recorded by name alone, without its title or message, while
        // the timed one below adds its text. An empty timed prompt gives "ShowPrompt " with a
        // trailing space, so an exact comparison still separates the two.
        Record("ShowPrompt");
        return MenuStateMachine::ShowPrompt(message, title, firstText, secondText, thirdText, first, second, third,
                                            image);
    }
    bool ShowPrompt(const std::string& text, float seconds) override
    {
        Record("ShowPrompt " + text);
        return MenuStateMachine::ShowPrompt(text, seconds);
    }
    bool ShowVoicePrompt(const std::string& text, const std::string& option1Text, const std::string& option2Text,
                         const std::function<void()>& option1, const std::function<void()>& option2) override
    {
        Record("ShowVoicePrompt");
        return MenuStateMachine::ShowVoicePrompt(text, option1Text, option2Text, option1, option2);
    }
    // Only prompt answers are recorded (by their action names).
    bool OnPromptAction(const std::string& action) override
    {
        // The base has to run first, because its result decides whether there is anything to
        // record. The order is thus the reverse of the other methods: if answering pushes state 7
        // on this object, the list reads "PushState 7" and then the action's name. An action that
        // answers no prompt leaves no entry.
        const bool answered = MenuStateMachine::OnPromptAction(action);
        if (answered)
            Record(action);
        return answered;
    }
    void ToolListClosed() override
    {
        Record("ToolListClosed");
        MenuStateMachine::ToolListClosed();
    }

    // Returns the live list by reference, so calls made later show up in it and ClearCalls empties
    // it. Copy it to compare the state before and after a step.
    const std::vector<std::string>& GetCalls() const { return m_calls; }
    void ClearCalls() { m_calls.clear(); }

private:
    // Takes the string by value and moves it into the list, so the temporaries built by the
    // overrides are not copied.
    void Record(std::string call) { m_calls.push_back(std::move(call)); }
    std::vector<std::string> m_calls;
};

// The concierge's calls, in order, with their arguments ("SetErrorMessage No HMD detected",
// "ReportServerStatus 1", "PullCommands user"); it reaches no server and its status value is 0.
class RecordingCloudXRConcierge : public ICloudXRConcierge
{
public:
    // The message is appended as it stands; an empty one leaves "SetErrorMessage " with the space
    // at the end, which an exact comparison must include.
    void SetErrorMessage(const std::string& message) override { m_calls.push_back("SetErrorMessage " + message); }
    void ReportFingerprint() override { m_calls.push_back("ReportFingerprint"); }
    void ReportServerStatus(int32_t status) override
    {
        m_calls.push_back("ReportServerStatus " + std::to_string(status));
    }
    void ReportPresentationStatus(const std::string& userID, const std::string& adminID, int32_t status,
                                  const std::string& presentation, float, float, const std::string& projectName,
                                  bool headsetActive) override
    {
        // The fields are joined by bars in a fixed order, and the two floats are dropped. User
        // "u", admin "a", status 1, presentation "p", project "x" and an active headset give
        // "ReportPresentationStatus u|a|1|p|x|1". Empty fields keep their bars, but a bar inside a
        // name is not escaped, so compare the whole line and do not split it.
        m_calls.push_back("ReportPresentationStatus " + userID + "|" + adminID + "|" + std::to_string(status) + "|" +
                          presentation + "|" + projectName + "|" + std::to_string(int(headsetActive)));
    }
    void PullCommands(const std::string& userID) override { m_calls.push_back("PullCommands " + userID); }
    void SetKey(const std::string& key) override { m_calls.push_back("SetKey " + key); }
    void SetReportToDashboard(bool report) override
    {
        m_calls.push_back("SetReportToDashboard " + std::to_string(int(report)));
    }
    // A constant, so a status reported through ReportServerStatus does not come back here.
    int32_t GetStatus() const override { return 0; }

    const std::vector<std::string>& GetCalls() const { return m_calls; }
    void ClearCalls() { m_calls.clear(); }

private:
    // Separate from the call journal, so the order between a concierge call and a journalled one
    // cannot be read from either list.
    std::vector<std::string> m_calls;
};

// Makes the recording kinds; installed by RecordSceneObjects(). Its functions and RecordSceneObjects() are defined in
// RecordingSceneObjects.cpp, compiled once for the programs that install the factory (the object library
// ts_test_scene_objects): between them they make every recording kind, whose functions were otherwise compiled
// again in every test batch that installs it.
class RecordingSceneObjects : public SceneObjectFactory
{
public:
    // The functions return the engine's base types, so the code that uses the objects is the same
    // with this factory as with the engine's own. The override on each one makes a changed factory
    // signature a compile error here.
    std::unique_ptr<IGeometryRenderer> MakeGeometryRenderer(int reserve) override;
    std::unique_ptr<RoomManager> MakeRoomManager() override;
    std::unique_ptr<KeyFrameManager> MakeKeyFrameManager(SceneServices* core) override;
    std::unique_ptr<NarrationPlayer> MakeNarrationPlayer() override;
    std::unique_ptr<SupplementalFileManager> MakeSupplementalFileManager() override;
    std::unique_ptr<MenuStateMachine> MakeMenuStateMachine() override;
    std::unique_ptr<ICloudXRConcierge> MakeCloudXRConcierge() override;
    std::unique_ptr<SWCManager> MakeSWCManager() override;
    std::unique_ptr<PointTraceManager> MakePointTraceManager() override;
    std::unique_ptr<CountingPointManager> MakeCountingPointManager() override;
    std::unique_ptr<MeshReviewPointManager> MakeMeshReviewPointManager() override;
    std::unique_ptr<CountProofreader> MakeCountProofreader() override;
    std::unique_ptr<CutPlaneManager> MakeCutPlaneManager(SceneServices* core) override;
    std::unique_ptr<ROIManager> MakeROIManager(SceneServices* core, bool attached) override;
    std::unique_ptr<RayCaster> MakeRayCaster(SceneServices* core) override;
    std::unique_ptr<MeasuringToolManager> MakeMeasuringToolManager() override;
    std::unique_ptr<DecoratorToolManager> MakeDecoratorToolManager() override;
    // This manager, like the counting point, measuring tool, decorator tool and lineage managers,
    // is made without a services pointer and receives it afterwards by SetCore or InjectCore.
    std::unique_ptr<MeshManager> MakeMeshManager() override;
    std::unique_ptr<HeadSlabManager> MakeHeadSlabManager() override;
    std::unique_ptr<LineageTrackingManager> MakeLineageTrackingManager() override;
    std::unique_ptr<LabelManager> MakeLabelManager(SceneServices* core) override;
    std::unique_ptr<DVIDGrabber> MakeDVIDGrabber() override;
    std::unique_ptr<PDBManager> MakePDBManager(SceneServices* core) override;
    std::unique_ptr<DrawingManager> MakeDrawingManager(SceneServices* core) override;
    std::unique_ptr<LandmarkManager> MakeLandmarkManager(SceneServices* core, bool attached) override;
    // The attached flag is known at construction but does not appear in the lines of
    // RecordingMeshSet, so a test that has both sets must tell them apart by the order of the
    // calls.
    std::unique_ptr<MeshSet> MakeMeshSet(SceneServices* core, bool attached) override;
    std::unique_ptr<AutoTracker> MakeAutoTracker(SceneServices* core, bool attached) override;
};

// Installs the recording factory (once; later calls do nothing).
void RecordSceneObjects();

// The overload is chosen by the pointer's declared type, so a unique_ptr's get() picks the right
// one, while a bare nullptr is ambiguous between the three. The result is borrowed: the object
// still belongs to whoever holds the unique_ptr. These functions are inline because they are
// defined in a header that several source files may include.
inline RecordingMenuStateMachine* Recorded(MenuStateMachine* menus)
{
    return RecordingKindOf<RecordingMenuStateMachine>(menus, "the menus");
}
inline RecordingCloudXRConcierge* Recorded(ICloudXRConcierge* concierge)
{
    return RecordingKindOf<RecordingCloudXRConcierge>(concierge, "the concierge");
}
// Needed because GetMeshesFromMask exists only on the recording type; the manager's ordinary calls
// are read from the journal without this step.
inline RecordingMeshManager* Recorded(MeshManager* meshes)
{
    return RecordingKindOf<RecordingMeshManager>(meshes, "the mesh manager");
}

} // namespace TestSupport
