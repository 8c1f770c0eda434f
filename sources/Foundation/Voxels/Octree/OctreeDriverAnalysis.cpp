// Analysis requests and read-backs of the drawing pass's GPU passes. Until those passes land, the buffers are
// not made and the read-backs leave the results as they are; the request state itself is kept here.

#include "Foundation/Voxels/Octree/OctreeDriver.h"

#include <algorithm>

#include "Foundation/Voxels/Octree/DenseVoxelRenderer.h"
#include "QV/QVAssert.h"
#include "QV/Shader/QVShader.h"

void OctreeDriver::RunAnalysisPasses()
{
    if (!m_dvr)
        return;
    // One request is served per frame, the first set in this order; the cull pass has no request of its own.
    const char* name = "cull";
    QV::Shader* program = m_dvr->GetMaskShader();
    if (m_createHistogram)
    {
        name = "histogram";
        program = m_dvr->GetHistogramShader();
    }
    else if (m_calculateColoc)
    {
        name = "colocalisation";
        program = m_dvr->GetColocalShader();
    }
    else if (m_countVolume)
    {
        name = "count";
        program = m_dvr->GetCountShader();
    }
    else if (m_getIntenVsDis)
    {
        name = "intensity versus distance";
        program = m_dvr->GetIntenVsDisShader();
    }
    m_blockVoxelVolumes.assign(m_drawList.size(), 0.0f);
    if (m_createHistogram)
        CreateHistogramBuffer();
    // Until the compute passes land the request stays pending, so it is served once they can run.
    if (!m_loggedMissingAnalysisPass)
        Print(0, "The %s analysis is not run: its pass is %s", name,
              program && program->IsValid() ? "not available yet" : "not loaded");
    m_loggedMissingAnalysisPass = true;
}

void OctreeDriver::CreateHistogramBuffer()
{
}

void OctreeDriver::CreateRayResultBuffer()
{
}

void OctreeDriver::ReadMaskedVolumes()
{
}

void OctreeDriver::ReadHistogram()
{
}

void OctreeDriver::ReadRayResults()
{
}

void OctreeDriver::SetCreateHistogram(bool create, int mode, bool flag)
{
    if (m_createHistogram)
        return;
    m_createHistogram = create;
    m_histogramMode = mode;
    m_histogramRequestFlag = flag;
}

void OctreeDriver::ResetHistogram()
{
    const int channels = static_cast<int>(m_project.GetChannelCount());
    for (int i = 0; i < 4; ++i)
        m_averageIntensities[i] = i < channels ? 0.0f : -1.0f;
    m_histogram.assign(256, glm::vec4(0.0f));
    m_porosity = 0.0f;
}

void OctreeDriver::SetAutoWindowSaturatedPercentage(const glm::vec2& percentage)
{
    if (percentage.x + percentage.y < 1.0f)
        m_autoWindowSaturatedPercentage = percentage;
    else
        m_autoWindowSaturatedPercentage = glm::vec2(std::min(percentage.x, percentage.y));
}

glm::mat4 OctreeDriver::GetColorMatrix() const
{
    return m_dvr ? m_dvr->GetColorMatrix() : glm::mat4(1.0f);
}
