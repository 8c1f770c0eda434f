/*
 * Keeps the virtual room around the scene: its models, furniture, brightness and wall screens.
 * Init comes first and loads the models and the screens' frame buffer; Update then runs once per
 * frame, taking settings from the shared world state during a connected session or a narration and
 * from the local configuration otherwise. Text gathered through PushTextline is drawn into the
 * frame buffer whose texture the screen nodes show, unless a raster has taken the screens over.
 * GetNode decides whether the room is handed out for drawing, while RenderNodes draws the chairs
 * as instances placed by ArrangeChairs.
 */
#include "Scene/Room/RoomManager.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include <GLFW/glfw3.h>
#include <epoxy/gl.h>
#include <glm/gtc/matrix_transform.hpp>

#include "Scene/Projects/SceneServices.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "Framework/CSharpCallback.h"
#include "VolumeRender/Octree/OctreeDriver.h"
#include "SceneObjects/GeometryRenderer/IGeometryRenderer.h"
#include "Scene/KeyFrames/KeyFrameManager.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Media/Narration/NarrationPlayer.h"
#include "SceneObjects/ProjectLeaves/DeviceChoiceState.h"
#include "VolumeRender/Placement/ITransformation.h"
#include "Scene/Projects/VoxelProject.h"
#include "Framework/FrameRequests.h"
#include "Render/GUI/GUILoader.h"
#include "Render/Scene/QVCamera.h"
#include "Render/Scene/QVModel.h"
#include "Render/Scene/QVModelLoader.h"
#include "Render/Scene/QVSceneNode.h"
#include "Render/Shader/QVShader.h"
#include "Render/Shader/QVShaderManager.h"
#include "Render/TextEngine/TextEngine.h"
#include "Render/Texture/QVTextureManager.h"
#include "Render/VR/QVVR.h"
#include "Framework/VRWorldTransform.h"
#include "Multiplayer/StateSync/WorldState.h"

const float Constants::min_room_brightness = 0.4f;

namespace
{
glm::mat4 RoomRotationZ(float degrees)
{
    return glm::rotate(glm::mat4(1.0f), glm::radians(degrees), glm::vec3(0.0f, 0.0f, 1.0f));
}

// The rotation is applied first and the translation second, so a chair turns about its own origin
// and stands at position; the other way round it would swing about the room's origin.
glm::mat4 RoomPlacedAt(const glm::vec3& position, float degrees)
{
    return glm::translate(glm::mat4(1.0f), position) * RoomRotationZ(degrees);
}

// Calls f on every node of the tree, depth first.
template <class F> void ForEachRoomNode(QV::SceneNode* node, F&& f)
{
    if (!node)
        return;
    f(node);
    for (size_t i = 0; i < node->GetChildCount(); ++i)
        ForEachRoomNode(node->GetChild(i), f);
}

// The raster as tightly packed 8-bit RGB (or RGBA for a four-channel 8-bit raster), rows bottom to top as
// stored, from its first slice. Every other type is brought to 8 bits first; one channel becomes grey, two
// channels red and green.
std::vector<uint8_t> RoomScreenPixels(const Raster& source, bool& rgba)
{
    Raster raster = source;
    const Raster::DataType type = raster.GetDataType();
    if (type != Raster::R8 && type != Raster::RG8 && type != Raster::RGB8 && type != Raster::RGBA8)
        raster = raster.ConvertTo8Bit();
    const glm::ivec3 size = raster.GetSize();
    const int channels = int(raster.GetBytesPerVoxel());
    rgba = channels == 4;
    const int out = rgba ? 4 : 3;
    std::vector<uint8_t> pixels;
    if (!raster.Valid() || channels < 1 || channels > 4 || size.x <= 0 || size.y <= 0)
        return pixels;
    // The size_t product keeps large pictures from overflowing int: 30000 x 30000 x 3 is 2.7e9.
    // The zero fill matters for two-channel rasters, whose blue byte isn't written below.
    pixels.resize(size_t(size.x) * size_t(size.y) * size_t(out), 0);
    for (int y = 0; y < size.y; ++y)
    {
        const uint8_t* row = raster.GetScanLinePtr(y, 0);
        uint8_t* target = pixels.data() + size_t(y) * size_t(size.x) * size_t(out);
        for (int x = 0; x < size.x; ++x)
        {
            const uint8_t* v = row + size_t(x) * size_t(channels);
            uint8_t* t = target + size_t(x) * size_t(out);
            if (channels == 1)
                t[0] = t[1] = t[2] = v[0];
            else
                for (int c = 0; c < std::min(channels, out); ++c)
                    t[c] = v[c];
        }
    }
    return pixels;
}

// A clipping plane through the world point q with the world direction a, in object space of `toObject`.
glm::vec4 RoomBoxPlane(const glm::mat4& toObject, const glm::vec3& a, const glm::vec3& q)
{
    // The direction gets w = 0 so that the matrix's translation leaves it alone, the point w = 1.
    // The result is zero on the plane and positive on the side a points to: with an identity
    // matrix, a = (1, 0, 0) and q = (2, 5, 5) give (1, 0, 0, -2), and a point with x = 3 yields 1.
    const glm::vec3 n = glm::normalize(glm::vec3(toObject * glm::vec4(a, 0.0f)));
    const glm::vec3 point = glm::vec3(toObject * glm::vec4(q, 1.0f));
    return glm::vec4(n, -glm::dot(n, point));
}

const char* const k_keptRoomNodes[] = {"Box001", "Box002", "Box003", "Plane014", "Plane007"};

// Drawing the screen picture happens during the frame's update: the caller's frame buffers, viewport, clear
// colour, blending and depth test are put back afterwards.
class RoomScreenStateKeeper
{
public:
    // Reads the state at construction, so it has to be created before the first bind or state
    // change it is to undo. Draw and read frame buffers are kept apart because the caller may have
    // bound two different ones.
    RoomScreenStateKeeper()
    {
        glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &m_draw);
        glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &m_read);
        glGetIntegerv(GL_VIEWPORT, m_viewport);
        glGetFloatv(GL_COLOR_CLEAR_VALUE, m_clear);
        m_blend = glIsEnabled(GL_BLEND);
        m_depth = glIsEnabled(GL_DEPTH_TEST);
        glGetIntegerv(GL_BLEND_EQUATION_RGB, &m_equationRGB);
        glGetIntegerv(GL_BLEND_EQUATION_ALPHA, &m_equationAlpha);
        glGetIntegerv(GL_BLEND_SRC_RGB, &m_sourceRGB);
        glGetIntegerv(GL_BLEND_DST_RGB, &m_targetRGB);
        glGetIntegerv(GL_BLEND_SRC_ALPHA, &m_sourceAlpha);
        glGetIntegerv(GL_BLEND_DST_ALPHA, &m_targetAlpha);
    }
    ~RoomScreenStateKeeper()
    {
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, GLuint(m_draw));
        glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(m_read));
        glViewport(m_viewport[0], m_viewport[1], m_viewport[2], m_viewport[3]);
        glClearColor(m_clear[0], m_clear[1], m_clear[2], m_clear[3]);
        m_blend ? glEnable(GL_BLEND) : glDisable(GL_BLEND);
        m_depth ? glEnable(GL_DEPTH_TEST) : glDisable(GL_DEPTH_TEST);
        glBlendEquationSeparate(GLenum(m_equationRGB), GLenum(m_equationAlpha));
        glBlendFuncSeparate(GLenum(m_sourceRGB), GLenum(m_targetRGB), GLenum(m_sourceAlpha), GLenum(m_targetAlpha));
    }
    RoomScreenStateKeeper(const RoomScreenStateKeeper&) = delete;
    RoomScreenStateKeeper& operator=(const RoomScreenStateKeeper&) = delete;

private:
    GLint m_draw = 0, m_read = 0;
    GLint m_viewport[4] = {0, 0, 0, 0};
    GLfloat m_clear[4] = {0, 0, 0, 0};
    GLboolean m_blend = GL_FALSE, m_depth = GL_FALSE;
    GLint m_equationRGB = GL_FUNC_ADD, m_equationAlpha = GL_FUNC_ADD;
    GLint m_sourceRGB = GL_ONE, m_targetRGB = GL_ZERO, m_sourceAlpha = GL_ONE, m_targetAlpha = GL_ZERO;
};
} // namespace

RoomManager::~RoomManager()
{
    delete m_roomNode;
    delete m_conferenceTable;
    delete m_roundTable;
    delete m_chair;
    m_screenFBO.Release();
}

// ---- Loading ---------------------------------------------------------------------------------------------

void RoomManager::Init(SceneServices* core)
{
    m_core = core;
    m_brightnessState = 0;
    m_displayState = 0;
    m_brightness = 1.0f;
    m_brightnessTime = 0.0f;
    m_chairCount = 0;
    m_screenWidth = k_screenWidth;
    m_screenHeight = k_screenHeight;
    if (!glfwGetCurrentContext())
    {
        // No graphics: no models and no screen picture; the choices are still kept.
        if (ConfigManager::GetIntVariable("skyboxID") < 0)
            HideWindows(true);
        return;
    }

    QV::ModelLoader loader;
    loader.SetMaterialFactory(core ? core->GetMaterialFactory() : nullptr);
    m_roomNode = loader.Load("models/room/room_0_windows.bdae", false);
    if (ConfigManager::GetIntVariable("skyboxID") < 0)
        HideWindows(true);
    m_roomNode->BuildMeshes(true);
    m_highlightShader = QV::ShaderManager::GetInstance().GetShader("HighlightedSurface.fs", "HighlightedSurface.vs");

    m_conferenceTable = loader.Load("models/ConferenceTable/ConferenceTable.bdae", false);
    m_roundTable = loader.Load("models/RoundTable/RoundTable.bdae", false);
    m_chair = loader.Load("models/OfficeChair/OfficeChair.bdae", true);
    for (QV::SceneNode* furniture : {m_conferenceTable, m_roundTable, m_chair})
        furniture->BuildMeshes(true);

    m_roomNode->SetLocalMatrix(glm::mat4(1.0f));
    m_conferenceTable->SetLocalMatrix(glm::scale(glm::mat4(1.0f), glm::vec3(0.8f)));
    m_roundTable->SetLocalMatrix(glm::scale(glm::mat4(1.0f), glm::vec3(1.1f)));
    m_conferenceTable->m_visible = false;
    m_roundTable->m_visible = false;
    m_chair->m_visible = false;

    for (const char* name : {"Object004", "Object006", "Object007", "Object008", "Object009", "Object010", "Object011"})
        if (QV::SceneNode* node = m_roomNode->FindNode(name); node && !node->m_renderProxies.empty())
            node->m_renderProxies.front()->SetFullyLit(true);

    // Room for twelve chair instances: every node of the chair keeps one transform and one colour per chair.
    for (int i = 0; i < k_maxChairs; ++i)
        ForEachRoomNode(m_chair,
                        [](QV::SceneNode* node)
                        {
                            // The copies repeat the node's first matrix, its own place within the
                            // chair, so front() still gives DrawChairTree that place however many
                            // copies follow.
                            node->m_localMatrices.push_back(node->m_localMatrices.empty() ? glm::mat4(1.0f)
                                                                                          : node->m_localMatrices.front());
                            if (!node->m_renderProxies.empty() && node->m_renderProxies.front())
                                node->m_renderProxies.front()->AddColor(glm::vec4(1.0f));
                        });

    m_screenNodes.clear();
    for (const char* name : {"TV", "TV001", "TV002"})
        if (QV::SceneNode* node = m_roomNode->FindNode(name))
            m_screenNodes.push_back(node);

    // The corners of the walking area are the origins of two marker nodes in world space, so the
    // room's local matrix has to be set before this point. A missing marker leaves its member at
    // the former value.
    if (QV::SceneNode* node = m_roomNode->FindNode("WalkingDummyMax"))
        m_maxWalkingArea = glm::vec3(node->GetWorldMatrix() * glm::vec4(0.0f, 0.0f, 0.0f, 1.0f));
    if (QV::SceneNode* node = m_roomNode->FindNode("WalkingDummyMin"))
        m_minWalkingArea = glm::vec3(node->GetWorldMatrix() * glm::vec4(0.0f, 0.0f, 0.0f, 1.0f));

    m_textStyle = TextEngine::GetInstance()->GetStyleIndex("Regular");
    m_hasScreen = m_screenFBO.Init(m_screenWidth, m_screenHeight, false, true, false, true) == 0;
}

// ---- Per frame -------------------------------------------------------------------------------------------

bool RoomManager::IsShared() const
{
    // A true result guarantees that m_core and its world state exist, and callers dereference both
    // without testing again. A paused narration counts as shared too, so the room doesn't fall
    // back to local settings during the pause.
    if (!m_core || !m_core->GetWorldState())
        return false;
    const MultiplayerClient* client = m_core->GetMultiplayerClient();
    if (client && client->GetState() == MultiplayerClient::Connected)
        return true;
    const NarrationPlayer* narration = m_core->GetNarrationPlayer();
    return narration && (narration->GetState() == NarrationPlayer::Playing ||
                         narration->GetState() == NarrationPlayer::Paused);
}

// The order matters: table mode and chair count come in from the shared state before ArrangeChairs
// uses them, and the text lines are drawn before they are cleared. Lines meant to stay on the
// board must therefore be pushed again before each Update.
void RoomManager::Update(float seconds)
{
    m_brightnessTime += seconds;
    const bool shared = IsShared();
    const StateSync::GlobalState* world = shared ? &m_core->GetWorldState()->GetGlobalState() : nullptr;
    const bool automatic = world ? bool(world->useAutoBrightness) : ConfigManager::GetBoolVariable("useAutoRoomBrightness");
    if (DeviceChoice::StateOf(m_core) == DeviceChoice::k_spatialRealityDisplay)
        UpdateDisplayBox();
    if (world)
    {
        m_tableMode = uint8_t(world->furnitureSettingID);
        // A peer's byte: held within the chairs Init prepared.
        SetChairCount(int(uint8_t(world->chairCount)));
    }
    UpdateBrightness(automatic);
    if (m_displayState == 0)
    {
        if (m_hasScreen)
        {
            // DisplayRaster gives the buffer the size of its picture; once the text board is back,
            // the buffer has to return to the size the text is laid out for.
            int32_t width = 0, height = 0;
            m_screenFBO.GetSize(width, height);
            if (width != m_screenWidth || height != m_screenHeight)
                m_screenFBO.Resize(m_screenWidth, m_screenHeight);
        }
        UpdateDisplayContent();
        // The board's lines come anew each frame: a window that draws only what changes draws a change of them.
        if (m_textLines != m_shownTextLines)
            QV::FrameRequests::KeepDrawing();
        m_shownTextLines = m_textLines;
    }
    m_textLines.clear();
    ArrangeChairs();
    // IsShared is also true for a narration, so the connection is tested on its own here: the
    // floating screen stands in for the wall screens in a live session with passthrough on, where
    // GetNode normally withholds the room.
    const MultiplayerClient* client = m_core ? m_core->GetMultiplayerClient() : nullptr;
    if (client && client->GetState() == MultiplayerClient::Connected && m_core->GetWorldState() &&
        m_core->GetWorldState()->GetGlobalState().isPassthroughModeEnabled)
        DrawFloatingScreen();
}

// The brightness ramps. A transition that reverses midway continues from the brightness it reached: the time
// into the new ramp is the mirrored time T - t.
void RoomManager::UpdateBrightness(bool automatic)
{
    // State 0 is bright and waits for a project, 1 ramps down, 2 is dim and waits for the project
    // to close, 3 ramps up, and 4 follows the manual setting. Taking T as 2 s for an example, a
    // project closed 0.5 s into state 1 finds brightness 1 - 0.6 * 0.25 = 0.85; the mirrored time
    // is 1.5, and state 3 goes on from 0.4 + 0.6 * 0.75 = 0.85.
    const float T = k_brightnessTransitionSeconds;
    const float m = Constants::min_room_brightness;
    const bool projectOpen = m_core && m_core->GetProject();
    // The clock also runs while no ramp is active. After a wait longer than T the difference is
    // negative, and max makes it 0, so a new ramp starts at its beginning.
    const auto mirror = [this, T] { m_brightnessTime = std::max(T - m_brightnessTime, 0.0f); };
    const auto apply = [this](float b)
    {
        m_brightness = b;
        SetBrightness(b);
    };

    if (!automatic)
    {
        m_brightnessState = 4;
        m_manualBrightness = true;
    }
    else if (m_manualBrightness)
    {
        // Coming back from manual, the state is set opposite to what the project calls for, so
        // that the switch below starts a ramp at once: with a project open, state 0 passes to 1
        // within this same call.
        m_brightnessState = projectOpen ? 0 : 2;
        m_manualBrightness = false;
    }

    switch (m_brightnessState)
    {
    case 0:
        if (projectOpen)
        {
            m_brightnessState = 1;
            mirror();
        }
        break;
    case 1:
        if (m_brightnessTime > T)
        {
            m_brightnessState = 2;
            apply(m);
        }
        else
        {
            apply(1.0f - (1.0f - m) * m_brightnessTime / T);
            QV::FrameRequests::KeepDrawing();
        }
        // Tested after the brightness was applied, so the time being mirrored is the one on
        // display and the reverse ramp joins it without a jump.
        if (!projectOpen)
        {
            m_brightnessState = 3;
            mirror();
        }
        break;
    case 2:
        if (!projectOpen)
        {
            m_brightnessState = 3;
            mirror();
        }
        break;
    case 3:
        if (m_brightnessTime > T)
        {
            m_brightnessState = 0;
            apply(1.0f);
        }
        else
        {
            apply(m + (1.0f - m) * m_brightnessTime / T);
            QV::FrameRequests::KeepDrawing();
        }
        if (projectOpen)
        {
            m_brightnessState = 1;
            mirror();
        }
        break;
    case 4:
    {
        const float b = IsShared() ? float(m_core->GetWorldState()->GetGlobalState().roomBrightness)
                                   : ConfigManager::GetFloatVariable("roomBrightness");
        // SetBrightness walks the whole room tree, so it runs when the setting differs from the
        // value last applied, not on each frame.
        if (b != m_brightness)
            apply(b);
        break;
    }
    default:
        break;
    }
}

void RoomManager::SetBrightness(float brightness)
{
    ForEachRoomNode(m_roomNode,
                    [this, brightness](QV::SceneNode* node)
                    {
                        // Screens get full white so that their picture isn't dimmed along with the
                        // walls; the alpha stays 1 in both cases.
                        const bool screen =
                            std::find(m_screenNodes.begin(), m_screenNodes.end(), node) != m_screenNodes.end();
                        const glm::vec4 colour = screen ? glm::vec4(1.0f) : glm::vec4(glm::vec3(brightness), 1.0f);
                        for (const auto& proxy : node->m_renderProxies)
                            if (proxy)
                                proxy->SetColor(colour);
                    });
}

// ---- Furniture -------------------------------------------------------------------------------------------

void RoomManager::SetChairCount(int count)
{
    m_chairCount = std::clamp(count, 0, k_maxChairs);
}

// Records the chair twice: m_chairTransforms is kept even without a model, while the model's root
// gets the same matrix as an instance for RenderNodes to draw.
void RoomManager::PlaceChair(const glm::mat4& transform)
{
    m_chairTransforms.push_back(transform);
    if (m_chair)
    {
        m_chair->m_localMatrices.push_back(transform);
        m_chair->MarkDirty();
    }
}

void RoomManager::ArrangeChairs()
{
    // Other modes leave the tables and chairs as they were last arranged, instead of clearing
    // them.
    if (m_tableMode < 1 || m_tableMode > 3)
        return;
    const int n = m_chairCount;
    if (m_conferenceTable)
        m_conferenceTable->m_visible = m_tableMode == 1;
    if (m_roundTable)
        m_roundTable->m_visible = m_tableMode == 2;
    if (m_chair)
    {
        m_chair->m_visible = m_tableMode == 3 || n != 0;
        m_chair->m_localMatrices.clear();
    }
    m_chairTransforms.clear();

    switch (m_tableMode)
    {
    case 1:
    {
        // An odd chair goes to the first row: n = 5 puts three at y = -1 with x = -2, -1, 0 and
        // two at y = 1 with x = -2, -1. The rows are turned by -90 and 90 degrees so that they
        // face each other.
        const int first = (n + 1) / 2;
        const int second = n / 2;
        for (int i = 0; i < first; ++i)
            PlaceChair(RoomPlacedAt(glm::vec3(float(i) - 2.0f, -1.0f, 0.0f), -90.0f));
        for (int j = 0; j < second; ++j)
            PlaceChair(RoomPlacedAt(glm::vec3(float(j) - 2.0f, 1.0f, 0.0f), 90.0f));
        break;
    }
    case 2:
        for (int i = 0; i < n; ++i)
        {
            // Chairs stand on a circle of radius 1.3 in fixed steps of 30 degrees, so twelve close
            // it and fewer leave a gap rather than spreading out.
            const glm::vec3 p = glm::vec3(RoomRotationZ(30.0f * float(i)) * glm::vec4(0.0f, -1.3f, 0.0f, 0.0f));
            const glm::vec3 d = -p / glm::length(p);
            glm::mat4 placed(1.0f);
            // The columns form an orthonormal frame whose y axis d points to the table's centre.
            // For i = 0, p = (0, -1.3, 0) and d = (0, 1, 0) make its rotation the identity, and
            // the -90 degrees that follow turn the chair just like the first row of mode 1.
            placed[0] = glm::vec4(d.y, -d.x, 0.0f, 0.0f);
            placed[1] = glm::vec4(d, 0.0f);
            placed[2] = glm::vec4(0.0f, 0.0f, 1.0f, 0.0f);
            placed[3] = glm::vec4(p, 1.0f);
            PlaceChair(placed * RoomRotationZ(-90.0f));
        }
        break;
    case 3:
        PlaceChair(RoomPlacedAt(glm::vec3(0.0f, -1.0f, 0.0f), -90.0f));
        PlaceChair(RoomPlacedAt(glm::vec3(0.0f, 1.0f, 0.0f), 90.0f));
        break;
    default:
        break;
    }
}

void RoomManager::SetHighlightedChair(bool on, const glm::mat4& transform)
{
    // Turning on adds one chair to the list and turning off drops the whole list, so several
    // chairs can be highlighted together, and a repeated call with the same transform adds it
    // again.
    if (on)
        m_highlightedChairTransforms.push_back(transform);
    else
        m_highlightedChairTransforms.clear();
    m_chairHighlighted = on;
}

void RoomManager::SetSelectedChairTransform(const glm::mat4& transform)
{
    m_selectedChairTransform = transform;
    m_hasSelectedChair = true;
}

void RoomManager::MoveTransformToFrontOfChair(ITransformation* transformation)
{
    if (!m_hasSelectedChair || !transformation)
        return;
    // The chair's transform is set whole and read back in parts, which leaves the split into
    // position and rotation to the transformation object. A chair at (0, -1, 0) turned by -90
    // degrees has (0, -1, 0) as its first rotation column, so it faces (0, 1, 0) and the result
    // lies one unit on, at the origin.
    transformation->SetIntermediateTransform(m_selectedChairTransform);
    const glm::vec3 position = transformation->GetIntermediateTranslation();
    const glm::mat4 rotation = transformation->GetIntermediateRotation();
    const glm::mat4 inverse = glm::inverse(rotation);
    // Column k, fourth row minus first row: for a pure rotation minus its first column, where the chair faces.
    glm::vec3 facing(0.0f);
    for (int k = 0; k < 3; ++k)
        facing[k] = inverse[k][3] - inverse[k][0];
    const float length = glm::length(facing);
    if (length > 0.0f)
        transformation->SetIntermediateTranslation(position + facing / length);
    // The quarter turn comes on top of the chair's own rotation: for a chair placed at -90 degrees
    // the two cancel and the identity remains.
    transformation->SetIntermediateRotation(glm::rotate(rotation, glm::radians(90.0f), glm::vec3(0.0f, 0.0f, 1.0f)));
}

// ---- Visibility ------------------------------------------------------------------------------------------

QV::SceneNode* RoomManager::GetNode() const
{
    // The order of the tests sets their rank. The spatial display draws a box of its own, so it
    // gets no room; a key frame capture takes the room whenever it is switched on locally;
    // passthrough in a live session withholds it even if the floor and screens are to be kept.
    if (DeviceChoice::StateOf(m_core) == DeviceChoice::k_spatialRealityDisplay)
        return nullptr;
    const KeyFrameManager* keyFrames = m_core ? m_core->GetKeyFrameManager() : nullptr;
    if (m_roomVisible && keyFrames && keyFrames->GetIsCapturing())
        return m_roomNode;
    bool visible = m_roomVisible;
    int skybox = 0;
    if (IsShared())
    {
        const StateSync::GlobalState& world = m_core->GetWorldState()->GetGlobalState();
        const MultiplayerClient* client = m_core->GetMultiplayerClient();
        if (client && client->GetState() == MultiplayerClient::Connected && world.isPassthroughModeEnabled)
            return nullptr;
        visible = world.isRoomOn;
        // The skybox number of the shared value: its keep flag is the room's own once the room followed it.
        skybox = StateSync::DecodeSkyboxID(world.skyboxID).skybox;
    }
    else
    {
        skybox = ConfigManager::GetIntVariable("skyboxID");
    }
    // The || binds tighter than the ?:, so everything before the question mark is the condition.
    // With the keep flag set the root is returned although the room is off, and the child
    // visibilities set by KeepFloorAndTV then limit what shows.
    return m_keepTVandFloor || (visible && skybox != -2) ? m_roomNode : nullptr;
}

void RoomManager::SetRoomVisibleState(bool visible)
{
    if (visible == m_roomVisible)
        return;
    m_roomVisible = visible;
    KeepFloorAndTV(IsShared() ? StateSync::DecodeSkyboxID(m_core->GetWorldState()->GetGlobalState().skyboxID).keepTVandFloor
                              : m_keepTVandFloor);
}

void RoomManager::KeepFloorAndTV(bool keep)
{
    const int skybox = IsShared() ? StateSync::DecodeSkyboxID(m_core->GetWorldState()->GetGlobalState().skyboxID).skybox
                                  : ConfigManager::GetIntVariable("skyboxID");
    const bool hidden = !m_roomVisible || skybox == -2;
    if (m_roomNode)
        for (size_t i = 0; i < m_roomNode->GetChildCount(); ++i)
        {
            QV::SceneNode* child = m_roomNode->GetChild(i);
            // Unless the room is hidden with its floor kept, each child is switched on, which can
            // turn on both window walls; HideWindows below then picks one of them again. Hiding
            // the room as a whole is left to GetNode.
            bool visible = true;
            if (hidden && keep)
                visible = std::find_if(std::begin(k_keptRoomNodes), std::end(k_keptRoomNodes),
                                       [child](const char* name) { return child->GetName() == name; }) !=
                          std::end(k_keptRoomNodes);
            child->m_visible = visible;
        }
    // With only the floor and screens shown the window walls are hidden anyway.
    if (!(hidden && keep))
        HideWindows(skybox < 0);
    m_keepTVandFloor = keep;
}

void RoomManager::HideWindows(bool hide)
{
    QV::SceneNode* windows = m_roomNode ? m_roomNode->FindNode("wall_px002") : nullptr;
    QV::SceneNode* closed = m_roomNode ? m_roomNode->FindNode("wall_px001") : nullptr;
    if (!m_roomNode)
    {
        m_windowsHidden = hide;
        return;
    }
    // The two walls are alternatives, one shown when the other is hidden. If neither is showing,
    // as in the view with just floor and screens, nothing is switched on and m_windowsHidden keeps
    // its value.
    if (!windows || !(windows->m_visible || (closed && closed->m_visible)))
        return;
    if (closed)
        closed->m_visible = hide;
    windows->m_visible = !hide;
    m_windowsHidden = hide;
}

// ---- Chairs ----------------------------------------------------------------------------------------------

void RoomManager::RenderNodes(QV::Model* model)
{
    QV::Camera* camera = m_core ? m_core->GetCamera() : nullptr;
    if (!model || !m_chair || !camera)
        return;
    if (m_chairHighlighted && m_highlightShader && m_highlightShader->IsValid())
    {
        GLint depthFunction = GL_LEQUAL;
        glGetIntegerv(GL_DEPTH_FUNC, &depthFunction);
        glDisable(GL_CULL_FACE);
        glDepthMask(GL_TRUE);
        // With the depth test always passing, the highlight shows through whatever was drawn in
        // front of the chair, and the regular chairs are drawn after it. Once it is done the depth
        // function is put back to the caller's, while culling is left on and blending off whatever
        // they were before.
        glDepthFunc(GL_ALWAYS);
        DrawChairTree(model, m_chair, m_highlightedChairTransforms, true);
        glDepthFunc(GLenum(depthFunction));
        glDisable(GL_BLEND);
        glEnable(GL_CULL_FACE);
    }
    DrawChairTree(model, m_chair, m_chair->m_localMatrices, false);
}

// Draws the node's children, not the node itself: the root's matrices come in as transforms, and
// each level multiplies its own local matrix in on the right. A child without proxies is treated
// as a group and descended into; one with proxies is drawn and ends the descent. The camera and,
// for a highlight, the shader must exist, which RenderNodes checks beforehand.
void RoomManager::DrawChairTree(QV::Model* model, QV::SceneNode* node, const std::vector<glm::mat4>& transforms,
                                bool highlight)
{
    QV::Camera* camera = m_core->GetCamera();
    for (size_t i = 0; i < node->GetChildCount(); ++i)
    {
        QV::SceneNode* child = node->GetChild(i);
        const glm::mat4 local = child->m_localMatrices.empty() ? glm::mat4(1.0f) : child->m_localMatrices.front();
        std::vector<glm::mat4> instances;
        instances.reserve(transforms.size());
        for (const glm::mat4& transform : transforms)
            instances.push_back(transform * local);
        if (child->m_renderProxies.empty())
        {
            DrawChairTree(model, child, instances, highlight);
            continue;
        }
        if (instances.empty())
            continue;
        for (const auto& proxy : child->m_renderProxies)
        {
            if (!proxy)
                continue;
            QV::RenderProxy instanced = *proxy;
            instanced.m_worldMatrices = instances;
            model->AddProxy(instanced);
        }
        if (!highlight)
        {
            model->Draw(*camera);
            continue;
        }
        QV::Shader& shader = *m_highlightShader;
        shader.Use();
        const bool colorBlind = ConfigManager::GetBoolVariable("useColorBlindMode");
        const glm::vec4 colour = QV::GUILoader::GetInstance()->GetColorVariable(colorBlind ? "Accent" : "GreenTeleport");
        glUniform1f(shader.GetUniform("u_instanced").location, 2.0f);
        glUniform1i(shader.GetUniform("u_model_matrix_tbo").location, 1);
        glUniform4fv(shader.GetUniform("u_highlightColor").location, 1, &colour[0]);
        glUniform1f(shader.GetUniform("u_mode").location, 1.0f);
        model->DrawWithShader(*camera, &shader, false);
        // glUniform calls act on the program in use, so the shader is made current again before
        // u_mode changes, as the draw in between may have bound another.
        shader.Use();
        glUniform1f(shader.GetUniform("u_mode").location, 0.0f);
        model->DrawWithShader(*camera, &shader, true);
    }
}

// ---- Screens ---------------------------------------------------------------------------------------------

void RoomManager::PushTextline(const char* format, ...)
{
    // Longer lines are cut to 1023 characters, and a formatting error gives an empty line. The
    // newline goes in front of the text, so the board's contents begin with a blank line.
    char text[1024];
    va_list arguments;
    va_start(arguments, format);
    const int written = std::vsnprintf(text, sizeof(text), format, arguments);
    va_end(arguments);
    if (written < 0)
        text[0] = '\0';
    m_textLines += '\n';
    m_textLines += text;
}

glm::ivec2 RoomManager::GetScreenSize() const
{
    int32_t width = 0, height = 0;
    if (m_hasScreen)
        m_screenFBO.GetSize(width, height);
    return {width, height};
}

void RoomManager::ShowScreenTexture()
{
    const QV::TexturePtr texture = m_screenFBO.GetTexture();
    for (QV::SceneNode* node : m_screenNodes)
        if (!node->m_renderProxies.empty() && node->m_renderProxies.front())
            node->m_renderProxies.front()->SetTexture(texture);
}

void RoomManager::SetScreensFullyLit(bool fullyLit)
{
    for (QV::SceneNode* node : m_screenNodes)
        if (!node->m_renderProxies.empty() && node->m_renderProxies.front())
            node->m_renderProxies.front()->SetFullyLit(fullyLit);
}

void RoomManager::UpdateDisplayContent()
{
    if (!m_hasScreen)
        return;
    {
        // The inner scope ends before ShowScreenTexture, so the caller's frame buffer and state
        // are back by then. Flush has to stay inside it, or text still waiting to be drawn would
        // go to the caller's buffer.
        RoomScreenStateKeeper keeper;
        m_screenFBO.Bind();
        glClearColor(m_clearColor.r, m_clearColor.g, m_clearColor.b, m_clearColor.a);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
        glEnable(GL_BLEND);
        glBlendEquation(GL_FUNC_ADD);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        glDisable(GL_DEPTH_TEST);
        glViewport(0, 0, m_screenWidth, m_screenHeight);

        TextEngine* text = TextEngine::GetInstance();
        text->SetDPI(72, 72);
        text->SetScreenSize(glm::ivec2(m_screenWidth, m_screenHeight));
        // The lines are kept with newline characters; the text engine breaks lines at "<n>".
        std::string lines;
        lines.reserve(m_textLines.size() + 16);
        for (char c : m_textLines)
        {
            if (c == '\n')
                lines += "<n>";
            else
                lines += c;
        }
        text->DrawText(lines, glm::ivec4(255, 255, 255, 255), m_textStyle, glm::vec2(30.0f, 10.0f), 0, false);
        text->Flush();
    }
    ShowScreenTexture();
}

void RoomManager::ClearFrameBuffer()
{
    if (!m_hasScreen)
        return;
    RoomScreenStateKeeper keeper;
    m_screenFBO.Bind();
    glClearColor(m_clearColor.r, m_clearColor.g, m_clearColor.b, m_clearColor.a);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
}

void RoomManager::DisplayRaster(Raster raster, bool keep)
{
    m_displayedRaster = raster;
    if (m_hasScreen)
    {
        bool rgba = false;
        const std::vector<uint8_t> pixels = RoomScreenPixels(raster, rgba);
        const glm::ivec3 size = raster.GetSize();
        // Without pixels, or when the resize fails, the upload is skipped, yet the raster is still
        // remembered and the state below still becomes 1.
        if (!pixels.empty() && m_screenFBO.Resize(size.x, size.y) == 0)
        {
            const QV::TexturePtr texture = m_screenFBO.GetTexture();
            GLint previous = 0, alignment = 4;
            glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
            glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
            glActiveTexture(GL_TEXTURE0);
            m_screenFBO.BindColorTexture(0);
            // The rows are tightly packed, while GL by default expects each to start at a multiple
            // of 4 bytes: 5 RGB pixels take 15 bytes, and with an alignment of 4 the second row
            // would be read from byte 16.
            glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, size.x, size.y, rgba ? GL_RGBA : GL_RGB, GL_UNSIGNED_BYTE,
                            pixels.data());
            glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
            glBindTexture(GL_TEXTURE_2D, GLuint(previous));
            ShowScreenTexture();
            SetScreensFullyLit(true);
        }
    }
    // State 1 stops Update from drawing the text board over the picture. The raster is moved into
    // the kept one last, after its size and pixels were used.
    m_displayState = 1;
    if (keep)
        m_screenRaster = std::move(raster);
}

void RoomManager::DisplaySlideRaster()
{
    if (m_screenRaster.Valid() && m_displayState == 1)
        DisplayRaster(m_screenRaster, false);
}

void RoomManager::DisplayOffscreenCapture(Raster raster, float progress)
{
    RoomManager* room = m_core ? m_core->GetRoom() : this;
    if (!room)
        room = this;
    if (!room->HasProgressBar() && room->m_openProgressCallback)
        room->OpenProgressBar("Video Rendering");
    room->UpdateProgressBar(progress);
    UpdateProgressBar(progress);
    // DisplayRaster forces state 1, so the former state is saved and put back. If that was the
    // text board, the preview lasts until the next Update draws the board again, with the screens
    // at normal lighting.
    const int32_t state = m_displayState;
    DisplayRaster(std::move(raster), false);
    m_displayState = state;
    if (state == 0)
        SetScreensFullyLit(false);
}

void RoomManager::SetDisplayState(int state)
{
    m_displayState = state;
    if (state == 0)
        SetScreensFullyLit(false);
}

// ---- Progress bar ----------------------------------------------------------------------------------------

void RoomManager::OpenProgressBar(std::string text)
{
    if (!m_openProgressCallback)
        return;
    m_progressBarOpen = true;
    if (m_progressDisplay)
        m_progressDisplay->Show();
    m_openProgressCallback->PerformVoidCallbackStringArg(text);
}

void RoomManager::UpdateProgressBar(float fraction)
{
    // Infinite and NaN fractions are dropped, and so is 1 or more, as ending the bar is left to
    // CloseProgressBar. The callback takes percent and the display a fraction: 0.25 goes out as 25
    // to the one and 0.25 to the other.
    if (!m_updateProgressCallback || !std::isfinite(fraction) || fraction >= 1.0f)
        return;
    m_updateProgressCallback->PerformVoidCallbackFloatArg(fraction * 100.0f);
    if (m_progressDisplay)
        m_progressDisplay->SetProgress(fraction);
}

void RoomManager::CloseProgressBar()
{
    if (!m_closeProgressCallback)
        return;
    m_closeProgressCallback->PerformVoidCallback();
    m_progressBarOpen = false;
    if (m_progressDisplay)
        m_progressDisplay->Hide();
}

void RoomManager::SetProgressBarCancelAction(int action)
{
    if (m_cancelProgressCallback)
        m_cancelProgressCallback->PerformVoidCallbackIntArg(action);
}

// ---- Passthrough screen and the spatial display's box -----------------------------------------------------

void RoomManager::DrawFloatingScreen()
{
    IGeometryRenderer* geometry = m_core ? m_core->GetGeometryRenderer() : nullptr;
    if (!geometry)
        return;
    const glm::ivec2 size = GetScreenSize();
    geometry->AddVertex(glm::vec3(-0.16f, -0.5f, 0.72584f), 0.01f, 255, 255, 255, 255);
    geometry->AddVertex(glm::vec3(0.16f, -0.5f, 0.72584f), 0.01f, 255, 255, 255, 255);
    geometry->AddVertex(glm::vec3(-0.16f, -0.38f, 0.88f), 0.01f, 255, 255, 255, 255);
    geometry->SetLabelTexture(m_hasScreen ? m_screenFBO.GetTexture() : nullptr, size.x, size.y, size.x / 2, size.y / 2);
    geometry->EndPlanes();
}

void RoomManager::UpdateDisplayBox()
{
    const std::shared_ptr<QV::VR> device = DeviceChoice::DeviceOf(m_core);
    const QV::VRWorldTransform* worldTransform = m_core ? m_core->GetVRWorldTransform() : nullptr;
    // The world transform is read through m_core, so past this test m_core is known to be set and
    // is used below without a check.
    if (!device || !worldTransform)
        return;
    const glm::vec3 p = worldTransform->GetPosition();
    const float W = device->GetDisplayPanelWidth();
    const float H = device->GetDisplayPanelHeight();
    const float D = device->GetDisplayPanelDepth();
    const float wall = ConfigManager::GetBoolVariable("srdWallMountMode") ? 1.0f : 0.0f;
    const glm::vec3 ones(1.0f);

    VoxelProject* current = m_core->GetAttachedProject() && m_core->GetAttachedProject()->GetIsCurrent()
                                ? m_core->GetAttachedProject()
                                : (m_core->GetProject() ? m_core->GetProject()->ToVoxelProject() : nullptr);
    if (current && ConfigManager::GetBoolVariable("srdClipping") && current->GetTransformation())
    {
        const glm::mat4 M = current->GetTransformation()->GetCorrectedITransform();
        if (OctreeDriver* octree = current->GetOctree())
            octree->SelectCutplaneIndex(0);
        // In world space the normals point into the box, which reaches W / 2 to either side of
        // p.x, back from p.y and up to p.z + H. Adding an offset to all three coordinates works
        // because a shift within the plane doesn't change it: with p = (1, 2, 0) and W = 0.6 the
        // third plane goes through (0.7, 1.7, -0.3), and x = 0.7 alone fixes it.
        std::vector<glm::vec4> planes = {
            RoomBoxPlane(M, glm::vec3(0, 1, 0), p - (D / 2.0f * wall) * ones),
            RoomBoxPlane(M, glm::vec3(0, 0, -1), p + H * ones),
            RoomBoxPlane(M, glm::vec3(1, 0, 0), p - (W / 2.0f) * ones),
            RoomBoxPlane(M, glm::vec3(-1, 0, 0), p + (W / 2.0f) * ones),
        };
        // While the room shows and the display isn't wall mounted, the volume may reach below and
        // behind the box, as those two sides stay unclipped. Wall mounting adds the lower plane;
        // hiding the room adds both.
        if (!m_roomVisible || wall == 1.0f)
            planes.push_back(RoomBoxPlane(M, glm::vec3(0, 0, 1), p));
        if (!m_roomVisible)
            planes.push_back(RoomBoxPlane(M, glm::vec3(0, -1, 0), p + D * ones));
        // The planes fill the slots in order, starting from index 0 selected above; each one is
        // set before moving on to the next slot.
        for (const glm::vec4& plane : planes)
        {
            current->SetCutPlaneObject(plane, false);
            current->NextCutplaneObject();
        }
    }

    IGeometryRenderer* geometry = m_core->GetGeometryRenderer();
    if (!m_roomVisible || !geometry)
        return;
    geometry->SetLabelTexture(QV::TextureManager::GetInstance().GetTexture("Square.pvr"), 128, 128, 64, 64);
    const float xp = p.x + W / 2.0f, xm = p.x - W / 2.0f;
    // Places the upper corner of the two side faces: straight above the front edge when wall
    // mounted, above the back edge otherwise, so that on a desk the front of the sides slants
    // backwards.
    const float e = wall == 1.0f ? 0.0f : D;
    const auto face = [geometry](int code, const glm::vec3& a, const glm::vec3& b, const glm::vec3& c)
    {
        for (const glm::vec3& v : {a, b, c})
            geometry->AddVertexRGB(v, 0.05f, code, code, code);
        geometry->EndPlanes();
    };
    face(2, {xp, p.y, p.z}, {xm, p.y, p.z}, {xp, p.y + D, p.z});
    face(0, {xm, p.y, p.z}, {xm, p.y + e, p.z + H}, {xm, p.y + D, p.z});
    face(0, {xp, p.y, p.z}, {xp, p.y + e, p.z + H}, {xp, p.y + D, p.z});
    face(1, {xp, p.y + D, p.z}, {xm, p.y + D, p.z}, {xp, p.y + D, p.z + H});
    if (wall == 1.0f)
        face(2, {xp, p.y, p.z + H}, {xm, p.y, p.z + H}, {xp, p.y + D, p.z + H});
}
