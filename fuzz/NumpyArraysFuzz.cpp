// NumPy arrays a script hands to the engine as rasters (GetRasterFromNumpyArray), built from arbitrary bytes
// in an embedded interpreter: any element type and byte order, three to five (or fewer) dimensions, transposed,
// reversed, strided, misaligned, Fortran-ordered, broadcast and subclassed arrays, empty arrays with huge
// dimensions beside the empty one, and objects that are no arrays.
//
// Input: u8 type, u8 dimensions, u8 views, one u8 per dimension (0 to 8, or from 0xF8 on a large size: 2^16,
// 2^31 - 1, 2^31, 2^33, 3, 5, 7, 9, the large ones only beside an empty dimension), then the bytes of the
// elements (repeated as needed).
//
// Beyond the sanitizers' checks: the raster is valid exactly when no Python error is raised; an array the bridge
// documents as convertible (three dimensions, or four with 1 to 4 channels last; uint8, uint16, uint32, float32
// or float16 in either byte order; sizes up to 2^31 - 1) gives a raster of its size and type whose voxels are the
// array's elements in the machine's byte order, and any other object raises.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "Volumes/Raster.h"
#include "Bindings/NumpyBridge.h"

namespace NumpyArraysFuzzLocal
{
constexpr const char* k_script = R"(
import numpy as np

_TYPES = ['u1', '<u2', '>u2', '<u4', '>u4', '<f4', '>f4', '<f2', '>f2', 'i1', '<i2', '>i4', '<i8', '<u8', '<f8',
          '?', '<c8', 'O', 'V4', '<M8[s]']
_LARGE = [1 << 16, (1 << 31) - 1, 1 << 31, 1 << 33, 3, 5, 7, 9]
_RASTER = {('u', 1): 'u1', ('u', 2): 'u2', ('u', 4): 'u4', ('f', 4): 'f4', ('f', 2): 'f2'}
_ROWS = ['u1', 'u2', 'u4', 'f4', 'f2']

class Sub(np.ndarray):
    pass

def _product(shape):
    total = 1
    for s in shape:
        total *= s
    return total

def make(data):
    try:
        return _make(data)
    except (ValueError, TypeError, MemoryError):
        # What NumPy refuses to build is no array.
        return None

def _make(data):
    choice = data[0] % (len(_TYPES) + 3)
    if choice >= len(_TYPES):
        return [None, [[[1, 2], [3, 4]]], 3.5][choice - len(_TYPES)]
    dtype = np.dtype(_TYPES[choice])
    ndim = data[1] % 6
    views = data[2]
    codes = list(data[3:3 + ndim]) + [1] * max(0, ndim - len(data[3:3 + ndim]))
    rest = bytes(data[3 + ndim:])
    shape = [_LARGE[c - 0xF8] if c >= 0xF8 else c % 9 for c in codes]
    if 0 not in shape and _product(shape) > 4096:
        shape = [c % 9 for c in codes]
    base = list(shape)
    if views & 4 and ndim:
        base[-1] *= 2
    stored = base[::-1] if views & 1 and ndim >= 2 else base
    count = _product(stored)
    if dtype.kind == 'O':
        a = np.empty(stored, dtype=object)
    elif count == 0:
        a = np.zeros(stored, dtype=dtype)
    else:
        need = count * dtype.itemsize
        raw = (rest * (need // len(rest) + 1))[:need] if rest else bytes(need)
        if views & 8:
            a = np.frombuffer(b'\0' + raw, dtype=dtype, offset=1, count=count).reshape(stored)
        else:
            a = np.frombuffer(raw, dtype=dtype, count=count).reshape(stored)
    if views & 1 and ndim >= 2:
        a = a.transpose()
    if views & 4 and ndim:
        a = a[..., ::2]
    if views & 2 and ndim:
        a = a[::-1]
    if views & 16:
        a = np.asfortranarray(a)
    if views & 32 and ndim and a.shape[0] > 0:
        a = np.broadcast_to(a[:1], a.shape)
    if views & 64:
        a = a.view(Sub)
    return a

def expect(a):
    if not isinstance(a, np.ndarray) or a.ndim not in (3, 4):
        return None
    channels = a.shape[3] if a.ndim == 4 else 1
    key = (a.dtype.kind, a.dtype.itemsize)
    if not 1 <= channels <= 4 or key not in _RASTER or max(a.shape[:3]) > (1 << 31) - 1:
        return None
    native = np.ascontiguousarray(a, dtype=np.dtype(_RASTER[key]).newbyteorder('='))
    return (_ROWS.index(_RASTER[key]), channels, a.shape[2], a.shape[1], a.shape[0], native.tobytes())
)";

struct Interpreter
{
    PyObject* make = nullptr;
    PyObject* expect = nullptr;
};

Interpreter& Python()
{
    static Interpreter s_python = []
    {
        Interpreter python;
        // Every object in blocks of the C allocator, which the address sanitizer watches.
        ::setenv("PYTHONMALLOC", "malloc", 1);
        Py_InitializeEx(0);
        PyObject* globals = PyDict_New();
        PyDict_SetItemString(globals, "__builtins__", PyEval_GetBuiltins());
        PyObject* result = PyRun_String(k_script, Py_file_input, globals, globals);
        if (!result)
        {
            PyErr_Print();
            std::abort();
        }
        Py_DECREF(result);
        python.make = PyDict_GetItemString(globals, "make");
        python.expect = PyDict_GetItemString(globals, "expect");
        if (!python.make || !python.expect)
            std::abort();
        return python;
    }();
    return s_python;
}

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

const Raster::DataType k_types[5][4] = {
    {Raster::R8, Raster::RG8, Raster::RGB8, Raster::RGBA8},
    {Raster::R16, Raster::RG16, Raster::RGB16, Raster::RGBA16},
    {Raster::R32, Raster::RG32, Raster::RGB32, Raster::RGBA32},
    {Raster::RF, Raster::RGF, Raster::RGBF, Raster::RGBAF},
    {Raster::RHF, Raster::RGHF, Raster::RGBHF, Raster::RGBAHF},
};
} // namespace NumpyArraysFuzzLocal

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace NumpyArraysFuzzLocal;
    if (size < 3)
        return 0;
    Interpreter& python = Python();
    PyObject* object = PyObject_CallFunction(python.make, "y#", reinterpret_cast<const char*>(data), Py_ssize_t(size));
    PyObject* expected = object ? PyObject_CallFunctionObjArgs(python.expect, object, nullptr) : nullptr;
    if (!expected)
    {
        PyErr_Print();
        std::abort();
    }

    const Raster raster = GetRasterFromNumpyArray(object);
    const bool raised = PyErr_Occurred() != nullptr;
    PyErr_Clear();
    Check(raster.Valid() != raised);
    if (expected == Py_None)
        Check(raised);
    else if (raster.Valid())
    {
        int row = 0, channels = 0;
        long long x = 0, y = 0, z = 0;
        const char* bytes = nullptr;
        Py_ssize_t length = 0;
        Check(PyArg_ParseTuple(expected, "iiLLLy#", &row, &channels, &x, &y, &z, &bytes, &length) != 0);
        Check(raster.GetDataType() == k_types[row][channels - 1]);
        Check(raster.GetSize() == glm::ivec3(int(x), int(y), int(z)));
        const size_t rowBytes = size_t(raster.GetScanLineSize());
        Check(size_t(length) == rowBytes * size_t(y) * size_t(z));
        for (int k = 0; k < int(z); ++k)
            for (int j = 0; j < int(y); ++j)
                Check(std::memcmp(raster.GetScanLinePtr(j, k), bytes + (size_t(k) * size_t(y) + size_t(j)) * rowBytes,
                                  rowBytes) == 0);
    }
    Py_DECREF(expected);
    Py_DECREF(object);
    return 0;
}
