/*
 * Turns the active slides of the supplemental library into textured, clickable panels and steps
 * through them. Load drops the old panels, then reads, uploads and adds one panel for each slide
 * with a usable picture, and gives its grab box a callback that moves the slide index. Textures
 * and sizes are indexed by the slide's place in the active list, also where a slide gets no panel.
 * Next and Previous move the same index in the file manager and then select the matching entry in
 * the image renderer.
 */
#include "Studio/Preview.h"

#include <algorithm>
#include <fstream>

#include <boost/filesystem.hpp>
#include <epoxy/gl.h>

#include "DataLibraries/Cards/CardManager.h"
#include "DataLibraries/Cards/CardRecord.h"
#include "DataLibraries/SupplementalLibrary.h"
#include "SceneObjects/InteractiveObject/ImagePanel.h"
#include "SceneObjects/InteractiveObject/InteractiveObject.h"
#include "SceneObjects/InteractiveObject/ObjectScene.h"
#include "Media/Presentations/SupplementalFileManager.h"
#include "Media/Presentations/SupplementalHost.h"
#include "Framework/Base64.h"
#include "Framework/FileSystem/QVFileSystem.h"
#include "Render/Texture/QVTexture.h"
#include "Studio/StudioServices.h"

namespace fs = boost::filesystem;

namespace
{
// The two format arguments of glTexImage2D: how the texels are stored, and which channels the
// source pixels carry. The type of the samples comes from SampleType.
struct UploadFormat
{
    GLint internal;
    GLenum format;
};

// Colour with three or four 8-bit channels gets sRGB storage, so sampling returns linear values;
// one and two channels and the wider types are stored without that conversion.
UploadFormat FormatOf(Raster::DataType type)
{
    switch (type)
    {
    case Raster::R8: return {GL_R8, GL_RED};
    case Raster::R16: return {GL_R16, GL_RED};
    case Raster::R32: return {GL_R32UI, GL_RED};
    case Raster::RG8: return {GL_RG8, GL_RG};
    case Raster::RG16: return {GL_RG16, GL_RG};
    case Raster::RG32: return {GL_RG32UI, GL_RG};
    case Raster::RGB8: return {GL_SRGB8, GL_RGB};
    case Raster::RGB16: return {GL_RGB16, GL_RGB};
    case Raster::RGB32: return {GL_RGB32UI, GL_RGB};
    case Raster::RGBA8: return {GL_SRGB8_ALPHA8, GL_RGBA};
    case Raster::RGBA16: return {GL_RGBA16, GL_RGBA};
    case Raster::RGBA32: return {GL_RGBA32UI, GL_RGBA};
    case Raster::RF: return {GL_R32F, GL_RED};
    case Raster::RGF: return {GL_RG32F, GL_RG};
    case Raster::RGBF: return {GL_RGB32F, GL_RGB};
    case Raster::RGBAF: return {GL_RGBA32F, GL_RGBA};
    case Raster::RHF: return {GL_R16F, GL_RED};
    case Raster::RGHF: return {GL_RG16F, GL_RG};
    case Raster::RGBHF: return {GL_RGB16F, GL_RGB};
    case Raster::RGBAHF: return {GL_RGBA16F, GL_RGBA};
    }
    // Reached only by a value the switch does not name; the unsized format leaves the storage size
    // to the driver.
    return {GL_RGBA, GL_RGBA};
}

// The samples' GL type: the table gives the internal formats; the bytes must be read as what they hold.
GLenum SampleType(Raster::DataType type)
{
    switch (type)
    {
    case Raster::R16:
    case Raster::RG16:
    case Raster::RGB16:
    case Raster::RGBA16: return GL_UNSIGNED_SHORT;
    case Raster::R32:
    case Raster::RG32:
    case Raster::RGB32:
    case Raster::RGBA32: return GL_UNSIGNED_INT;
    case Raster::RF:
    case Raster::RGF:
    case Raster::RGBF:
    case Raster::RGBAF: return GL_FLOAT;
    case Raster::RHF:
    case Raster::RGHF:
    case Raster::RGBHF:
    case Raster::RGBAHF: return GL_HALF_FLOAT;
    // The 8-bit types end up here.
    default: return GL_UNSIGNED_BYTE;
    }
}

// These are the types FormatOf maps to unsigned integer storage. The two must agree, because GL
// rejects an integer texture whose pixels are given in a non-integer format.
bool IsIntegerFormat(Raster::DataType type)
{
    return type == Raster::R32 || type == Raster::RG32 || type == Raster::RGB32 || type == Raster::RGBA32;
}

// Null as soon as one link is missing: the core, its file manager, the host or the library.
SupplementalLibrary* LibraryOf(StudioServices* core)
{
    SupplementalFileManager* files = core ? core->GetSupplementalFileManager() : nullptr;
    SupplementalHost* host = files ? files->GetHost() : nullptr;
    return host ? host->GetLibrary() : nullptr;
}

// Without a library the list is empty, so callers treat that case like a folder with no slides.
std::vector<fs::path> ActiveSlides(StudioServices* core)
{
    const SupplementalLibrary* library = LibraryOf(core);
    return library ? library->GetActiveFilesList() : std::vector<fs::path>();
}
} // namespace

// [SECTION] Preview

void Preview::Upload(const Raster& picture, QV::Texture& texture)
{
    const glm::ivec3 size = picture.GetSize();
    const UploadFormat format = FormatOf(picture.GetDataType());
    GLenum pixels = format.format;
    // Integer textures take their samples through the integer forms of the pixel formats.
    if (IsIntegerFormat(picture.GetDataType()))
        pixels = pixels == GL_RED ? GL_RED_INTEGER : pixels == GL_RG ? GL_RG_INTEGER
                 : pixels == GL_RGB ? GL_RGB_INTEGER : GL_RGBA_INTEGER;
    texture.Bind(0);
    // The unpack alignment belongs to the whole GL context, so the value found here is put back
    // after the upload.
    GLint alignment = 4;
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
    // The raster's rows may be padded to four bytes; each row is given whole.
    const uint64_t tight = picture.Valid() ? picture.GetScanLineSize() : 0;
    // The real row distance is measured between the first two rows; a single row has no second one
    // to measure, and its packed size will do.
    const uint64_t stride = picture.Valid() && size.y > 1
                                ? uint64_t(picture.GetScanLinePtr(1, 0) - picture.GetScanLinePtr(0, 0))
                                : tight;
    // A row of five RGB8 pixels holds 15 bytes. If the rows lie 16 bytes apart, alignment 4 makes
    // GL round 15 up to 16; if they lie 15 apart, alignment 1 keeps GL from skipping a byte after
    // each row.
    glPixelStorei(GL_UNPACK_ALIGNMENT, stride == tight ? 1 : 4);
    // An invalid picture defines an empty level of 0 by 0 with no data, and the texture's recorded
    // size below becomes 0 as well.
    glTexImage2D(GL_TEXTURE_2D, 0, format.internal, picture.Valid() ? size.x : 0, picture.Valid() ? size.y : 0, 0,
                 pixels, SampleType(picture.GetDataType()), picture.Valid() ? picture.GetScanLinePtr(0, 0) : nullptr);
    glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
    // Only level 0 exists, while GL's default minification filter expects mipmaps and would leave
    // the texture incomplete. Integer textures also cannot be filtered linearly.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);
    texture.Unbind();
    texture.m_width = picture.Valid() ? size.x : 0;
    texture.m_height = picture.Valid() ? size.y : 0;
}

// The panels are found through the image renderer, so without one nothing is removed, not even
// from the object scene.
void Preview::RemovePanels(int kind)
{
    ImageRender* render = m_core ? m_core->GetImageRender() : nullptr;
    if (!render)
        return;
    ObjectScene* scene = m_core->GetObjectScene();
    for (const ImageRender::Entry& entry : render->GetPanelsOfKind(kind))
    {
        // The group must be the one AddPanel registered the box under.
        if (scene && entry.second->GetInteractiveObject())
            scene->RemoveObject(entry.second->GetInteractiveObject(), k_group);
        render->RemovePanel(entry.second);
    }
}

// The index must lie within m_textures and m_sizes, and both entries must be filled beforehand
// because they are passed to the panel here. The panel is returned even when there is no renderer
// or scene to add it to, so the caller can still attach a callback.
std::shared_ptr<ImagePanel> Preview::AddPanel(int kind, size_t index, const std::string& name)
{
    auto panel = std::make_shared<ImagePanel>();
    panel->SetKind(kind);
    panel->SetTexture(m_textures[index], m_sizes[index]);
    panel->SetInteractive(true);
    panel->SetVisible(true);
    panel->SetName(name);
    if (const std::shared_ptr<InteractiveCuboid> box = panel->GetInteractiveObject())
    {
        box->m_enabled = true;
        if (ObjectScene* scene = m_core ? m_core->GetObjectScene() : nullptr)
            scene->AddObject(box, k_group);
    }
    if (ImageRender* render = m_core ? m_core->GetImageRender() : nullptr)
        render->AddPanel(panel);
    return panel;
}

// [SECTION] SupplementalPreview

SupplementalPreview::~SupplementalPreview()
{
    m_sizes.clear();
    m_textures.clear();
}

Raster SupplementalPreview::SlidePicture(const fs::path& libraryPath, StudioServices* core)
{
    const fs::path path = QV::FileSystem::GetAbsolutePath(libraryPath, QV::Location::ProgramData);
    const std::string text = path.string();
    if (text.find(".tsc") != std::string::npos)
    {
        CardManager* cards = core ? core->GetCardManager() : nullptr;
        if (!cards)
            return Raster();
        // The card keeps its thumbnail as Base64 text, but ReadPicture takes a path, so the
        // decoded bytes go through a file that is overwritten for each card.
        const std::string bytes = Base64Decode(cards->GetSupplementalCard(path).m_imageDataThumbnail);
        const fs::path thumbnail = QV::FileSystem::GetAbsolutePath(k_cardThumbnailFile, QV::Location::ProgramData);
        {
            // The inner scope closes the stream, which flushes the bytes to disk before
            // ReadPicture opens the file.
            std::ofstream out(thumbnail.string(), std::ios::binary | std::ios::trunc);
            out.write(bytes.data(), std::streamsize(bytes.size()));
        }
        return SupplementalFileManager::ReadPicture(thumbnail).MirrorY();
    }
    // The invalid raster makes Load skip the video, so it gets no panel.
    if (text.find(".mp4") != std::string::npos)
        return Raster();
    // The screens' reader gives the rows bottom first; the arc shows a texture's first row on top.
    return SupplementalFileManager::ReadPicture(path).MirrorY();
}

void SupplementalPreview::Initialize()
{
    // Entries added by the resize are null pointers, which is what tells Load to create the
    // textures.
    const size_t n = ActiveSlides(m_core).size();
    m_textures.resize(n);
    m_sizes.resize(n);
    Load();
}

void SupplementalPreview::Load()
{
    // Cleared before the work starts, so a mark set while loading is still there for the next
    // Update.
    m_isDirty = false;
    const std::vector<fs::path> files = ActiveSlides(m_core);
    const size_t n = files.size();
    RemovePanels(k_kind);
    // With an unchanged count and no null entry the existing textures are kept, and Upload
    // replaces their contents. Otherwise all of them are created anew, not just the missing ones.
    if (n != m_textures.size() || std::find(m_textures.begin(), m_textures.end(), nullptr) != m_textures.end())
    {
        m_textures.resize(n);
        for (std::shared_ptr<QV::Texture>& texture : m_textures)
            texture = QV::Texture::Create();
        m_sizes.resize(n);
    }
    for (size_t i = 0; i < n; ++i)
    {
        // A skipped slide still uses up its index. For a picture, a video and a picture, panels
        // are made for 0 and 2, and a click on the second panel selects slide 2.
        const Raster picture = SlidePicture(files[i], m_core);
        if (!picture.Valid())
            continue;
        m_sizes[i] = glm::vec2(float(picture.GetSize().x), float(picture.GetSize().y));
        Upload(picture, *m_textures[i]);
        const std::shared_ptr<ImagePanel> panel = AddPanel(k_kind, i, files[i].filename().string());
        if (const std::shared_ptr<InteractiveCuboid> box = panel->GetInteractiveObject())
        {
            // The callback is stored in the panel's own box, so a strong pointer here could keep
            // the panel alive through itself.
            const std::weak_ptr<ImagePanel> weak = panel;
            StudioServices* core = m_core;
            const int index = int(i);
            // Everything is captured by value and the preview itself is not, so a click does not
            // depend on this object; the core must still exist.
            box->SetReleaseCallback([core, weak, index]
            {
                // The lock fails once the panel is gone, and the release is then ignored. An empty
                // GetClicked counts as a click.
                const std::shared_ptr<ImagePanel> clicked = weak.lock();
                // A press during which the arc turned 5 degrees or more was a turn, not a click.
                if (!clicked || !clicked->GetClicked().value_or(true))
                    return;
                if (SupplementalFileManager* slides = core ? core->GetSupplementalFileManager() : nullptr)
                    slides->SetSlideIndex(index, true);
                if (ImageRender* render = core ? core->GetImageRender() : nullptr)
                    render->DeselectAll();
                clicked->SetSelected(true);
            });
        }
    }
}

void SupplementalPreview::Update(float)
{
    // An inactive preview keeps its mark and reloads at the first Update after it becomes active.
    if (m_isActive && m_isDirty)
        Load();
}

void SupplementalPreview::Select(int index)
{
    if (ImageRender* render = m_core ? m_core->GetImageRender() : nullptr)
        render->SelectNext(index);
}

void SupplementalPreview::Next()
{
    SupplementalFileManager* slides = m_core ? m_core->GetSupplementalFileManager() : nullptr;
    if (!slides)
        return;
    // The ring has count + 1 places, the extra one being the empty place. With 3 slides, index 2
    // goes to 3 and 3 wraps to 0; with no slides the modulus is 1, so it is never zero.
    const int count = int(ActiveSlides(m_core).size());
    const int index = (slides->GetSlideIndex() + 1) % (count + 1);
    slides->SetSlideIndex(index, true);
    Select(index);
}

void SupplementalPreview::Previous()
{
    SupplementalFileManager* slides = m_core ? m_core->GetSupplementalFileManager() : nullptr;
    if (!slides)
        return;
    const int count = int(ActiveSlides(m_core).size());
    // Adding count is the same as stepping back by one modulo count + 1, without going negative.
    // With 3 slides, 0 goes to 3 and 3 goes to 2.
    const int index = (count + slides->GetSlideIndex()) % (count + 1);
    slides->SetSlideIndex(index, false);
    Select(index);
}
