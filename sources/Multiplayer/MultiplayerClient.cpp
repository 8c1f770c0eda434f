#include "Multiplayer/MultiplayerClient.h"

#include "StateSync/WorldState.h"

MultiplayerClient::MultiplayerClient(StateSync::WorldState* worldState) : m_worldState(worldState) {}

void MultiplayerClient::UpdateIsMirrorModeEnabled(bool enabled)
{
    if (m_worldState)
        m_worldState->GetGlobalState().isMirrorModeEnabled = enabled ? 1 : 0;
    Journal("UpdateIsMirrorModeEnabled", enabled ? "1" : "0");
}

bool MultiplayerClient::IsMirrorModeEnabled() const
{
    return m_worldState && m_worldState->GetGlobalState().isMirrorModeEnabled == 1;
}

namespace
{
std::string Text(const glm::mat4& m)
{
    std::string text;
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            text += (text.empty() ? "" : " ") + std::to_string(m[c][r]);
    return text;
}

std::string Text(const glm::ivec4& v)
{
    return std::to_string(v.x) + " " + std::to_string(v.y) + " " + std::to_string(v.z) + " " + std::to_string(v.w);
}
} // namespace

// Each stores its value in the local world state (when there is one) and journals it.
#define TS_STORE(entry, value)                                                                                       \
    do                                                                                                                 \
    {                                                                                                                  \
        if (m_worldState)                                                                                              \
            m_worldState->GetGlobalState().entry = (value);                                                            \
    } while (false)

void MultiplayerClient::UpdateCutMeshes(bool cut)
{
    TS_STORE(cutMeshes, cut ? 1 : 0);
    Journal("UpdateCutMeshes", cut ? "1" : "0");
}

void MultiplayerClient::UpdateProjectTransform(const glm::mat4& transform)
{
    TS_STORE(mainProject.transform, transform);
    Journal("UpdateProjectTransform", Text(transform));
}

void MultiplayerClient::UpdateAttachedProjectTransform(const glm::mat4& transform)
{
    TS_STORE(attachedProject.transform, transform);
    Journal("UpdateAttachedProjectTransform", Text(transform));
}

void MultiplayerClient::UpdateShaderVariant(int32_t variant)
{
    TS_STORE(mainProject.shaderVariant, variant);
    Journal("UpdateShaderVariant", std::to_string(variant));
}

void MultiplayerClient::UpdateAttachedShaderVariant(int32_t variant)
{
    TS_STORE(attachedProject.shaderVariant, variant);
    Journal("UpdateAttachedShaderVariant", std::to_string(variant));
}

void MultiplayerClient::UpdateColorMatrix(const glm::ivec4& matrix)
{
    TS_STORE(mainProject.colorMatrix, matrix);
    Journal("UpdateColorMatrix", Text(matrix));
}

void MultiplayerClient::UpdateAttachedColorMatrix(const glm::ivec4& matrix)
{
    TS_STORE(attachedProject.colorMatrix, matrix);
    Journal("UpdateAttachedColorMatrix", Text(matrix));
}

void MultiplayerClient::UpdateTimepointID(uint32_t id)
{
    TS_STORE(mainProject.timepointID, id);
    Journal("UpdateTimepointID", std::to_string(id));
}

void MultiplayerClient::UpdateAttachedTimepointID(uint32_t id)
{
    TS_STORE(attachedProject.timepointID, id);
    Journal("UpdateAttachedTimepointID", std::to_string(id));
}

void MultiplayerClient::UpdateIsMoviePlaying(bool playing)
{
    TS_STORE(mainProject.isMoviePlaying, playing ? 1 : 0);
    Journal("UpdateIsMoviePlaying", playing ? "1" : "0");
}

void MultiplayerClient::UpdateIsAttachedMoviePlaying(bool playing)
{
    TS_STORE(attachedProject.isMoviePlaying, playing ? 1 : 0);
    Journal("UpdateIsAttachedMoviePlaying", playing ? "1" : "0");
}

void MultiplayerClient::UpdateFrameHz(uint8_t index)
{
    TS_STORE(mainProject.frameHz, index);
    Journal("UpdateFrameHz", std::to_string(index));
}

void MultiplayerClient::UpdateAttachedFrameHz(uint8_t index)
{
    TS_STORE(attachedProject.frameHz, index);
    Journal("UpdateAttachedFrameHz", std::to_string(index));
}

void MultiplayerClient::UpdateCutplanes(const std::vector<glm::vec4>& planes)
{
    TS_STORE(cutplanes, planes);
    Journal("UpdateCutplanes", std::to_string(planes.size()));
}

void MultiplayerClient::UpdateShaderRenderID(int32_t id)
{
    TS_STORE(mainProject.shaderRenderID, id);
    Journal("UpdateShaderRenderID", std::to_string(id));
}

void MultiplayerClient::UpdateAttachedShaderRenderID(int32_t id)
{
    TS_STORE(attachedProject.shaderRenderID, id);
    Journal("UpdateAttachedShaderRenderID", std::to_string(id));
}

void MultiplayerClient::UpdateShaderUniforms(const std::string& uniforms)
{
    TS_STORE(mainProject.shaderUniforms, uniforms);
    Journal("UpdateShaderUniforms", uniforms);
}

void MultiplayerClient::UpdateAttachedShaderUniforms(const std::string& uniforms)
{
    TS_STORE(attachedProject.shaderUniforms, uniforms);
    Journal("UpdateAttachedShaderUniforms", uniforms);
}

void MultiplayerClient::UpdateColorPalette(int32_t number)
{
    TS_STORE(mainProject.colorPalette, number);
    Journal("UpdateColorPalette", std::to_string(number));
}

void MultiplayerClient::UpdateAttachedColorPalette(int32_t number)
{
    TS_STORE(attachedProject.colorPalette, number);
    Journal("UpdateAttachedColorPalette", std::to_string(number));
}

void MultiplayerClient::UpdateNewColorPalette(const std::string& id)
{
    TS_STORE(mainProject.colorPaletteID, id);
    Journal("UpdateNewColorPalette", id);
}

void MultiplayerClient::UpdateNewAttachedColorPalette(const std::string& id)
{
    TS_STORE(attachedProject.colorPaletteID, id);
    Journal("UpdateNewAttachedColorPalette", id);
}

void MultiplayerClient::UpdateRasterPalette(const Raster& raster)
{
    TS_STORE(mainProject.rasterPalette, raster);
    Journal("UpdateRasterPalette", std::to_string(raster.GetSize().x) + "x" + std::to_string(raster.GetSize().y));
}

void MultiplayerClient::UpdateAttachedRasterPalette(const Raster& raster)
{
    TS_STORE(attachedProject.rasterPalette, raster);
    Journal("UpdateAttachedRasterPalette",
            std::to_string(raster.GetSize().x) + "x" + std::to_string(raster.GetSize().y));
}

void MultiplayerClient::UpdateMeshTransform(const glm::mat4& transform)
{
    TS_STORE(mainProject.meshTransform, transform);
    Journal("UpdateMeshTransform", Text(transform));
}

void MultiplayerClient::UpdateAttachedMeshTransform(const glm::mat4& transform)
{
    TS_STORE(attachedProject.meshTransform, transform);
    Journal("UpdateAttachedMeshTransform", Text(transform));
}

void MultiplayerClient::UpdateTransferFunctionColors(const std::vector<ColorAnchor>& anchors)
{
    TS_STORE(transferFunctionColors, anchors);
    Journal("UpdateTransferFunctionColors", std::to_string(anchors.size()));
}

void MultiplayerClient::UpdateTransferFunctionOpacity(const std::vector<OpacityAnchor>& anchors)
{
    TS_STORE(transferFunctionOpacity, anchors);
    Journal("UpdateTransferFunctionOpacity", std::to_string(anchors.size()));
}

void MultiplayerClient::UpdateSurfaceGlobalOpacity(float opacity)
{
    TS_STORE(surfaceGlobalOpacity, opacity);
    Journal("UpdateSurfaceGlobalOpacity", std::to_string(opacity));
}

void MultiplayerClient::UpdateRayCasterTransform(const glm::mat4& transform)
{
    TS_STORE(rayCasterTransform, transform);
    Journal("UpdateRayCasterTransform", Text(transform));
}

void MultiplayerClient::UpdateIsRayCasterSaved(bool saved)
{
    TS_STORE(isRayCasterSaved, saved ? 1 : 0);
    Journal("UpdateIsRayCasterSaved", saved ? "1" : "0");
}

void MultiplayerClient::UpdateMVDSource(uint8_t source)
{
    TS_STORE(scatterPlotSource, source);
    Journal("UpdateMVDSource", std::to_string(source));
}

void MultiplayerClient::UpdateSurfaceTagOpacities(const std::map<std::string, float>& opacities)
{
    TS_STORE(surfaceTagOpacities, opacities);
    Journal("UpdateSurfaceTagOpacities", std::to_string(opacities.size()));
}

#undef TS_STORE

void MultiplayerClient::UpdateMeshTransforms(const std::string& meshName, const glm::mat4& transform)
{
    Journal("UpdateMeshTransforms", meshName + " " + Text(transform));
}

void MultiplayerClient::UpdateCountingPoints(const std::vector<glm::vec4>& points)
{
    Journal("UpdateCountingPoints", std::to_string(points.size()));
}

void MultiplayerClient::UpdateCountingPointColorMap(const std::vector<glm::vec4>& colours)
{
    Journal("UpdateCountingPointColorMap", std::to_string(colours.size()));
}

void MultiplayerClient::UpdateMultiTrackingSeries(const std::string& series)
{
    Journal("UpdateMultiTrackingSeries", series);
}

void MultiplayerClient::UpdateMultiTrackingHash(const std::string& hash)
{
    Journal("UpdateMultiTrackingHash", hash);
}

void MultiplayerClient::UpdateArrowDecorations(const std::vector<glm::mat4>& arrows)
{
    Journal("UpdateArrowDecorations", std::to_string(arrows.size()));
}

void MultiplayerClient::UpdateBoxDecorations(const std::vector<glm::mat4>& boxes)
{
    Journal("UpdateBoxDecorations", std::to_string(boxes.size()));
}

void MultiplayerClient::UpdateAngleMeasurements(const std::vector<glm::vec3>& points)
{
    Journal("UpdateAngleMeasurements", std::to_string(points.size()));
}

void MultiplayerClient::UpdateLengthMeasurements(const std::vector<glm::vec3>& points)
{
    Journal("UpdateLengthMeasurements", std::to_string(points.size()));
}

void MultiplayerClient::UpdateLabels(const std::string& labels)
{
    Journal("UpdateLabels", labels);
}

void MultiplayerClient::UpdateMVDTransform(const glm::mat4& transform)
{
    Journal("UpdateMVDTransform", Text(transform));
}

void MultiplayerClient::UpdateMVDAxisIndex(const glm::ivec4& axes)
{
    Journal("UpdateMVDAxisIndex", Text(axes));
}

void MultiplayerClient::UpdateMeshOpacities(const std::pair<std::string, int32_t>& opacity)
{
    Journal("UpdateMeshOpacities", opacity.first + " " + std::to_string(opacity.second));
}

void MultiplayerClient::UpdateProjectMeshes(const std::string& meshes)
{
    Journal("UpdateProjectMeshes", meshes);
}

void MultiplayerClient::UpdateHeadTransform(const glm::mat4& head)
{
    if (m_worldState && m_userId >= 0 && m_userId < StateSync::k_userSlots)
        m_worldState->GetUserSlots().headTransform[size_t(m_userId)] = head;
    if (m_state != Offline && m_state != Paused)
        Journal("UpdateHeadTransform", Text(head));
}

void MultiplayerClient::UpdateHardwareType(uint8_t type)
{
    if (m_worldState && m_userId >= 0 && m_userId < StateSync::k_userSlots)
        m_worldState->GetUserSlots().hardwareType[size_t(m_userId)] = type;
    Journal("UpdateHardwareType", std::to_string(type));
}

void MultiplayerClient::UpdateUserGeometry(const std::string& text)
{
    if (m_worldState && m_userId >= 0 && m_userId < StateSync::k_userSlots)
    {
        StateSync::StringList texts = m_worldState->GetSlots().Get<StateSync::Slot::UserGeometry>();
        if (texts.size() < size_t(StateSync::k_userSlots))
            texts.resize(size_t(StateSync::k_userSlots));
        texts[size_t(m_userId)] = text;
        m_worldState->GetSlots().Set<StateSync::Slot::UserGeometry>(texts);
    }
    Journal("UpdateUserGeometry", text);
}

void MultiplayerClient::UpdateOpenedProject(const std::string& name)
{
    if (m_worldState)
        m_worldState->SetOpenedProject(name);
    Journal("UpdateOpenedProject", name);
}

void MultiplayerClient::UpdateAttachedProject(const std::string& name)
{
    if (m_worldState)
        m_worldState->SetAttachedProject(name);
    Journal("UpdateAttachedProject", name);
}
