/*
 * Keeps a set of GUI views, each with its own frame buffer, draws them as curved panels around the
 * user and turns pointer rays into GUI events for them. Panel matrices are relative to the group;
 * Update finds the group's placement from the head, the desktop camera or a fixed display, and
 * Draw and the hit tests multiply the two. Init must run first, as it creates the buffers, shaders
 * and grid. Each frame a GetIntersection call records where a pointer hits, and CursorMove and
 * DrawCursor read that record afterwards. The base placement can also be written by a background
 * task, so a mutex guards it.
 */
#include "Interface/VirtualDisplay/VirtualDisplay.h"

#include <algorithm>
#include <cmath>
#include <thread>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "Interface/MenuStates/InterfaceServices.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "SceneObjects/InteractiveObject/InteractiveObject.h"
#include "Interface/MenuStates/MenuStateMachine.h"
#include "SceneObjects/ProjectLeaves/DeviceChoiceState.h"
#include "Render/Texture/QVTextureManager.h"
#include "Framework/FrameRequests.h"
#include "Render/GUI/BasicEvents.h"
#include "Render/GUI/EventManager.h"
#include "Render/GUI/GUIRenderer.h"
#include "Framework/QVAssert.h"
#include "Render/GL/QVFBO.h"
#include "Framework/QVSystem.h"
#include "Framework/RenderStats.h"
#include "Render/Scene/QVCamera.h"
#include "Render/Scene/QVQuadMesh.h"
#include "Render/Shader/QVShader.h"
#include "Render/Shader/QVShaderManager.h"
#include "Render/TextEngine/TextEngine.h"
#include "Framework/VRWorldTransform.h"
#include "Framework/TaskManager/TaskManager.h"

using namespace VirtualDisplayLayout;

namespace
{
// The largest finite float. It starts the search for the panels' extents and serves as a pointer
// position that lies outside every view.
constexpr float k_vdLargest = 3.4028235e38f;
constexpr float k_vdSideX = 0.6825938f;
constexpr float k_vdMenuX = 0.7017544f;
constexpr float k_vdPi = 3.14159265358979f;
constexpr int k_vdToolMenuPixels = 1295;  // int(1024 * sqrt(0.4 / 0.25))
// The desktop layout: the gap between the main panel and the views beside it, and the share of the window's
// half extents the group may take (the rest a margin on each side).
constexpr float k_vdDesktopGap = 0.03f;
constexpr float k_vdDesktopFill = 0.94f;

// A press outside the tool list, waiting for its release (one for the whole process).
bool g_vdClickOutsideToolList = false;

// How far the panels beside and below the main one are moved and turned towards the user, in room
// units and radians.
struct VirtualDisplayOffsets
{
    // c1 is the depth of the navigation bar and the podium, c2 the backward tilt of these and of
    // the tool bars, c3, c4 and c6 the depths of the tool bars, tool menus and tool list, and c5
    // the turn of the side panels about the vertical axis.
    float c1, c2, c3, c4, c5, c6;
};

// On a spatial reality display the panels stay flat, with just the tool list 0.03 in front.
// Elsewhere the side panels turn by 0.8 radians, about 46 degrees.
VirtualDisplayOffsets VdOffsets(bool spatialReality)
{
    if (spatialReality)
        return {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.03f};
    return {0.05f, 0.2f, 0.25f, 0.225f, 0.8f, 0.225f};
}

// These helpers build matrices for column vectors, so in a product such as VdT * VdR a point is
// turned first and moved afterwards. Swapping the factors changes the result.
glm::mat4 VdT(float x, float y, float z) { return glm::translate(glm::mat4(1.0f), glm::vec3(x, y, z)); }
glm::mat4 VdR(float angle, const glm::vec3& axis) { return glm::rotate(glm::mat4(1.0f), angle, axis); }
glm::mat4 VdS(float s) { return glm::scale(glm::mat4(1.0f), glm::vec3(s)); }

// The "better hit" rule: a candidate replaces the best when nearer and in front, or when the best is no hit.
bool VdBetter(float candidate, float best) { return (candidate < best && candidate > 0.0f) || !(best >= 0.0f); }

}  // namespace

// Views 0 to 6 start shown and the rest hidden, with all cursors hidden until a ray hits
// something.
VirtualDisplay::VirtualDisplay()
{
    for (int view = 0; view < k_viewCount; ++view)
        m_hidden[size_t(view)] = view >= 7;
    m_aspect.fill(1.0f);
    m_aspect[9] = wristmenu_max_aspect;
    m_aspect[10] = 1.0f;
    m_aspect[11] = 1.0f;
    m_cursorHidden.fill(true);
    for (glm::mat4& panel : m_panel)
        panel = glm::mat4(1.0f);
}

VirtualDisplay::~VirtualDisplay()
{
    // A prompt re-placement still running writes into this display: let it finish.
    while (m_pendingTasks->load() > 0)
        std::this_thread::yield();
    for (auto& frameBuffer : m_frameBuffers)
        if (frameBuffer)
            frameBuffer->Release();
}

// Takes the main panel's radius and half height in size, and half the angle it spans. Sizes are
// set before ResetSize and UpdatePosition, which derive everything else from them.
void VirtualDisplay::Init(InterfaceServices* core, QV::IMaterialFactory*, int columns, int rows, const glm::vec2& size,
                          float angle, const glm::ivec2&)
{
    m_core = core;
    m_size = size;
    m_angle = angle;
    m_wristSize = wristmenu_size;
    m_wristAngle = wristmenu_max_angle;
    m_aspect[9] = wristmenu_max_aspect;
    m_aspect[10] = 1.0f;
    m_aspect[11] = 1.0f;

    // The menu is shifted in its own axes and then turned a quarter back about x, so that its up
    // direction runs along the controller's -z and its front looks along +y.
    m_panel[9] =
        VdR(-k_vdPi / 2.0f, glm::vec3(1, 0, 0)) * VdT(wristmenu_offset.x, wristmenu_offset.y, wristmenu_offset.z);
    // Views 10 and 11 share this matrix; each is multiplied by the transform of its own
    // controller's radial menu when drawn.
    m_panel[10] = VdT(radialmenu_offset.x, radialmenu_offset.y, radialmenu_offset.z) * VdS(3.0f);
    m_currentView = {-1, -1};

    for (int view = 0; view < k_viewCount; ++view)
    {
        m_frameBuffers[size_t(view)] = std::make_unique<QV::FBO>();
        m_locked[size_t(view)] = false;
    }
    m_pressed.fill(false);
    m_hovered.fill(false);
    m_cursorHidden.fill(true);

    // Needs m_size, m_angle and the wrist and radial aspects set above. It notes the sizes only;
    // the frame buffers are made at their first use.
    ResetSize();
    m_dpi = glm::ivec2(72, 72);

    QV::ShaderManager& shaders = QV::ShaderManager::GetInstance();
    m_panelShader = shaders.GetShader("VirtualDisplay.fs", "VirtualDisplayCurved.vs");
    if (m_panelShader && m_panelShader->IsValid())
    {
        m_sizeLocation = m_panelShader->GetUniform("u_size").location;
        m_angleLocation = m_panelShader->GetUniform("u_angle").location;
        m_curvedLocation = m_panelShader->GetUniform("u_curved").location;
    }
    m_cursorShader = shaders.GetShader("SpriteTextured.fs", "SpriteTextured.vs");
    m_cursorQuad = std::make_unique<QV::QuadMesh>();
    m_cursorQuad->Build(glm::vec2(0.0f), glm::vec2(1.0f));

    // The camera may not be in place yet, so the placement is left to the first Update.
    m_repositionRequested = true;

    m_cursorTexture = QV::TextureManager::GetInstance().GetTexture("LaserPointer.pvr", false);
    m_radialTexture = QV::TextureManager::GetInstance().GetTexture("fixedRadialMenu.pvr", false);

    // One grid serves every panel: its points run from 0 to 1 both ways and the vertex shader
    // gives them their size and bend. Columns and rows count points, not cells, and a single
    // column or row yields no triangles, in which case Draw returns at once.
    std::vector<float> vertices;
    std::vector<uint32_t> indices;
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < columns; ++j)
        {
            vertices.push_back(columns > 1 ? float(j) / float(columns - 1) : 0.0f);
            vertices.push_back(rows > 1 ? float(i) / float(rows - 1) : 0.0f);
        }
    for (int i = 0; i + 1 < rows; ++i)
        for (int j = 0; j + 1 < columns; ++j)
        {
            const uint32_t v = uint32_t(i * columns + j);
            const uint32_t c = uint32_t(columns);
            // Two triangles per cell with the same winding. With 3 columns, the first cell gives
            // 0, 1, 3 and 1, 4, 3.
            indices.insert(indices.end(), {v, v + 1, v + c, v + 1, v + c + 1, v + c});
        }
    // The buffer names are generated once, so that a second Init refills the same buffers.
    if (m_gridVertices == 0)
        glGenBuffers(1, &m_gridVertices);
    if (m_gridIndices == 0)
        glGenBuffers(1, &m_gridIndices);
    glBindBuffer(GL_ARRAY_BUFFER, m_gridVertices);
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(vertices.size() * sizeof(float)), vertices.data(), GL_STATIC_DRAW);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, m_gridIndices);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(indices.size() * sizeof(uint32_t)), indices.data(),
                 GL_STATIC_DRAW);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    m_indexCount = uint32_t(indices.size());

    // The handle sits 0.12 below the main panel's lower edge and 0.9 behind it, tilted by 7.5
    // degrees and turned half round.
    m_handleOffset = glm::vec3(0.0f, -m_size.y - 0.12f, -0.9f);
    m_handleMatrix = VdT(m_handleOffset.x, m_handleOffset.y, m_handleOffset.z) *
                     VdR(-0.1308997f, glm::vec3(1, 0, 0)) * VdR(k_vdPi, glm::vec3(0, 1, 0));
    // Draw gets the group's placement back from the handle by multiplying with this inverse, so it
    // must be renewed whenever m_handleMatrix changes.
    m_handleInverse = glm::inverse(m_handleMatrix);

    UpdatePosition();
}

// A null handle is ignored and the earlier one stays. A new one starts disabled, and Update
// enables it once it has been moved to the group.
void VirtualDisplay::SetHandleObject(const std::shared_ptr<InteractivePoint>& handle)
{
    if (!handle)
        return;
    m_handle = handle;
    m_handle->SetRadius(0.1f);
    m_handle->m_enabled = false;
}

// The order matters: the first controller is pointer 0 and carries the wrist menu and view 11, the
// second is pointer 1 and carries view 10.
void VirtualDisplay::SetControllers(const QV::VR::IControllerPtr& first, const QV::VR::IControllerPtr& second)
{
    m_first = first;
    m_second = second;
}

// Affects the handle alone and lasts until the next re-placement, since Update enables the handle
// each time it places it.
void VirtualDisplay::SetEnabled(bool enabled)
{
    if (m_handle)
        m_handle->m_enabled = enabled;
}

bool VirtualDisplay::IsSpatialReality() const
{
    return DeviceChoice::StateOf(m_core) == DeviceChoice::k_spatialRealityDisplay;
}

// Needs a window with both sides above 0. A spatial reality display takes precedence even when a
// window size is set.
bool VirtualDisplay::IsDesktopLayout() const
{
    return m_desktopWindow.x > 0 && m_desktopWindow.y > 0 && !IsSpatialReality();
}

// Negative sizes count as 0, and a size of 0 leaves the desktop layout. An unchanged size returns
// early, so calling this each frame does not keep moving the panels.
void VirtualDisplay::SetDesktopWindow(const glm::ivec2& pixels)
{
    const glm::ivec2 window = glm::max(pixels, glm::ivec2(0));
    if (window == m_desktopWindow)
        return;
    m_desktopWindow = window;
    // The panels' own matrices switch between flat and turned at once, while the group's placement
    // follows in the next Update.
    UpdatePosition();
    ResetPosition(false, false);
    // A locked placement stays where it is; its text follows the window's new size.
    UpdateTextFloors();
}

// ---- sizes ----------------------------------------------------------------------------------------------

float VirtualDisplay::FrameBufferWidthBase() const
{
    // The ratio of the arc from the panel's middle to its edge to its half height. With radius 2,
    // angle 0.5 and half height 0.5 it is 2, and the width 2048 for a height of 1024.
    const float aspect0 = m_size.x * m_angle / m_size.y;
    return float(int(aspect0 * 1024.0f));
}

// Records a wanted size without making anything, so several changes before the next use cost one
// allocation. The view must be a valid index, as it is not checked here.
void VirtualDisplay::CreateFrameBuffer(int32_t view, int width, int height)
{
    std::unique_ptr<QV::FBO>& frameBuffer = m_frameBuffers[size_t(view)];
    if (!frameBuffer)
        frameBuffer = std::make_unique<QV::FBO>();
    // A size the frame buffer could not be made at leaves the view as it was, as a failed make does.
    GLint maxSize = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
    if (width <= 0 || height <= 0 || width > maxSize || height > maxSize)
    {
        Print(2, "Frame buffer size %dx%d outside 1..%d", width, height, maxSize);
        return;
    }
    m_frameSizes[size_t(view)] = glm::ivec2(width, height);
    m_framePending[size_t(view)] = true;
}

// Makes the buffer at the recorded size if one is pending, and otherwise returns it as it is. Null
// comes back for an invalid view or one without a buffer object; a failed make still returns the
// buffer, with the size it really has.
QV::FBO* VirtualDisplay::RealizeFrameBuffer(int32_t view)
{
    if (!ValidView(view) || !m_frameBuffers[size_t(view)])
        return nullptr;
    QV::FBO& frameBuffer = *m_frameBuffers[size_t(view)];
    if (!m_framePending[size_t(view)])
        return &frameBuffer;
    // Cleared before the attempt, so a size that fails is not tried again on every draw.
    m_framePending[size_t(view)] = false;
    const glm::ivec2 size = m_frameSizes[size_t(view)];
    const bool main = view == 0;
    if (frameBuffer.Init(size.x, size.y, main, true, true, main) != 0)
    {
        // The size it has is the one it was made at.
        int32_t width = 0, height = 0;
        frameBuffer.GetSize(width, height);
        m_frameSizes[size_t(view)] = glm::ivec2(width, height);
        return &frameBuffer;
    }
    // A view shows nothing until its GUI is drawn into it.
    GLint previous = 0;
    // This can run in the middle of Draw, when a panel's texture is first needed, so the target
    // being drawn to and the clear colour are noted and put back.
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous);
    GLfloat clearColour[4] = {0, 0, 0, 0};
    glGetFloatv(GL_COLOR_CLEAR_VALUE, clearColour);
    frameBuffer.Bind();
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    glClearColor(clearColour[0], clearColour[1], clearColour[2], clearColour[3]);
    glBindFramebuffer(GL_FRAMEBUFFER, GLuint(previous));
    return &frameBuffer;
}

// Reports the recorded size, which may belong to a buffer not yet made. Layout can thus follow a
// resize before the next draw.
void VirtualDisplay::GetFrameBufferSize(int32_t view, int32_t& width, int32_t& height) const
{
    width = height = 0;
    if (!ValidView(view))
        return;
    width = m_frameSizes[size_t(view)].x;
    height = m_frameSizes[size_t(view)].y;
}

// Derives each view's aspect and pixel size from the main panel's, keeping one pixel density along
// the arc for the main panel and the bands.
void VirtualDisplay::ResetSize()
{
    const float r = m_size.x, h = m_size.y, a = m_angle;
    m_aspect[0] = r * a / h;
    const float W = FrameBufferWidthBase();
    CreateFrameBuffer(0, int(W), 1024);

    struct Band
    {
        int view;
        float share;
        float halfHeight;
    };
    // Each band has the share of the main panel's angle it spans and its half height. With radius
    // 2, angle 0.5 and W = 2048, a share of 0.5 and half height of 0.1 give an aspect of 5 and a
    // buffer of 1024 x 204.
    const Band bands[] = {{1, navigationBarWidthMul, navigationBarHeight},
                          {2, toolbarWidthMul, toolbarHeight},
                          {3, toolbarWidthMul, toolbarHeight},
                          {6, viewerPodiumWidthMul, viewerPodiumHeight},
                          {7, confirmationPromptWidthMul, m_promptHeight}};
    for (const Band& band : bands)
    {
        const float aspect = r * band.share * a / band.halfHeight;
        m_aspect[size_t(band.view)] = aspect;
        CreateFrameBuffer(band.view, int(W * band.share), int(W * band.share / aspect));
    }
    // Here the height in pixels is fixed and the width follows the aspect, the reverse of the
    // bands above.
    m_aspect[4] = m_aspect[5] = toolmenuWidthMulNormal * r * a / toolmenuHeightNormal;
    m_aspect[8] = toolListWidthMulNormal * toolListDrawMul * r * a / toolListHeightNormal;
    for (int view : {4, 5, 8})
        CreateFrameBuffer(view, int(float(k_vdToolMenuPixels) * m_aspect[size_t(view)]), k_vdToolMenuPixels);
    CreateFrameBuffer(9, int(float(wristmenu_texture_height) * m_aspect[9]), wristmenu_texture_height);
    for (int view : {10, 11})
        CreateFrameBuffer(view, int(float(radialmenu_texture_height) * m_aspect[size_t(view)]),
                          radialmenu_texture_height);
}

float VirtualDisplay::GetAspect(int32_t view) const { return ValidView(view) ? m_aspect[size_t(view)] : 0.0f; }

// Angle, aspect and texture width shrink together while the height stays, so text keeps its
// proportions: a fraction of 0.5 halves the menu's span and its pixels across.
void VirtualDisplay::ChangeWristMenuWidthHeight(float fraction)
{
    m_aspect[9] = wristmenu_max_aspect * fraction;
    m_wristAngle = wristmenu_max_angle * fraction;
    m_wristSize = wristmenu_size;
    CreateFrameBuffer(9, int(float(wristmenu_texture_height) * m_aspect[9]), wristmenu_texture_height);
}

QV::GUISurface VirtualDisplay::GetSurface(int32_t view) const
{
    QV::GUISurface surface;
    if (!ValidView(view) || !m_frameBuffers[size_t(view)])
        return surface;
    GetFrameBufferSize(view, surface.width, surface.height);
    surface.scale = 1.0f;
    surface.aspect = surface.height > 0 ? float(surface.width) / float(surface.height) : 1.0f;
    // Pixels per point come out smaller here as the layout scale grows: at 72 dpi a scale of 1
    // gives 1, and a scale of 1.5 gives about 0.667.
    surface.pointScale = glm::vec2(72.0f / float(m_dpi.x), 72.0f / float(m_dpi.y)) / GetLayoutScale(view);
    surface.minimumTextPixels = m_textFloor[size_t(view)];
    surface.textDPI = m_dpi;
    return surface;
}

QV::FBO* VirtualDisplay::GetFrameBuffer(int32_t view)
{
    return RealizeFrameBuffer(view);
}

// Squeezes x by height over width, so that the GUI's coordinates run from -aspect to aspect across
// and -1 to 1 up. On a 2048 x 1024 view x = 2 lands on the right edge, which matches the positions
// CursorMove publishes.
glm::mat4 VirtualDisplay::GetProjectionMatrix(int32_t view) const
{
    glm::mat4 projection(1.0f);
    if (!ValidView(view) || !m_frameBuffers[size_t(view)])
        return projection;
    int32_t width = 0, height = 0;
    GetFrameBufferSize(view, width, height);
    if (width > 0)
        projection[0][0] = float(height) / float(width);
    return projection;
}

// ---- placement ------------------------------------------------------------------------------------------

void VirtualDisplay::ResetPosition(bool flatten, bool force)
{
    // When the placement is locked and the call is not forced, a request already waiting is
    // withdrawn too. A flatten request, once made, stays until the next re-placement uses it.
    if (!m_locationLocked || force)
    {
        m_repositionRequested = true;
        if (flatten)
            m_flattenRequested = true;
    }
    else
        m_repositionRequested = false;
}

// Half width and half height of a panel taken as a flat rectangle. The width is the chord of the
// curved panel, radius times the sine of its half angle. Views from 9 on have no entry and give 0.
glm::vec2 VirtualDisplay::PanelHalfSize(int32_t view) const
{
    const float r = m_size.x, a = m_angle;
    const auto half = [&](float share, float height) { return glm::vec2(r * std::sin(share * a), height); };
    switch (view)
    {
    case 0: return half(1.0f, m_size.y);
    case 1: return half(navigationBarWidthMul, navigationBarHeight);
    case 2: case 3: return half(toolbarWidthMul, toolbarHeight);
    case 4: case 5: return half(toolmenuWidthMulNormal, toolmenuHeightNormal);
    case 6: return half(viewerPodiumWidthMul, viewerPodiumHeight);
    case 7: return half(confirmationPromptWidthMul, m_promptHeight);
    case 8: return half(toolListWidthMulNormal * toolListDrawMul, toolListHeightNormal);
    default: return glm::vec2(0.0f);
    }
}

// Places one side panel relative to the main one; the left side mirrors the right by the sign of x
// and of the turn. Callers pass 2, 4 or 8 for the tool bar, the tool menu or the tool list and
// choose the side with left, because views 3 and 5 have no case of their own.
glm::mat4 VirtualDisplay::SideBase(int32_t view, bool left) const
{
    const float r = m_size.x, h = m_size.y;
    const float sign = left ? -1.0f : 1.0f;
    const float barY = -toolbarHeight - h - 0.03f;
    if (IsDesktopLayout())
    {
        // Flat beside the main panel: the tool menus and bars one gap off its edge, the wider tool list with its
        // outer edge on theirs.
        const float inner = PanelHalfSize(0).x + k_vdDesktopGap;
        const float menu = PanelHalfSize(4).x;
        // With inner = 1.0, a tool menu of half width 0.3 and a list of half width 0.4, the menu
        // is centred at 1.3 and the list at 1.2, and both end at 1.6.
        const float x = view == 8 ? inner + 2.0f * menu - PanelHalfSize(8).x : inner + menu;
        return VdT(sign * x, view == 2 ? barY : 0.0f, 0.0f);
    }
    const VirtualDisplayOffsets c = VdOffsets(IsSpatialReality());
    // The right panel turns by a negative angle about y, which points its front back towards the
    // middle; the left panel turns the other way.
    const glm::mat4 turn = VdR(-sign * c.c5, glm::vec3(0, 1, 0));
    switch (view)
    {
    case 2: return VdT(sign * k_vdSideX * r, barY, c.c3) * turn * VdR(c.c2, glm::vec3(-1, 0, 0));
    case 4: return VdT(sign * k_vdMenuX * r, 0, c.c4) * turn;
    default: return VdT(sign * k_vdMenuX * r, 0, c.c6) * turn;
    }
}

// Rebuilds the panels' matrices relative to the main panel, which is the group's origin, and
// returns the prompt's. The group's placement in the room is not touched.
glm::mat4 VirtualDisplay::UpdatePosition()
{
    const float h = m_size.y;
    const VirtualDisplayOffsets c = VdOffsets(IsSpatialReality());
    const glm::vec3 minusX(-1, 0, 0);
    // The tool list keeps its side when the candidates move.
    const bool listRight = m_panel[8] == m_toolListRight, listLeft = m_panel[8] == m_toolListLeft;
    // Below the main panel, tilted towards a user in a headset; flat in a desktop window.
    const glm::mat4 tilt = IsDesktopLayout() ? glm::mat4(1.0f) : VdT(0, 0, c.c1) * VdR(c.c2, minusX);
    m_panel[0] = glm::mat4(1.0f);
    m_panel[1] = VdT(0, -navigationBarHeight - h - 0.05f, 0) * tilt;
    m_panel[6] = VdT(0, -viewerPodiumHeight - h - 0.25f, 0) * tilt;
    m_panel[2] = SideBase(2, false);
    m_panel[3] = SideBase(2, true);
    // Tool menus are written at full size. One that is still opening or closing gets its scaled
    // matrix back at its next step in Update.
    m_panel[4] = SideBase(4, false);
    m_panel[5] = SideBase(4, true);
    m_toolListRight = SideBase(8, false);
    m_toolListLeft = SideBase(8, true);
    if (listRight)
        m_panel[8] = m_toolListRight;
    else if (listLeft)
        m_panel[8] = m_toolListLeft;
    // Slightly above the middle and in front of the main panel, so that the prompt is not hidden
    // by it.
    m_panel[7] = VdT(0, 0.05f, 0.05f);
    return m_panel[7];
}

// Gathers on the calling thread all that the head placement depends on. The calculation can then
// run in a background task without reading the camera, the settings or the panels.
VirtualDisplay::HeadInputs VirtualDisplay::TakeHeadInputs() const
{
    HeadInputs inputs;
    inputs.spatialReality = IsSpatialReality();
    if (inputs.spatialReality)
    {
        inputs.wallMounted = ConfigManager::GetBoolVariable("srdWallMountMode");
        if (m_core && m_core->GetVRWorldTransform())
            inputs.world = m_core->GetVRWorldTransform()->GetPosition();
        return inputs;
    }
    if (IsDesktopLayout())
    {
        inputs.desktop = true;
        // Facing the desktop camera, the group centred in its view (a level placement could leave a camera that
        // looks down without the menus).
        const QV::Camera* camera = m_core ? m_core->GetCamera() : nullptr;
        // With no camera to face, the last placement is used again.
        if (!camera)
        {
            inputs.desktopPlacement = GetBasePlacement();
            return inputs;
        }
        float distance = 0.0f, tanY = 0.0f;
        glm::vec2 centre(0.0f);
        FitDesktopView(*camera, distance, centre, tanY);
        const glm::vec3 p = camera->GetPosition();
        const glm::vec3 d = glm::normalize(camera->GetDirection());
        // Read from the right: the group's middle is moved to the origin, turned and moved to the
        // camera, then pushed along the view direction by the fitted distance.
        inputs.desktopPlacement = VdT(distance * d.x, distance * d.y, distance * d.z) *
                                  glm::inverse(glm::lookAt(p, p + d, glm::vec3(0, 0, 1))) *
                                  VdT(-centre.x, -centre.y, 0.0f);
        return inputs;
    }
    if (const QV::Camera* camera = m_core ? m_core->GetCamera() : nullptr)
    {
        inputs.hasCamera = true;
        inputs.position = camera->GetPosition();
        inputs.direction = camera->GetDirection();
    }
    else
        inputs.base = GetBasePlacement();
    return inputs;
}

// Works from its arguments alone, which lets SetPromptHeight run it in a task. The result maps the
// group's coordinates to the room.
glm::mat4 VirtualDisplay::ComputeHeadPlacement(const HeadInputs& inputs, bool flatten)
{
    glm::mat4 head(1.0f), scale(1.0f);
    if (inputs.spatialReality)
    {
        const bool wall = inputs.wallMounted;
        // The menus stand upright in front of a wall-mounted display and lean at 45 degrees over
        // one on a table; both are drawn at 0.3 of their size.
        const glm::vec3 offset = wall ? glm::vec3(-0.075f, 0.0f, 0.201f) : glm::vec3(-0.075f, 0.141f, 0.141f);
        const float angle = wall ? k_vdPi / 2.0f : k_vdPi / 4.0f;
        const glm::vec3 at = offset + inputs.world;
        head = glm::inverse(VdT(at.x, at.y, at.z) * VdR(angle, glm::vec3(1, 0, 0)));
        scale = VdS(0.3f);
    }
    else if (inputs.desktop)
        return inputs.desktopPlacement;
    else
    {
        if (!inputs.hasCamera)
            return inputs.base;
        const glm::vec3 p = inputs.position;
        glm::vec3 d = inputs.direction;
        // Dropping the height keeps the panels upright when the user looks up or down: a direction
        // of (0.6, 0, -0.8) becomes (1, 0, 0).
        if (flatten)
        {
            d.z = 0.0f;
            const glm::vec2 xy(d.x, d.y);
            const float length = glm::length(xy);
            if (length > 0.0f)
                d = glm::vec3(xy / length, 0.0f);
        }
        // Because the whole matrix is inverted below, these negative moves place the group 1.25
        // ahead of the head along the view direction and 0.1 lower.
        head = glm::lookAt(p, p + d, glm::vec3(0, 0, 1)) * VdT(-1.25f * d.x, -1.25f * d.y, 0.1f - 1.25f * d.z);
    }
    return glm::inverse(head) * scale;
}

// Finds the smallest distance at which the whole group fits the window, and the middle of the
// group to aim at. It reads the panels' matrices, so they must be up to date and not changing at
// the time.
void VirtualDisplay::FitDesktopView(const QV::Camera& camera, float& distance, glm::vec2& centre, float& tanY,
                                    float* reference) const
{
    const glm::mat4& projection = *camera.GetProjectionMatrix();
    const float aspect = m_desktopWindow.y > 0 ? float(m_desktopWindow.x) / float(m_desktopWindow.y) : 1.5f;
    // The projection's diagonal holds the inverse tangent of the half view angles, so a value of 2
    // means a tangent of 0.5. An unusable projection falls back to a half angle of 30 degrees and
    // the window's aspect.
    tanY = projection[1][1] > 0.0f ? 1.0f / projection[1][1] : std::tan(k_vdPi / 6.0f);
    const float tanX = projection[0][0] > 0.0f ? 1.0f / projection[0][0] : aspect * tanY;
    // The corners of the main panel, the navigation bar, the tool bars and menus at full size, and the podium
    // while it shows.
    std::vector<glm::vec3> corners;
    const auto add = [&](int32_t view, const glm::mat4& matrix)
    {
        const glm::vec2 half = PanelHalfSize(view);
        for (const glm::vec2 corner : {glm::vec2(-1, -1), glm::vec2(1, -1), glm::vec2(-1, 1), glm::vec2(1, 1)})
            corners.push_back(glm::vec3(matrix * glm::vec4(corner * half, 0.0f, 1.0f)));
    };
    add(0, m_panel[0]);
    add(1, m_panel[1]);
    // Tool bars and menus are taken from SideBase and not from m_panel, as an opening menu's
    // shrunken matrix would otherwise change the distance. Both sides count even when hidden, so
    // the group does not jump when one opens.
    for (const bool left : {false, true})
    {
        add(2, SideBase(2, left));
        add(4, SideBase(4, left));
    }
    if (!IsHidden(6))
        add(6, m_panel[6]);
    glm::vec2 low(k_vdLargest), high(-k_vdLargest);
    for (const glm::vec3& corner : corners)
    {
        low = glm::min(low, glm::vec2(corner));
        high = glm::max(high, glm::vec2(corner));
    }
    centre = 0.5f * (low + high);
    // Each corner within the fill share of the view at its own depth (a corner nearer the camera, z > 0, needs
    // the panels farther away).
    const auto fit = [&](float tangentX)
    {
        // A corner 0.94 from the centre and 0.1 nearer the camera, at a tangent of 1, needs 0.94 /
        // 0.94 + 0.1 = 1.1. The largest such distance over all corners wins.
        float d = 0.0f;
        for (const glm::vec3& corner : corners)
            d = std::max({d, std::abs(corner.x - centre.x) / (tangentX * k_vdDesktopFill) + corner.z,
                          std::abs(corner.y - centre.y) / (tanY * k_vdDesktopFill) + corner.z});
        return d;
    };
    distance = fit(tanX);
    // The distance the same group would have in a window of 3 : 2, such as 1200 x 800, against
    // which UpdateTextFloors compares.
    if (reference)
        *reference = fit(1.5f * tanY);
}

// Works out how many of a view's own pixels a line of text needs to stay readable in the desktop
// window. Without a desktop layout or a fitted distance, the floors stay 0 and the layout scales
// 1.
void VirtualDisplay::UpdateTextFloors()
{
    m_textFloor.fill(0);
    m_layoutScale.fill(1.0f);
    if (!IsDesktopLayout() || !(m_desktopDistance > 0.0f) || !(m_desktopTanY > 0.0f))
        return;
    for (int32_t view = 0; view <= k_toolListView; ++view)
    {
        int32_t width = 0, height = 0;
        if (m_frameBuffers[size_t(view)])
            GetFrameBufferSize(view, width, height);
        // A panel in front of the group's plane has a positive z and is nearer the camera, so it
        // appears larger. A panel at or behind the camera is left with the defaults.
        const float depth = m_desktopDistance - m_panel[size_t(view)][3].z;
        if (height <= 0 || !(depth > 0.0f))
            continue;
        // The view's pixels per window pixel, from its panel's height on the window.
        const float onWindow = 2.0f * PanelHalfSize(view).y * 0.5f * float(m_desktopWindow.y) / (depth * m_desktopTanY);
        // A view 1024 pixels high that covers 512 window pixels needs a floor of twice
        // k_desktopTextPixels. Rounding up keeps the text from falling just below the wanted size.
        const float floor = std::ceil(float(k_desktopTextPixels) * float(height) / onWindow);
        m_textFloor[size_t(view)] = int32_t(std::clamp(floor, 0.0f, float(k_largestTextFloor)));
        // The pages' boxes are sized in points for the floor of a 1200 x 800 window: a window that shows the view
        // smaller raises the floor, and the boxes grow by as much (the view then holds fewer points).
        const float referenceDepth = m_referenceDistance - m_panel[size_t(view)][3].z;
        if (referenceDepth > 0.0f && m_textFloor[size_t(view)] > 0)
        {
            const float onReference = PanelHalfSize(view).y * 800.0f / (referenceDepth * m_desktopTanY);
            const float referenceFloor = std::clamp(std::ceil(float(k_desktopTextPixels) * float(height) / onReference),
                                                    1.0f, float(k_largestTextFloor));
            // With a floor of 24 against a reference of 16 the boxes grow by 1.5. A window larger
            // than the reference keeps a scale of 1, so boxes are not shrunk.
            m_layoutScale[size_t(view)] = std::max(1.0f, float(m_textFloor[size_t(view)]) / referenceFloor);
        }
    }
}

// Returns a copy taken under the lock, since the task started by SetPromptHeight may write the
// matrix at the same moment.
glm::mat4 VirtualDisplay::GetBasePlacement() const
{
    std::lock_guard lock(m_basePlacementMutex);
    return m_basePlacement;
}

// A re-placement still waiting is withdrawn, because the next Update would otherwise move the
// handle away from where the caller has just put it. Draw then takes the group's placement from
// the handle.
void VirtualDisplay::SetHandleObjectTransform(const glm::mat4& transform)
{
    if (m_handle)
        m_handle->SetTransform(transform);
    m_repositionRequested = false;
}

// The callbacks run when the held state changes, not on repeated calls with the same value. They
// run before m_held is updated, so a callback still sees the earlier state.
void VirtualDisplay::SetIsHandleObjectDragged(bool dragged)
{
    if (!m_handle)
        return;
    InteractivePoint& handle = *m_handle;
    if (dragged && handle.m_grabCallback && !handle.m_held)
    {
        handle.m_grabCallback();
        handle.m_held = true;
        handle.m_grabbedOnce = true;
    }
    else if (!dragged && handle.m_releaseCallback && handle.m_held)
    {
        handle.m_releaseCallback();
        handle.m_held = false;
    }
    else
    {
        handle.m_held = dragged;
        if (dragged)
            handle.m_grabbedOnce = true;
    }
}

// True while a panel that goes with the main one is up: side bars and menus, the prompt, the
// podium, or a wrist or radial menu whose controllers are present. Views 0, 1 and 8 do not count
// by themselves.
bool VirtualDisplay::HasHandleMenu() const
{
    const bool sr = IsSpatialReality();
    return !IsHidden(4) || (!IsHidden(5) && !sr) || !IsHidden(2) || (!IsHidden(3) && !sr) ||
           (!IsHidden(9) && m_first && m_second) || (!IsHidden(10) && m_second) || (!IsHidden(11) && m_first) ||
           !IsHidden(7) || !IsHidden(6);
}

glm::mat4 VirtualDisplay::GetViewerPodiumTransform() const { return m_placement * m_panel[6]; }

// The matrix is relative to what carries the view: the group, the wrist or a radial menu. View 11
// uses the matrix of view 10, and views from 12 on have none.
glm::mat4 VirtualDisplay::GetViewMatrix(int32_t view) const
{
    if (!ValidView(view) || view >= 12)
        return glm::mat4(1.0f);
    return m_panel[size_t(std::min(view, 10))];
}

// ---- per frame ------------------------------------------------------------------------------------------

void VirtualDisplay::Update(float dt)
{
    if (m_repositionRequested)
    {
        // Taken and cleared together, so flattening applies to one re-placement.
        const bool flatten = m_flattenRequested;
        m_flattenRequested = false;
        const glm::mat4 placement = ComputeHeadPlacement(flatten);
        {
            // Held for the copy alone. The placement is calculated outside the lock, as it may
            // read the base placement, which takes the same mutex.
            std::lock_guard lock(m_basePlacementMutex);
            m_basePlacement = placement;
        }
        m_placement = placement;
        m_repositionRequested = false;
        if (IsDesktopLayout() && m_core && m_core->GetCamera())
        {
            // The fitted distance and tangent are stored here and read by UpdateTextFloors below,
            // so the order of the two matters.
            glm::vec2 centre(0.0f);
            FitDesktopView(*m_core->GetCamera(), m_desktopDistance, centre, m_desktopTanY, &m_referenceDistance);
        }
        UpdateTextFloors();
        if (m_handle)
        {
            // Draw derives m_placement from the handle, so without this the group would snap back
            // to the handle's old position.
            m_handle->SetTransform(m_placement * m_handleMatrix);
            m_handle->m_enabled = true;
        }
    }
    // Progress runs from 0 to 1, so a whole opening or closing takes 1 / transitionSpeed in the
    // unit of dt.
    const float step = transitionSpeed * dt;
    AdvanceToolMenu(m_leftMenu, 5, step);
    AdvanceToolMenu(m_rightMenu, 4, step);
}

// Moves one tool menu a step towards open (state 1) or closed (state 0) and rebuilds its matrix
// when something changed. View 5 is the left menu, any other the right.
void VirtualDisplay::AdvanceToolMenu(ToolMenuTransition& menu, int32_t view, float step)
{
    const bool left = view == 5;
    bool changed = false;
    if (menu.state == 1)
    {
        if (menu.progress < 1.0f)
        {
            menu.progress = std::min(menu.progress + step, 1.0f);
            changed = true;
        }
    }
    else if (menu.state == 0)
    {
        // A menu already hidden has nothing left to close, and the left menu does not run on a
        // spatial reality display.
        if (!IsHidden(view) && !(left && IsSpatialReality()))
        {
            menu.progress -= step;
            // The view is hidden when its size reaches 0, so it is still drawn, shrinking, until
            // then.
            if (!(menu.progress > 0.0f))
            {
                m_hidden[size_t(view)] = true;
                menu.progress = 0.0f;
            }
            changed = true;
        }
    }
    if (!changed)
        return;
    const float h = m_size.y, p = menu.progress;
    const float w = 0.75f * h * m_aspect[size_t(view)];
    // Anchors 0, 1 and 2 give w, 0 and -w. With h = 0.5 and an aspect of 0.8, w is 0.3, and anchor
    // 0 selects the point (-0.3, -0.5).
    const float x0 = w - float(menu.anchor) * w;
    const glm::mat4 base = SideBase(4, left);
    // Scales about the point (-x0, -h), which therefore stays in place while the menu grows out of
    // it or shrinks into it.
    m_panel[size_t(view)] = base * VdT(-x0, -h, 0) * VdS(p) * VdT(x0, h, 0);
}

// Starts an opening from size 0 or a closing from full size, whatever the progress was. An opening
// also shows the view; a closing leaves hiding it to AdvanceToolMenu. Any other state changes just
// the anchor.
void VirtualDisplay::TransitionLeftToolMenu(int state, int anchor)
{
    m_leftMenu.anchor = anchor;
    if (state == 0)
    {
        m_leftMenu.state = 0;
        m_leftMenu.progress = 1.0f;
    }
    else if (state == 1)
    {
        m_leftMenu.state = 1;
        m_leftMenu.progress = 0.0f;
        m_hidden[5] = false;
    }
}

// The same for the right menu, which is view 4.
void VirtualDisplay::TransitionRightToolMenu(int state, int anchor)
{
    m_rightMenu.anchor = anchor;
    if (state == 0)
    {
        m_rightMenu.state = 0;
        m_rightMenu.progress = 1.0f;
    }
    else if (state == 1)
    {
        m_rightMenu.state = 1;
        m_rightMenu.progress = 0.0f;
        m_hidden[4] = false;
    }
}

// Gives the prompt a new half height, which must be above 0, and makes its buffer follow at an
// unchanged width. With reposition the prompt is also brought before the user, through a task
// unless in the desktop layout.
void VirtualDisplay::SetPromptHeight(float height, bool reposition)
{
    m_promptHeight = height;
    m_aspect[7] = confirmationPromptWidthMul * m_size.x * m_angle / height;
    const float W = FrameBufferWidthBase();
    CreateFrameBuffer(7, int(W * confirmationPromptWidthMul), int(W * confirmationPromptWidthMul / m_aspect[7]));
    if (!reposition)
        return;
    if (IsDesktopLayout())
    {
        // Before the desktop camera as the other panels are; the fit reads the panels, which the frame thread
        // owns, so it is not left to a task.
        const glm::mat4 placement = ComputeHeadPlacement(false);
        std::lock_guard lock(m_basePlacementMutex);
        m_basePlacement = placement;
        return;
    }
    // Set before the task is queued: Draw leaves the prompt out while this is true, so it does not
    // flash at its old place. The release here and in the task pairs with the acquire in Draw.
    m_promptPending.store(true, std::memory_order_release);
    // The task owns a share of the counter. The destructor may finish as soon as the count reaches
    // 0, and the counter then has to outlive the display.
    std::shared_ptr<std::atomic<int>> pending = m_pendingTasks;
    pending->fetch_add(1);
    TaskManager::GetInstance()->AddTask(new TaskManager::Task(
        [this, pending, inputs = TakeHeadInputs()](std::function<void()>&)
        {
            const glm::mat4 placement = ComputeHeadPlacement(inputs, false);
            {
                std::lock_guard lock(m_basePlacementMutex);
                m_basePlacement = placement;
            }
            // The placement is written first, then the prompt is allowed to show, and the count
            // drops last: after that the task must not touch this object.
            m_promptPending.store(false, std::memory_order_release);
            pending->fetch_sub(1);
        }));
}

// ---- views ----------------------------------------------------------------------------------------------

void VirtualDisplay::SetViewVisible(int32_t view, bool visible)
{
    if (!ValidView(view))
        return;
    // The podium lies below the other panels and widens what the desktop view must hold, so the
    // group is placed again when it appears. This asks for it even when the placement is locked.
    if (view == 6 && visible && IsHidden(6))
        m_repositionRequested = true;
    m_hidden[size_t(view)] = !visible;
    // The menu state machine is told on each call that hides the list, even if it was hidden
    // already.
    if (view == k_toolListView && !visible && m_core && m_core->GetMenuStateMachine())
        m_core->GetMenuStateMachine()->ToolListClosed();
}

// Combines the hidden flag with the equipment: views 3 and 5 are absent on a spatial reality
// display, and views tied to a controller need that controller. The wrist menu needs both, as one
// carries it and the other points at it.
bool VirtualDisplay::IsViewVisible(int32_t view) const
{
    if (!ValidView(view) || IsHidden(view))
        return false;
    switch (view)
    {
    case 0: case 1: case 2: case 4: case 6: case 7: case 8:
        return true;
    case 3: case 5:
        return !IsSpatialReality();
    case 10: case 12:
        return m_second != nullptr;
    case 11: case 13:
        return m_first != nullptr;
    case 9:
        return m_first != nullptr && m_second != nullptr;
    default:
        return false;
    }
}

// A locked side view keeps its side drawn and open to pointing after the menu is closed.
void VirtualDisplay::SetViewLocked(int32_t view, bool locked)
{
    if (ValidView(view))
        m_locked[size_t(view)] = locked;
}

bool VirtualDisplay::IsViewLocked(int32_t view) const { return ValidView(view) && m_locked[size_t(view)]; }

// The chosen side is stored only as the matrix in m_panel[8], which GetIsToolListPrimary compares
// with the right-hand candidate.
void VirtualDisplay::SetToolListPrimary(bool primary) { m_panel[8] = primary ? m_toolListRight : m_toolListLeft; }

bool VirtualDisplay::GetIsToolListPrimary() const { return m_panel[8] == m_toolListRight; }

// ---- radial menus and fading ----------------------------------------------------------------------------

void VirtualDisplay::SetRadialTransform(const glm::mat4& transform, bool first)
{
    (first ? m_radialFirst : m_radialSecond).transform = transform;
}

// True reads the state that view 11 is drawn with, false that of view 10.
glm::mat4 VirtualDisplay::GetRadialTransform(bool first) const
{
    return (first ? m_radialFirst : m_radialSecond).transform;
}

void VirtualDisplay::SetActiveRadialSections(bool first, int mask)
{
    (first ? m_radialFirst : m_radialSecond).activeSections = uint32_t(mask);
}

void VirtualDisplay::SetSelectedRadial(int section, bool first)
{
    (first ? m_radialFirst : m_radialSecond).selected = section;
}

// Draw lets the radial menu grow from nothing to full size in the 200 ms after this.
void VirtualDisplay::StartScaleTimer(bool first) { (first ? m_radialFirst : m_radialSecond).scaleStart = GetTimeMs(); }

// Restarts the opacity ramp: Draw takes the panels from transparent to opaque over the following
// 500 ms.
void VirtualDisplay::TrigerFadeOut()
{
    m_fadeStart = GetTimeMs();
    m_fadeStarted = true;
}

// ---- drawing --------------------------------------------------------------------------------------------

void VirtualDisplay::Bind(int32_t view)
{
    if (!ValidView(view) || !m_frameBuffers[size_t(view)])
        return;
    glDisable(GL_CULL_FACE);
    // There is one saved binding, so each Bind needs its UnBind before the next Bind.
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &m_savedBinding);
    QV::FBO& frameBuffer = *RealizeFrameBuffer(view);
    frameBuffer.Bind();
    int32_t width = 0, height = 0;
    frameBuffer.GetSize(width, height);
    glViewport(0, 0, width, height);
    glClear(GL_COLOR_BUFFER_BIT);
    if (TextEngine* text = QV::GUIServices::GetTextEngine())
    {
        // The text engine is shared by the views, so size, resolution and text floor are set anew
        // for each.
        text->SetScreenSize(glm::ivec2(width, height));
        text->SetDPI(m_dpi.x, m_dpi.y);
        text->SetMinimumPixelHeight(m_textFloor[size_t(view)]);
    }
}

void VirtualDisplay::UnBind()
{
    if (TextEngine* text = QV::GUIServices::GetTextEngine())
    {
        // Waiting text must be drawn while the view's buffer is still bound, or it would land in
        // the target restored below.
        text->Flush();
        text->SetMinimumPixelHeight(0);
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, GLuint(m_savedBinding));
}

// Draws one panel with the grid. Draw must have set the program, vertex array, grid buffers,
// blending and the curved flag before; x, y and angle are the radius, half height and half angle
// that bend the grid.
void VirtualDisplay::DrawPanel(int32_t view, const glm::mat4& world, const glm::mat4& viewProjection, float x,
                               float y, float angle)
{
    QV::Shader& shader = *m_panelShader;
    const glm::mat4 wvp = viewProjection * world;
    if (GLint location = shader.GetUniformLocation(QV::Shader::u_WVP); location >= 0)
        glUniformMatrix4fv(location, 1, GL_FALSE, &wvp[0][0]);
    if (view >= 0 && view < 12 && m_frameBuffers[size_t(view)])
        RealizeFrameBuffer(view)->BindColorTexture(0);
    if (GLint location = shader.GetUniformLocation(QV::Shader::u_texture); location >= 0)
        glUniform1i(location, 0);
    if (m_sizeLocation >= 0)
        glUniform2f(m_sizeLocation, x, y);
    if (m_angleLocation >= 0)
        glUniform1f(m_angleLocation, angle);
    const GLint position = shader.GetAttributeLocation(QV::Shader::a_pos);
    if (position >= 0)
    {
        glEnableVertexAttribArray(GLuint(position));
        // Each point is two floats, hence a stride of 8 bytes.
        glVertexAttribPointer(GLuint(position), 2, GL_FLOAT, GL_FALSE, 8, nullptr);
        glVertexAttribDivisor(GLuint(position), 0);
    }
    glDrawElements(GL_TRIANGLES, GLsizei(m_indexCount), GL_UNSIGNED_INT, nullptr);
    if (position >= 0)
        glDisableVertexAttribArray(GLuint(position));
    if (RenderStats* stats = RenderStats::GetInstance())
    {
        stats->AddDrawCall();
        stats->AddTriangles(int(m_indexCount / 3));
    }
}

// Draws the views that are shown, those in front first. With menuOpen false, the prompt, podium,
// wrist and radial menus and any locked side remain. Does nothing without a camera, a valid shader
// or a grid.
void VirtualDisplay::Draw(const QV::Camera* camera, bool menuOpen, bool keepStencil)
{
    if (!camera || !m_panelShader || !m_panelShader->IsValid() || m_indexCount == 0)
        return;
    const float r = m_size.x, h = m_size.y, a = m_angle;
    const bool sr = IsSpatialReality();
    const uint64_t now = GetTimeMs();
    // The factor turns milliseconds into a share of 500: after 250 ms the opacity is 0.5.
    const float fade = m_fadeStarted ? std::min(0.002f * float(now - m_fadeStart), 1.0f) : 1.0f;
    // The panels fade in over half a second: a window that draws only what changes draws each step of it.
    if (fade < 1.0f)
        QV::FrameRequests::KeepDrawing();

    QV::VRWorldTransform* world = m_core ? m_core->GetVRWorldTransform() : nullptr;
    // The wrist menu hangs on the first controller, so its pose is renewed each frame and used by
    // the hit tests as well.
    if (m_first && m_second && world)
    {
        const glm::vec3 q = world->TransformPoint(m_first->GetPosition());
        m_wristPose = VdT(q.x, q.y, q.z) * world->GetMatrix() * m_first->GetTransform();
    }
    // The handle leads: dragging it moves the whole group, and the next hit tests use this same
    // placement.
    if (m_handle)
        m_placement = m_handle->GetTransform() * m_handleInverse;

    const glm::mat4 viewProjection = *camera->GetProjectionMatrix() * *camera->GetViewProjectionMatrix();
    QV::Shader& shader = *m_panelShader;
    shader.Use();
    // The views' pictures hold linear colours, written to the eye's sRGB target encoded (and blended before the
    // encoding) as the room's are. The volume pass drawn before the panels leaves sRGB writes off: without this
    // the panels over a volume came out in their linear values, far darker than the same panels over the library.
    const bool sRGBWrites = glIsEnabled(GL_FRAMEBUFFER_SRGB) == GL_TRUE;
    glEnable(GL_FRAMEBUFFER_SRGB);
    glDisable(GL_CULL_FACE);
    glEnable(GL_BLEND);
    glBlendEquation(GL_FUNC_ADD);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    // This vertex array lives for one Draw, so the attribute set-up of the panels does not leak
    // into the caller's.
    GLuint vertexArray = 0;
    glGenVertexArrays(1, &vertexArray);
    glBindVertexArray(vertexArray);
    glBindBuffer(GL_ARRAY_BUFFER, m_gridVertices);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, m_gridIndices);
    if (m_curvedLocation >= 0)
        glUniform1i(m_curvedLocation, 0);
    // The prompt, podium and tool list mark their pixels so that the panels drawn after them leave
    // those pixels alone. The stencil test itself and its operation must be set by the caller.
    if (!keepStencil)
    {
        glStencilFunc(GL_ALWAYS, 1, 0xFF);
        glStencilMask(0xFF);
    }
    const GLint colour = shader.GetUniformLocation(QV::Shader::u_color);
    const float b = ConfigManager::GetFloatVariable("menuBrightness");
    if (colour >= 0)
        glUniform4f(colour, b, b, b, 1.0f);

    // The prompt uses the base placement and not the handle's, so dragging the group does not move
    // it. It is left out until a pending re-placement has been written.
    if (!IsHidden(7) && !m_promptPending.load(std::memory_order_acquire))
        DrawPanel(7, GetBasePlacement() * m_panel[7], viewProjection, r, m_promptHeight,
                  confirmationPromptWidthMul * a);
    if (!IsHidden(6))
        DrawPanel(6, m_placement * m_panel[6], viewProjection, r, viewerPodiumHeight, viewerPodiumWidthMul * a);
    const bool anySideLocked = m_locked[2] || m_locked[3] || m_locked[4] || m_locked[5];
    if (!IsHidden(8) && (menuOpen || anySideLocked))
        DrawPanel(8, m_placement * m_panel[8], viewProjection, r, toolListHeightNormal,
                  toolListWidthMulNormal * toolListDrawMul * a);
    if (!keepStencil)
    {
        // From here the stencil is read but not written, and drawing is refused where a front
        // panel left a 1.
        glStencilMask(0);
        glStencilFunc(GL_NOTEQUAL, 1, 0xFF);
    }
    if (colour >= 0)
        glUniform4f(colour, b, b, b, fade);
    if (menuOpen)
    {
        if (IsViewVisible(0))
            DrawPanel(0, m_placement * m_panel[0], viewProjection, r, h, a);
        if (!IsHidden(1))
            DrawPanel(1, m_placement * m_panel[1], viewProjection, r, navigationBarHeight, navigationBarWidthMul * a);
    }
    // Locking either the menu or the bar of a side keeps both of them, as far as they are not
    // hidden.
    if (menuOpen || m_locked[4] || m_locked[2])
    {
        if (!IsHidden(4))
            DrawPanel(4, m_placement * m_panel[4], viewProjection, r, toolmenuHeightNormal, toolmenuWidthMulNormal * a);
        if (!IsHidden(2))
            DrawPanel(2, m_placement * m_panel[2], viewProjection, r, toolbarHeight, toolbarWidthMul * a);
    }
    if ((menuOpen || m_locked[5] || m_locked[3]) && !sr)
    {
        if (!IsHidden(5))
            DrawPanel(5, m_placement * m_panel[5], viewProjection, r, toolmenuHeightNormal, toolmenuWidthMulNormal * a);
        if (!IsHidden(3))
            DrawPanel(3, m_placement * m_panel[3], viewProjection, r, toolbarHeight, toolbarWidthMul * a);
    }
    if (!IsHidden(9) && m_first && m_second)
    {
        if (colour >= 0)
            glUniform4f(colour, b, b, b, 1.0f);
        DrawPanel(9, m_wristPose * m_panel[9], viewProjection, m_wristSize.x, m_wristSize.y, m_wristAngle);
    }

    // Radial menus: curved bands that grow over 200 ms from their controller's timer.
    if (m_curvedLocation >= 0)
        glUniform1i(m_curvedLocation, 1);
    // Radial menus ignore the brightness setting and the fade.
    if (colour >= 0)
        glUniform4f(colour, 1.0f, 1.0f, 1.0f, 1.0f);
    auto drawRadial = [&](int32_t view, const RadialState& radial, bool present)
    {
        if (IsHidden(view) || !present)
            return;
        // After 100 ms the size is 0.5, and from 200 ms on it stays 1.
        float s = float(std::min<uint64_t>(now - radial.scaleStart, 200)) * 0.005f;
        if (sr)
            s *= 0.3f;
        DrawPanel(view, radial.transform * VdS(0.65f * s) * m_panel[10], viewProjection, radialmenu_size.x,
                  radialmenu_size.y, radialmenu_max_angle);
    };
    drawRadial(10, m_radialSecond, m_second != nullptr);
    drawRadial(11, m_radialFirst, m_first != nullptr);

    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    glBindVertexArray(0);
    glDeleteVertexArrays(1, &vertexArray);
    // These are set to fixed values and not restored; a caller that needs culling off or blending
    // on must set it again. The sRGB switch alone is put back as it was found.
    glEnable(GL_CULL_FACE);
    glEnable(GL_DEPTH_TEST);
    glDisable(GL_BLEND);
    glDepthMask(GL_TRUE);
    if (!sRGBWrites)
        glDisable(GL_FRAMEBUFFER_SRGB);
    if (!keepStencil)
    {
        // Writes are enabled again because glClear obeys the stencil mask, and a mask of 0 would
        // keep the next clear from working.
        glStencilMask(0xFF);
        glStencilFunc(GL_ALWAYS, 1, 0xFF);
    }
}

// Draws the pointers into the view's own picture, so the view must be bound. Position and
// visibility come from the last hit test of each pointer.
void VirtualDisplay::DrawCursor(int view)
{
    if (!ValidView(view) || !m_frameBuffers[size_t(view)] || !m_cursorShader || !m_cursorShader->IsValid())
        return;
    int32_t width = 0, height = 0;
    GetFrameBufferSize(view, width, height);
    if (width <= 0 || height <= 0)
        return;
    QV::Shader& shader = *m_cursorShader;
    for (int id = 0; id < k_pointerCount; ++id)
    {
        if (m_cursorHidden[Slot(view, id)])
            continue;
        shader.Use();
        if (m_cursorTexture)
            m_cursorTexture->Bind(0);
        const glm::vec2 at = m_lastPosition[Slot(view, id)];
        const float sx = 20.0f / float(width);
        // Scales of 20 / width and 20 / height keep the cursor square in pixels: on a 2048 x 1024
        // view they are about 0.0098 and 0.0195.
        const glm::mat3 local(glm::vec3(sx, 0, 0), glm::vec3(0, float(width) / float(height) * sx, 0),
                              glm::vec3(at.x, at.y, 1));
        const glm::mat4 identity(1.0f);
        if (GLint location = shader.GetUniformLocation(QV::Shader::u_local2dTransform); location >= 0)
            glUniformMatrix3fv(location, 1, GL_FALSE, &local[0][0]);
        if (GLint location = shader.GetUniformLocation(QV::Shader::u_WVP); location >= 0)
            glUniformMatrix4fv(location, 1, GL_FALSE, &identity[0][0]);
        if (GLint location = shader.GetUniformLocation(QV::Shader::u_color); location >= 0)
            glUniform4f(location, 1, 1, 1, 1);
        if (GLint location = shader.GetUniformLocation(QV::Shader::u_texture); location >= 0)
            glUniform1i(location, 0);
        if (GLint location = shader.GetUniformLocation(QV::Shader::u_focus); location >= 0)
            glUniform1f(location, 0.0f);
        m_cursorQuad->Draw(shader);
    }
}

// ---- pointing -------------------------------------------------------------------------------------------

float VirtualDisplay::PanelTest(float halfWidth, float halfHeight, const glm::mat4& world, const glm::vec3& origin,
                                const glm::vec3& direction, glm::vec2& position) const
{
    position = glm::vec2(0.0f);
    // The panel's front is its +z side, so a ray has to run against that axis. Rays that are
    // parallel to the panel or come from behind it count as misses.
    const glm::vec3 n = glm::normalize(-glm::vec3(world[2]));
    const float k = glm::dot(n, direction);
    if (!(k > 0.000001f))
        return MenuViewIntersection::k_miss;
    // From (0, 0, 2) along (0, 0, -1), a panel at the origin gives k = 1 and t = 2. A panel behind
    // the origin gives a negative t, which callers treat as no hit.
    const float t = glm::dot(n, glm::vec3(world[3]) - origin) / k;
    // Going back through the inverse takes the panel's scale into account, so a menu that is half
    // open is hit at its half size. The panel's curve is ignored.
    const glm::vec3 q = glm::vec3(glm::inverse(world) * glm::vec4(origin + t * direction, 1.0f));
    if (!(-halfHeight <= q.y && q.y <= halfHeight && -halfWidth <= q.x && q.x <= halfWidth))
        return MenuViewIntersection::k_miss;
    position = glm::vec2(q.x / halfWidth, q.y / halfHeight);
    return t;
}

void VirtualDisplay::Record(int32_t view, int id, float t, const glm::vec2& position)
{
    m_cursorHidden[Slot(view, id)] = !(t >= 0.0f);
    m_lastPosition[Slot(view, id)] = position;  // (0, 0) after a miss
}

// Tests the navigation bar, the main panel and the wrist menu, keeping the nearest hit. The wrist
// menu is tested even when hidden, and when nothing is hit the result is a miss on view 9.
MenuViewIntersection VirtualDisplay::ShortTest(const glm::vec3& origin, const glm::vec3& direction, int id)
{
    const float r = m_size.x, h = m_size.y, a = m_angle;
    MenuViewIntersection best;
    best.id = id;
    glm::vec2 position;
    if (!IsHidden(1))
    {
        const float t = PanelTest(r * std::sin(navigationBarWidthMul * a), navigationBarHeight,
                                  m_placement * m_panel[1], origin, direction, position);
        Record(1, id, t, position);
        best = {t, position, 1, id};
    }
    if (!IsHidden(0))
    {
        const float t = PanelTest(r * std::sin(a), h, m_placement * m_panel[0], origin, direction, position);
        Record(0, id, t, position);
        if (VdBetter(t, best.distance))
            best = {t, position, 0, id};
    }
    const float t = PanelTest(m_wristSize.x * std::sin(m_wristAngle), m_wristSize.y, m_wristPose * m_panel[9], origin,
                              direction, position);
    Record(9, id, t, position);
    if (VdBetter(t, best.distance))
    {
        best = {t, position, 9, id};
        // These flags belong to the second pointer, whichever pointer was tested, since it is the
        // one that points at the menu on the first controller.
        for (int view : {0, 1, 2, 3, 4, 5, 6, 10, 11})
            m_cursorHidden[Slot(view, 1)] = true;
    }
    return best;
}

MenuViewIntersection VirtualDisplay::GetIntersection(const glm::vec3& origin, const glm::vec3& direction, int id)
{
    if (!ValidPointer(id))
        return MenuViewIntersection{};
    return ShortTest(origin, direction, id);
}

// Goes through the panels by rank and then by distance: the tool list, prompt and podium can end
// the search on their own, and the others compete for the nearest hit. Each panel tested has its
// cursor state recorded.
MenuViewIntersection VirtualDisplay::GetIntersection(const glm::vec3& origin, const glm::vec3& direction, int id,
                                                     bool includeMenu, bool includeBars)
{
    MenuViewIntersection best;
    best.id = id;
    best.view = 9;
    if (!ValidPointer(id))
        return best;
    const float r = m_size.x, a = m_angle;
    glm::vec2 position;

    const bool anySideLocked = m_locked[2] || m_locked[3] || m_locked[4] || m_locked[5];
    if (!IsHidden(8) && (includeBars || includeMenu || anySideLocked))
    {
        // The tool list's hit width is taken without the sine, as the pointer code always has.
        const float t = PanelTest(toolListWidthMulNormal * toolListDrawMul * a * r, toolListHeightNormal,
                                  m_placement * m_panel[8], origin, direction, position);
        Record(8, id, t, position);
        // An open tool list takes the pointer whether hit or missed. The miss is what lets
        // CursorDown and CursorUp see a click beside the list.
        return {t, position, 8, id};
    }
    if (!IsHidden(7))
    {
        const float t = PanelTest(r * std::sin(confirmationPromptWidthMul * a), m_promptHeight,
                                  GetBasePlacement() * m_panel[7], origin, direction, position);
        Record(7, id, t, position);
        // With forced focus even a miss is returned, so nothing behind the prompt can be used
        // until it is answered.
        if (m_forcePromptFocus || t > 0.0f)
            return {t, position, 7, id};
    }
    if (!IsHidden(6))
    {
        const float t = PanelTest(r * std::sin(viewerPodiumWidthMul * a), viewerPodiumHeight, m_placement * m_panel[6],
                                  origin, direction, position);
        Record(6, id, t, position);
        if (t > 0.0f)
            return {t, position, 6, id};
    }
    {
        const float t = PanelTest(m_wristSize.x * std::sin(m_wristAngle), m_wristSize.y, m_wristPose * m_panel[9],
                                  origin, direction, position);
        Record(9, id, t, position);
        best = {t, position, 9, id};
    }
    if (includeMenu)
    {
        const MenuViewIntersection menu = ShortTest(origin, direction, id);
        if (VdBetter(menu.distance, best.distance))
            best = menu;
    }
    // Hidden panels are skipped entirely, so their recorded position and cursor state stay as they
    // were.
    auto offer = [&](int32_t view, float halfWidth, float halfHeight)
    {
        if (IsHidden(view))
            return;
        const float t =
            PanelTest(halfWidth, halfHeight, m_placement * m_panel[size_t(view)], origin, direction, position);
        Record(view, id, t, position);
        if (VdBetter(t, best.distance))
            best = {t, position, view, id};
    };
    const float sideWidth = r * std::sin(toolbarWidthMul * a);
    // The left and right sides follow the same rule: an open menu, a locked tool menu, or a shown
    // bar when the caller includes bars.
    if (includeMenu || m_locked[4] || (!IsHidden(2) && includeBars))
    {
        offer(2, sideWidth, toolbarHeight);
        offer(4, sideWidth, toolmenuHeightNormal);
    }
    if (includeMenu || m_locked[5] || (!IsHidden(3) && includeBars))
    {
        offer(3, sideWidth, toolbarHeight);
        offer(5, sideWidth, toolmenuHeightNormal);
    }
    best.id = id;
    return best;
}

// Finds the pointer's index from the controller and casts its ray in room space. A null or unknown
// controller gives a miss on view 9.
MenuViewIntersection VirtualDisplay::GetIntersection(const QV::VR::IControllerPtr& controller, bool includeMenu)
{
    MenuViewIntersection miss;
    miss.view = 9;
    if (!controller)
        return miss;
    int id = -1;
    if (controller == m_first)
        id = 0;
    else if (controller == m_second)
        id = 1;
    if (id < 0)
    {
        Print(2, "[VirtualDisplay] Uknown controller");
        return miss;
    }
    QV::VRWorldTransform* world = m_core ? m_core->GetVRWorldTransform() : nullptr;
    const glm::vec3 origin =
        world ? world->TransformPoint(controller->GetPointerOrigin()) : controller->GetPointerOrigin();
    const glm::mat4 pointer = (world ? world->GetMatrix() : glm::mat4(1.0f)) * controller->GetPointerTransform();
    // The pointer looks along its -z axis.
    return GetIntersection(origin, -glm::vec3(pointer[2]), id, includeMenu, false);
}

template <typename Event>
void VirtualDisplay::Publish(const Event& event, int32_t view)
{
    QV::EventManager* events = m_core ? m_core->GetEventManager() : nullptr;
    if (events)
        events->Dispatch(event, GetMask(view));
}

// Each view below 10 has a bit of its own, so an event reaches the listeners of one view: view 8
// gives 1024. Views from 10 on give 0. The tablet's 64 is not among them and must stay free.
int32_t VirtualDisplay::GetMask(int view)
{
    static const int32_t masks[10] = {1, 2, 256, 512, 8, 16, 2048, 128, 1024, 32};
    return view >= 0 && view < 10 ? masks[view] : 0;
}

bool VirtualDisplay::IsPointerPressed(int id) const
{
    if (!ValidPointer(id))
        return false;
    for (int32_t view = 0; view < k_viewCount; ++view)
        if (m_pressed[Slot(view, id)])
            return true;
    return false;
}

// Sends moves to the view under the pointer and closes off the views it has left. The position is
// read from the last hit test's record and not from hit, so GetIntersection must have run for this
// pointer first.
void VirtualDisplay::CursorMove(const MenuViewIntersection& hit)
{
    const int id = hit.id;
    const int32_t view = hit.view;
    if (!ValidPointer(id) || !ValidView(view))
        return;
    if (hit.distance > 0.0f)
    {
        int32_t& current = m_currentView[size_t(id)];
        if (current == -1)
            current = view;
        else if (current != view)
        {
            // A press held while the pointer crosses to another view is released in the old one,
            // so that no button stays down there.
            for (int i = 0; i < k_viewCount; ++i)
                if (m_pressed[Slot(i, id)])
                {
                    Publish(QV::GUIPointerButtonEvent{false, 0, id}, i);
                    m_pressed[Slot(i, id)] = false;
                }
            current = view;
        }
        const glm::vec2 at = m_lastPosition[Slot(view, id)];
        // The GUI's x runs to the aspect: 0.5 across a view of aspect 2 is published as 1.
        Publish(QV::GUIPointerMoveEvent{m_aspect[size_t(view)] * at.x, at.y, id}, view);
        m_hovered[Slot(view, id)] = true;
    }
    for (int i = 0; i < k_viewCount; ++i)
    {
        // Leaving all panels also ends a press.
        if (m_pressed[Slot(i, id)] && !(hit.distance >= 0.0f))
        {
            Publish(QV::GUIPointerButtonEvent{false, 0, id}, i);
            m_pressed[Slot(i, id)] = false;
        }
        if (m_hovered[Slot(i, id)] && i != view)
        {
            // A position beyond every element makes the view drop its hover. Clearing the flag
            // sends this once per departure.
            Publish(QV::GUIPointerMoveEvent{k_vdLargest, k_vdLargest, id}, i);
            m_hovered[Slot(i, id)] = false;
        }
    }
}

void VirtualDisplay::CursorDown(const MenuViewIntersection& hit)
{
    if (!ValidPointer(hit.id) || !ValidView(hit.view))
        return;
    // With the tool list open, a press beside it reaches no view; it is noted, and the release
    // decides whether the list closes.
    if (!IsHidden(k_toolListView) && hit.distance < 0.0f)
    {
        g_vdClickOutsideToolList = true;
        return;
    }
    Publish(QV::GUIPointerButtonEvent{true, 0, hit.id}, hit.view);
    // Marks that a release is owed to this view. CursorMove or ReleaseCursor sends it if CursorUp
    // does not come first.
    m_pressed[Slot(hit.view, hit.id)] = true;
}

void VirtualDisplay::CursorUp(const MenuViewIntersection& hit)
{
    if (!ValidPointer(hit.id) || !ValidView(hit.view))
        return;
    if (IsHidden(k_toolListView) || !(hit.distance < 0.0f))
    {
        Publish(QV::GUIPointerButtonEvent{false, 0, hit.id}, hit.view);
        m_pressed[Slot(hit.view, hit.id)] = false;
    }
    else if (g_vdClickOutsideToolList)
    {
        m_hidden[k_toolListView] = true;
        if (m_core && m_core->GetMenuStateMachine())
            m_core->GetMenuStateMachine()->ToolListClosed();
    }
    // Any release ends the attempt, so an old press outside cannot close the list later.
    g_vdClickOutsideToolList = false;
}

void VirtualDisplay::CursorScroll(const MenuViewIntersection& hit, int amount)
{
    if (!ValidPointer(hit.id) || !ValidView(hit.view))
        return;
    if (hit.distance > 0.0f)
        Publish(QV::GUIPointerScrollEvent{float(amount), true, hit.id}, hit.view);
}

// Sends the releases still owed and forgets the current view, so the pointer's next move starts
// afresh.
void VirtualDisplay::ReleaseCursor(int id)
{
    if (!ValidPointer(id))
        return;
    for (int i = 0; i < k_viewCount; ++i)
        if (m_pressed[Slot(i, id)])
        {
            Publish(QV::GUIPointerButtonEvent{false, 0, id}, i);
            m_pressed[Slot(i, id)] = false;
        }
    m_currentView[size_t(id)] = -1;
}

// Lasts until a hit test of this pointer records a hit again.
void VirtualDisplay::HideCursor(int id)
{
    if (!ValidPointer(id))
        return;
    for (int i = 0; i < k_viewCount; ++i)
        m_cursorHidden[Slot(i, id)] = true;
}

// The view the pointer was last over, or -1 for none; any id other than 0 reads the second
// pointer.
int32_t VirtualDisplay::GetPrevIntersection(int id) const { return m_currentView[id == 0 ? 0 : 1]; }

bool VirtualDisplay::IsCursorHidden(int view, int id) const
{
    return !ValidView(view) || !ValidPointer(id) || m_cursorHidden[Slot(view, id)];
}
