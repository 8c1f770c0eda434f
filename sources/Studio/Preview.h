#pragma once

// The presenter's arc of clickable pictures, one per item the presenter can show. A Preview owns one texture and
// one size per item and keeps its panels (image panel kind 0 for slides, 1 for narrations) in the image renderer
// and their grab boxes in the object scene's group "Default". It rebuilds them in Load: when it is initialised,
// and at the next Update while it is active and marked dirty (a presentation starting, a new active slide folder).
//
// SupplementalPreview: one panel per slide of the supplemental library's active folder (a picture, or a capture
// card's thumbnail; a video has none); a click, or Next and Previous, moves the supplemental file manager's ring
// to that slide. Core makes one and hands it out through Core::GetPreview.
//
// NarrationPreview: one panel per narration of the presentation the presentation manager holds, showing the
// narration's thumbnail (or the default project picture); a click stops what plays and starts the presentation
// again at that narration. Core makes one (Core::GetNarrationPreview); the podium's viewer mode shows it.
//
// The arc turns its panels so that a texture's first row lies along the panel's top edge: the previews upload their
// pictures top row first (unlike the studio camera's mirror, which stands upright on its own and takes its frames
// bottom row first).
//
// Frame thread only; the pictures are uploaded into GL textures, so a preview needs graphics.

#include <memory>
#include <string>
#include <vector>

#include <boost/filesystem/path.hpp>
#include <glm/glm.hpp>

#include "Volumes/Raster.h"
#include "Media/Presentations/PresentationFile.h"
#include "TsApi.h"

class ImagePanel;
class StudioServices;
namespace QV
{
class Texture;
}

class TS_API Preview
{
public:
    static constexpr const char* k_group = "Default";

    virtual ~Preview() = default;

    virtual void Next() = 0;
    virtual void Previous() = 0;
    virtual void Load() = 0;
    virtual void Update(float dt) = 0;
    virtual void Initialize() = 0;
    virtual bool UsesArcLayout() = 0;

    void SetCore(StudioServices* core) { m_core = core; }
    void SetIsActive(bool active) { m_isActive = active; }
    bool GetIsActive() const { return m_isActive; }
    void SetIsDirty(bool dirty) { m_isDirty = dirty; }
    bool GetIsDirty() const { return m_isDirty; }
    const std::vector<std::shared_ptr<QV::Texture>>& GetTextures() const { return m_textures; }
    const std::vector<glm::vec2>& GetSizes() const { return m_sizes; }

    // Uploads `picture` (its first row first) as level 0 of `texture`, in the internal format its data type asks for
    // (sRGB for 8-bit colour, integer formats for 32-bit integers, float formats for floats), nearest filtering,
    // clamped at the edges; the texture is left unbound.
    static void Upload(const Raster& picture, QV::Texture& texture);

protected:
    // Removes the panels of `kind` from the object scene and the image renderer.
    void RemovePanels(int kind);
    // A new panel of `kind` with the texture and size of item `index`, interactive, shown, in the image renderer
    // and the object scene.
    std::shared_ptr<ImagePanel> AddPanel(int kind, size_t index, const std::string& name);

    StudioServices* m_core = nullptr;
    bool m_isActive = false;
    bool m_isDirty = false;
    std::vector<std::shared_ptr<QV::Texture>> m_textures;
    std::vector<glm::vec2> m_sizes;
};

class TS_API SupplementalPreview final : public Preview
{
public:
    static constexpr int k_kind = 0;
    // The last capture card's thumbnail decoded, at the top of ProgramData.
    static constexpr const char* k_cardThumbnailFile = "_tscPreviewThumbnail.png";

    ~SupplementalPreview() override;

    // One step along the supplemental file manager's ring (the empty place after the last slide included), with
    // that slide's panel selected.
    void Next() override;
    void Previous() override;
    void Load() override;
    void Update(float dt) override;
    void Initialize() override;
    bool UsesArcLayout() override { return true; }

    // The picture of a library slide (top row first): the file's, a capture card's thumbnail, none for a
    // video or a picture that cannot be read.
    static Raster SlidePicture(const boost::filesystem::path& libraryPath, StudioServices* core);

private:
    void Select(int index);
};

class TS_API NarrationPreview final : public Preview
{
public:
    static constexpr int k_kind = 1;
    // What a narration without a usable thumbnail shows, from the texture manager.
    static constexpr const char* k_defaultPicture = "defaultProjectThumbnail.pvr";
    static constexpr glm::vec2 k_thumbnailSize{160.0f, 90.0f};
    static constexpr glm::vec2 k_defaultSize{106.0f, 106.0f};
    // Thumbnails come from presentation files (libraries, classes, other users): a larger side than this is
    // refused before its pixels are read; it also keeps the picture within what small GPUs upload.
    static constexpr int k_maxThumbnailSide = 2048;

    ~NarrationPreview() override;

    // Nothing: the narrations are chosen by clicking their panels.
    void Next() override {}
    void Previous() override {}
    void Load() override;
    void Update(float dt) override;
    void Initialize() override { Load(); }
    bool UsesArcLayout() override { return true; }

    // The narration's thumbnail as stored (top row first), ready to upload: an empty raster when the thumbnail
    // file is missing or empty, damaged, more than one plane deep, or larger than k_maxThumbnailSide a side (the
    // last three are logged with the narration's name).
    static Raster Thumbnail(const PresentationFile::Narration& narration);
    // Where a click on narration `narration`'s panel starts the presentation: its place in the play order
    // (presentations of version 3 on, whose order mixes narrations and learning modules), else its index.
    static int StartPosition(const PresentationFile& presentation, int narration);
};
