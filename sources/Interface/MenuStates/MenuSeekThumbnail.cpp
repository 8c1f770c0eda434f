// The seek preview over the viewer podium: while a pointer hovers the seek bar of a narration or a presentation,
// a 320 x 225 picture of the place under the pointer stands above the bar, with its time below it. A narration
// item shows the thumbnail recorded nearest after that time; a scene item of a presentation (no timeline of its
// own) shows its name. The page "seekThumbnail.xml" ("Image" over "TimeLabel") is drawn into a frame buffer of
// the picture's size, and the buffer's texture is queued as a rounded plane in the podium's space.

#include <algorithm>

#include <epoxy/gl.h>

#include "SceneObjects/GeometryRenderer/IGeometryRenderer.h"
#include "SceneObjects/InteractiveObject/RasterTexture.h"
#include "Interface/MenuStates/IMenuDisplay.h"
#include "Interface/MenuStates/IMenuPlayback.h"
#include "Interface/MenuStates/InterfaceServices.h"
#include "Interface/MenuStates/MenuStateMachine.h"
#include "Render/GL/QVFBO.h"
#include "Render/GUI/GUIElement.h"
#include "Render/GUI/GUILabel.h"
#include "Render/GUI/GUIRenderer.h"
#include "Render/TextEngine/TextEngine.h"
#include "Render/Texture/QVTexture.h"

namespace
{
constexpr int k_thumbnailWidth = 320;
constexpr int k_thumbnailHeight = 225;
}  // namespace

MenuStateMachine::SeekThumbnailContent MenuStateMachine::SeekThumbnailAt(float hoverValue) const
{
    SeekThumbnailContent content;
    if (!m_playback)
        return content;
    const bool presentation = m_playback->GetPresentationState() == IMenuPlayback::k_presentationPlaying;
    const auto [item, seconds] = SeekFractionToPosition(hoverValue);
    float total = 0.0f;
    if (presentation)
    {
        total = m_playback->GetCurrentPlayingPresentationDuration();
        const std::vector<int32_t> order = m_playback->GetCurrentPresentationOrder();
        if (item >= 0 && size_t(item) < order.size() && order[size_t(item)] == IMenuPlayback::k_sceneItem)
            content.sceneName = m_playback->GetSceneName(item);
        else
            content.picture = m_playback->GetPresentationSeekThumbnail(seconds);
    }
    else
    {
        total = m_playback->GetPlayingNarrationDuration();
        content.picture = m_playback->GetNarrationSeekThumbnail(seconds);
    }
    // Past the bar's end the position is the largest float: the label shows the end.
    content.seconds = std::clamp(seconds, 0.0f, std::max(total, 0.0f));
    return content;
}

bool MenuStateMachine::SeekThumbnailWanted() const
{
    return m_seekHovered && m_playback &&
           (m_playback->GetPresentationState() == IMenuPlayback::k_presentationPlaying || IsNarrationPlayingOrPaused());
}

void MenuStateMachine::DrawSeekThumbnail()
{
    if (!SeekThumbnailWanted() || !m_seekThumbnailPage || !m_core || !m_core->HasGraphics())
        return;
    QV::GUIElement* image = m_seekThumbnailPage->GetElement("Image");
    auto* sceneName = dynamic_cast<QV::GUILabel*>(m_seekThumbnailPage->GetElement("SceneName"));
    auto* timeLabel = dynamic_cast<QV::GUILabel*>(m_seekThumbnailPage->GetElement("TimeLabel"));
    TextEngine* engine = QV::GUIServices::GetTextEngine() ? QV::GUIServices::GetTextEngine() : TextEngine::GetInstance();
    IGeometryRenderer* geometry = m_core->GetGeometryRenderer();
    if (!image || !sceneName || !timeLabel || !engine || !geometry || !m_display || m_display->GetDisplaySize().x <= 0.0f)
        return;

    SeekThumbnailContent content = SeekThumbnailAt(m_seekHoverValue);
    const std::string timeText = FormatPlaybackTime(int64_t(content.seconds));
    // The same place shows the same picture: the page is drawn again only when what it shows changes (a kept
    // thumbnail is shared, so the same one has the same bytes).
    const auto samePicture = [](const Raster& a, const Raster& b) {
        if (!a.Valid() || !b.Valid())
            return a.Valid() == b.Valid();
        return a.GetSize() == b.GetSize() && a.GetScanLinePtr(0, 0) == b.GetScanLinePtr(0, 0);
    };
    const bool unchanged = m_seekThumbnailTexture && content.sceneName == m_seekThumbnailShown.sceneName &&
                           (!content.sceneName.empty() || samePicture(content.picture, m_seekThumbnailShown.picture)) &&
                           timeText == m_seekThumbnailTime;
    if (!unchanged && !DrawSeekThumbnailPage(content, timeText, *image, *sceneName, *timeLabel, *engine))
        return;
    if (!unchanged)
    {
        m_seekThumbnailShown = std::move(content);
        m_seekThumbnailTime = timeText;
    }

    // Above the seek bar, centred on the hovered place; the bar spans the middle 80 % of the podium, which is
    // 0.8 of the display wide.
    const float width = 0.8f * m_display->GetDisplaySize().x;
    const float centre = m_seekHoverValue * 0.8f * width + 0.1f * width - 0.5f * width;
    const float half = 0.125f * width;
    const float bottom = 0.09f;
    const float top = 0.25f * width * (float(k_thumbnailHeight) / float(k_thumbnailWidth)) + bottom;
    const glm::mat4 podium = m_display->GetViewerPodiumTransform();
    const auto place = [&podium](float x, float y) { return glm::vec3(podium * glm::vec4(x, y, 0.01f, 1.0f)); };
    // The plane runs from its first corner along the second (the texture's columns) and the third (its rows);
    // the frame buffer's first row is the picture's bottom, so the first corner is the lower left.
    geometry->SetLabelTexture(m_seekThumbnailTexture, k_thumbnailWidth, k_thumbnailHeight, 0, 0);
    geometry->AddVertex(place(centre - half, bottom), 0.05f, 255, 255, 255, 255);
    geometry->AddVertex(place(centre + half, bottom), 0.05f, 255, 255, 255, 255);
    geometry->AddVertex(place(centre - half, top), 0.05f, 255, 255, 255, 255);
    geometry->EndRoundedPlanes();
}

bool MenuStateMachine::DrawSeekThumbnailPage(const SeekThumbnailContent& content, const std::string& timeText,
                                             QV::GUIElement& image, QV::GUILabel& sceneName, QV::GUILabel& timeLabel,
                                             TextEngine& engine)
{
    // The GUI's quads put a texture's first row at the top; a picture recorded where none is (or one that is
    // not RGB) leaves the page's grey.
    std::shared_ptr<QV::Texture> picture;
    if (content.sceneName.empty() && content.picture.Valid())
    {
        picture = QV::Texture::Create();
        if (!FillSRGBTexture(*picture, content.picture, false, true))
            picture.reset();
    }
    image.GetRenderProxy().SetTexture(picture);
    image.SetColor(picture ? glm::vec4(1.0f) : m_seekThumbnailGrey);
    sceneName.SetText(content.sceneName);
    timeLabel.SetText(timeText);

    if (!m_seekThumbnailBuffer)
    {
        auto buffer = std::make_unique<QV::FBO>();
        if (buffer->Init(k_thumbnailWidth, k_thumbnailHeight, false, true, true, false) != 0)
            return false;
        m_seekThumbnailBuffer = std::move(buffer);
    }
    QV::GUISurface surface;
    surface.scale = 1.0f;
    surface.aspect = float(k_thumbnailWidth) / float(k_thumbnailHeight);
    surface.width = k_thumbnailWidth;
    surface.height = k_thumbnailHeight;
    surface.pointScale = glm::vec2(1.0f);
    surface.textDPI = glm::ivec2(72, 72); // as the page is drawn below
    m_seekThumbnailPage->Layout(surface, 0.0f, false);

    QV::IGUIRenderer* previousRenderer = BeginDrawing();
    m_seekThumbnailBuffer->Bind();
    glViewport(0, 0, k_thumbnailWidth, k_thumbnailHeight);
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_DEPTH_TEST);
    glEnable(GL_BLEND);
    glBlendEquation(GL_FUNC_ADD);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    engine.SetScreenSize(glm::ivec2(k_thumbnailWidth, k_thumbnailHeight));
    engine.SetDPI(72, 72);
    glm::mat4 projection(1.0f);
    projection[0][0] = float(k_thumbnailHeight) / float(k_thumbnailWidth);
    m_seekThumbnailPage->Draw(projection, false);
    engine.Flush();
    QV::FBO::BindDefault();
    EndDrawing(previousRenderer);
    m_seekThumbnailTexture = m_seekThumbnailBuffer->GetTexture();
    return true;
}
