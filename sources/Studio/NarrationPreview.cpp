/*
 * Fills the image arc with one panel per narration of the current presentation and makes a click
 * on a panel play the presentation from that narration. Update calls Load only while the preview
 * is active and marked dirty. Load drops the old panels, then builds textures, sizes and panels
 * that share the narration's index.
 */
#include "SceneObjects/InteractiveObject/ImagePanel.h"
#include "SceneObjects/InteractiveObject/InteractiveObject.h"
#include "Media/Narration/NarrationPlayer.h"
#include "Media/Presentations/PresentationManager.h"
#include "Render/Texture/QVTexture.h"
#include "Render/Texture/QVTextureManager.h"
#include "Studio/Preview.h"
#include "Studio/StudioServices.h"

NarrationPreview::~NarrationPreview()
{
    m_sizes.clear();
    m_textures.clear();
}

void NarrationPreview::Load()
{
    m_isDirty = false;
    PresentationManager* presentations = m_core ? m_core->GetPresentationManager() : nullptr;
    const PresentationFile presentation =
        presentations ? presentations->GetCurrentPresentation() : PresentationFile();
    // Only this preview's own panels go: the slide pictures keep theirs whether or not they are shown now.
    RemovePanels(k_kind);
    const size_t n = presentation.narrations.size();
    m_textures.resize(n);
    for (std::shared_ptr<QV::Texture>& texture : m_textures)
        texture = QV::Texture::Create();
    // Both lists stay parallel to the narrations, so entry i of each belongs to panel i.
    m_sizes.assign(n, glm::vec2(0.0f));
    const QV::TexturePtr fallback =
        n > 0 ? QV::TextureManager::GetInstance().GetTexture(k_defaultPicture, true) : QV::TexturePtr();
    const std::string title = presentation.header.title;
    for (size_t i = 0; i < n; ++i)
    {
        const PresentationFile::Narration& narration = presentation.narrations[i];
        const Raster thumbnail = Thumbnail(narration);
        if (thumbnail.Valid())
        {
            Upload(thumbnail, *m_textures[i]);
            m_sizes[i] = k_thumbnailSize;
        }
        else
        {
            // The fallback texture is shared by the panels that use it; if it is missing too, the
            // empty texture created above stays.
            if (fallback)
                m_textures[i] = fallback;
            m_sizes[i] = k_defaultSize;
        }
        const std::shared_ptr<ImagePanel> panel = AddPanel(k_kind, i, narration.narrationName);
        const std::shared_ptr<InteractiveCuboid> box = panel->GetInteractiveObject();
        if (!box)
            continue;
        // The panel's own box holds this callback, so a shared pointer here would keep the panel
        // alive through itself.
        const std::weak_ptr<ImagePanel> weak = panel;
        StudioServices* core = m_core;
        // For a version 3 order of slide, narration, slide, narration, index 1 gives position 3.
        const int position = StartPosition(presentation, int(i));
        box->SetReleaseCallback([core, weak, title, position]
        {
            const std::shared_ptr<ImagePanel> clicked = weak.lock();
            // A press during which the arc turned 5 degrees or more was a turn, not a click.
            if (!clicked || !clicked->GetClicked().value_or(true) || !core)
                return;
            if (NarrationPlayer* player = core->GetNarrationPlayer())
                player->StopPlaying();
            if (PresentationManager* manager = core->GetPresentationManager())
            {
                manager->StopPlaying(false);
                manager->PlayPresentation(title, position);
            }
        });
    }
}

void NarrationPreview::Update(float)
{
    // While inactive the flag stays set, so the reload happens on the first active update.
    if (m_isActive && m_isDirty)
        Load();
}
