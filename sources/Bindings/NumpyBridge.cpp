/*
 * Copies voxels between rasters and NumPy arrays in both directions. Both conversions hold the
 * interpreter lock from start to end, load NumPy's function table first, match element types
 * through ElementOf or TypeOf and then copy row by row. An outgoing array reads from a heap vector
 * that a capsule owns; the capsule becomes the array's base object, so the bytes live as long as
 * the array. A failure leaves a Python exception pending and falls through to the single exit,
 * where the lock is released.
 */
#include "Bindings/NumpyBridge.h"

#include <climits>
#include <cstring>
#include <new>
#include <vector>

// Has to precede the NumPy include, which reads it to hide the deprecated API.
#define NPY_NO_DEPRECATED_API NPY_1_7_API_VERSION
#include <numpy/arrayobject.h>

namespace
{
// Written under the interpreter lock only.
bool g_numpyTried = false;
bool g_numpyLoaded = false;

// NumPy's table, loaded at the first conversion; a failed load is not retried.
bool LoadNumpy()
{
    if (!g_numpyTried)
    {
        // Set before the import, so a failure counts as the one attempt. That first call leaves
        // the import's own error pending; later calls find g_numpyLoaded false and raise the
        // ImportError below.
        g_numpyTried = true;
        g_numpyLoaded = _import_array() >= 0;
        if (!g_numpyLoaded)
            return false; // the import's error is pending
    }
    if (!g_numpyLoaded)
        PyErr_SetString(PyExc_ImportError, "NumPy could not be loaded");
    return g_numpyLoaded;
}

struct Element
{
    int numpyType;
    int channels;
};

// The NumPy element type and channel count of a raster type, for example RGB16 gives {NPY_UINT16,
// 3}. A value outside the list gives NPY_NOTYPE, which the caller turns into a ValueError.
Element ElementOf(Raster::DataType type)
{
    switch (type)
    {
    case Raster::R8: return {NPY_UINT8, 1};
    case Raster::RG8: return {NPY_UINT8, 2};
    case Raster::RGB8: return {NPY_UINT8, 3};
    case Raster::RGBA8: return {NPY_UINT8, 4};
    case Raster::R16: return {NPY_UINT16, 1};
    case Raster::RG16: return {NPY_UINT16, 2};
    case Raster::RGB16: return {NPY_UINT16, 3};
    case Raster::RGBA16: return {NPY_UINT16, 4};
    case Raster::R32: return {NPY_UINT32, 1};
    case Raster::RG32: return {NPY_UINT32, 2};
    case Raster::RGB32: return {NPY_UINT32, 3};
    case Raster::RGBA32: return {NPY_UINT32, 4};
    case Raster::RF: return {NPY_FLOAT32, 1};
    case Raster::RGF: return {NPY_FLOAT32, 2};
    case Raster::RGBF: return {NPY_FLOAT32, 3};
    case Raster::RGBAF: return {NPY_FLOAT32, 4};
    case Raster::RHF: return {NPY_FLOAT16, 1};
    case Raster::RGHF: return {NPY_FLOAT16, 2};
    case Raster::RGBHF: return {NPY_FLOAT16, 3};
    case Raster::RGBAHF: return {NPY_FLOAT16, 4};
    }
    return {NPY_NOTYPE, 0};
}

// The raster type of an element type (by kind and size, so that every spelling of uint32 counts) and channel
// count; false when there is none.
bool TypeOf(PyArray_Descr* descr, int channels, Raster::DataType& type, int& numpyType)
{
    // Rows run parallel to k_numpyTypes and columns are the channel count less one: float16 with 3
    // channels is row 4, column 2, so RGBHF and NPY_FLOAT16. A new element type needs a row in
    // both tables and a branch below.
    static const Raster::DataType k_types[5][4] = {
        {Raster::R8, Raster::RG8, Raster::RGB8, Raster::RGBA8},
        {Raster::R16, Raster::RG16, Raster::RGB16, Raster::RGBA16},
        {Raster::R32, Raster::RG32, Raster::RGB32, Raster::RGBA32},
        {Raster::RF, Raster::RGF, Raster::RGBF, Raster::RGBAF},
        {Raster::RHF, Raster::RGHF, Raster::RGBHF, Raster::RGBAHF},
    };
    static const int k_numpyTypes[5] = {NPY_UINT8, NPY_UINT16, NPY_UINT32, NPY_FLOAT32, NPY_FLOAT16};
    if (channels < 1 || channels > 4)
        return false;
    // Signed integers, bool and 8-byte types match no branch and stay at -1. Byte order is not
    // looked at, so a big-endian uint16 also lands in row 1; the caller's conversion to numpyType
    // swaps it.
    int row = -1;
    if (descr->kind == 'u' && descr->elsize == 1)
        row = 0;
    else if (descr->kind == 'u' && descr->elsize == 2)
        row = 1;
    else if (descr->kind == 'u' && descr->elsize == 4)
        row = 2;
    else if (descr->kind == 'f' && descr->elsize == 4)
        row = 3;
    else if (descr->kind == 'f' && descr->elsize == 2)
        row = 4;
    if (row < 0)
        return false;
    type = k_types[row][channels - 1];
    numpyType = k_numpyTypes[row];
    return true;
}

// Runs when the capsule's last reference goes. The name must equal the one given to PyCapsule_New,
// or the pointer comes back null and the vector is never freed.
void DeleteBytes(PyObject* capsule)
{
    delete static_cast<std::vector<uint8_t>*>(PyCapsule_GetPointer(capsule, "tessaly.raster"));
}
} // namespace

namespace Pytessaly
{
PyObject* GetRasterAsNumpyArray(const Raster& raster, bool channelAxis)
{
    const PyGILState_STATE lock = PyGILState_Ensure();
    PyObject* result = nullptr;
    const Element element = ElementOf(raster.GetDataType());
    // Nothing to do here: LoadNumpy has set the exception and result stays null.
    if (!LoadNumpy())
        ;
    else if (!raster.Valid() || element.numpyType == NPY_NOTYPE)
        PyErr_SetString(PyExc_ValueError, "the raster holds no voxels");
    else
    {
        const glm::ivec3 size = raster.GetSize();
        const size_t rowBytes = size_t(raster.GetScanLineSize());
        std::vector<uint8_t>* bytes = nullptr;
        try
        {
            bytes = new std::vector<uint8_t>(rowBytes * size_t(size.y) * size_t(size.z));
        }
        catch (const std::bad_alloc&)
        {
            PyErr_NoMemory();
        }
        if (bytes)
        {
            // Packs the rows without gaps, x fastest, then y, then z. A 4 x 3 x 2 RGB16 raster has
            // rows of 24 bytes, 144 in all, and the shape {2, 3, 4, 3}.
            uint8_t* to = bytes->data();
            for (int z = 0; z < size.z; ++z)
                for (int y = 0; y < size.y; ++y, to += rowBytes)
                    std::memcpy(to, raster.GetScanLinePtr(y, z), rowBytes);
            npy_intp shape[4] = {size.z, size.y, size.x, element.channels};
            PyObject* capsule = PyCapsule_New(bytes, "tessaly.raster", &DeleteBytes);
            if (!capsule)
                delete bytes;
            else
            {
                // Given a data pointer, PyArray_New wraps the bytes and does not own them, hence
                // the capsule as base object. With three dimensions the fourth shape entry is
                // ignored.
                result = PyArray_New(&PyArray_Type, channelAxis ? 4 : 3, shape, element.numpyType, nullptr,
                                     bytes->data(), 0, NPY_ARRAY_CARRAY, nullptr);
                if (result && PyArray_SetBaseObject(reinterpret_cast<PyArrayObject*>(result), capsule) == 0)
                    capsule = nullptr; // the array holds it now
                else
                    Py_CLEAR(result);
                Py_XDECREF(capsule);
            }
        }
    }
    PyGILState_Release(lock);
    return result;
}
} // namespace Pytessaly

Raster GetRasterFromNumpyArray(PyObject* object)
{
    const PyGILState_STATE lock = PyGILState_Ensure();
    Raster raster;
    Raster::DataType type = Raster::R8;
    int numpyType = NPY_NOTYPE;
    // Comes before the type check because PyArray_Check itself goes through the table LoadNumpy
    // fills.
    if (!LoadNumpy())
        ;
    else if (!object || !PyArray_Check(object))
        PyErr_SetString(PyExc_TypeError, "a NumPy array is expected");
    else
    {
        PyArrayObject* given = reinterpret_cast<PyArrayObject*>(object);
        const int dimensions = PyArray_NDIM(given);
        const npy_intp* shape = PyArray_DIMS(given);
        // Capped at 5 before the narrowing to int: a count of 4,294,967,297 would otherwise wrap
        // to 1 and pass, while 5 is refused by TypeOf. shape[3] is read only when there is a
        // fourth dimension.
        const int channels = dimensions == 4 ? int(std::min<npy_intp>(shape[3], 5)) : 1;
        if (dimensions != 3 && dimensions != 4)
            PyErr_Format(PyExc_ValueError, "an array of shape (z, y, x) or (z, y, x, channels) is expected, not %d "
                                           "dimensions", dimensions);
        else if (!TypeOf(PyArray_DESCR(given), channels, type, numpyType))
            PyErr_SetString(PyExc_ValueError, "the array's element type or channel count has no raster type (uint8, "
                                              "uint16, uint32, float32 or float16; 1 to 4 channels)");
        else if (shape[0] > INT_MAX || shape[1] > INT_MAX || shape[2] > INT_MAX)
            PyErr_SetString(PyExc_ValueError, "the array is larger than a raster can be");
        // No raster holds no voxels; the copy below would also walk every row of the other axes, empty or not.
        else if (shape[0] == 0 || shape[1] == 0 || shape[2] == 0)
            PyErr_SetString(PyExc_ValueError, "the array holds no voxels");
        else if (PyArrayObject* array = reinterpret_cast<PyArrayObject*>(
                     PyArray_FromAny(object, PyArray_DescrFromType(numpyType), 3, 4,
                                     NPY_ARRAY_C_CONTIGUOUS | NPY_ARRAY_ALIGNED, nullptr)))
        {
            // A C-ordered, aligned copy in the machine's byte order where the array was not one.
            const glm::ivec3 size{int(shape[2]), int(shape[1]), int(shape[0])};
            try
            {
                raster = Raster::ConstructEmpty(type, size);
                const size_t rowBytes = size_t(raster.GetScanLineSize());
                const uint8_t* from = static_cast<const uint8_t*>(PyArray_DATA(array));
                for (int z = 0; z < size.z; ++z)
                    for (int y = 0; y < size.y; ++y, from += rowBytes)
                        std::memcpy(raster.GetScanLinePtr(y, z), from, rowBytes);
            }
            catch (const std::bad_alloc&)
            {
                // Drops what was built so far, so that the caller gets an empty raster together
                // with the MemoryError.
                raster = Raster();
                PyErr_NoMemory();
            }
            // PyArray_FromAny gave a new reference, which is needed until the last row is copied.
            Py_DECREF(array);
        }
    }
    PyGILState_Release(lock);
    return raster;
}
