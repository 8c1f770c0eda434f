/*
 * Draws single text-mode glyphs with OpenGL. The constructor expands the glyph bits into one
 * texture and builds the quad, the shader program and the palette object; DrawGlyph then selects a
 * cell of that texture through uniforms and draws the quad in the console's two current colours.
 * The palette object writes those colours straight into the console, so a change shows from the
 * next glyph drawn. Construction, drawing and destruction all make GL calls and need the context
 * current.
 */
#include "App/TextConsole.h"

#include <epoxy/gl.h>

#include "Framework/QVAssert.h"

// In the column number bit 0 stands for red, bit 1 for green and bit 2 for blue, so 5 is magenta.
// Dark yellow is the exception: its green is halved, which makes it brown.
const uint32_t TextConsole::k_palette[2][8] = {
    {0x000000, 0xAA0000, 0x00AA00, 0xAA5500, 0x0000AA, 0xAA00AA, 0x00AAAA, 0xAAAAAA},
    {0x555555, 0xFF5555, 0x55FF55, 0xFFFF55, 0x5555FF, 0xFF55FF, 0x55FFFF, 0xFFFFFF}};

namespace
{
// Scales the unit quad by posoffset.zw and moves it by posoffset.xy, directly in normalised device
// coordinates.
const char* const k_vertexSource = R"(#version 330 core
in vec2 in_position;
in vec2 in_coord;
uniform vec4 posoffset;
out vec2 out_coord;
void main()
{
    out_coord = in_coord;
    gl_Position = vec4(posoffset.xy + posoffset.zw * in_position, 0.0, 1.0);
}
)";

// The texture holds only 0 or 1 here, so the mix yields either the background or the text colour,
// including its alpha.
const char* const k_fragmentSource = R"(#version 330 core
in vec2 out_coord;
uniform sampler2D text;
uniform vec4 textoffset;
uniform vec4 textColor;
uniform vec4 backgroundColor;
out vec4 fragColor;
void main()
{
    float c = texture(text, textoffset.xy + textoffset.zw * out_coord).r;
    fragColor = mix(backgroundColor, textColor, c);
}
)";

// x, y, u, v
const float k_quad[6][4] = {{0, 0, 0, 1}, {0, 1, 0, 0}, {1, 1, 1, 0}, {0, 0, 0, 1}, {1, 1, 1, 0}, {1, 0, 1, 1}};

// A failed compile is only logged. The shader name is returned either way, and the caller has to
// delete it.
GLuint CompileShader(GLenum type, const char* source)
{
    const GLuint shader = glCreateShader(type);
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint ok = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok)
    {
        char log[1024] = {};
        glGetShaderInfoLog(shader, sizeof(log), nullptr, log);
        Print(1, "Text console shader failed to compile: %s", log);
    }
    return shader;
}
} // namespace

// Holds a reference to the console that owns it, and remembers the palette choice because the
// console itself keeps only the resulting colours.
class TextConsolePalette final : public TextConsoleColor
{
public:
    explicit TextConsolePalette(TextConsole& console) : m_console(console) {}

    void SetColor(int which, int bright, int index) override
    {
        // An index outside 0 to 7 or a bright other than 0 or 1 is ignored too, before it can
        // reach the palette array.
        if ((which != 0 && which != 1) || (bright != 0 && bright != 1) || index < 0 || index > 7)
            return;
        const uint32_t rgb = TextConsole::k_palette[bright][index];
        glm::vec4& colour = which == 0 ? m_console.m_textColor : m_console.m_backgroundColor;
        // 0xAA5500 becomes 170 / 255, 85 / 255 and 0, about 0.67, 0.33 and 0.
        colour.r = float((rgb >> 16) & 0xff) / 255.0f;
        colour.g = float((rgb >> 8) & 0xff) / 255.0f;
        colour.b = float(rgb & 0xff) / 255.0f;
        m_index[which] = index;
        m_bright[which] = bright;
    }

    void GetColor(int which, int& index, int& bright) const override
    {
        if (which != 0 && which != 1)
            return;
        index = m_index[which];
        bright = m_bright[which];
    }

private:
    TextConsole& m_console;
    // Zeros name dark black, which matches the colours a new console starts with.
    int m_index[2] = {0, 0};
    int m_bright[2] = {0, 0};
};

std::vector<uint8_t> TextConsole::ExpandGlyphs()
{
    std::vector<uint8_t> pixels(size_t(k_textureWidth) * k_textureHeight);
    for (int y = 0; y < k_textureHeight; ++y)
        for (int x = 0; x < k_textureWidth; ++x)
        {
            // Pixel (10, 35) lies in cell column 1 of cell row 2, so it belongs to glyph 33. It is
            // bit 2 of that glyph's row 3, in byte 33 * 16 + 3 = 531.
            const int glyph = 16 * (y / 16) + x / 8;
            const bool set = (k_glyphs[glyph * 16 + y % 16] >> (x % 8)) & 1;
            pixels[size_t(y) * k_textureWidth + x] = set ? 255 : 0;
        }
    return pixels;
}

TextConsole::TextConsole()
{
    const std::vector<uint8_t> pixels = ExpandGlyphs();
    glGenTextures(1, &m_texture);
    glBindTexture(GL_TEXTURE_2D, m_texture);
    // The rows are packed single bytes; GL's default alignment of 4 is put back after the upload.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, k_textureWidth, k_textureHeight, 0, GL_RED, GL_UNSIGNED_BYTE,
                 pixels.data());
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    // GL's default minifying filter expects mipmaps, and without them the texture would be
    // incomplete. Nearest sampling also keeps neighbouring cells from bleeding into a glyph.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glBindTexture(GL_TEXTURE_2D, 0);

    glGenBuffers(1, &m_buffer);
    glBindBuffer(GL_ARRAY_BUFFER, m_buffer);
    glBufferData(GL_ARRAY_BUFFER, sizeof(k_quad), k_quad, GL_STATIC_DRAW);
    glBindBuffer(GL_ARRAY_BUFFER, 0);

    m_vertexShader = CompileShader(GL_VERTEX_SHADER, k_vertexSource);
    m_fragmentShader = CompileShader(GL_FRAGMENT_SHADER, k_fragmentSource);
    m_program = glCreateProgram();
    glAttachShader(m_program, m_vertexShader);
    glAttachShader(m_program, m_fragmentShader);
    // Attribute locations take effect only at link time, so they are bound first; DrawGlyph relies
    // on 0 and 1.
    glBindAttribLocation(m_program, 0, "in_position");
    glBindAttribLocation(m_program, 1, "in_coord");
    glLinkProgram(m_program);
    m_posOffsetLocation = glGetUniformLocation(m_program, "posoffset");
    m_textLocation = glGetUniformLocation(m_program, "text");
    m_textOffsetLocation = glGetUniformLocation(m_program, "textoffset");
    m_textColorLocation = glGetUniformLocation(m_program, "textColor");
    m_backgroundColorLocation = glGetUniformLocation(m_program, "backgroundColor");

    m_colors = new TextConsolePalette(*this);
    // Text starts light grey (0xAAAAAA) on the opaque black background.
    m_colors->SetColor(0, 0, 7);
}

TextConsole::~TextConsole()
{
    glDeleteBuffers(1, &m_buffer);
    // Exists only if a glyph was ever drawn.
    if (m_vertexArray)
        glDeleteVertexArrays(1, &m_vertexArray);
    glDeleteProgram(m_program);
    glDeleteShader(m_vertexShader);
    glDeleteShader(m_fragmentShader);
    glDeleteTextures(1, &m_texture);
    delete m_colors;
}

void TextConsole::DrawGlyph(int code, const glm::vec2& origin, const glm::vec2& size) const
{
    if (code < 0 || code > 255)
        return;
    // The caller's program is restored at the end. The vertex array, array buffer and 2D texture
    // bindings are left at 0 and texture unit 0 stays active, so callers must rebind their own.
    GLint previousProgram = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &previousProgram);
    glUseProgram(m_program);
    glUniform4f(m_posOffsetLocation, origin.x, origin.y, size.x, size.y);
    // v runs down the quad (0 at the top), as the texture's rows do.
    const float cellU = 8.0f / k_textureWidth;
    const float cellV = 16.0f / k_textureHeight;
    // Code 65 is column 1, row 4: its cell starts at (0.0625, 0.25) and measures 0.0625 each way.
    glUniform4f(m_textOffsetLocation, float(code % 16) * cellU, float(code / 16) * cellV, cellU, cellV);
    glUniform4fv(m_textColorLocation, 1, &m_textColor.x);
    glUniform4fv(m_backgroundColorLocation, 1, &m_backgroundColor.x);
    glUniform1i(m_textLocation, 0);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, m_texture);

    // A core context draws only with a vertex array bound; the console makes its own on first use.
    if (!m_vertexArray)
        glGenVertexArrays(1, &m_vertexArray);
    // Bound before the attribute calls, which record into it; each pointer call also captures the
    // array buffer bound at that moment.
    glBindVertexArray(m_vertexArray);
    glBindBuffer(GL_ARRAY_BUFFER, m_buffer);
    glEnableVertexAttribArray(0);
    glEnableVertexAttribArray(1);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 4 * sizeof(float), nullptr);
    // A vertex is four floats, so u and v start 8 bytes into each 16-byte step.
    glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 4 * sizeof(float),
                          reinterpret_cast<const void*>(2 * sizeof(float)));
    glDrawArrays(GL_TRIANGLES, 0, 6);
    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindTexture(GL_TEXTURE_2D, 0);
    glUseProgram(GLuint(previousProgram));
}
