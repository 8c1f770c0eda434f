#pragma once

// Shader source assembly, free of GL so that it can be tested without a context.

#include <string>
#include <vector>

#include "TsApi.h"

namespace QV::ShaderSource
{

enum class Stage
{
    Unknown,
    Vertex,
    Fragment,
    Geometry,
    Compute,
};

// The stage a file name's extension names: ".vs", ".fs", ".gs", ".cs".
TS_API Stage StageOfFile(const std::string& fileName);

// Splits a define list (words separated by spaces) into "#define" lines: "A" gives "#define A", "A=1" gives
// "#define A 1".
TS_API std::string DefineLines(const std::string& defines);

// Puts the define lines right after the "#version" line (or in front of the text when it has none).
TS_API std::string InsertDefines(const std::string& source, const std::string& defines);

// Splits a description ("MaskOctree.cs USE_MASK A=1") into its file name and its define list.
TS_API void SplitDescription(const std::string& description, std::string& fileName, std::string& defines);

} // namespace QV::ShaderSource
