/*
 * Runs a handheld panel whose GUI is drawn into an offscreen framebuffer and shown as a texture on
 * a 3-D model. Init loads the GUI, model and grabbable cuboid, and the cuboid holds the pose. A
 * controller ray becomes a screen position in GetIntersection, the pointer methods pass it to the
 * GUI as events, and OnGUIAction answers the resulting actions. Each frame, Update lays the screen
 * out, RenderScreen paints it and poses the model, and Draw then shows the model, in that order.
 */
#include "Interface/VirtualDisplay/Tablet.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <limits>

#include <epoxy/gl.h>
#include <GLFW/glfw3.h>
#include <glm/gtc/type_ptr.hpp>

#include "Interface/MenuStates/InterfaceServices.h"
#include "SceneObjects/InteractiveObject/InteractiveObject.h"
#include "SceneObjects/InteractiveObject/ObjectScene.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Annotations/ROIManager/ROIManager.h"
#include "Media/Presentations/SupplementalFileManager.h"
#include "Scene/Projects/VoxelProject.h"
#include "Render/GUI/GUIElement.h"
#include "Render/GUI/GUIHistogram.h"
#include "Render/GUI/GUILabel.h"
#include "Render/GUI/GUILoader.h"
#include "Render/GUI/GUIRadioButton.h"
#include "Render/GUI/GUIRendererGL.h"
#include "Framework/QVAssert.h"
#include "Render/GL/QVFBO.h"
#include "Render/Scene/QVCamera.h"
#include "Render/Scene/QVModel.h"
#include "Render/Scene/QVModelLoader.h"
#include "Render/Scene/QVQuadMesh.h"
#include "Render/Scene/QVRenderProxy.h"
#include "Render/Scene/QVSceneNode.h"
#include "Render/Shader/QVShader.h"
#include "Render/Shader/QVShaderManager.h"
#include "Render/TextEngine/TextEngine.h"
#include "Render/Texture/QVTextureManager.h"
#include "Framework/VRWorldTransform.h"
#include "Scene/Room/RoomManager.h"

namespace
{
// These names are also prefixes of GUI element names, such as "HistogramTab", "HistogramContent"
// and "HistogramTabLabel". Their order has to match the values SelectTab gives m_tabIndex, since
// Update compares the two.
const char* const k_tabletTabs[3] = {"Histogram", "Colocalization", "Whiteboard"};
const char* const k_tabletOptionLabels[4] = {"#1", "#2", "#3", "#4"};

// Core's current and previous project, from its inline accessors (this layer stands below Core's own code).
VoxelProject* TabletCurrentProject(const InterfaceServices* core)
{
    if (!core)
        return nullptr;
    // The attached project wins only while it reports itself as current; otherwise the core's own
    // project is used, if it is a voxel project.
    if (VoxelProject* attached = core->GetAttachedProject(); attached && attached->GetIsCurrent())
        return attached;
    return core->GetProject() ? core->GetProject()->ToVoxelProject() : nullptr;
}

VoxelProject* TabletPreviousProject(const InterfaceServices* core)
{
    if (!core)
        return nullptr;
    // The reverse choice: with an attached project, the two functions return the two different
    // sides. With none attached, both return the core's own project.
    if (VoxelProject* attached = core->GetAttachedProject(); attached && !attached->GetIsCurrent())
        return attached;
    return core->GetProject() ? core->GetProject()->ToVoxelProject() : nullptr;
}

std::string TabletHexByte(float channel)
{
    char text[4];
    // The clamp keeps the value within two digits, which with the terminator fit the buffer. The
    // fraction is dropped: 0.5 becomes 127.5, then 127, then "7f".
    std::snprintf(text, sizeof(text), "%02x", unsigned(std::clamp(channel * 255.0f, 0.0f, 255.0f)));
    return text;
}
} // namespace

// The GUI, model tree and cuboid stay null until Init, so methods that may run earlier test for
// them.
Tablet::Tablet(InterfaceServices* core)
    : m_core(core), m_screen(std::make_unique<QV::FBO>()), m_model(std::make_unique<QV::Model>())
{
}

Tablet::~Tablet()
{
    // Done while the elements still exist, so the event manager isn't left with listeners that
    // have been freed.
    if (m_gui)
        m_gui->UnregisterEvents();
    m_gui.reset();
    if (m_screen)
        m_screen->Release();
}

// The GUI has to be loaded before the radio buttons and tabs are set up, because those steps find
// their elements by name. Everything that needs OpenGL comes last, after the context check.
void Tablet::Init(const glm::ivec2& screenSize, const glm::ivec2& resolution)
{
    m_screenSize = screenSize;
    m_resolution = resolution;
    QV::ModelLoader loader;
    loader.SetMaterialFactory(m_core ? m_core->GetMaterialFactory() : nullptr);
    m_root.reset(loader.Load("models/Tablet/Tablet.bdae", false));
    if (m_root)
        m_root->BuildMeshes(true);
    m_screen->Init(screenSize.x, screenSize.y, false, true, false, true);

    QV::EventManager* events = m_core ? m_core->GetEventManager() : nullptr;
    if (events)
        events->SubscribeGUIActionListener(this, std::numeric_limits<int64_t>::max());
    m_gui.reset(QV::GUILoader::GetInstance()->LoadDOC("TabletMenu.xml"));
    // Loading goes on after this: element lookups then return null and the steps that use them are
    // skipped.
    if (!m_gui)
        TS_PRINT_LOCATED(2, "The tablet's screen \"TabletMenu.xml\" could not be loaded");
    const std::vector<std::string> options(std::begin(k_tabletOptionLabels), std::end(k_tabletOptionLabels));
    // Four options in each group, the number SelectTab counts on when it hides the ones without a
    // channel.
    for (const char* name : {"coloc_1_radio_button", "coloc_2_radio_button"})
        if (auto* radio = dynamic_cast<QV::GUIRadioButton*>(GetScreenElement(name)))
            radio->SetOptions(glm::ivec2(1, 4), 0, options);
    // The pointer methods dispatch with this same mask, so both sides must change together.
    if (m_gui && events)
        m_gui->RegisterEvents(events, k_eventMask);
    // Hides all the contents first, because SelectTab shows one and hides none.
    ResetTabs();
    SelectTab("Histogram");

    m_cuboid = std::make_shared<InteractiveCuboid>();
    if (ObjectScene* scene = m_core ? m_core->GetObjectScene() : nullptr)
        scene->AddObject(m_cuboid, "Default");
    // Depth goes in the middle because the cuboid's Y axis is the screen's normal; GetIntersection
    // measures across X and Z.
    m_cuboid->SetSize(glm::vec3(k_width, k_depth, k_height));
    // Grabbable only while open (the frame update keeps it so).
    m_cuboid->m_enabled = m_isOpen;

    m_quad = std::make_unique<QV::QuadMesh>();
    m_quad->Build(glm::vec2(0.0f), glm::vec2(1.0f));
    m_laserPointer = QV::TextureManager::GetInstance().GetTexture("LaserPointer.pvr", false);
    // The rest needs the frame thread's GL context (tests of the scene without one keep a tablet without them).
    if (!glfwGetCurrentContext())
        return;
    m_spriteShader = QV::ShaderManager::GetInstance().GetShader("SpriteTextured.fs", "SpriteTextured.vs");
    if (m_spriteShader && m_spriteShader->IsValid())
    {
        m_spriteShader->Use();
        const glm::mat4 identity(1.0f);
        // A location below zero means the shader has no active uniform of that name, so setting it
        // is skipped.
        if (GLint at = m_spriteShader->GetUniform("u_WVP").location; at >= 0)
            glUniformMatrix4fv(at, 1, GL_FALSE, glm::value_ptr(identity));
        if (GLint at = m_spriteShader->GetUniform("u_texture").location; at >= 0)
            glUniform1i(at, 0);
        if (GLint at = m_spriteShader->GetUniform("u_focus").location; at >= 0)
            glUniform1f(at, 0.0f);
        QV::Shader::ResetCurrentProgram();
    }
    m_whiteboardProgram = QV::ShaderManager::GetInstance().GetShaderWithDefines("Whiteboard.cs");
    // The "Whiteboard" element's picture: an RGBA8 image the program writes, cleared white.
    if (QV::GUIElement* element = GetScreenElement("Whiteboard"); element && !element->GetRenderProxy().GetTexture())
    {
        const QV::TexturePtr texture = QV::Texture::Create();
        texture->Bind(0);
        // The storage has a fixed size and undefined contents until ClearWhiteboard runs. The GL
        // calls bypass the texture object, so its width and height are filled in by hand below.
        glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA8, k_whiteboardSize.x, k_whiteboardSize.y);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        texture->Unbind();
        texture->m_width = k_whiteboardSize.x;
        texture->m_height = k_whiteboardSize.y;
        element->GetRenderProxy().SetTexture(texture);
        ClearWhiteboard();
    }
    glm::ivec2 board(0);
    // The raster takes the size of whatever picture the element has, whether it came with one or
    // got it above. Without a picture it is 0 by 0.
    if (const QV::TexturePtr texture = GetWhiteboardTexture())
        board = glm::ivec2(texture->m_width, texture->m_height);
    m_whiteboardRaster = Raster::ConstructEmpty(Raster::RGBA8, glm::ivec3(board, 1));
}

// Null when the GUI didn't load or has no such element. The GUI keeps ownership.
QV::GUIElement* Tablet::GetScreenElement(const std::string& name) const
{
    return m_gui ? m_gui->FindElement(name) : nullptr;
}

void Tablet::SetLabel(const std::string& name, const std::string& text, bool localeText)
{
    // A missing element, or one that isn't a label, is skipped without a message. The locale flag
    // is set before the text it applies to.
    if (auto* label = dynamic_cast<QV::GUILabel*>(GetScreenElement(name)))
    {
        label->SetLocaleText(localeText);
        label->SetText(text);
    }
}

// The pose lives in the cuboid alone, so a user's grab and this call change the same value. Before
// Init there is no cuboid: the pose is dropped here, and GetTransform returns identity.
void Tablet::SetTransform(const glm::mat4& transform)
{
    if (m_cuboid)
        m_cuboid->SetTransform(transform);
}

glm::mat4 Tablet::GetTransform() const
{
    return m_cuboid ? m_cuboid->GetTransform() : glm::mat4(1.0f);
}

// ---- Tabs --------------------------------------------------------------------------------------------------

void Tablet::ResetTabs()
{
    // Afterwards no content is visible and the labels are back to plain text, but m_tabName and
    // m_tabIndex still name the old tab. A SelectTab call has to follow.
    for (const char* tab : k_tabletTabs)
    {
        if (QV::GUIElement* content = GetScreenElement(std::string(tab) + "Content"))
        {
            content->SetVisible(false);
            content->SetActive(true);
        }
        SetLabel(std::string(tab) + "TabLabel", tab);
    }
}

// Shows the chosen tab without hiding the previous one, so callers run ResetTabs first. The name
// isn't checked: anything other than the first two tabs gets index 2.
void Tablet::SelectTab(const std::string& name)
{
    m_tabName = name;
    if (QV::GUIElement* tab = GetScreenElement(name + "Tab"))
        tab->SetColor(QV::GUILoader::GetInstance()->GetColorVariable("Background"));
    SetLabel(name + "TabLabel", "<b>" + name + "</b>");
    if (QV::GUIElement* content = GetScreenElement(name + "Content"))
    {
        content->SetVisible(true);
        content->SetActive(true);
    }
    if (name == "Colocalization")
    {
        m_tabIndex = 1;
        VoxelProject* project = TabletCurrentProject(m_core);
        auto* first = dynamic_cast<QV::GUIRadioButton*>(GetScreenElement("coloc_1_radio_button"));
        auto* second = dynamic_cast<QV::GUIRadioButton*>(GetScreenElement("coloc_2_radio_button"));
        const int channels = project ? int(project->GetChannelCount()) : 0;
        if (project && channels > 1)
        {
            // The channels come from the project's ROI manager, so the buttons show the choice
            // already in force; without a manager they are the first two.
            const glm::ivec2 chosen =
                project->GetROIManager() ? project->GetROIManager()->GetColocChannels() : glm::ivec2(0, 1);
            for (auto [radio, channel] : {std::pair{first, chosen.x}, std::pair{second, chosen.y}})
                if (radio)
                {
                    radio->SetSelected(channel);
                    // One option stays per channel: two channels hide the last two of four, and a
                    // project with six hides none.
                    radio->HideLastOptions(4 - std::min(channels, 4));
                }
            project->CalculateColoc();
        }
        else
        {
            // Colocalization compares two channels, so with fewer, or with no project, no option
            // is offered and nothing is calculated.
            for (QV::GUIRadioButton* radio : {first, second})
                if (radio)
                    radio->HideLastOptions(4);
        }
    }
    else if (name == "Histogram")
        m_tabIndex = 0;
    else
        m_tabIndex = 2;
}

// ---- Pointing ----------------------------------------------------------------------------------------------

MenuViewIntersection Tablet::GetIntersection(const QV::VR::IControllerPtr& controller) const
{
    const QV::VRWorldTransform* world = m_core ? m_core->GetVRWorldTransform() : nullptr;
    // A distance of zero is the mark for a miss, which OnPointerMove checks.
    if (!controller || !world)
        return MenuViewIntersection{0.0f};
    // The controller's pose is brought into the space the cuboid lives in. The pointer looks along
    // its negative Z axis, and normalizing removes any scale in the world matrix, so the hit
    // distance is a true length.
    const glm::vec3 origin = world->TransformPoint(controller->GetPointerOrigin());
    const glm::vec3 direction = glm::normalize(-glm::vec3((world->GetMatrix() * controller->GetPointerTransform())[2]));
    return GetIntersection(origin, direction, controller->m_secondary);
}

MenuViewIntersection Tablet::GetIntersection(const glm::vec3& origin, const glm::vec3& direction, bool secondary) const
{
    MenuViewIntersection miss;
    miss.distance = 0.0f;
    if (!m_cuboid)
        return miss;
    const glm::mat4& rotation = m_cuboid->m_rotation;
    const glm::vec3 x = glm::normalize(glm::vec3(rotation[0])), y = glm::normalize(glm::vec3(rotation[1])),
                    z = glm::normalize(glm::vec3(rotation[2]));
    const glm::vec3 p = m_cuboid->m_position;
    const float s = m_cuboid->GetScale();
    // The screen's corner, moved in from the cuboid's position by the frame around it. The insets
    // scale with the tablet, like the width and height below.
    const glm::vec3 a = p + k_insetX * s * x + k_insetZ * s * z;
    const float d = glm::dot(direction, y);
    // The ray has to run along the positive Y axis, so pointing from the other side or parallel to
    // the screen misses. Written as a negated test, it also rejects NaN.
    if (!(d > 0.00001f))
        return miss;
    // Ray against plane: with the plane 0.5 away along Y and a ray at 60 degrees to Y, d is 0.5
    // and the distance is 1. A negative result lies behind the controller.
    const float t = glm::dot(a - origin, y) / d;
    if (!(t >= 0.0f))
        return miss;
    const glm::vec3 h = origin + t * direction;
    const float u = glm::dot(h - a, x), v = glm::dot(h - a, z);
    const float width = (k_width - 2.0f * k_insetX) * s, height = (k_height - 2.0f * k_insetZ) * s;
    // Half the frame's width is forgiven on the left and right only, so the normalized X can go
    // slightly past -1 or 1.
    const float tolerance = k_insetX / 2.0f;
    if (!(u > -tolerance && u < width + tolerance && v > 0.0f && v < height))
        return miss;
    MenuViewIntersection hit;
    hit.distance = t;
    // Maps the screen to -1 to 1 on both axes: a quarter of the width gives -0.5.
    hit.normalizedPosition = glm::vec2(2.0f * u / width - 1.0f, 2.0f * v / height - 1.0f);
    hit.view = k_view;
    // The id is also the index into m_pointers.
    hit.id = secondary ? 0 : 1;
    return hit;
}

void Tablet::OnPointerPress(const MenuViewIntersection& hit)
{
    // The press carries no position, so a pointer's place reaches the GUI only through
    // OnPointerMove.
    QV::GUIPointerButtonEvent event;
    event.pressed = true;
    event.pointerIndex = hit.id;
    if (QV::EventManager* events = m_core ? m_core->GetEventManager() : nullptr)
        events->Dispatch(event, k_eventMask);
    // From here on, moves of this pointer draw on the whiteboard; a later press by the other one
    // takes over.
    m_pressingPointer = hit.id;
}

void Tablet::OnPointerMove(const MenuViewIntersection& hit)
{
    if (!(hit.distance > 0.0f))
        return;
    const float aspect = float(m_screenSize.x) / float(std::max(1, m_screenSize.y));
    // The GUI's X axis runs from minus to plus the aspect ratio. On a 1600 by 1200 screen, 0.5
    // becomes about 0.667, and RenderScreen's projection undoes this.
    const glm::vec2 position(hit.normalizedPosition.x * aspect, hit.normalizedPosition.y);
    QV::GUIPointerMoveEvent event;
    event.x = position.x;
    event.y = position.y;
    event.pointerIndex = hit.id;
    if (QV::EventManager* events = m_core ? m_core->GetEventManager() : nullptr)
        events->Dispatch(event, k_eventMask);
    // Kept for DrawPointers; the range test protects the two-element array.
    if (hit.id >= 0 && hit.id < 2)
        m_pointers[hit.id] = position;
    // The stroke gets the position without the aspect factor, in -1 to 1 on both axes.
    if (m_tabName == "Whiteboard" && hit.id == m_pressingPointer)
        StrokeStep(hit.normalizedPosition);
}

void Tablet::OnPointerRelease(const MenuViewIntersection& hit)
{
    QV::GUIPointerButtonEvent event;
    event.pressed = false;
    event.pointerIndex = hit.id;
    if (QV::EventManager* events = m_core ? m_core->GetEventManager() : nullptr)
        events->Dispatch(event, k_eventMask);
    // Forgets the last point of the stroke by putting it far outside any board, so it isn't kept
    // for the next stroke.
    m_previousPoint = glm::ivec2(2147483647, 2147483647);
    // No hit has the id -1, so moves stop drawing until the next press.
    m_pressingPointer = -1;
}

// ---- Contents ----------------------------------------------------------------------------------------------

std::string Tablet::AverageIntensityText(std::optional<double> average, const glm::vec4& colour)
{
    // An empty text stands for no value, and SetAverageIntensities uses it to blank the label.
    if (!average || !std::isfinite(*average))
        return std::string();
    char number[64];
    std::snprintf(number, sizeof(number), "%f", *average);
    // Colours the mark with the channel's own colour and cuts the number to six characters without
    // rounding: 123.456789 shows as 123.45.
    return "<c#" + TabletHexByte(colour.r) + TabletHexByte(colour.g) + TabletHexByte(colour.b) +
           TabletHexByte(colour.a) + ">\xE2\x96\xA0</c>" + std::string(number).substr(0, 6);
}

std::string Tablet::PorosityText(float fraction)
{
    const std::string prefix = "<b><c#3C3C3C46>POROSITY </c></b> ";
    // For an undefined fraction the heading stays and the number is left out.
    if (std::isnan(fraction))
        return prefix;
    char number[64];
    std::snprintf(number, sizeof(number), "%f", double(fraction * 100.0f));
    // Cut to five characters, not rounded: 0.12345 shows as 12.34% and 1 as 100.0%.
    return prefix + std::string(number).substr(0, 5) + "%";
}

std::string Tablet::ColocalizationText(float fraction, bool first)
{
    char text[160];
    // Rounded to two decimals, unlike the two texts above: 0.256 becomes 25.60%.
    std::snprintf(text, sizeof(text),
                  first ? "<b><c#e89c38ff>%1.2f%%</c></b> of the 1st channel's volume"
                        : "<b><c#e89c38ff>%1.2f%%</c></b> of the 2nd channel's volume",
                  double(fraction * 100.0f));
    return text;
}

void Tablet::SetHistogram(const std::vector<glm::vec4>& bins, const glm::mat4& colours)
{
    // The data is kept and the call counted even when the GUI has no histogram element to show it.
    m_histogram = bins;
    m_colours = colours;
    ++m_histogramCount;
    if (auto* histogram = dynamic_cast<QV::GUIHistogram*>(GetScreenElement("HistogramContent")))
    {
        histogram->SetColorMatrix(colours);
        histogram->SetHistogramData(bins);
    }
}

void Tablet::SetAverageIntensities(const std::array<std::optional<double>, 4>& averages, const glm::mat4& colours)
{
    m_colours = colours;
    for (int i = 0; i < 4; ++i)
    {
        // Column i of the matrix is the colour of channel i. All four labels are written each
        // time, so channels without an average lose the number of an earlier project.
        const std::string text = AverageIntensityText(averages[i], colours[i]);
        SetLabel("AverageIntenText_" + std::to_string(i), text, text.empty());
    }
}

void Tablet::SetPorosity(float fraction)
{
    SetLabel("PorosityText", PorosityText(fraction));
}

void Tablet::SetColocalization(const glm::vec2& fractions)
{
    // Counts results, whether or not the two labels exist.
    ++m_colocalizationCount;
    SetLabel("coloc_result_1", ColocalizationText(fractions.x, true));
    SetLabel("coloc_result_2", ColocalizationText(fractions.y, false));
}

// ---- Actions -----------------------------------------------------------------------------------------------

void Tablet::OnGUIAction(const QV::BasicEvents::GUIAction& action)
{
    // Without a voxel project no action is handled, the whiteboard's included. A project also
    // proves that m_core isn't null, which the code below relies on.
    VoxelProject* project = TabletCurrentProject(m_core);
    if (!project)
        return;
    const auto roomScreenToText = [this]
    {
        SupplementalFileManager* files = m_core->GetSupplementalFileManager();
        // The room's screen is switched only when no video path is set, so a video there isn't
        // replaced by a change of tab.
        if (RoomManager* room = m_core->GetRoom(); room && (!files || files->GetVideoPath().empty()))
            room->SetDisplayState(0);
    };
    if (action.action == "histogramTab")
    {
        ResetTabs();
        SelectTab("Histogram");
        roomScreenToText();
    }
    else if (action.action == "colocalizationTab")
    {
        // With a single channel the open tab stays as it is, though the room's screen is still
        // switched.
        if (project->GetChannelCount() > 1)
        {
            ResetTabs();
            SelectTab("Colocalization");
        }
        roomScreenToText();
    }
    else if (action.action == "whiteboardTab")
    {
        ResetTabs();
        SelectTab("Whiteboard");
    }
    else if (action.action == "select_coloc_1" || action.action == "select_coloc_2")
    {
        char* end = nullptr;
        const long channel = std::strtol(action.argument.c_str(), &end, 10);
        // The whole argument has to be a number from 0 to 3: "2" passes, "2x" stops at the x and
        // is refused. Empty text needs its own test, because strtol reads it as 0 with nothing
        // left over.
        if (action.argument.empty() || *end != '\0' || channel < 0 || channel > 3)
            return;
        const int slot = action.action == "select_coloc_1" ? 0 : 1;
        if (ROIManager* roi = project->GetROIManager())
            roi->SetColocChannels(slot, int(channel));
        project->CalculateColoc();
        // The other project gets the same channels, so the choice carries over when the two swap
        // roles, but only the current one is recalculated.
        if (VoxelProject* other = TabletPreviousProject(m_core))
            if (ROIManager* roi = other->GetROIManager())
                roi->SetColocChannels(slot, int(channel));
    }
    else if (action.action == "clearWhiteboard")
    {
        // While connected, the clear goes out as a request through the client and the board isn't
        // touched here; otherwise it is cleared directly.
        if (ClientState() == MultiplayerClient::Connected)
            m_core->GetMultiplayerClient()->UpdateShouldClearWhiteboard(true);
        else
            ClearWhiteboard();
    }
}

// ---- Per frame and drawing ---------------------------------------------------------------------------------

void Tablet::Update(float seconds)
{
    const glm::vec4 current = QV::GUILoader::GetInstance()->GetColorVariable("Background");
    const glm::vec4 other = QV::GUILoader::GetInstance()->GetColorVariable("Transparent");
    // Repainted from m_tabIndex on every update, so colours left by an earlier selection don't
    // last.
    for (int i = 0; i < 3; ++i)
        if (QV::GUIElement* tab = GetScreenElement(std::string(k_tabletTabs[i]) + "Tab"))
            tab->SetColor(i == m_tabIndex ? current : other);
    if (m_gui && m_screenSize.y > 0)
    {
        QV::GUISurface surface;
        surface.aspect = float(m_screenSize.x) / float(m_screenSize.y);
        surface.width = m_screenSize.x;
        surface.height = m_screenSize.y;
        // GUI sizes are in points, 72 to the inch: at 144 DPI the scale is 0.5. The lower bound of
        // 1 avoids a division by zero.
        surface.pointScale = glm::vec2(72.0f / float(std::max(1, m_resolution.x)), 72.0f / float(std::max(1, m_resolution.y)));
        // Its labels are measured at the DPI RenderScreen draws them at.
        surface.textDPI = m_resolution;
        m_gui->Layout(surface, seconds, false);
    }
    if (m_cuboid)
        m_cuboid->m_enabled = m_isOpen;
    if (m_tabName == "Whiteboard")
        WhiteboardFrame();
}

void Tablet::RenderScreen()
{
    // A closed tablet costs no drawing; its texture and the model's pose then stay as they were.
    if (!m_isOpen || !m_gui || m_screenSize.x <= 0)
        return;
    glDisable(GL_CULL_FACE);
    GLint previous = 0;
    // The caller's target is remembered and bound again after the screen is painted.
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &previous);
    m_screen->Bind();
    glViewport(0, 0, m_screenSize.x, m_screenSize.y);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    TextEngine* engine = TextEngine::GetInstance();
    // The text engine is shared, so the tablet's own size and DPI are set before any of its labels
    // are drawn.
    engine->SetScreenSize(m_screenSize);
    engine->SetDPI(m_resolution.x, m_resolution.y);
    // The panels draw through the GUI renderer in use, or the tablet's own.
    QV::IGUIRenderer* previousRenderer = QV::GUIServices::GetRenderer();
    if (!previousRenderer)
    {
        // Made on first need and kept. If the shader isn't valid, it stays null and the next call
        // tries again.
        if (!m_guiRenderer)
            if (QV::Shader* quad = QV::ShaderManager::GetInstance().GetShader("GUIQuad.fs", "GUIQuad.vs");
                quad && quad->IsValid())
                m_guiRenderer = std::make_unique<QV::GUIRendererGL>(quad);
        QV::GUIServices::SetRenderer(m_guiRenderer.get());
    }
    glm::mat4 projection(1.0f);
    // Scales X by height over width, which takes the GUI's range of plus or minus the aspect ratio
    // back to -1 to 1.
    projection[0][0] = float(m_screenSize.y) / float(m_screenSize.x);
    m_gui->Draw(projection, false);
    DrawPointers();
    // Text still waiting in the engine has to go out while the tablet's framebuffer is bound, or
    // it would land in the caller's.
    engine->Flush();
    // The tablet's own renderer is withdrawn again, so the shared service doesn't keep a pointer
    // to an object the tablet owns.
    if (!previousRenderer)
        QV::GUIServices::SetRenderer(nullptr);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, GLuint(previous));
    // The painted picture goes onto the first proxy of the model's "Screen" node, if the model has
    // one.
    if (QV::SceneNode* screen = m_root ? m_root->FindNode("Screen") : nullptr; screen && !screen->m_renderProxies.empty())
        screen->m_renderProxies.front()->SetTexture(m_screen->GetTexture());
    if (m_root)
    {
        // The pose is read here, after any grab has moved the cuboid, and Draw uses it as it
        // stands.
        m_root->SetLocalMatrix(GetTransform());
        m_root->m_localChanged = true;
        m_root->MarkDirty();
    }
}

void Tablet::DrawPointers()
{
    if (!m_spriteShader || !m_spriteShader->IsValid() || !m_quad)
        return;
    const float ratio = float(m_screenSize.y) / float(std::max(1, m_screenSize.x));
    for (glm::vec2& pointer : m_pointers)
    {
        // Both coordinates at -1 mean that no move arrived since the last drawing. The exact
        // comparison works because the value is assigned, never calculated.
        if (pointer == glm::vec2(-1.0f))
            continue;
        m_spriteShader->Use();
        if (m_laserPointer)
            m_laserPointer->BindTarget(0);
        glm::mat3 local(1.0f);
        // Keeps the sprite square in pixels: on a 1600 by 1200 screen the X scale is 0.075, and
        // 0.075 of 1600 equals 0.1 of 1200.
        local[0][0] = 0.1f * ratio;
        local[1][1] = 0.1f;
        // The ratio removes the aspect factor that OnPointerMove put in, and 0.945 draws X
        // slightly towards the centre: 0.667 becomes 0.5, then about 0.4725.
        local[2] = glm::vec3(0.945f * pointer.x * ratio, pointer.y, 1.0f);
        if (GLint at = m_spriteShader->GetUniform("u_local2dTransform").location; at >= 0)
            glUniformMatrix3fv(at, 1, GL_FALSE, glm::value_ptr(local));
        if (GLint at = m_spriteShader->GetUniform("u_color").location; at >= 0)
            glUniform4f(at, 0.5f, 0.5f, 0.5f, 0.5f);
        const glm::mat4 identity(1.0f);
        if (GLint at = m_spriteShader->GetUniform("u_WVP").location; at >= 0)
            glUniformMatrix4fv(at, 1, GL_FALSE, glm::value_ptr(identity));
        m_quad->Draw(*m_spriteShader);
        // Each position is drawn once, so the dot disappears as soon as the controller stops
        // pointing at the screen.
        pointer = glm::vec2(-1.0f);
    }
    QV::Shader::ResetCurrentProgram();
}

// Needs an earlier RenderScreen, which gives the tree its pose and its screen texture.
void Tablet::Draw()
{
    QV::Camera* camera = m_core ? m_core->GetCamera() : nullptr;
    if (!m_isOpen || !m_root || !camera)
        return;
    m_model->Clear();
    m_model->AddNode(m_root.get());
    m_model->Draw(*camera);
    // The list must not keep a pointer to the tree, which m_root owns.
    m_model->Clear();
}
