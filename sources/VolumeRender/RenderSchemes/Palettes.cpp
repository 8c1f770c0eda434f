// Palettes: the built-in colour maps of the data archive, the user's folder palettes, palettes installed at
// run time, and the choice of the current one. A palette's id is the SHA-256 of its RGBA8 (built-in) or
// 8-bit RGB(A) (folder, added) pixel bytes.

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <iterator>

#include <boost/filesystem.hpp>
#include <epoxy/gl.h>

#include "VolumeRender/RenderSchemes/ColorMapPng.h"
#include "VolumeRender/RenderSchemes/RenderSchemes.h"
#include "Framework/FileSystem/QVFileSystem.h"
#include "Framework/QVAssert.h"
#include "Framework/SHA256.h"
#include "Render/Texture/QVTextureManager.h"

namespace fs = boost::filesystem;

namespace
{
// Folder palettes larger than this are not read at all.
constexpr uintmax_t k_maxPaletteFileBytes = 64u << 20;

// The texture's level 0 as RGBA8, bound on unit 0 for the read.
Raster ReadBack(const QV::TexturePtr& texture)
{
    if (!texture || texture->GetName() == 0 || texture->m_width <= 0 || texture->m_height <= 0)
        return Raster();
    Raster raster = Raster::ConstructEmpty(Raster::RGBA8, glm::ivec3(texture->m_width, texture->m_height, 1));
    texture->Bind(0);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, raster.m_data.get());
    texture->Unbind();
    return raster;
}

bool IsHexId(const std::string& id)
{
    return id.size() == 64 &&
           std::all_of(id.begin(), id.end(), [](unsigned char c) { return std::isxdigit(c) != 0; });
}

std::string LowerExtension(const fs::path& path)
{
    std::string extension = path.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension;
}
} // namespace

// [SECTION] Loading

void RenderSchemes::LoadColorMaps()
{
    for (int i = 1; i <= k_colorMapCount; ++i)
    {
        char name[32];
        std::snprintf(name, sizeof(name), "ColorMap_%d.pvr", i);
        QV::TexturePtr texture = QV::TextureManager::GetInstance().GetTexture(name, false);
        const Raster raster = ReadBack(texture);
        const std::string id = sha256(raster.m_data.get(), raster.m_data ? raster.GetDataSize() : 0);
        GetPalettes().emplace(id, texture);
        GetPaletteIndices().emplace(i - 1, id);
    }

    const fs::path folder = QV::FileSystem::GetAbsolutePath(k_colorMapFolder, QV::Location::UserPictures);
    boost::system::error_code error;
    if (folder.empty())
        return;
    if (!fs::is_directory(folder, error))
        fs::create_directories(folder, error);
    std::vector<fs::path> files;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        if (LowerExtension(it->path()) == ".png")
            files.push_back(it->path());
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files)
        LoadFolderPalette(file.string());
}

bool RenderSchemes::LoadFolderPalette(const std::string& path)
{
    boost::system::error_code error;
    const uintmax_t size = fs::file_size(path, error);
    if (error || size > k_maxPaletteFileBytes)
    {
        Print(1, "Colour map %s skipped: %s", path.c_str(), error ? error.message().c_str() : "too large");
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in && !in.eof())
        return false;
    ColorMapPng::Image image;
    std::string reason;
    if (!ColorMapPng::Decode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), k_maxPaletteSide, image,
                             reason))
    {
        Print(1, "Colour map %s skipped: %s", path.c_str(), reason.c_str());
        return false;
    }
    const Raster raster = ColorMapPng::ToRaster(image);
    const std::string id = sha256(image.pixels.data(), image.pixels.size());
    if (!GetPalettes().count(id))
    {
        QV::TexturePtr texture = QV::Texture::Create();
        texture->Bind(0);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        const bool alpha = image.channels == 4;
        glTexImage2D(GL_TEXTURE_2D, 0, alpha ? GL_RGBA8 : GL_RGB8, image.width, image.height, 0,
                     alpha ? GL_RGBA : GL_RGB, GL_UNSIGNED_BYTE, raster.m_data.get());
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        texture->Unbind();
        texture->m_width = image.width;
        texture->m_height = image.height;
        GetPalettes().emplace(id, texture);
    }
    // Read down the middle column: the top row gives the first colour.
    Raster source = raster;
    GetPaletteRasters().emplace(id, source.Resize(glm::ivec3(1, TransferFunction::k_tableRows, 1), true));
    return true;
}

// [SECTION] Choosing

int RenderSchemes::GetCurrentPaletteIDint() const
{
    for (const auto& [number, id] : m_paletteIndices)
        if (id == m_currentPaletteID)
            return number;
    return 0;
}

bool RenderSchemes::HasPalette(const std::string& id) const
{
    return m_palettes.count(id) != 0;
}

QV::TexturePtr RenderSchemes::GetCurrentPalette()
{
    return m_palettes[m_currentPaletteID];
}

void RenderSchemes::SetCurrentPalette(int number)
{
    if (number < 0)
        return;
    const auto index = m_paletteIndices.find(number);
    if (index == m_paletteIndices.end() || !m_palettes.count(index->second))
        return;
    m_currentPaletteID = index->second;
}

void RenderSchemes::SetCurrentPalette(const std::string& id)
{
    m_currentPaletteID = id;
    m_paletteRaster = m_paletteRasters[id];
}

void RenderSchemes::NextPalette()
{
    const auto current = m_palettes.find(m_currentPaletteID);
    if (current == m_palettes.end())
        return;
    auto next = std::next(current);
    m_currentPaletteID = (next == m_palettes.end() ? m_palettes.begin() : next)->first;
}

void RenderSchemes::PreviousePalette()
{
    const auto current = m_palettes.find(m_currentPaletteID);
    if (current == m_palettes.end())
        return;
    m_currentPaletteID = (current == m_palettes.begin() ? std::prev(m_palettes.end()) : std::prev(current))->first;
}

// [SECTION] Installing and applying

bool RenderSchemes::AddPalette(const std::string& id, const Raster& raster)
{
    const glm::ivec3 size = raster.GetSize();
    const Raster::DataType type = raster.GetDataType();
    if (!IsHexId(id) || (type != Raster::RGB8 && type != Raster::RGBA8) || size.x < 1 || size.y < 1 ||
        size.z != 1 || size.x > k_maxPaletteSide || size.y > k_maxPaletteSide || !raster.m_data ||
        raster.GetDataSize() < raster.GetScanLineSizeAligned() * size.y)
    {
        Print(1, "AddPalette: palette refused (id of %zu characters, raster type %d, %d x %d x %d)", id.size(),
              static_cast<int>(type), size.x, size.y, size.z);
        return false;
    }
    const bool created = m_paletteFBO.GetFramebuffer() != 0
                             ? m_paletteFBO.Resize(size.x, size.y) == 0
                             : m_paletteFBO.Init(size.x, size.y, false, true, false, true) == 0;
    QV::TexturePtr texture = m_paletteFBO.GetTexture();
    if (!created || !texture)
    {
        Print(2, "AddPalette: no frame buffer of %d x %d", size.x, size.y);
        return false;
    }
    const bool rgb = type == Raster::RGB8;
    texture->Bind(0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glTexImage2D(GL_TEXTURE_2D, 0, rgb ? GL_RGB8 : GL_RGBA8, size.x, size.y, 0, rgb ? GL_RGB : GL_RGBA,
                 GL_UNSIGNED_BYTE, raster.m_data.get());
    texture->Unbind();
    texture->m_width = size.x;
    texture->m_height = size.y;

    m_currentPaletteID = id;
    m_paletteRaster = raster;
    m_palettes.erase(m_addedPaletteID);
    // Only an entry this call made is the added palette: a palette that was already there (a built-in map
    // with the same pixels) must survive the next AddPalette.
    m_addedPaletteID = m_palettes.emplace(id, texture).second ? id : std::string();
    return true;
}

void RenderSchemes::ApplyCurrentPalette()
{
    if (m_currentPaletteID == k_transferFunctionPaletteID)
    {
        m_transferFunction.Apply();
        return;
    }
    // Without a chosen palette the colour map is the first built-in one, the palette the menus show as current
    // (GetCurrentPaletteIDint answers 0): the colour-map option never samples an unbound unit. The choice stays
    // empty, so nothing is stored or shared until the user picks a palette.
    std::string id = m_currentPaletteID;
    if (id.empty())
    {
        const auto first = m_paletteIndices.find(0);
        if (first == m_paletteIndices.end())
            return;
        id = first->second;
    }
    const auto found = m_palettes.find(id);
    // An id without a texture (set without a palette behind it) binds nothing.
    if (found == m_palettes.end() || !found->second)
        return;
    found->second->Bind(TransferFunction::k_textureUnit);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glActiveTexture(GL_TEXTURE0);
}

void RenderSchemes::RefreshPaletteRaster()
{
    const auto found = m_palettes.find(m_currentPaletteID);
    m_paletteRaster = found == m_palettes.end() ? Raster() : ReadBack(found->second);
}
