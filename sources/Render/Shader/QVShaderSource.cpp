/*
 * Text handling behind the shader manager and Shader: file names to stages, descriptions to file
 * and defines, and defines into source text. SplitDescription() yields the define list that
 * InsertDefines() later expands through DefineLines(). These functions keep no state and report
 * nothing; odd input falls through to a plain result.
 */
#include "Render/Shader/QVShaderSource.h"

#include <sstream>

namespace QV::ShaderSource
{

// Looks at the last dot only and minds case: "a.b.vs" is a vertex file, "a.VS" is Unknown.
Stage StageOfFile(const std::string& fileName)
{
    const size_t dot = fileName.rfind('.');
    if (dot == std::string::npos)
        return Stage::Unknown;
    const std::string extension = fileName.substr(dot);
    if (extension == ".vs")
        return Stage::Vertex;
    if (extension == ".fs")
        return Stage::Fragment;
    if (extension == ".gs")
        return Stage::Geometry;
    if (extension == ".cs")
        return Stage::Compute;
    return Stage::Unknown;
}

std::string DefineLines(const std::string& defines)
{
    std::istringstream words(defines);
    std::string word;
    std::string lines;
    while (words >> word)
    {
        // Split at the first sign only, so "A=B=1" becomes "#define A B=1".
        const size_t equals = word.find('=');
        if (equals == std::string::npos)
            lines += "#define " + word + "\n";
        else
            lines += "#define " + word.substr(0, equals) + " " + word.substr(equals + 1) + "\n";
    }
    return lines;
}

std::string InsertDefines(const std::string& source, const std::string& defines)
{
    const std::string lines = DefineLines(defines);
    if (lines.empty())
        return source;
    // GLSL allows only comments and blanks before "#version", so the defines cannot simply go
    // first.
    size_t version = source.find("#version");
    // Only a directive at the start of a line counts.
    while (version != std::string::npos && version > 0 && source[version - 1] != '\n')
        version = source.find("#version", version + 1);
    if (version == std::string::npos)
        return lines + source;
    const size_t end = source.find('\n', version);
    // The directive is the last line and lacks a line break, so one is added to keep the defines
    // off it.
    if (end == std::string::npos)
        return source + "\n" + lines;
    // The line break stays with the first part: in "#version 330\nvoid" it is at 12, and the first
    // 13 characters are kept.
    return source.substr(0, end + 1) + lines + source.substr(end + 1);
}

void SplitDescription(const std::string& description, std::string& fileName, std::string& defines)
{
    std::istringstream words(description);
    fileName.clear();
    defines.clear();
    words >> fileName;
    std::string word;
    while (words >> word)
        defines += (defines.empty() ? "" : " ") + word;
}

} // namespace QV::ShaderSource
