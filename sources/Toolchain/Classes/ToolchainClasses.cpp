// Every component class of the engine, registered by name while the library loads. This file stands above the
// tool groups (whose classes it names); the registry it fills stands below them, with the tool chain.

#include "Toolchain/ToolchainRegistry.h"

#include "Framework/QVAssert.h"
#include "Toolchain/Components/AutoTrackingTool/AutoTrackingToolLogic.h"
#include "Toolchain/Components/AutoTrackingTool/AutoTrackingToolMenuHandler.h"
#include "Toolchain/Components/AutoTrackingTool/AutoTrackingToolScene.h"
#include "Toolchain/Components/BlockSelectorTool/BlockSelectorToolLogic.h"
#include "Toolchain/Components/BlockSelectorTool/BlockSelectorToolMenuHandler.h"
#include "Toolchain/Components/CameraTool/CameraToolLogic.h"
#include "Toolchain/Components/CameraTool/CameraToolMenuHandler.h"
#include "Toolchain/Components/ControllerExerciseComponent.h"
#include "Toolchain/Components/ControllerExerciseRecorderComponent.h"
#include "Toolchain/Components/CoordinateTool/CoordinateReaderScene.h"
#include "Toolchain/Components/CoordinateTool/CoordinateToolMenuHandler.h"
#include "Toolchain/Components/CountingTool/CountingToolLogic.h"
#include "Toolchain/Components/CountingTool/CountingToolMenuHandler.h"
#include "Toolchain/Components/CountingTool/CountingToolScene.h"
#include "Toolchain/Components/CutPlaneTool/CutPlane.h"
#include "Toolchain/Components/CutPlaneTool/CutPlaneToolMenuHandler.h"
#include "Toolchain/Components/CutPlaneTool/CutPlaneToolScene.h"
#include "Toolchain/Components/DVIDSliceTool/DVIDSliceToolLogic.h"
#include "Toolchain/Components/DVIDSliceTool/DVIDSliceToolMenuHandler.h"
#include "Toolchain/Components/DVIDSliceTool/DVIDSliceToolScene.h"
#include "Toolchain/Components/DecoratorTool/DecoratorToolLogic.h"
#include "Toolchain/Components/DecoratorTool/DecoratorToolMenuHandler.h"
#include "Toolchain/Components/DecoratorTool/DecoratorToolScene.h"
#include "Toolchain/Components/DefaultToolDevices.h"
#include "Toolchain/Components/DefaultToolMenuAction.h"
#include "Toolchain/Components/DefaultToolObjectMover.h"
#include "Toolchain/Components/DefaultToolScene.h"
#include "Toolchain/Components/DrawingTool/DrawingToolLogic.h"
#include "Toolchain/Components/DrawingTool/DrawingToolMenuHandler.h"
#include "Toolchain/Components/DroneDirectorTool/DroneDirectorToolLogic.h"
#include "Toolchain/Components/DroneDirectorTool/DroneDirectorToolMenuHandler.h"
#include "Toolchain/Components/DroneDirectorTool/DroneDirectorToolScene.h"
#include "Toolchain/Components/ExerciseCreatorTool/ExerciseCreatorToolLogic.h"
#include "Toolchain/Components/ExerciseCreatorTool/ExerciseCreatorToolMenuHandler.h"
#include "Toolchain/Components/HexaRadialMenuComponent.h"
#include "Toolchain/Components/KeyFrameTool/KeyFrameToolLogic.h"
#include "Toolchain/Components/KeyFrameTool/KeyFrameToolMenuHandler.h"
#include "Toolchain/Components/KeyFrameTool/KeyFrameToolScene.h"
#include "Toolchain/Components/LabelTool/LabelToolLogic.h"
#include "Toolchain/Components/LabelTool/LabelToolMenuHandler.h"
#include "Toolchain/Components/LandmarkTool/LandmarkToolLogic.h"
#include "Toolchain/Components/LandmarkTool/LandmarkToolMenuHandler.h"
#include "Toolchain/Components/LinePointerComponent.h"
#include "Toolchain/Components/LineageTrackingTool/LineageTrackingToolLogic.h"
#include "Toolchain/Components/LineageTrackingTool/LineageTrackingToolMenuHandler.h"
#include "Toolchain/Components/LineageTrackingTool/LineageTrackingToolScene.h"
#include "Toolchain/Components/MeasuringTool/MeasuringToolLogic.h"
#include "Toolchain/Components/MeasuringTool/MeasuringToolMenuHandler.h"
#include "Toolchain/Components/MeasuringTool/MeasuringToolScene.h"
#include "Toolchain/Components/MeshCorrectorTool/MeshCorrectorToolLogic.h"
#include "Toolchain/Components/MeshCorrectorTool/MeshCorrectorToolMenuHandler.h"
#include "Toolchain/Components/MeshCorrectorTool/MeshCorrectorToolScene.h"
#include "Toolchain/Components/MeshMoverTool/MeshMover.h"
#include "Toolchain/Components/MeshReviewTool/MeshReviewToolLogic.h"
#include "Toolchain/Components/MeshReviewTool/MeshReviewToolMenuHandler.h"
#include "Toolchain/Components/MeshReviewTool/MeshReviewToolScene.h"
#include "Toolchain/Components/MeshSelectorTool/MeshSelectorToolLogic.h"
#include "Toolchain/Components/MeshSelectorTool/MeshSelectorToolMenuHandler.h"
#include "Toolchain/Components/MovementComponent.h"
#include "Toolchain/Components/MultiplayerTool/MultiplayerToolLogic.h"
#include "Toolchain/Components/MultiplayerTool/MultiplayerToolMenuHandler.h"
#include "Toolchain/Components/MultivariateDataTool/MultivariateDataToolLogic.h"
#include "Toolchain/Components/MultivariateDataTool/MultivariateDataToolMenuHandler.h"
#include "Toolchain/Components/NarratorTool/NarratorToolLogic.h"
#include "Toolchain/Components/NarratorTool/NarratorToolMenuHandler.h"
#include "Toolchain/Components/PointTracerTool/PointTracerLogic.h"
#include "Toolchain/Components/PointTracerTool/PointTracerToolMenuHandler.h"
#include "Toolchain/Components/PointTracerTool/PointTracerToolScene.h"
#include "Toolchain/Components/ProofreadTool/ProofreadToolLogic.h"
#include "Toolchain/Components/ProofreadTool/ProofreadToolScene.h"
#include "Toolchain/Components/ROITool/RoiToolLogic.h"
#include "Toolchain/Components/ROITool/RoiToolMenuHandler.h"
#include "Toolchain/Components/ROITool/RoiToolScene.h"
#include "Toolchain/Components/RadialMenuComponent.h"
#include "Toolchain/Components/RayCasterTool/RayCasterToolLogic.h"
#include "Toolchain/Components/RayCasterTool/RayCasterToolMenuHandler.h"
#include "Toolchain/Components/SWCTool/SWCToolLogic.h"
#include "Toolchain/Components/SWCTool/SWCToolMenuHandler.h"
#include "Toolchain/Components/SWCTool/SWCToolScene.h"
#include "Toolchain/Components/SwipeControlComponent.h"
#include "Toolchain/Components/TeleportComponent.h"
#include "Toolchain/Components/TransformationTool/TransformationTool.h"
#include "Toolchain/Components/TransformationTool/TransformationToolMenuHandler.h"
#include "Toolchain/Components/TransformationTool/TransformationToolScene.h"
#include "Toolchain/Components/VoiceControlComponent.h"
#include "Toolchain/Components/VoiceRecorderTool/VoiceRecorderToolLogic.h"
#include "Toolchain/Components/VoiceRecorderTool/VoiceRecorderToolMenuHandler.h"

// The order is part of the start-up log: keep new classes at the end.
void ToolchainRegistry::RegisterAll()
{
    // Each call pairs a class with the text it is registered under. The two are written
    // separately, so the compiler does not notice when they differ. Every string here equals its
    // class name exactly; a renamed class needs its string changed too, along with whatever asks
    // for the old text.
    RegisterClass<DefaultToolScene>("DefaultToolScene");
    RegisterClass<DefaultToolDevices>("DefaultToolDevices");
    RegisterClass<DefaultToolMenuAction>("DefaultToolMenuAction");
    RegisterClass<DefaultToolObjectMover>("DefaultToolObjectMover");
    // Both block selector classes stand together, but several tools below have their classes split
    // over two places. A logic entry without a menu handler beside it may still have one further
    // down, so search the whole list before adding a call.
    RegisterClass<BlockSelectorToolLogic>("BlockSelectorToolLogic");
    RegisterClass<BlockSelectorToolMenuHandler>("BlockSelectorToolMenuHandler");
    // The classes whose names end in Component have their headers directly under Components, not
    // in a tool folder. They are registered the same way as the rest and are scattered through the
    // list rather than grouped.
    RegisterClass<TeleportComponent>("TeleportComponent");
    RegisterClass<LinePointerComponent>("LinePointerComponent");
    // This class has no Logic ending, so its string has none either. The tool's menu handler and
    // scene come much later, after the narrator and SWC entries.
    RegisterClass<TransformationTool>("TransformationTool");
    // The registered text is "CutPlane", not the folder name "CutPlaneTool". The scene on the next
    // line does carry the longer prefix, so one tool can have two prefixes in its names.
    RegisterClass<CutPlane>("CutPlane");
    RegisterClass<CutPlaneToolScene>("CutPlaneToolScene");
    // Here the scene comes before the logic, while the measuring tool below has them the other way
    // round. Sorting the pairs into one pattern would change the order of the calls, and with it
    // the start-up log.
    RegisterClass<SWCToolScene>("SWCToolScene");
    RegisterClass<SWCToolLogic>("SWCToolLogic");
    RegisterClass<CountingToolScene>("CountingToolScene");
    RegisterClass<CountingToolLogic>("CountingToolLogic");
    RegisterClass<MeasuringToolLogic>("MeasuringToolLogic");
    RegisterClass<MeasuringToolScene>("MeasuringToolScene");
    // The folder is spelled ROITool, but the classes and their strings are spelled RoiTool. The
    // text follows the class, not the path of its header. All three classes of this tool stand
    // together.
    RegisterClass<RoiToolLogic>("RoiToolLogic");
    RegisterClass<RoiToolScene>("RoiToolScene");
    RegisterClass<RoiToolMenuHandler>("RoiToolMenuHandler");
    // The scene is named CoordinateReaderScene, while the menu handler registered later is
    // CoordinateToolMenuHandler. A registered name therefore cannot be composed from the folder
    // name and an ending; copy it from the class.
    RegisterClass<CoordinateReaderScene>("CoordinateReaderScene");
    RegisterClass<DecoratorToolScene>("DecoratorToolScene");
    RegisterClass<DecoratorToolLogic>("DecoratorToolLogic");
    RegisterClass<MeshSelectorToolLogic>("MeshSelectorToolLogic");
    RegisterClass<MeshCorrectorToolLogic>("MeshCorrectorToolLogic");
    RegisterClass<MeshCorrectorToolScene>("MeshCorrectorToolScene");
    // PointTracerLogic lacks the word Tool that the scene below and the later menu handler have.
    // Adding it to the string for uniformity would register the class under a different name.
    RegisterClass<PointTracerLogic>("PointTracerLogic");
    RegisterClass<PointTracerToolScene>("PointTracerToolScene");
    RegisterClass<CameraToolLogic>("CameraToolLogic");
    RegisterClass<CameraToolMenuHandler>("CameraToolMenuHandler");
    // The multivariate data tool has two component classes to register. The plot class
    // MVD::Visualization is not derived from a component and has no entry here.
    RegisterClass<MultivariateDataToolLogic>("MultivariateDataToolLogic");
    RegisterClass<MultivariateDataToolMenuHandler>("MultivariateDataToolMenuHandler");
    RegisterClass<VoiceRecorderToolLogic>("VoiceRecorderToolLogic");
    RegisterClass<VoiceRecorderToolMenuHandler>("VoiceRecorderToolMenuHandler");
    // The shorter name on the next line is also the ending of this one, so a plain text search for
    // "RadialMenuComponent" finds both. They are two separate classes with separate entries.
    RegisterClass<HexaRadialMenuComponent>("HexaRadialMenuComponent");
    RegisterClass<RadialMenuComponent>("RadialMenuComponent");
    RegisterClass<MultiplayerToolMenuHandler>("MultiplayerToolMenuHandler");
    RegisterClass<MultiplayerToolLogic>("MultiplayerToolLogic");
    RegisterClass<SwipeControlComponent>("SwipeControlComponent");
    RegisterClass<LabelToolLogic>("LabelToolLogic");
    RegisterClass<LabelToolMenuHandler>("LabelToolMenuHandler");
    RegisterClass<KeyFrameToolLogic>("KeyFrameToolLogic");
    RegisterClass<KeyFrameToolScene>("KeyFrameToolScene");
    RegisterClass<KeyFrameToolMenuHandler>("KeyFrameToolMenuHandler");
    // The proofread tool has a logic and a scene entry but no menu handler, neither in this list
    // nor among the headers above.
    RegisterClass<ProofreadToolLogic>("ProofreadToolLogic");
    RegisterClass<ProofreadToolScene>("ProofreadToolScene");
    RegisterClass<MeshReviewToolLogic>("MeshReviewToolLogic");
    RegisterClass<MeshReviewToolScene>("MeshReviewToolScene");
    RegisterClass<MeshReviewToolMenuHandler>("MeshReviewToolMenuHandler");
    RegisterClass<DVIDSliceToolLogic>("DVIDSliceToolLogic");
    RegisterClass<DVIDSliceToolScene>("DVIDSliceToolScene");
    RegisterClass<DVIDSliceToolMenuHandler>("DVIDSliceToolMenuHandler");
    RegisterClass<DroneDirectorToolLogic>("DroneDirectorToolLogic");
    RegisterClass<DroneDirectorToolScene>("DroneDirectorToolScene");
    RegisterClass<DroneDirectorToolMenuHandler>("DroneDirectorToolMenuHandler");
    RegisterClass<RayCasterToolLogic>("RayCasterToolLogic");
    RegisterClass<RayCasterToolMenuHandler>("RayCasterToolMenuHandler");
    RegisterClass<NarratorToolLogic>("NarratorToolLogic");
    RegisterClass<NarratorToolMenuHandler>("NarratorToolMenuHandler");
    // From here to the point tracer, the entries complete tools whose other classes were
    // registered further up. For example, SWCToolLogic is the 13th call and this handler the 60th.
    // Moving a handler up beside its partner would shift every call in between.
    RegisterClass<SWCToolMenuHandler>("SWCToolMenuHandler");
    RegisterClass<TransformationToolMenuHandler>("TransformationToolMenuHandler");
    // This is the one scene in the run of menu handlers. It completes the transformation tool,
    // whose first class was registered near the top of the list.
    RegisterClass<TransformationToolScene>("TransformationToolScene");
    RegisterClass<CutPlaneToolMenuHandler>("CutPlaneToolMenuHandler");
    RegisterClass<CountingToolMenuHandler>("CountingToolMenuHandler");
    RegisterClass<MeasuringToolMenuHandler>("MeasuringToolMenuHandler");
    RegisterClass<CoordinateToolMenuHandler>("CoordinateToolMenuHandler");
    RegisterClass<DecoratorToolMenuHandler>("DecoratorToolMenuHandler");
    RegisterClass<MeshSelectorToolMenuHandler>("MeshSelectorToolMenuHandler");
    RegisterClass<MeshCorrectorToolMenuHandler>("MeshCorrectorToolMenuHandler");
    RegisterClass<PointTracerToolMenuHandler>("PointTracerToolMenuHandler");
    // From the drawing tool on, the classes of one tool stand side by side again, mixed with
    // single components. The drawing tool has no scene class in this list.
    RegisterClass<DrawingToolLogic>("DrawingToolLogic");
    RegisterClass<DrawingToolMenuHandler>("DrawingToolMenuHandler");
    RegisterClass<MovementComponent>("MovementComponent");
    RegisterClass<ControllerExerciseComponent>("ControllerExerciseComponent");
    // MeshMover has a tool folder of its own, MeshMoverTool, but this is the single entry from it,
    // and its name carries neither Tool nor an ending such as Logic.
    RegisterClass<MeshMover>("MeshMover");
    RegisterClass<VoiceControlComponent>("VoiceControlComponent");
    RegisterClass<ControllerExerciseRecorderComponent>("ControllerExerciseRecorderComponent");
    RegisterClass<ExerciseCreatorToolLogic>("ExerciseCreatorToolLogic");
    RegisterClass<ExerciseCreatorToolMenuHandler>("ExerciseCreatorToolMenuHandler");
    // The auto-tracking logic finds its counterpart on the other hand by C++ type, through
    // GetComponent, and not by this string. Changing the string alone would leave that lookup
    // working, but a request to the registry for the old name would no longer match this entry.
    RegisterClass<AutoTrackingToolLogic>("AutoTrackingToolLogic");
    RegisterClass<AutoTrackingToolMenuHandler>("AutoTrackingToolMenuHandler");
    RegisterClass<AutoTrackingToolScene>("AutoTrackingToolScene");
    RegisterClass<LandmarkToolLogic>("LandmarkToolLogic");
    RegisterClass<LandmarkToolMenuHandler>("LandmarkToolMenuHandler");
    RegisterClass<LineageTrackingToolLogic>("LineageTrackingToolLogic");
    RegisterClass<LineageTrackingToolMenuHandler>("LineageTrackingToolMenuHandler");
    // A new class goes after this line: include its header above, then add its call here with the
    // class name as text. Including the header alone registers nothing, since each name comes from
    // its own call.
    RegisterClass<LineageTrackingToolScene>("LineageTrackingToolScene");
}

namespace
{
// Fills the registry while the library loads, before anything can build a tool.
struct ToolchainRegistryLoader
{
    // The single object declared with this struct runs the constructor during static
    // initialisation, so no start-up code has to call RegisterAll. C++ fixes no general order
    // between such objects in different source files, so a static initialiser elsewhere cannot
    // count on the names being present yet.
    ToolchainRegistryLoader() { ToolchainRegistry::RegisterAll(); }
} s_toolchainRegistryLoader;
} // namespace

// Programs that link the tool libraries one by one (the tests) take this file only when a symbol of it is asked
// for: the build asks for this one (a link option of ts_app), so that the registration above always runs.
extern "C" const int ts_toolchain_classes_anchor = 0;
