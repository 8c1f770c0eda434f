#pragma once

// What a tool test needs around a tool: a Core with the scene services and a display device of the test's
// choosing, a tool chain built from a "Toolchain.xml" text (ShippedToolchainXml() gives the one the engine
// ships) with two scripted controllers assigned to its hands, recording notices (HUD messages and prompts), and
// a current project: either a voxel project without files whose scale the test sets (Project), or a real
// project converted in the test (ConvertedStack.h) and opened as the application opens it (OpenProject), which
// a test closes and opens again to see what its tools stored (ReopenProject).
//
//   TestSupport::TwoHandToolchain chain(TestSupport::ShippedToolchainXml());
//   chain.AssignControllers();
//   chain.Chain().SetHandTool(true, "CountingTool", display);   // or ActivateSlot
//   chain.Press(true, QV::VR::IController::Trigger);     // the right hand's active tool gets the press
//   chain.Frame();                                       // one frame: every component's Update of both hands
//   chain.GetActiveTool(true)->GetComponent<MyToolLogic>()
//   chain.Project().SetScale(2.0f);
//   chain.Notices().messages                             // what the tools showed on the HUD
//   chain.Geometry().GetCalls()                          // what they queued on the geometry renderer
//
// Opening a real project draws nothing yet, but the volume renderer it brings up compiles its programs: the
// test must be a GL test (TestSupport::GLTest) with the shipped data mounted (ShippedRendering.h).
//
//   TestSupport::ConvertedStack stack("Cells", {16, 16, 4});
//   VoxelProject& project = chain.OpenProject(stack.ProjectFile());
//   ... the tool changes records ...
//   VoxelProject& again = chain.ReopenProject();         // closed, then opened afresh from its file

#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <boost/filesystem/path.hpp>

#include "Support/RecordingDeviceChoice.h"
#include "Scene/Projects/SceneTestSupport.h"
#include "SceneObjects/ProjectLeaves/UserCoordinateFrameTransformation.h"
#include "Scene/Projects/VoxelProject.h"
#include "Render/VR/DeviceTestSupport.h"
#include "Support/RecordingGeometryRenderer.h"
#include "Support/ScriptedController.h"
#include "Support/RecordingToolNotices.h"
#include "Toolchain/Tool.h"
#include "Toolchain/Toolchain.h"

namespace TestSupport
{

// The text of data/Toolchain.xml of the source tree: every tool as the engine builds it.
inline std::string ShippedToolchainXml()
{
    std::ifstream file((boost::filesystem::path(TS_SOURCE_DIR) / "data" / "Toolchain.xml").string());
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// A current voxel project without files or GPU data: only its placement, whose scale a test sets.
class ToolTestProject final : public VoxelProject
{
public:
    explicit ToolTestProject(Core* core) : VoxelProject(core) { m_transformation = &m_placement; }
    ~ToolTestProject() override { m_transformation = nullptr; }

    void SetScale(float scale) { m_placement.SetScale(scale); }
    UserCoordinateFrameTransformation& Placement() { return m_placement; }

private:
    UserCoordinateFrameTransformation m_placement;
};

// The display device of the kit: a headset whose controllers may lack the A button.
class ToolTestDevice final : public StubDevice
{
public:
    bool HasButtonA() override { return hasButtonA; }
    int32_t GetDeviceType() override { return deviceType; }

    bool hasButtonA = true;
    int32_t deviceType = QV::k_deviceOtherOpenVR;
};

class TwoHandToolchain
{
public:
    // `deviceState`: the display choice the scene sees (3: a headset, whose picture goes through the virtual
    // display; 0: the plain window).
    explicit TwoHandToolchain(const std::string& toolchainXml, int deviceState = 3)
        : m_core(glm::tvec2<int>(96, 96), false)
    {
        CoreTestAccess::InstallSceneServices(m_core);
        CoreTestAccess::InstallVRWorldTransform(m_core);
        m_deviceChoice.state = deviceState;
        m_deviceChoice.device = m_device;
        CoreTestAccess::InstallDeviceChoice(m_core, &m_deviceChoice);
        m_device->controllers = {m_right, m_left};
        m_toolchain = std::make_shared<Toolchain>(&m_core);
        m_toolchain->SetNotices(&m_notices);
        m_toolchain->InitFromText(toolchainXml);
    }
    ~TwoHandToolchain()
    {
        m_core.SetProject(nullptr);
        m_project = nullptr;
        m_toolchain.reset();
        CoreTestAccess::InstallDeviceChoice(m_core, nullptr);
    }
    TwoHandToolchain(const TwoHandToolchain&) = delete;
    TwoHandToolchain& operator=(const TwoHandToolchain&) = delete;

    // Hands both controllers to the chain as the device does (right primary, left secondary): the slots fill
    // from the configuration.
    void AssignControllers() { m_toolchain->SetControllers(&m_device->controllers, m_right, m_left); }

    void Press(bool right, QV::VR::IController::Button button)
    {
        Controller(right).SetPressed(button, true);
        m_toolchain->OnPress(Pointer(right), Pointer(!right), button);
    }
    void Release(bool right, QV::VR::IController::Button button)
    {
        Controller(right).SetPressed(button, false);
        m_toolchain->OnUnpress(Pointer(right), Pointer(!right), button);
    }
    void Touch(bool right, QV::VR::IController::Button button)
    {
        Controller(right).SetTouched(button, true);
        m_toolchain->OnTouch(Pointer(right), Pointer(!right), button);
    }
    void Untouch(bool right, QV::VR::IController::Button button)
    {
        Controller(right).SetTouched(button, false);
        m_toolchain->OnUntouch(Pointer(right), Pointer(!right), button);
    }

    std::shared_ptr<Tool> GetActiveTool(bool right) const { return m_toolchain->GetActiveTool(Pointer(right)); }
    // One frame of the tool chain: the Update of every component of both hands' active tools, in slot order.
    void Frame(float dt = 1.0f / 90.0f) { m_toolchain->Update(dt); }

    // Makes a project without files current (the core owns it) and returns it. Replaces an opened project.
    ToolTestProject& Project()
    {
        if (!m_project)
        {
            m_project = new ToolTestProject(&m_core);
            m_core.SetProject(m_project);
            m_opened = nullptr;
        }
        return *m_project;
    }

    // Opens the project file as the application brings a project up (construct, Init, ResetFrameHz,
    // OpenProjectFile) and makes it the core's bound and current project, in place of any other. Needs the GL
    // context and the shipped shaders (see the top of this file).
    VoxelProject& OpenProject(const std::string& projectFile)
    {
        if (!m_voxelServices)
        {
            CoreTestAccess::InstallVoxelServices(m_core);
            m_voxelServices = true;
        }
        CloseProject();
        auto* project = new VoxelProject(&m_core);
        project->Init();
        project->ResetFrameHz();
        project->OpenProjectFile(projectFile.c_str(), false, true);
        m_core.SetProject(project);
        m_opened = project;
        m_openedFile = projectFile;
        return *project;
    }
    // Closes the current project (the core deletes it, its store closes); no project is current afterwards.
    void CloseProject()
    {
        m_core.SetProject(nullptr);
        m_project = nullptr;
        m_opened = nullptr;
    }
    // Closes the project last opened with OpenProject and opens its file again.
    VoxelProject& ReopenProject()
    {
        const std::string file = m_openedFile;
        return OpenProject(file);
    }
    // The project last opened with OpenProject while it is open, else null.
    VoxelProject* OpenedProject() const { return m_opened; }

    Core& GetCore() { return m_core; }
    // The core's geometry renderer: the recording kind, holding what the tools queued (cursors, previews).
    RecordingGeometryRenderer& Geometry() { return *Recorded(m_core.GetGeometryRenderer()); }
    Toolchain& Chain() { return *m_toolchain; }
    const std::shared_ptr<Toolchain>& SharedChain() const { return m_toolchain; }
    ScriptedController& Controller(bool right) { return right ? *m_right : *m_left; }
    QV::VR::IControllerPtr Pointer(bool right) const { return right ? m_right : m_left; }
    ToolTestDevice& Device() { return *m_device; }
    RecordingToolNotices& Notices() { return m_notices; }
    void SetDeviceState(int state) { m_deviceChoice.state = state; }
    // The device choice the core hands the tools: the kit's device and the state it was given.
    RecordingDeviceChoice& Choice() { return m_deviceChoice; }

private:
    Core m_core;
    RecordingDeviceChoice m_deviceChoice;
    std::shared_ptr<ToolTestDevice> m_device = std::make_shared<ToolTestDevice>();
    std::shared_ptr<ScriptedController> m_right = std::make_shared<ScriptedController>(true);
    std::shared_ptr<ScriptedController> m_left = std::make_shared<ScriptedController>(false);
    RecordingToolNotices m_notices;
    std::shared_ptr<Toolchain> m_toolchain;
    ToolTestProject* m_project = nullptr;
    VoxelProject* m_opened = nullptr;
    std::string m_openedFile;
    bool m_voxelServices = false;
};

} // namespace TestSupport
