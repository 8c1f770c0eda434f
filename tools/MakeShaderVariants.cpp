// Build tool: writes the fragment file of every variant of every render mode of a scheme file.
//
//   MakeShaderVariants <RenderSchemes.xml> <folder of master sources> <out folder> <stamp file>
//
// The variants and their file names come from the engine's own enumeration, so the files written are exactly
// the ones the engine opens: for each render mode and variant, <out>/shaders/DVR/<fshader><defines>.fs is the
// master <fshader>.fs with one "#define" line per word of the render mode's default defines (split at "-") and
// per enabled option's defines, right after its "#version" line.

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>

#include "VolumeRender/RenderSchemes/RenderSchemes.h"
#include "Framework/QVAssert.h"

namespace fs = boost::filesystem;

namespace
{
void LogToStderr(const char* format, va_list arguments)
{
    std::vfprintf(stderr, format, arguments);
    std::fputc('\n', stderr);
}

bool ReadText(const fs::path& path, std::string& text)
{
    std::ifstream in(path.string(), std::ios::binary);
    if (!in)
        return false;
    std::ostringstream buffer;
    buffer << in.rdbuf();
    text = buffer.str();
    return true;
}

// The master with the define lines after its first line (the "#version" line).
std::string WithDefines(const std::string& master, const std::vector<std::string>& defines)
{
    const size_t end = master.find('\n');
    std::string text = end == std::string::npos ? master + "\n" : master.substr(0, end + 1);
    for (const std::string& define : defines)
        text += "#define " + define + "\n";
    if (end != std::string::npos)
        text += master.substr(end + 1);
    return text;
}
} // namespace

int main(int argc, char** argv)
{
    LoggingFunc = nullptr;
    if (argc != 5)
    {
        std::fprintf(stderr, "usage: %s <RenderSchemes.xml> <sources> <out> <stamp>\n", argv[0]);
        return 2;
    }
    std::string scheme;
    if (!ReadText(argv[1], scheme))
    {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    std::vector<RenderSchemes::Render> renders;
    std::vector<RenderSchemes::Render::Option> globals;
    LoggingFunc = &LogToStderr;
    if (!RenderSchemes::ReadSchemeText(scheme, renders, globals))
        return 1;
    LoggingFunc = nullptr;
    const fs::path out = fs::path(argv[3]);
    // Variant files of an earlier scheme must not linger in the archive.
    boost::system::error_code error;
    fs::remove_all(out / "shaders" / "DVR", error);
    size_t written = 0;
    for (const RenderSchemes::Render& render : renders)
    {
        std::string master;
        const fs::path source = fs::path(argv[2]) / (render.GetFShader() + ".fs");
        if (!ReadText(source, master))
        {
            std::fprintf(stderr, "render mode %s: no master %s\n", render.GetName().c_str(), source.c_str());
            return 1;
        }
        std::vector<RenderSchemes::Render::Option> list = render.GetOptions();
        list.insert(list.end(), globals.begin(), globals.end());
        const auto plans = RenderSchemes::Render::EnumerateVariants(list, render.GetRules(), render.GetDefaultDefines());
        if (plans.empty())
        {
            std::fprintf(stderr, "render mode %s: no variants\n", render.GetName().c_str());
            return 1;
        }
        for (const RenderSchemes::Render::VariantPlan& plan : plans)
        {
            // The render mode's default defines ("-A-B"), then the options'.
            std::vector<std::string> defines;
            std::stringstream words(render.GetDefaultDefines());
            for (std::string word; std::getline(words, word, '-');)
                if (!word.empty())
                    defines.push_back(word);
            for (int index : plan.options)
                defines.push_back(list[index].defines);
            const fs::path file = out / render.GetFragmentFile(plan.defines);
            fs::create_directories(file.parent_path());
            std::ofstream stream(file.string(), std::ios::binary | std::ios::trunc);
            stream << WithDefines(master, defines);
            if (!stream.flush())
            {
                std::fprintf(stderr, "cannot write %s\n", file.c_str());
                return 1;
            }
            ++written;
        }
    }
    std::ofstream stamp(argv[4], std::ios::trunc);
    stamp << written << " variant files\n";
    return stamp.flush() ? 0 : 1;
}
