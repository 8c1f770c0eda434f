/*
 * Checks the text work behind shader building with plain strings and no GL. It covers placing
 * defines in a source, telling the stage from a file's extension and splitting a description into
 * file and defines. The split-off defines have the space-separated form that InsertDefines takes.
 */
#include <gtest/gtest.h>

#include "Render/Shader/QVShaderSource.h"

namespace
{
using namespace QV::ShaderSource;

TEST(ShaderSourceTest, DefinesGoAfterTheVersionLine)
{
    struct Case
    {
        std::string source, defines, expected;
    };
    // GLSL allows only comments and white space before #version, so defines go below it, or to the
    // top when there is none. A version line that ends the text without a line break gets one
    // first.
    const Case cases[] = {
        {"#version 330 core\nvoid main(){}\n", "A=1 B", "#version 330 core\n#define A 1\n#define B\nvoid main(){}\n"},
        {"// lead\n#version 430\nx\n", "C", "// lead\n#version 430\n#define C\nx\n"},
        {"void main(){}\n", "A", "#define A\nvoid main(){}\n"},
        {"#version 330", "A", "#version 330\n#define A\n"},
        {"#version 330\nx\n", "  ", "#version 330\nx\n"},
        // "#version" inside a comment line is not the directive.
        {"// #version 100\n#version 330\n", "A", "// #version 100\n#version 330\n#define A\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(InsertDefines(c.source, c.defines), c.expected) << c.source;
}

TEST(ShaderSourceTest, StagesAndDescriptions)
{
    EXPECT_EQ(StageOfFile("a/b.vs"), Stage::Vertex);
    EXPECT_EQ(StageOfFile("b.fs"), Stage::Fragment);
    EXPECT_EQ(StageOfFile("b.gs"), Stage::Geometry);
    EXPECT_EQ(StageOfFile("DVR/x.y.cs"), Stage::Compute);
    EXPECT_EQ(StageOfFile("b.glsl"), Stage::Unknown);
    EXPECT_EQ(StageOfFile("noext"), Stage::Unknown);

    std::string file, defines;
    SplitDescription("  X.cs A  B=2 ", file, defines);
    EXPECT_EQ(file, "X.cs");
    EXPECT_EQ(defines, "A B=2");
    // Both strings still hold the last result, so defines must be emptied and not left at "A B=2".
    SplitDescription("MaskOctree.cs", file, defines);
    EXPECT_EQ(file, "MaskOctree.cs");
    EXPECT_EQ(defines, "");
}

} // namespace
