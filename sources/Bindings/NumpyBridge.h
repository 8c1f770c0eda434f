#pragma once

// Rasters to NumPy arrays and back, for the Python script module (the interpreter that imports it holds the
// Python runtime and NumPy). A raster of size (x, y, z) with c channels is the C-ordered array of shape
// (z, y, x, c), or (z, y, x) without the channel axis; the element type follows the raster's:
//     R8..RGBA8 uint8, R16..RGBA16 uint16, R32..RGBA32 uint32, RF..RGBAF float32, RHF..RGBAHF float16.
// Each conversion copies the voxels once; the array owns its copy. Rows are copied one by one, so the raster's
// row padding never shows in the array. Failures raise the Python exception and answer null (an empty raster).

#include <Python.h>

#include "Volumes/Raster.h"

namespace Pytessaly
{
// A new array (a new reference); with `channelAxis` false a raster of several channels gives the array of shape
// (z, y, x) over the first z * y * x elements of the voxel bytes.
PyObject* GetRasterAsNumpyArray(const Raster& raster, bool channelAxis = true);
} // namespace Pytessaly

// An array of three or four dimensions (the fourth being 1 to 4 channels) of one of the five element types,
// with at least one voxel; other objects, shapes and types raise TypeError or ValueError. Any strides and byte
// order are read.
Raster GetRasterFromNumpyArray(PyObject* array);
