// The engine module libtessaly_freetype.so: FreeType's functions for the text engine (FreeTypeLibrary.h).
// Nothing else of the engine is linked here.

#include "Platform/EngineModule.h"
#include "Render/TextEngine/FreeTypeLibrary.h"

namespace
{
const FreeTypeFunctions k_freeTypeFunctions = {
    &FT_Init_FreeType, &FT_New_Memory_Face, &FT_Done_Face,   &FT_Select_Charmap,    &FT_Set_Char_Size,
    &FT_MulFix,        &FT_Get_Char_Index,  &FT_Load_Glyph,  &FT_Get_Glyph,         &FT_Stroker_New,
    &FT_Stroker_Set,   &FT_Glyph_StrokeBorder, &FT_Stroker_Done, &FT_Glyph_To_Bitmap, &FT_Done_Glyph,
};
}

TS_ENGINE_MODULE_ENTRY(ts_module_freetype, FreeTypeFunctions, k_freeTypeFunctions)
