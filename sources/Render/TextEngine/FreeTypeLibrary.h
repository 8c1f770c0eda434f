#pragma once

// The calls of FreeType that the text engine makes, from the engine module libtessaly_freetype.so
// (FreeTypeModule.cpp), which alone links FreeType (and the compression libraries it needs in turn): only a
// process that lays out text loads them.

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_GLYPH_H
#include FT_STROKER_H

struct FreeTypeFunctions
{
    FT_Error (*initFreeType)(FT_Library* library);
    FT_Error (*newMemoryFace)(FT_Library library, const FT_Byte* bytes, FT_Long size, FT_Long index, FT_Face* face);
    FT_Error (*doneFace)(FT_Face face);
    FT_Error (*selectCharmap)(FT_Face face, FT_Encoding encoding);
    FT_Error (*setCharSize)(FT_Face face, FT_F26Dot6 width, FT_F26Dot6 height, FT_UInt xDpi, FT_UInt yDpi);
    FT_Long (*mulFix)(FT_Long a, FT_Long b);
    FT_UInt (*getCharIndex)(FT_Face face, FT_ULong codePoint);
    FT_Error (*loadGlyph)(FT_Face face, FT_UInt index, FT_Int32 flags);
    FT_Error (*getGlyph)(FT_GlyphSlot slot, FT_Glyph* glyph);
    FT_Error (*strokerNew)(FT_Library library, FT_Stroker* stroker);
    void (*strokerSet)(FT_Stroker stroker, FT_Fixed radius, FT_Stroker_LineCap cap, FT_Stroker_LineJoin join,
                       FT_Fixed miterLimit);
    FT_Error (*glyphStrokeBorder)(FT_Glyph* glyph, FT_Stroker stroker, FT_Bool inside, FT_Bool destroy);
    void (*strokerDone)(FT_Stroker stroker);
    FT_Error (*glyphToBitmap)(FT_Glyph* glyph, FT_Render_Mode mode, const FT_Vector* origin, FT_Bool destroy);
    void (*doneGlyph)(FT_Glyph glyph);
};

inline constexpr const char* k_freeTypeModule = "libtessaly_freetype.so";
inline constexpr const char* k_freeTypeModuleEntry = "ts_module_freetype";
