// The interface description of the engine's script bindings: the Python module "pytessaly" (its native part
// _pytessaly) and the C# layer "libTessaly" are both generated from this file. Errors of the engine's calls
// (std::exception) become the language's exceptions: RuntimeError in Python, ApplicationException in C#.

#if defined(SWIGPYTHON)
%module(directors="1") pytessaly
#else
%module(directors="1") libTessaly
#endif

%{
#include "Framework/CSharpCallback.h"
#include "Bindings/ScriptingApi.h"
#include "App/IPC/NNGDialer.h"
#include "Framework/FileSystem/QVWildCmp.h"
#if defined(SWIGPYTHON)
#include "Bindings/NumpyBridge.h"
#else
#include "Scripting/EmbeddedPython.h"
#endif
%}

%include <std_string.i>
%include <std_vector.i>
%include <exception.i>
%include <stdint.i>

%template(StringList) std::vector<std::string>;
%template(IntList) std::vector<int>;

#define TS_API

#if defined(SWIGCSHARP)
// The front end knows a null reference by the message "<type> const & type is null".
%typemap(in, canthrow=1) SWIGTYPE & %{ $1 = ($1_ltype)$input;
  if (!$1) {
    SWIG_CSharpSetPendingExceptionArgument(SWIG_CSharpArgumentNullException, "$1_type type is null", 0);
    return $null;
  } %}
#endif

%exception {
    try
    {
        $action
    }
#if defined(SWIGPYTHON)
    catch (const Swig::DirectorException&)
    {
        // A script's override raised: its exception, already set, is the one the script sees.
        SWIG_fail;
    }
#endif
    catch (const std::exception& failure)
    {
        SWIG_exception(SWIG_RuntimeError, failure.what());
    }
}

// The binding utilities. Over the interface the recorded star positions would be copies the caller never sees,
// so only the plain matches are offered; str2ip takes a copy of the caller's text.
%ignore WildCmp(const char*, const char*, int, const char*&, const char*&);
%ignore WildDigit(const char*, const char*, int, const char*&, const char*&);
%apply const std::string& { std::string& text };
%include "Framework/FileSystem/QVWildCmp.h"
%clear std::string& text;

// The voxel block: its type and size (the voxels themselves reach Python as NumPy arrays).
class Raster
{
public:
    enum DataType
    {
        R8 = 0, R16 = 1, R32 = 2, RG8 = 3, RG16 = 4, RG32 = 5, RGB8 = 6, RGB16 = 7, RGB32 = 8, RGBA8 = 9,
        RGBA16 = 10, RGBA32 = 11, RF = 12, RGF = 13, RGBF = 14, RGBAF = 15, RHF = 16, RGHF = 17, RGBHF = 18,
        RGBAHF = 19
    };
    Raster();
    Raster(const Raster& other);
    ~Raster();
    DataType GetDataType() const;
    bool Valid() const;
};
%extend Raster
{
    // x, y and z.
    std::vector<int> GetSizeList() const
    {
        const glm::ivec3 size = $self->GetSize();
        return {size.x, size.y, size.z};
    }
}

// The callback object, for scripts to subclass (the engine calls the script's overrides).
%feature("director") CSharpCallback;
%include "Framework/CSharpCallback.h"

%include "Bindings/ScriptingApi.h"

#if defined(SWIGPYTHON)
// The conversions raise their own exceptions.
%exception Pytessaly::GetRasterAsNumpyArray {
    $action
    if (!result || PyErr_Occurred())
        SWIG_fail;
}
%exception GetRasterFromNumpyArray {
    $action
    if (PyErr_Occurred())
        SWIG_fail;
}
%include "Bindings/NumpyBridge.h"
#endif

// The script's end of the local control channel; reply lines go to standard output.
%ignore NNGDialer::SetLineHandler;
%ignore NNGDialer::SendMessageNNG(const void*, size_t);
%include "App/IPC/NNGDialer.h"

#if !defined(SWIGPYTHON)

// The embedded interpreter runs in the application's process; a Python process has an interpreter of its own,
// so the Python module does not offer it.
%ignore SLIC;
%ignore Pytessaly::RunScript;
%ignore PythonScriptOutcome;
%ignore PythonInterpreterFunctions;
%ignore PythonInterpreterLibrary;
%include "Scripting/EmbeddedPython.h"
#endif
