// Analysis requests and read-backs of the drawing pass's GPU passes. Until those passes land, the buffers are
// not made and the read-backs leave the results as they are; the request state itself is kept here.

#include "Foundation/Voxels/Octree/OctreeDriver.h"

#include <algorithm>

#include "Foundation/Voxels/Octree/DenseVoxelRenderer.h"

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
