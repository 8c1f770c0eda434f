#pragma once

// A voxel project brought up as its owners do (construct, Init, ResetFrameHz, OpenProjectFile) on small
// 8-bit projects written with the store's API, with a Core holding the scene's stand-ins. Frame t of a
// project holds the test block of seed t + 1 (ProjectTestSupport::MakeBlock). The device choice the projects
// ask is m_choice (state 0, the desktop without a device, unless a test sets it).

#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "Framework/ConfigSettings/ConfigManager.h"
#include "VolumeRender/RenderSchemes/RenderSchemes.h"
#include "VolumeRender/RenderSchemes/RenderSchemesTestSupport.h"
#include "GLTestSupport.h"
#include "ProjectFileIO/ProjectIO.h"
#include "ProjectFileIO/ProjectTestSupport.h"
#include "Scene/Projects/VoxelProject.h"
#include "Render/Scene/QVCamera.h"
#include "Render/GL/QVFBO.h"
#include "SceneTestSupport.h"
#include "Support/RecordingDeviceChoice.h"
#include "Support/ClientRecording.h"
#include "Support/RecordingTransport.h"

namespace VoxelProjectTest
{

class Fixture : public TestSupport::GLTest
{
protected:
    void SetUp() override
    {
        GLTest::SetUp();
        if (IsSkipped())
            return;
        ASSERT_TRUE(RenderSchemesTestSupport::InstallOurRenderModes());
        m_core = std::make_unique<Core>(glm::tvec2<int>(96, 96), false);
        CoreTestAccess::InstallSceneServices(*m_core, TestSupport::RecordingTransport::Factory(m_sent));
        CoreTestAccess::InstallVoxelServices(*m_core);
        CoreTestAccess::InstallDeviceChoice(*m_core, &m_choice);
        ConfigManager::SetStringVariable("foveatedRendering", "Off");
        ConfigManager::SetBoolVariable("useColorBlindMode", false);
        ConfigManager::SetBoolVariable("scaleBar", false);
    }
    void TearDown() override
    {
        m_shared.reset();
        m_core.reset();
        RenderSchemes::GetRenderArray().clear();
        ConfigManager::SetBoolVariable("useColorBlindMode", false);
        GLTest::TearDown();
    }

    // A finished one-level single-channel project with `frames` time points.
    std::string MakeProject(const std::string& name, int frames) { return MakeChannelsProject(name, 1, frames); }

    // A finished 8-bit project of one level with `channels` channels and `frames` time points; `store` writes
    // keys before it closes.
    std::string MakeChannelsProject(const std::string& name, int channels, int frames = 1,
                                    const std::function<void(ProjectIO::DBAccessor&)>& store = {})
    {
        const glm::ivec3 block(8);
        ProjectIO::Project project = ProjectIO::CreateProject(m_folder.Path(), name, false);
        const auto type = ProjectIO::DataTypeAndChannelToRasterType(ProjectIO::UINT8, ProjectIO::Channels(channels));
        project.Init(ProjectIO::UINT8, ProjectIO::Channels(channels), block, frames, 0);
        for (int t = 0; t < frames; ++t)
            EXPECT_TRUE(project.AddBlock(ProjectTestSupport::MakeBlock(type, block, uint32_t(t + 1)), t, 0,
                                         MemoryReservation(), false));
        project.Wait();
        project.FinilizeConversion();
        if (store)
        {
            ProjectIO::DBAccessor db = project.GetDBAccessor();
            store(db);
        }
        const std::string path = project.GetPathToTsjFile().string();
        project.Close();
        return path;
    }

    std::unique_ptr<VoxelProject> Open(const std::string& path, bool attached = false)
    {
        auto project = std::make_unique<VoxelProject>(m_core.get(), attached);
        project->Init();
        project->ResetFrameHz();
        project->OpenProjectFile(path.c_str(), attached, true);
        return project;
    }

    // Runs the project's frames until the frame asked for is complete.
    static void LoadFully(VoxelProject& project)
    {
        for (int frame = 0; frame < 500 && project.IsBusy(); ++frame)
        {
            project.Update(0.016f);
            project.GetProjectFile().Wait();
        }
        ASSERT_FALSE(project.IsBusy());
    }

    MultiplayerClient* Client() { return m_core->GetMultiplayerClient(); }
    StateSync::GlobalState& World() { return m_core->GetWorldState()->GetGlobalState(); }
    // The room's client in `state`; the world state keeps what the test arranged.
    void SetClientState(MultiplayerClient::State state)
    {
        TestSupport::EnterClientStateKeepingWorld(*Client(), *m_core->GetWorldState(), state);
    }
    // The ids of the records the room's client sent since the last call (its frame step runs first).
    std::vector<uint32_t> SentIds()
    {
        Client()->Update(0.0f);
        std::vector<uint32_t> ids;
        for (const TestSupport::RecordedUpdate& record : m_sent->Records(m_sentSeen))
            ids.push_back(record.id);
        m_sentSeen = m_sent->datagrams.size();
        return ids;
    }
    // The changes the projects share, recorded by the room's client from the first call on.
    TestSupport::SharedChanges& Shared()
    {
        if (!m_shared)
            m_shared = std::make_unique<TestSupport::SharedChanges>(*Client());
        return *m_shared;
    }

    ProjectTestSupport::ScratchFolder m_folder;
    // Before the core, which asks it until it is gone.
    TestSupport::RecordingDeviceChoice m_choice;
    std::unique_ptr<Core> m_core;
    std::unique_ptr<TestSupport::SharedChanges> m_shared;
    std::shared_ptr<TestSupport::TransportLog> m_sent = std::make_shared<TestSupport::TransportLog>();
    size_t m_sentSeen = 0;
};

// One frame of a project at a time: its update, then its drawing into a small target with the volume in view
// (a camera three units in front of it), as the analyses that run in the drawing pass need. Holds the target
// and a vertex array: reset it while the GL context is still current.
class ProjectFrameTarget
{
public:
    ProjectFrameTarget() = default;
    ProjectFrameTarget(const ProjectFrameTarget&) = delete;
    ProjectFrameTarget& operator=(const ProjectFrameTarget&) = delete;
    ~ProjectFrameTarget()
    {
        if (m_vao != 0)
            glDeleteVertexArrays(1, &m_vao);
    }

    void Frame(VoxelProject& project)
    {
        project.Update(0.016f);
        constexpr int k_side = 32;
        if (!m_target)
        {
            m_target = std::make_unique<QV::FBO>();
            m_target->Init(k_side, k_side, true, false, true, false);
            glGenVertexArrays(1, &m_vao);
        }
        glBindVertexArray(m_vao);
        QV::Camera camera;
        camera.SetClipPlanes(0.1f, 20.0f);
        camera.SetPerspective(60.0f, 1.0f);
        camera.SetPosition(glm::vec3(0.0f, 0.0f, 3.0f));
        camera.SetDirection(glm::vec3(0.0f, 0.0f, -1.0f));
        camera.Update();
        m_target->Bind();
        glViewport(0, 0, k_side, k_side);
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        project.OnNonUIRender(m_target->GetFramebuffer(), false, &camera, m_target->GetDepthTexture()->GetName());
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }

private:
    std::unique_ptr<QV::FBO> m_target;
    GLuint m_vao = 0;
};

} // namespace VoxelProjectTest
