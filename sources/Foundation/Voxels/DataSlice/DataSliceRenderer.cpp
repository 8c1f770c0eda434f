/*
 * Counting a call reads neither argument, so both may be null.
 */
#include "Foundation/Voxels/DataSlice/DataSliceRenderer.h"

void DataSliceRenderer::Draw(QV::Camera*, VoxelProject*)
{
    ++m_drawCount;
}
