#pragma once

// One frame of the application as far as the tools draw it, for GL tests (label gl) that look at what a tool
// showed: the tool scenes of both hands (controllers with their screens, Toolchain::DrawTools), then the lines,
// points and shapes the tools queued on the core's geometry renderer and the free-hand strokes of the core's
// projects (their drawing managers' draw lists), in the order of the application's frame, into an off-screen
// target, read back as a picture and written as a PNG file to look at. The current project's scatter plot is
// drawn too, as the project draws it.
//
//   TestSupport::ToolFrame frame(kit);                   // once kit's GL context is current (GLTest)
//   kit.Frame();                                         // the tools' updates write screens, queue cursors
//   TestSupport::Picture picture = frame.Draw(TestSupport::ToolFrame::LookAt({0.1f, 0.1f, 0.2f}, {0, 0, 0}),
//                                             "counting_cursor");   // <build>/tool-frames/counting_cursor.png
//   frame.IncludeProjectGeometry(true);                  // also what the current project's managers drew
//   frame.IncludePeerTools(true);                        // also the other users' tools at their hands
//
// The core's geometry renderer in the kit is the recording kind: its calls since the last Clear are replayed
// into a real renderer for the picture, and the recording is emptied as the application's frame empties its
// renderer. The constructor loads the application's materials (data/Materials.xml) into the core, so that
// controllers draw as they do in the product (the scenes of tools chosen later load with them; the active ones
// load again); the shipped data must be mounted first (ShippedRendering.h).

#include <memory>
#include <string>

#include <boost/filesystem.hpp>
#include <epoxy/gl.h>
#include <glm/glm.hpp>

#include "Annotations/DrawingManager/DrawingManager.h"
#include "Meshes/MeshSet/MeshSet.h"
#include "GLTestSupport.h"
#include "SceneObjects/GeometryRenderer/GeometryRenderer.h"
#include "Render/Materials/MaterialFactory.h"
#include "Render/Materials/QVMaterial.h"
#include "Render/GL/QVFBO.h"
#include "Render/Scene/QVCamera.h"
#include "Support/RecordingGeometryRenderer.h"
#include "Support/ToolTestKit.h"

namespace TestSupport
{

class ToolFrame
{
public:
    explicit ToolFrame(TwoHandToolchain& kit, int width = 256, int height = 256)
        : m_kit(kit), m_width(width), m_height(height)
    {
        auto* factory = new MaterialFactory();
        m_materialsLoaded = factory->LoadMaterialList();
        // A sun above the viewer's right and a dim sky, so that the controllers' faces read apart.
        QV::MaterialManager& materials = QV::MaterialManager::GetInstance();
        materials.GetGlobalParameter("u_sunDirection")->SetVec3(materials.GetGlobalValues(), {1, 1, 1});
        materials.GetGlobalParameter("u_sunLuminance")->SetVec3(materials.GetGlobalValues(), {1, 1, 1});
        materials.GetGlobalParameter("u_skyLuminance")->SetVec3(materials.GetGlobalValues(), {0.4f, 0.4f, 0.4f});
        CoreTestAccess::SetMaterialFactory(kit.GetCore(), factory);
        // Scenes loaded before had no materials: both hands' active ones load again with them.
        kit.Chain().MarkScenesForInitialisation();
        for (bool right : {true, false})
            if (const std::shared_ptr<Tool> tool = kit.GetActiveTool(right))
                tool->InitScene();
        m_target.Init(width, height, true, false, true, true);
        m_geometry.InitShaders();
        m_points.InitShaders();
    }
    ~ToolFrame() { m_target.Release(); }
    ToolFrame(const ToolFrame&) = delete;
    ToolFrame& operator=(const ToolFrame&) = delete;

    bool MaterialsLoaded() const { return m_materialsLoaded; }

    // A camera at `eye` looking at `target` (y up) with the target's aspect.
    QV::Camera LookAt(const glm::vec3& eye, const glm::vec3& target, float fieldOfView = 45.0f) const
    {
        QV::Camera camera;
        camera.SetUp({0, 1, 0});
        camera.SetPosition(eye);
        camera.SetDirection(glm::normalize(target - eye));
        camera.SetClipPlanes(0.01f, 20.0f);
        camera.SetPerspective(fieldOfView, float(m_width) / float(m_height));
        camera.Update();
        return camera;
    }

    // Draws the frame on `background` and reads it back (top row first); with a name, also writes
    // <build>/tool-frames/<name>.png.
    Picture Draw(QV::Camera camera, const std::string& name = "", const glm::vec4& background = {0, 0, 0, 1})
    {
        m_target.Bind();
        glViewport(0, 0, m_width, m_height);
        glClearColor(background.r, background.g, background.b, background.a);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(GL_LEQUAL);
        m_kit.Chain().DrawTools(&camera);
        if (m_peerTools)
            m_kit.Chain().DrawPeerTools(&camera);
        // Drawing the tools may leave another target bound (a tool screen's own): the frame's comes back.
        m_target.Bind();
        glViewport(0, 0, m_width, m_height);
        if (m_meshes)
            DrawMeshSets(camera);
        ReplayGeometry(camera);
        if (m_projectGeometry)
            DrawProjectGeometry(camera);
        DrawScatterPlot(camera);
        DrawStrokes(camera);
        m_target.BindForRead();
        Picture picture = ReadPixels(m_width, m_height);
        QV::FBO::BindDefault();
        if (!name.empty())
            WritePng(boost::filesystem::path(TS_BINARY_DIR) / "tool-frames" / (name + ".png"), picture);
        return picture;
    }

    // The geometry the current project's managers queued in its last update (its tracks, points, measurements),
    // drawn with the project's placement as the application's frame draws it. Off unless asked for.
    void IncludeProjectGeometry(bool include) { m_projectGeometry = include; }
    // The surface meshes of the bound and the attached project, drawn as the application's frame draws them
    // (sorted and culled for this camera). Off unless asked for.
    void IncludeMeshes(bool include) { m_meshes = include; }
    // The tools of the other users of the room at their shared hands (Toolchain::DrawPeerTools), drawn after
    // the local ones as the application's frame draws them. Off unless asked for. The factory set up the
    // scenes of those tools before this frame brought the materials: the first call sets them up again.
    void IncludePeerTools(bool include)
    {
        m_peerTools = include;
        if (!include || m_peerScenesLoaded)
            return;
        const ToolFactory& factory = m_kit.Chain().GetFactory();
        for (const auto& [name, local] : factory.GetPrimaryTools())
            for (bool primary : {true, false})
                if (const std::shared_ptr<Tool> tool = factory.GetRemoteTool(name, primary))
                {
                    tool->SetScenePending(true);
                    tool->InitScene();
                }
        m_peerScenesLoaded = true;
    }

private:
    void DrawMeshSets(QV::Camera& camera)
    {
        Core& core = m_kit.GetCore();
        for (VoxelProject* project : {BaseProject::ToVoxelProject(core.GetProject()), core.GetAttachedProject()})
            if (const std::shared_ptr<MeshSet> set = project ? project->GetMeshSetPtr() : nullptr)
            {
                set->Update(nullptr, camera.GetPosition(), 0.0f);
                set->Draw(&camera);
            }
        m_target.Bind();
        glViewport(0, 0, m_width, m_height);
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(GL_LEQUAL);
    }

    void DrawProjectGeometry(QV::Camera& camera)
    {
        BaseProject* project = m_kit.GetCore().GetProject();
        auto* recorded = dynamic_cast<RecordingGeometryRenderer*>(project ? project->GetGrFront() : nullptr);
        if (!recorded || !project->GetTransformation())
            return;
        if (!m_projectRenderer)
        {
            m_projectRenderer = std::make_unique<GeometryRenderer>(0);
            m_projectRenderer->InitShaders();
        }
        // The project empties its own renderer when its next update swaps them.
        Replay(*recorded, *m_projectRenderer);
        m_projectRenderer->Draw(&camera, project->GetTransformation()->GetCorrectedTransform());
    }

    // The free-hand strokes of the core's projects as this frame's draw lists hold them (the projects' updates and
    // the drawing tools fill them), emptied afterwards as the application's frame empties them.
    void DrawStrokes(QV::Camera& camera)
    {
        Core& core = m_kit.GetCore();
        for (BaseProject* project : {static_cast<BaseProject*>(core.GetProject()),
                                     static_cast<BaseProject*>(core.GetAttachedProject())})
            if (DrawingManager* drawings = project ? project->GetDrawingManager() : nullptr)
            {
                drawings->Draw(&camera);
                drawings->ClearDrawLists();
            }
    }

    // The calls recorded on `recorded`, made again on a real renderer.
    static void Replay(const RecordingGeometryRenderer& recorded, GeometryRenderer& geometry)
    {
        geometry.Clear(false);
        for (const RecordingGeometryRenderer::Call& call : recorded.GetCalls())
        {
            const std::string& what = call.name;
            if (what == "Clear")
                geometry.Clear(call.flag);
            else if (what == "AddVertex")
                geometry.AddVertex(call.a, call.value, call.colour.r, call.colour.g, call.colour.b, call.colour.a);
            else if (what == "EndLines")
                geometry.EndLines();
            else if (what == "EndPoints")
                geometry.EndPoints();
            else if (what == "EndLinesWithPoints")
                geometry.EndLinesWithPoints();
            else if (what == "EndTubes")
                geometry.EndTubes();
            else if (what == "EndCylinders")
                geometry.EndCylinders();
            else if (what == "EndSpheres")
                geometry.EndSpheres();
            else if (what == "EndPlanes")
                geometry.EndPlanes();
            else if (what == "EndBillboards")
                geometry.EndBillboards();
            else if (what == "EndRoundedPlanes")
                geometry.EndRoundedPlanes();
            else if (what == "EndAlphaPlanes")
                geometry.EndAlphaPlanes(call.flag);
            else if (what == "SetLabelTexture")
                geometry.SetLabelTexture(call.texture, call.size.x, call.size.y, call.size.z, call.size.w);
            else if (what == "DrawWireBox")
                geometry.DrawWireBox(call.a, call.b, call.transform, call.value, call.width, call.colour);
            else if (what == "SetSWCAlpha")
                geometry.SetSWCAlpha(call.value);
            else if (what == "AddBox")
                geometry.AddBox(call.transform, call.colour);
            else if (what == "EndBoxes")
                geometry.EndBoxes();
            else if (what == "SetRadiusScale")
                geometry.SetRadiusScale(call.value);
        }
    }

    void ReplayGeometry(QV::Camera& camera)
    {
        RecordingGeometryRenderer* recorded = &m_kit.Geometry();
        Replay(*recorded, m_geometry);
        m_geometry.Draw(&camera, glm::mat4(1.0f));
        recorded->ClearCalls();
    }

    // The scatter plot of the core's current project as the project draws it: its point spheres, which stay in
    // the project's renderer from frame to frame, with the plot's transform (the plot's furniture is part of the
    // core's geometry).
    void DrawScatterPlot(QV::Camera& camera)
    {
        VoxelProject* project = m_kit.OpenedProject();
        auto* recorded =
            project ? dynamic_cast<RecordingGeometryRenderer*>(project->GetMVDGeometryRenderer()) : nullptr;
        if (!recorded)
            return;
        const size_t before = recorded->GetCalls().size();
        project->DrawMVD(&camera);
        if (recorded->GetCalls().size() == before || recorded->GetCalls().back().name != "Draw")
            return;
        Replay(*recorded, m_points);
        m_points.Draw(&camera, recorded->GetCalls().back().transform);
    }

    TwoHandToolchain& m_kit;
    int m_width;
    int m_height;
    bool m_materialsLoaded = false;
    QV::FBO m_target;
    GeometryRenderer m_geometry{0};
    GeometryRenderer m_points{0};
    bool m_projectGeometry = false;
    bool m_meshes = false;
    bool m_peerTools = false;
    bool m_peerScenesLoaded = false;
    std::unique_ptr<GeometryRenderer> m_projectRenderer;
};

} // namespace TestSupport
