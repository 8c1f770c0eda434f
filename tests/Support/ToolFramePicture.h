#pragma once

// One frame of the application as far as the tools draw it, for GL tests (label gl) that look at what a tool
// showed: the tool scenes of both hands (controllers with their screens, Toolchain::DrawTools), then the lines,
// points and shapes the tools queued on the core's geometry renderer and the free-hand strokes of the core's
// projects (their drawing managers' draw lists), in the order of the application's frame, into an off-screen
// target, read back as a picture and written as a PNG file to look at.
//
//   TestSupport::ToolFrame frame(kit);                   // once kit's GL context is current (GLTest)
//   kit.Frame();                                         // the tools' updates write screens, queue cursors
//   TestSupport::Picture picture = frame.Draw(TestSupport::ToolFrame::LookAt({0.1f, 0.1f, 0.2f}, {0, 0, 0}),
//                                             "counting_cursor");   // <build>/tool-frames/counting_cursor.png
//   frame.IncludeProjectGeometry(true);                  // also what the current project's managers drew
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

#include "Foundation/DrawingManager/DrawingManager.h"
#include "GLTestSupport.h"
#include "GeometryRenderer/GeometryRenderer.h"
#include "QV/Materials/MaterialFactory.h"
#include "QV/Materials/QVMaterial.h"
#include "QV/QVFBO.h"
#include "QV/Scene/QVCamera.h"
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
        // Drawing the tools may leave another target bound (a tool screen's own): the frame's comes back.
        m_target.Bind();
        glViewport(0, 0, m_width, m_height);
        ReplayGeometry(camera, m_kit.Geometry(), m_geometry, glm::mat4(1.0f), true);
        if (m_projectGeometry)
            DrawProjectGeometry(camera);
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

private:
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
        ReplayGeometry(camera, *recorded, *m_projectRenderer, project->GetTransformation()->GetCorrectedTransform(),
                       false);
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

    void ReplayGeometry(QV::Camera& camera, RecordingGeometryRenderer& recorded, GeometryRenderer& into,
                        const glm::mat4& transform, bool clearRecording)
    {
        into.Clear(false);
        for (const RecordingGeometryRenderer::Call& call : recorded.GetCalls())
        {
            const std::string& what = call.name;
            if (what == "Clear")
                into.Clear(call.flag);
            else if (what == "AddVertex")
                into.AddVertex(call.a, call.value, call.colour.r, call.colour.g, call.colour.b, call.colour.a);
            else if (what == "EndLines")
                into.EndLines();
            else if (what == "EndPoints")
                into.EndPoints();
            else if (what == "EndLinesWithPoints")
                into.EndLinesWithPoints();
            else if (what == "EndTubes")
                into.EndTubes();
            else if (what == "EndCylinders")
                into.EndCylinders();
            else if (what == "EndSpheres")
                into.EndSpheres();
            else if (what == "EndPlanes")
                into.EndPlanes();
            else if (what == "EndBillboards")
                into.EndBillboards();
            else if (what == "EndRoundedPlanes")
                into.EndRoundedPlanes();
            else if (what == "EndAlphaPlanes")
                into.EndAlphaPlanes(call.flag);
            else if (what == "SetLabelTexture")
                into.SetLabelTexture(call.texture, call.size.x, call.size.y, call.size.z, call.size.w);
            else if (what == "DrawWireBox")
                into.DrawWireBox(call.a, call.b, call.transform, call.value, call.width, call.colour);
            else if (what == "SetSWCAlpha")
                into.SetSWCAlpha(call.value);
            else if (what == "AddBox")
                into.AddBox(call.transform, call.colour);
            else if (what == "EndBoxes")
                into.EndBoxes();
        }
        into.Draw(&camera, transform);
        if (clearRecording)
            recorded.ClearCalls();
    }

    TwoHandToolchain& m_kit;
    int m_width;
    int m_height;
    bool m_materialsLoaded = false;
    QV::FBO m_target;
    GeometryRenderer m_geometry{0};
    bool m_projectGeometry = false;
    std::unique_ptr<GeometryRenderer> m_projectRenderer;
};

} // namespace TestSupport
