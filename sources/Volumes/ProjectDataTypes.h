#pragma once

// The component type and channel count under which the project store keeps its voxels, and their
// correspondence with the raster layouts. The store owns these enumerations; they live beside Raster so
// that the voxel layer can use them without depending on the store.

#include "Volumes/Raster.h"
#include "TsApi.h"

namespace ProjectIO
{
enum DataType : int
{
    UINT8 = 0,
    UINT16 = 1,
    UINT32 = 2,
    HALF_FLOAT = 3,
    FLOAT = 4,
};

enum Channels : int
{
    SingleChannel = 1,
    TwoChannels = 2,
    ThreeChannels = 3,
    FourChannels = 4,
};

// Raster::DataType(-1) for a pair outside the two enumerations.
TS_API Raster::DataType DataTypeAndChannelToRasterType(DataType dataType, Channels channels);
// Writes -1 to both outputs for a value that is not one of the twenty raster layouts.
TS_API void RasterTypeToDataTypeAndChannel(Raster::DataType type, DataType& dataType, Channels& channels);
}
