/*
 * Lays out one script in a GUI document, renders it into a frame buffer and hangs the result in
 * the room as a textured plane turned to the head. Init comes first, because SetText, PreDrawGUI
 * and Update do little or nothing without the document it loads. SetText wraps and measures the
 * text, sizes the frame buffer and rewinds the scroll; PreDrawGUI renders and publishes m_texture,
 * which Update needs before it scrolls and adds the plane. A changed library or view mode waits as
 * a dirty flag until Update lays the text out again.
 */
#include "Studio/Teleprompter.h"

#include <algorithm>
#include <cmath>

#include <epoxy/gl.h>

#include "Studio/StudioServices.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "DataLibraries/TeleprompterScriptLibrary.h"
#include "SceneObjects/GeometryRenderer/IGeometryRenderer.h"
#include "Media/Narration/NarrationPlayer.h"
#include "Framework/FrameRequests.h"
#include "Render/GUI/GUIElement.h"
#include "Render/GUI/GUILabel.h"
#include "Render/GUI/GUILoader.h"
#include "Render/GUI/GUIRenderer.h"
#include "Render/GUI/GUIRendererGL.h"
#include "Render/GUI/GUIScrollWindow.h"
#include "Render/Shader/QVShader.h"
#include "Render/Shader/QVShaderManager.h"
#include "Render/TextEngine/TextEngine.h"
#include "Render/Texture/QVTexture.h"
#include "Framework/VRWorldTransform.h"

namespace
{
// The text styles "teleprompterFontSize" indexes, largest first.
constexpr const char* k_teleprompterStyles[] = {"Large", "Medium", "Regular", "Small", "Smaller", "Smallest"};

TeleprompterScriptLibrary* TeleprompterLibraryOf(StudioServices* core)
{
    return core ? core->GetTeleprompterScriptLibrary() : nullptr;
}
} // namespace

Teleprompter::Teleprompter(StudioServices* core) : m_core(core), m_frameBuffer(new QV::FBO()) {}

// The document and the frame buffer are owned through raw pointers, so they are deleted by hand
// here.
Teleprompter::~Teleprompter()
{
    ConfigManager::SetVec3Variable("teleprompterPosition", m_position);
    delete m_document;
    m_guiRenderer.reset();
    delete m_frameBuffer;
    m_texture.reset();
}

void Teleprompter::Init()
{
    // Frees the document of an earlier Init, so that a repeated call does not leak it.
    delete m_document;
    m_document = QV::GUILoader::GetInstance()->LoadDOC("Teleprompter.xml");
    m_frameBuffer->Init(k_width, k_scrollingHeight, false, true, false, true);
    m_position = ConfigManager::GetVec3Variable("teleprompterPosition");
    m_scrollSpeed = ConfigManager::GetFloatVariable("scrollSpeed");
    m_showFullScript = ConfigManager::GetBoolVariable("SingleScript");
    // Comes last because SetText needs the document, the frame buffer it resizes and the view mode
    // read just above. The empty name picks the first script.
    ShowHintOrScript(std::string());
}

// An empty library clears the current name, so ReloadScript then does nothing and a later dirty
// update picks the first script that has appeared. A given name is passed on without a check that
// the library holds it.
void Teleprompter::ShowHintOrScript(const std::string& name)
{
    const std::vector<std::string> names = GetScriptNames();
    if (names.empty())
    {
        SetText(k_hintText);
        m_currentScriptName.clear();
    }
    else
        SetScript(name.empty() ? names.front() : name);
}

std::vector<std::string> Teleprompter::GetScriptNames() const
{
    std::vector<std::string> names;
    if (const TeleprompterScriptLibrary* library = TeleprompterLibraryOf(m_core))
        for (const boost::filesystem::path& name : library->GetScriptNames())
            names.push_back(name.string());
    return names;
}

// The name may be a reference to m_currentScriptName itself, as ReloadScript and Update pass it;
// the self-assignment leaves it intact for the lookup that follows.
void Teleprompter::SetScript(const std::string& name)
{
    // The library keeps the texts as UTF-8, which the text engine reads as they are: the process locale (shared
    // with every other thread) is left alone.
    m_currentScriptName = name;
    const TeleprompterScriptLibrary* library = TeleprompterLibraryOf(m_core);
    SetText(library ? library->GetScript(name) : std::string());
}

void Teleprompter::ReloadScript()
{
    if (!m_currentScriptName.empty())
        SetScript(m_currentScriptName);
}

// Wrapping, measuring and drawing must use the same DPI and style, or the label height, scroll
// length and frame buffer size would not fit the glyphs that PreDrawGUI draws.
void Teleprompter::SetText(const std::string& text)
{
    // Before Init (an engine without graphics) there is no document to lay out, nor a GL context.
    if (!m_document)
    {
        m_scrollOffset = 0.0f;
        return;
    }
    TextEngine* engine = TextEngine::GetInstance();
    // The engine is one shared instance, so its DPI is kept here and put back once the text is
    // measured.
    const glm::ivec2 dpi = engine->GetDPI();
    engine->SetDPI(k_dpi, k_dpi);
    const int styles = int(std::size(k_teleprompterStyles));
    // The setting is clamped to the style table: -1 gives index 0, "Large", and 9 gives index 5,
    // "Smallest".
    const int choice = std::clamp(ConfigManager::GetIntVariable("teleprompterFontSize"), 0, styles - 1);
    const int style = engine->GetStyleIndex(k_teleprompterStyles[choice]);
    // Scripts are plain text whose line breaks the text engine knows as "<n>".
    std::string broken;
    broken.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i)
    {
        // The carriage return of a CR LF pair is dropped and the line feed makes the break, so
        // "a\r\nb\rc" becomes "a<n>b<n>c" and not a text with an empty line in it.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            continue;
        if (text[i] == '\n' || text[i] == '\r')
            broken += "<n>";
        else
            broken += text[i];
    }
    const std::string wrapped = engine->GetWordWrappedString(broken, k_wrapWidth, style);
    int descent = 0;
    const glm::ivec2 size = engine->MeasureText(wrapped, glm::ivec4(255, 255, 255, 255), style, &descent);
    if (QV::GUIScrollWindow* list = ScrollingList())
        list->SetInternalLength(float(size.y));
    engine->SetDPI(dpi.x, dpi.y);

    QV::GUILabel* label = Text();
    if (label)
    {
        label->SetConstraint(QV::ConstraintKind::top, QV::ConstraintUnit::pt, float(descent) * 0.5f);
        // The label spans the text (pixels are half points here), so that the scroll window keeps drawing it
        // while its top has scrolled out of view.
        label->SetConstraint(QV::ConstraintKind::height, QV::ConstraintUnit::pt, float(size.y) * 0.5f);
    }
    int height = k_scrollingHeight;
    if (m_showFullScript)
    {
        // With a descent of 10 and a text height of 795 this is 5 + 795 = 800 pixels, which Update
        // turns into a plane twice the height of the scrolling view.
        m_fullScriptHeight = float(descent) * 0.5f + float(size.y);
        // A frame buffer cannot be taller than the largest texture: a longer script is cut at its end.
        GLint largest = 0;
        glGetIntegerv(GL_MAX_TEXTURE_SIZE, &largest);
        height = std::clamp(int(m_fullScriptHeight), 1, std::max(1, int(largest)));
    }
    // Resized in both modes, so that leaving the full-script view brings the buffer back to 400
    // pixels.
    m_frameBuffer->Resize(k_width, height);
    if (label)
        label->SetTextAndFormat(wrapped, style);
    m_scrollOffset = 0.0f;
}

// The flag stays set while the panel is hidden or a narration plays, since Update returns before
// it looks at it.
void Teleprompter::SetShowFullScript(bool full)
{
    m_showFullScript = full;
    m_textDirty = true;
}

bool Teleprompter::IsScrollAtEnd() const
{
    return std::isnan(m_scrollLimit) || std::isnan(m_scrollOffset) || m_scrollLimit == m_scrollOffset;
}

// A length of 1000 gives 4.9933 - 1.8553, about 3.138. Below a length of about 372 the limit is
// negative, so offset 0 already fails the test in Update and auto-scroll switches off at once.
float Teleprompter::ScrollLimit(float internalLength)
{
    return internalLength * 0.005f * 0.99865615f - 1.8553454f;
}

// The z axis is up: side is the facing direction turned a quarter about z. For a panel at the
// origin, a head at (1, 0, 0) and scale 1, right is (0, 2/3, 0) and up is (0, 0, 0.5), so the
// corners are (0, -2/3, -0.5), (0, 2/3, -0.5) and (0, -2/3, 0.5). The head must not be at the
// position, because a zero vector cannot be normalised.
std::vector<glm::vec3> Teleprompter::PlaneCorners(const glm::vec3& position, const glm::vec3& head,
                                                  float heightScale)
{
    const glm::vec3 forward = glm::normalize(head - position);
    glm::vec3 side(-forward.y, forward.x, 0.0f);
    // Straight above or below the panel the horizontal side is undefined: the room's x axis stands in.
    if (glm::dot(side, side) < 1e-12f)
        side = glm::vec3(1.0f, 0.0f, 0.0f);
    const glm::vec3 right = (2.0f / 3.0f) * glm::normalize(side);
    const glm::vec3 up = 0.5f * heightScale * glm::normalize(glm::cross(forward, side));
    return {position - up - right, position - up + right, position + up - right};
}

void Teleprompter::GetFrameBufferSize(int& width, int& height) const
{
    int32_t w = 0, h = 0;
    m_frameBuffer->GetSize(w, h);
    width = w;
    height = h;
}

// Null before Init, and also when the document has no such element or one of another type, so
// callers test the result.
QV::GUIScrollWindow* Teleprompter::ScrollingList() const
{
    return m_document ? dynamic_cast<QV::GUIScrollWindow*>(m_document->FindElement("ScrollingList")) : nullptr;
}

QV::GUILabel* Teleprompter::Text() const
{
    return m_document ? dynamic_cast<QV::GUILabel*>(m_document->FindElement("TeleprompterText")) : nullptr;
}

void Teleprompter::PreDrawGUI()
{
    if (!m_visible || !m_document)
        return;
    int32_t width = 0, height = 0;
    m_frameBuffer->GetSize(width, height);
    // An empty buffer has nothing to render, and the width divides the height further down.
    if (width <= 0 || height <= 0)
        return;

    // The text draws through the GUI renderer in use, or the teleprompter's own GL one.
    QV::IGUIRenderer* previous = QV::GUIServices::GetRenderer();
    if (!previous)
    {
        if (!m_guiRenderer)
        {
            QV::Shader* quad = QV::ShaderManager::GetInstance().GetShader("GUIQuad.fs", "GUIQuad.vs");
            if (quad && quad->IsValid())
                m_guiRenderer = std::make_unique<QV::GUIRendererGL>(quad);
        }
        // Installed just for this rendering: the slot was empty before and is emptied again at the
        // end.
        QV::GUIServices::SetRenderer(m_guiRenderer.get());
    }

    glDisable(GL_CULL_FACE);
    // Read before Bind replaces the binding; it is bound again after BindDefault, which would
    // otherwise leave the default frame buffer in place for the caller.
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &m_savedFramebuffer);
    m_frameBuffer->Bind();
    glViewport(0, 0, width, height);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    TextEngine* engine = TextEngine::GetInstance();
    const glm::ivec2 dpi = engine->GetDPI();
    engine->SetScreenSize(glm::ivec2(width, height));
    engine->SetDPI(k_dpi, k_dpi);
    glm::mat4 transform(1.0f);
    // Narrows x by the buffer's aspect: 400 / 600 gives 0.667 in the scrolling view.
    transform[0][0] = float(height) / float(width);
    m_document->Draw(transform, false);
    // Flushed while the frame buffer and the text DPI are still set, so that pending text lands in
    // this buffer.
    engine->Flush();
    engine->SetDPI(dpi.x, dpi.y);
    QV::FBO::BindDefault();
    glBindFramebuffer(GL_FRAMEBUFFER, GLuint(m_savedFramebuffer));
    if (!previous)
        QV::GUIServices::SetRenderer(nullptr);
    m_texture = m_frameBuffer->GetTexture();
}

// The order matters: a pending reload comes first, so that the layout, the scroll limit and the
// plane height below belong to the new text.
void Teleprompter::Update(float dt)
{
    if (!m_visible || !m_document)
        return;
    // Returning here also leaves the dirty flags alone, so a script edited during a narration is
    // reloaded after it.
    if (const NarrationPlayer* player = m_core ? m_core->GetNarrationPlayer() : nullptr;
        player && player->GetState() == NarrationPlayer::Playing)
        return;

    TeleprompterScriptLibrary* library = TeleprompterLibraryOf(m_core);
    if (m_textDirty || (library && library->GetIsDirty()))
    {
        // Passing the current name keeps the shown script; an empty one, left by the hint text,
        // selects the first script.
        ShowHintOrScript(m_currentScriptName);
        m_textDirty = false;
        if (library)
            library->SetIsDirty(false);
    }

    int32_t width = 0, height = 0;
    m_frameBuffer->GetSize(width, height);
    QV::GUISurface surface;
    surface.scale = 1.0f;
    // The height is held to at least 1, so that an empty buffer does not divide by zero.
    surface.aspect = float(width) / float(std::max(1, height));
    surface.width = width;
    surface.height = height;
    surface.pointScale = glm::vec2(0.5f, 0.5f);
    surface.textDPI = glm::ivec2(k_dpi, k_dpi); // as the document is drawn
    m_document->Layout(surface, dt, true);

    if (!m_texture)
        return;

    QV::GUIScrollWindow* list = ScrollingList();
    const float old = m_scrollOffset;
    // The step is the product of time and speed: a dt of 0.5 at speed 0.2 moves the offset by 0.1.
    if (m_autoScroll)
        m_scrollOffset += dt * m_scrollSpeed;
    m_scrollLimit = ScrollLimit(list ? list->GetInternalLength() : 0.0f);
    if (!(m_scrollOffset < m_scrollLimit))
    {
        m_scrollOffset = old;
        m_autoScroll = false;
    }
    if (list)
        list->SetScrollOffset(m_scrollOffset);
    // A window that draws only what changes draws each step of the scroll.
    if (m_scrollOffset != old)
        QV::FrameRequests::KeepDrawing();

    IGeometryRenderer* geometry = m_core ? m_core->GetGeometryRenderer() : nullptr;
    const QV::VRWorldTransform* world = m_core ? m_core->GetVRWorldTransform() : nullptr;
    if (!geometry || !world)
        return;
    const glm::vec3 head = world->TransformStoredPoint();
    if (head == m_position)
        return; // no facing direction: the head stands in the panel
    // The factor is 1 / 400, so a text as high as the scrolling view keeps scale 1.
    const float heightScale = m_showFullScript ? m_fullScriptHeight * 0.0025f : 1.0f;
    for (const glm::vec3& corner : PlaneCorners(m_position, head, heightScale))
        geometry->AddVertexRGB(corner, 0.0025f, 255, 255, 255);
    geometry->SetLabelTexture(m_texture, 0, 0, 0, 0);
    geometry->EndPlanes();
}
