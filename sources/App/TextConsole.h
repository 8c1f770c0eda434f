#pragma once

// The text console: a code-page-437 glyph texture, a unit quad, a small shader and a 16-colour text-mode
// palette. Init creates it while a GL context is current and Free deletes it; no frame draws it yet.

#include <cstdint>
#include <vector>

#include <glm/glm.hpp>

#include "TsApi.h"

// The colours of the console, picked from the text-mode palette.
class TS_API TextConsoleColor
{
public:
    virtual ~TextConsoleColor() = default;
    // which 0 the text colour, 1 the background; bright 0 the dark row, 1 the bright row. The alpha is kept;
    // any other `which` changes nothing.
    virtual void SetColor(int which, int bright, int index) = 0;
    // The index and row last set for that colour.
    virtual void GetColor(int which, int& index, int& bright) const = 0;
};

class TS_API TextConsole
{
public:
    // The 256 glyphs, 16 bytes each, top row first, bit 0 of a byte the leftmost pixel.
    static const unsigned char k_glyphs[256 * 16];
    static constexpr int k_textureWidth = 128;
    static constexpr int k_textureHeight = 256;
    // The two palette rows (dark, bright) of eight RGB colours each, as 0xRRGGBB.
    static const uint32_t k_palette[2][8];

    // The 128 x 256 glyph texture: 16 x 16 cells, one byte per pixel (0 or 255), row 0 first.
    static std::vector<uint8_t> ExpandGlyphs();

    // Needs a current GL context.
    TextConsole();
    ~TextConsole();
    TextConsole(const TextConsole&) = delete;
    TextConsole& operator=(const TextConsole&) = delete;

    TextConsoleColor* GetColorInterface() const { return m_colors; }
    const glm::vec4& GetTextColor() const { return m_textColor; }
    const glm::vec4& GetBackgroundColor() const { return m_backgroundColor; }

    // Draws glyph `code` over the normalised device rectangle at `origin` (lower left) of extent `size`.
    void DrawGlyph(int code, const glm::vec2& origin, const glm::vec2& size) const;

    unsigned int GetTexture() const { return m_texture; }
    unsigned int GetProgram() const { return m_program; }

private:
    friend class TextConsolePalette;

    unsigned int m_texture = 0;
    unsigned int m_buffer = 0;
    mutable unsigned int m_vertexArray = 0;
    unsigned int m_vertexShader = 0;
    unsigned int m_fragmentShader = 0;
    unsigned int m_program = 0;
    int m_posOffsetLocation = -1;
    int m_textLocation = -1;
    int m_textOffsetLocation = -1;
    int m_textColorLocation = -1;
    int m_backgroundColorLocation = -1;
    glm::vec4 m_textColor{0.0f, 0.0f, 0.0f, 1.0f};
    glm::vec4 m_backgroundColor{0.0f, 0.0f, 0.0f, 1.0f};
    TextConsoleColor* m_colors = nullptr;
};
