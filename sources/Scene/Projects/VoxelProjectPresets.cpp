// Shader presets stored in the project, and the render settings kept in step with the other users of a room.
//
// A preset p (0, 1 or 2) is the render schemes' own keys of p plus two keys of the project: the channel
// colour ids under "colorSwitch::" less its first p characters, and the playback rate index as four raw
// little-endian bytes under "playbackHz" less its first p characters. Every shared value exists once for the
// main and once for the attached project; an attached project reads and writes its own entries only (the cut
// planes, the transfer function and the surface opacities are the room's).

#include "Scene/Projects/VoxelProject.h"

#include <climits>
#include <iterator>
#include <exception>

#include "Scene/Projects/SceneServices.h"
#include "VolumeRender/Octree/RenderServices.h"
#include "Capture/CaptureManager.h"
#include "Capture/CaptureReceivers.h"
#include "Capture/SaveImage.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "DataLibraries/VolumeLibrary.h"
#include "Media/LearningModules/LearningModuleState.h"
#include "Annotations/LineageTrackingManager/LineageTrackingManager.h"
#include "Meshes/MeshManager/MeshManager.h"
#include "Meshes/MeshSet/MeshSet.h"
#include "Annotations/ROIManager/ROIManager.h"
#include "VolumeRender/Octree/DenseVoxelRenderer.h"
#include "VolumeRender/Octree/OctreeDriver.h"
#include "VolumeRender/RenderSchemes/RenderSchemes.h"
#include "Scene/KeyFrames/KeyFrameManager.h"
#include "Scene/Projects/SceneMenus.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Media/Narration/NarrationPlayer.h"
#include "ProjectFileIO/JsonText.h"
#include "Scene/Projects/SharedProjectSettings.h"
#include "SceneObjects/ProjectLeaves/VoxelProjectReaders.h"
#include "Framework/Base64.h"
#include "Framework/QVAssert.h"
#include "Multiplayer/StateSync/WorldState.h"
#include "Framework/TaskManager/FunctionTask.h"
#include "Framework/TaskManager/TaskManager.h"

namespace
{
constexpr int32_t k_annotationScatterPlot = 1;
constexpr int k_presetMeshRenderNormal = 0;

bool IsPreset(int preset)
{
    return preset >= 0 && preset < VoxelProjectReaders::k_presetCount;
}


// The menus are built again; after a change of render or variant the volume menu, when on top, re-reads too.
void RegenerateMenus(SceneServices* core, bool refreshVolumeMenu)
{
    ISceneMenus* menus = core ? core->GetSceneMenus() : nullptr;
    if (!menus || !core->GetMenuStateMachine())
        return;
    menus->SetShouldRegenerateNarratorMenu();
    if (refreshVolumeMenu && menus->IsProjectBaseState())
        menus->RefreshProjectBaseState();
}
} // namespace

// [SECTION] Presets

bool VoxelProject::HasShaderPreset(int preset)
{
    if (!IsPreset(preset))
        return false;
    const std::string suffix = preset > 0 ? std::to_string(preset) : std::string();
    const ProjectIO::DBAccessor db = m_project.GetDBAccessor();
    try
    {
        if (db.GetInt("activeRenderer" + suffix + "_v2", INT_MAX) != INT_MAX)
            return true;
        return db.GetInt("activeRenderer" + suffix, INT_MAX) != INT_MAX;
    }
    catch (const std::exception& error)
    {
        // A record too short for an int32 still is a stored preset: the key is there.
        Print(1, "HasShaderPreset: the active render of preset %d is unreadable (%s)", preset, error.what());
        return true;
    }
}

void VoxelProject::SetShaderPreset(int preset)
{
    if (!IsPreset(preset))
    {
        Print(1, "SetShaderPreset: preset %d does not exist (0 to 2); nothing changed", preset);
        return;
    }
    m_shaderPreset = preset;
    if (!m_renderSchemes)
        return;
    if (HasShaderPreset(preset))
    {
        m_renderSchemes->LoadShaderSettings(m_project, preset);
        m_frameHzIndex = VoxelProjectReaders::ReadFrameHzIndex(m_project.GetDBAccessor(), preset, m_frameHzIndex);
        LoadSavedColorMatrix(false);
        ShareShaderSettings();
    }
    if (m_denseVoxelRenderer)
        m_denseVoxelRenderer->SetUseV2Preset(m_renderSchemes->ShouldSaveV2Preset(m_project));
}

void VoxelProject::SaveShaderSettings()
{
    if (!m_renderSchemes)
        return;
    if (m_denseVoxelRenderer)
        m_denseVoxelRenderer->SetUseV2Preset(m_renderSchemes->ShouldSaveV2Preset(m_project));
    m_renderSchemes->SaveShaderSettings(m_project, m_shaderPreset);

    ProjectIO::DBAccessor db = m_project.GetDBAccessor();
    const std::vector<int32_t> ids(std::begin(m_channelColorIds), std::end(m_channelColorIds));
    db.SetValueInExperiment(VoxelProjectReaders::ColorSwitchKey(m_shaderPreset), ids);

    std::string key;
    if (db.MakeExperimentKey(VoxelProjectReaders::PlaybackKey(m_shaderPreset), key))
    {
        const uint32_t value = static_cast<uint32_t>(m_frameHzIndex);
        const char bytes[4] = {char(value & 0xff), char((value >> 8) & 0xff), char((value >> 16) & 0xff),
                               char((value >> 24) & 0xff)};
        db.Put(key, std::string(bytes, sizeof(bytes)));
    }

    if (VolumeLibrary* library = m_core ? m_core->GetVolumeLibrary() : nullptr)
    {
        const VolumeLibrary::LibraryEntry entry = library->GetEntry(GetProjectName());
        if (!entry.name.empty() && entry.thumbnail.empty())
            SetAutoThumbnail();
    }
}

void VoxelProject::SaveSettings()
{
    SaveShaderSettings();
    SaveCutPlanes();
    SaveCutPlanesColorList();
    const StateSync::WorldState* world = m_core ? m_core->GetWorldState() : nullptr;
    if (world && world->GetGlobalState().scatterPlotSource == k_annotationScatterPlot)
        SaveAnnotationMVDAxisIndex();
}

// [SECTION] Sharing

// The current render as the room knows it: render 0 kept as a version-2 preset has its own id.
int32_t VoxelProject::SharedRenderID() const
{
    const int32_t current = m_renderSchemes->GetCurrentRenderID();
    const bool v2 = m_denseVoxelRenderer && m_denseVoxelRenderer->GetUseV2Preset();
    return current == 0 && v2 ? SharedProjectSettings::k_v2RenderID : current;
}

bool VoxelProject::SwitchRenderOption(const std::string& option, bool on)
{
    RenderSchemes* schemes = m_renderSchemes.get();
    RenderSchemes::Render* before = schemes ? schemes->GetCurrentRender() : nullptr;
    if (!before)
        return false;
    const bool roi = before->IsOptionEnabled("ROI");
    const bool cutPlane = before->IsOptionEnabled("CUT_PLANE");
    if (option == "SURFACE")
        schemes->ActivateRender(on ? 1 : 0, false);
    else if (option == "AVERAGE")
    {
        schemes->ActivateRender(0, false);
        if (RenderSchemes::Render* render = schemes->GetCurrentRender())
        {
            render->EnableOption("EMISSION", false, true);
            render->EnableOption("MAXPROJECTION", false, true);
        }
    }
    else if (option == "COLORMAP" || option == "ZMAP")
        before->EnableOption(option, on, true);
    else
    {
        schemes->ActivateRender(0, false);
        if (RenderSchemes::Render* render = schemes->GetCurrentRender())
            render->EnableOption(option, on, true);
    }
    RenderSchemes::Render* render = schemes->GetCurrentRender();
    if (!render)
        return false;
    render->EnableOption("ROI", roi, false);
    render->EnableOption("CUT_PLANE", cutPlane, false);
    if (MultiplayerClient* client = GetClient())
    {
        if (GetIsAttached())
        {
            client->UpdateAttachedShaderVariant(render->GetActiveVariant());
            client->UpdateAttachedShaderRenderID(SharedRenderID());
        }
        else
        {
            client->UpdateShaderVariant(render->GetActiveVariant());
            client->UpdateShaderRenderID(SharedRenderID());
        }
    }
    return true;
}

StateSync::MaskVisibility VoxelProject::GetMaskVisibility() const
{
    if (!m_denseVoxelRenderer)
        return {};
    return {m_denseVoxelRenderer->GetShowMaskedVoxels(), m_denseVoxelRenderer->GetShowUnmaskedVoxels(),
            m_denseVoxelRenderer->GetShowMaskColors()};
}

void VoxelProject::SetMaskVisibility(const StateSync::MaskVisibility& shown)
{
    if (!m_denseVoxelRenderer)
        return;
    m_denseVoxelRenderer->SetShowMaskedVoxels(shown.masked);
    m_denseVoxelRenderer->SetShowUnmaskedVoxels(shown.unmasked);
    m_denseVoxelRenderer->SetShowMaskColors(shown.colours);
    if (MultiplayerClient* client = GetClient())
        client->UpdateShowHideMasks(shown);
}

void VoxelProject::ShareShaderSettings() const
{
    MultiplayerClient* client = GetClient();
    if (!client || !m_renderSchemes)
        return;
    const int32_t renderID = SharedRenderID();
    const RenderSchemes::Render* render = m_renderSchemes->GetCurrentRender();
    const int32_t variant = render ? render->GetActiveVariant() : SharedProjectSettings::k_notSet;
    const std::string uniforms = render ? ProjectIO::CompactJson(render->Serialize()) : std::string();
    const glm::ivec4 colors(m_channelColorIds[0], m_channelColorIds[1], m_channelColorIds[2], m_channelColorIds[3]);

    if (GetIsAttached())
    {
        client->UpdateAttachedShaderRenderID(renderID);
        client->UpdateAttachedShaderVariant(variant);
        client->UpdateAttachedShaderUniforms(uniforms);
        client->UpdateAttachedColorMatrix(colors);
        client->UpdateNewAttachedColorPalette(m_renderSchemes->GetCurrentPaletteID());
        return;
    }
    client->UpdateShaderRenderID(renderID);
    client->UpdateShaderVariant(variant);
    client->UpdateShaderUniforms(uniforms);
    client->UpdateColorMatrix(colors);
    client->UpdateNewColorPalette(m_renderSchemes->GetCurrentPaletteID());
    client->UpdateRasterPalette(m_renderSchemes->GetRaster());
}

void VoxelProject::ChannelToggled(RenderServices* services, const std::string& uniformsJson)
{
    if (!services)
        return;
    // What the render modes are handed is the hub, which is the scene's services too.
    SceneServices* core = dynamic_cast<SceneServices*>(services);
    if (!core)
        return;
    // The attached project while it is the current one, else the bound project.
    VoxelProject* attached = core->GetAttachedProject();
    VoxelProject* current =
        attached && attached->GetIsCurrent() ? attached : dynamic_cast<VoxelProject*>(core->GetProject());
    MultiplayerClient* client = core->GetMultiplayerClient();
    NarrationPlayer* narration = core->GetNarrationPlayer();
    const bool narrating = narration && narration->GetState() == NarrationPlayer::Playing;
    if (client && !narrating)
    {
        if (current && current->GetIsAttached())
            client->UpdateAttachedShaderUniforms(uniformsJson);
        else
            client->UpdateShaderUniforms(uniformsJson);
    }
    if (current)
    {
        current->CreateHistogram();
        current->CalculateColoc();
    }
}

void VoxelProject::ShareProjectSettings()
{
    LearningModuleState* learning = m_core ? m_core->GetLearningModuleState() : nullptr;
    if (IsNarrationPlaying() || (learning && learning->IsRunning()))
        return;
    ShareShaderSettings();
    if (MultiplayerClient* client = GetClient())
    {
        if (m_octree)
            client->UpdateCutplanes(m_octree->GetCutPlaneList());
        if (m_meshManager)
        {
            client->UpdateSurfaceTagOpacities(m_meshManager->GetTagOpacities());
            client->UpdateSurfaceGlobalOpacity(m_meshManager->GetGlobalOpacity());
        }
        if (m_renderSchemes)
        {
            const TransferFunction* transfer = m_renderSchemes->GetTransferFunction();
            client->UpdateTransferFunctionColors(transfer->GetColorAnchors());
            client->UpdateTransferFunctionOpacity(transfer->GetOpacityAnchors());
        }
        if (m_meshSet)
        {
            if (GetIsAttached())
                client->UpdateAttachedMeshTransform(m_meshSet->GetTransform());
            else
                client->UpdateMeshTransform(m_meshSet->GetTransform());
        }
    }
    if (m_meshSet && !GetIsAttached())
        m_meshSet->SyncTransformsToMultiplayer();
    if (m_lineageTrackingManager)
        m_lineageTrackingManager->UpdateWorldState();
}

// [SECTION] Receiving

void VoxelProject::ReceiveSharedProjectSettings()
{
    StateSync::WorldState* world = m_core ? m_core->GetWorldState() : nullptr;
    if (!world || !m_octree || !m_renderSchemes || !m_denseVoxelRenderer)
        return;
    const bool attached = GetIsAttached();
    // Cleared before anything is applied: the per-frame update calls here while the flag is set, and the
    // cut-plane step would otherwise drop a local slab every frame.
    world->SetProjectSettingsReceived(attached, false);
    const SharedProjectSettings::Accepted shared = SharedProjectSettings::Check(
        SharedProjectSettings::FromWorld(world->GetGlobalState(), attached), m_renderSchemes->GetRenderCount());

    // Cut planes: the shared ones replace the local ones; the current slot is kept.
    const int slot = m_octree->GetCutplaneIndex();
    m_slabActive = false;
    m_octree->ResetCutplane(false);
    if (m_meshSet)
        m_meshSet->SetRenderMode(k_presetMeshRenderNormal);
    for (int step = 0; step < SharedProjectSettings::k_planeSlots && m_octree->GetCutplaneIndex() != 0; ++step)
        NextCutplaneObject();
    for (const glm::vec4& plane : shared.cutplanes)
    {
        if (plane == glm::vec4(0.0f))
            continue;
        SetCutPlaneObject(plane, false);
        NextCutplaneObject();
    }
    for (int step = 0; step < SharedProjectSettings::k_planeSlots && m_octree->GetCutplaneIndex() != slot; ++step)
        NextCutplaneObject();

    // Render.
    m_denseVoxelRenderer->SetUseV2Preset(shared.useV2Preset);
    if (shared.render && *shared.render != m_renderSchemes->GetCurrentRenderID())
    {
        m_renderSchemes->ActivateRender(*shared.render, false);
        RegenerateMenus(m_core, true);
    }

    // Variant. A variant the render mode does not have is refused by it; the render id shared back then
    // brings the others to this project's render.
    RenderSchemes::Render* render = m_renderSchemes->GetCurrentRender();
    if (render && shared.variant && *shared.variant != render->GetActiveVariant())
    {
        render->SetActiveVariant(*shared.variant);
        if (render->GetActiveVariant() != *shared.variant)
            if (MultiplayerClient* client = GetClient())
            {
                if (attached)
                    client->UpdateAttachedShaderRenderID(SharedRenderID());
                else
                    client->UpdateShaderRenderID(SharedRenderID());
            }
        RegenerateMenus(m_core, true);
        render->EnableOption("ROI", m_roiManager && m_roiManager->GetIsRoiDrawn());
    }

    // Uniforms, unless the local user is dragging a slider.
    if (render && !m_isAdjustingUniforms && shared.uniforms &&
        ProjectIO::CompactJson(render->Serialize()) != shared.uniformsText)
    {
        RegenerateMenus(m_core, false);
        render->Deserialize(*shared.uniforms);
    }

    // Data quality while a movie is captured.
    const KeyFrameManager* keyFrames = m_core->GetKeyFrameManager();
    if (render && keyFrames && keyFrames->GetIsCapturing() && ConfigManager::GetBoolVariable("useHighDataQuality"))
        if (RenderSchemes::Render::FloatParameter* quality = render->FindFloatParameter("Quality"))
            quality->value = quality->min;

    // Colours; not shared again.
    const glm::ivec4 local(m_channelColorIds[0], m_channelColorIds[1], m_channelColorIds[2], m_channelColorIds[3]);
    bool colorsDiffer = false;
    for (int i = 0; i < 4; ++i)
        colorsDiffer |= shared.colorIds[i] != SharedProjectSettings::k_notSet && shared.colorIds[i] != local[i];
    if (shared.HasColors() && colorsDiffer)
    {
        RegenerateMenus(m_core, false);
        for (int i = 0; i < 4; ++i)
        {
            if (shared.colorIds[i] == SharedProjectSettings::k_notSet)
                continue;
            m_channelColorIds[i] = static_cast<Colors>(shared.colorIds[i]);
            SetColorForChannel(i, k_channelColors[shared.colorIds[i]]);
        }
    }

    // Palette number (the front end's).
    if (shared.paletteNumber && *shared.paletteNumber != m_renderSchemes->GetCurrentPaletteIDint())
    {
        RegenerateMenus(m_core, false);
        m_renderSchemes->SetCurrentPalette(*shared.paletteNumber);
    }

    // Palette id; a palette this project does not know comes with its pixels.
    if (!shared.paletteID.empty() && shared.paletteID != m_renderSchemes->GetCurrentPaletteID())
    {
        RegenerateMenus(m_core, false);
        if (m_renderSchemes->HasPalette(shared.paletteID))
            m_renderSchemes->SetCurrentPalette(shared.paletteID);
        else if (shared.paletteRaster)
            m_renderSchemes->AddPalette(shared.paletteID, *shared.paletteRaster);
    }
    else if (shared.paletteID.empty() && !shared.paletteNumber && m_renderSchemes->GetCurrentPaletteIDint() != 1)
        m_renderSchemes->SetCurrentPalette(0);

    // Transfer function (left alone while locked).
    m_renderSchemes->GetTransferFunction()->SetSharedAnchors(shared.colorAnchors, shared.opacityAnchors);
}

void VoxelProject::SetAutoThumbnail()
{
    CaptureManager* capture = m_core ? m_core->GetCaptureManager() : nullptr;
    if (!capture)
        return;
    SceneServices* core = m_core;
    const std::string name = GetProjectName();
    constexpr int k_thumbnailSide = 135;
    auto receiver = std::make_shared<CallbackCaptureReceiver>(
        glm::tvec2<int>(k_thumbnailSide), false, [core, name](Raster picture)
        {
            if (CaptureManager* manager = core->GetCaptureManager())
                manager->SetIsThumbnailCapture(false);
            const VolumeLibrary* owner = core->GetVolumeLibrary();
            if (!owner)
                return;
            // Encoded on a worker; the entry is written back on the frame thread, into the library the picture
            // was taken for and only while it is there (the pool outlives every core and its library).
            std::weak_ptr<VolumeLibrary*> lifetime = owner->GetLifetime();
            TaskManager::GetInstance()->AddTaskFront(new TaskManager::Task(
                [lifetime, name, picture](std::function<void()>&)
                {
                    const std::vector<uint8_t> png = Raster2PNG(Resize(picture, glm::ivec2(k_thumbnailSide)));
                    if (png.empty())
                        return;
                    const std::string text = Base64Encode(png.data(), uint32_t(png.size()));
                    TaskManager::GetInstance()->AddCompletion(new FunctionTask([lifetime, name, text]
                    {
                        const std::shared_ptr<VolumeLibrary*> alive = lifetime.lock();
                        if (!alive)
                            return;
                        VolumeLibrary* library = *alive;
                        VolumeLibrary::LibraryEntry entry = library->GetEntry(name);
                        if (entry.name.empty())
                            return;
                        entry.thumbnail = text;
                        library->PutEntry(entry, "", true);
                    }));
                }));
        });
    capture->SetReciever(receiver);
    capture->SetIsThumbnailCapture(true);
    // The picture is the one `tessaly-host render` draws: the frame drawing frames and streams it first.
    capture->SetThumbnailWaitsForPicture(true);
}
