/*
 * Keeps free-hand strokes in one list per user slot, turns them into vertices each frame and draws
 * them with OpenGL. Local edits work on one slot's list, while UpdateRemoteStrokes turns the
 * latest node of each other user into points, erasures or clears in that user's list. Update
 * appends world-space vertices: AddDrawVertex fills an open stroke, FinishDrawStroke closes it and
 * AddBrushMode records its brush, so the three lists share one index per stroke. DrawStrokes can
 * then run several times on the same lists, and ClearDrawLists must empty them before the next
 * Update, or strokes pile up.
 */
#include "Annotations/DrawingManager/DrawingManager.h"

#include <algorithm>
#include <cmath>
#include <exception>

#include <epoxy/gl.h>

#include <GLFW/glfw3.h>
#include <glm/gtc/type_ptr.hpp>

#include "SceneObjects/InteractiveObject/ManagerServices.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Media/Narration/NarrationPlayer.h"
#include "SceneObjects/ProjectLeaves/AnnotationScene.h"
#include "VolumeRender/Placement/ITransformation.h"
#include "Framework/QVAssert.h"
#include "Framework/QVRecordsSerialisation.h"
#include "Framework/RenderStats.h"
#include "Render/Scene/QVCamera.h"
#include "Render/Shader/QVProgramUniforms.h"
#include "Render/Shader/QVShaderManager.h"
#include "Render/Texture/QVTexture.h"
#include "Multiplayer/StateSync/StateSlotTable.h"
#include "Multiplayer/StateSync/WorldState.h"

namespace
{

using Node = DrawingManagerRecords::DrawingNode;

// Colour indices are positions in this table, so reordering it changes what a chosen index paints.
// Components run from 0 to 255; entry 7, white, is the one that k_eraserColour points at.
const std::array<glm::ivec3, DrawingManager::k_colourCount> k_drawingColours = {
    glm::ivec3(255, 0, 15), glm::ivec3(255, 127, 0), glm::ivec3(255, 240, 15), glm::ivec3(0, 240, 15),
    glm::ivec3(0, 255, 255), glm::ivec3(0, 0, 255), glm::ivec3(139, 0, 139), glm::ivec3(255, 255, 255),
};

// One NaN or infinite component is enough to refuse the vector.
bool DrawingFinite(const glm::vec3& v)
{
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// What a node from a peer or a stored drawing must be before it is kept: finite, a known command and one of
// the two brushes.
bool DrawingNodeUsable(const Node& node)
{
    // A non-finite position or size would spread through the transform in Update into the
    // vertices, and the colour floats are converted to int there, which has no defined result for
    // NaN or infinity.
    return DrawingFinite(node.position) && DrawingFinite(node.normal) && DrawingFinite(node.color) &&
           std::isfinite(node.size) && node.command >= 0 && node.command <= 3 && (node.brushType == 0 || node.brushType == 1);
}

uint8_t DrawingLowByte(int value)
{
    // Keeps the lowest eight bits, so values wrap instead of saturating: 255 stays 255, 256
    // becomes 0 and -1 becomes 255. The step through unsigned makes the mask well defined for
    // negative values.
    return static_cast<uint8_t>(static_cast<unsigned>(value) & 0xffu);
}

} // namespace

DrawingManager::DrawingManager(ManagerServices* core) : m_core(core), m_colors(k_drawingColours) {}

DrawingManager::~DrawingManager()
{
    // The GL objects are deleted only if a context is still current at this point, so the manager
    // should be destroyed before its window's context goes.
    ReleaseGL();
}

void DrawingManager::ReleaseGL()
{
    // The stream exists only once a draw ran; it goes with the context that made it.
    if (m_vertexArray != 0 && glfwGetCurrentContext())
    {
        glDeleteVertexArrays(1, &m_vertexArray);
        glDeleteBuffers(2, m_buffers);
        // Zero is the mark for "not made yet": a second call does nothing, and a later DrawStrokes
        // would generate the objects again.
        m_vertexArray = 0;
    }
}

const std::array<glm::ivec3, DrawingManager::k_colourCount>& DrawingManager::Colors()
{
    return k_drawingColours;
}

// [SECTION] Room and store

int DrawingManager::LocalUser() const
{
    // Yields an index that always fits m_userStrokes. No core, no client, an id of -1 or an id of
    // 32 and above all give slot 0; id 5 gives slot 5.
    const MultiplayerClient* client = m_core ? m_core->GetMultiplayerClient() : nullptr;
    const int user = client ? client->GetUserId() : -1;
    return user >= 0 && user < k_userSlots ? user : 0;
}

bool DrawingManager::InRoom() const
{
    // Being in a room means having a user id, which is a different test from Connected: that one
    // looks at the client's state. The two can disagree, so pick the one whose condition is meant.
    const MultiplayerClient* client = m_core ? m_core->GetMultiplayerClient() : nullptr;
    return client && client->GetUserId() >= 0;
}

bool DrawingManager::Connected() const
{
    const MultiplayerClient* client = m_core ? m_core->GetMultiplayerClient() : nullptr;
    return client && client->GetState() == MultiplayerClient::Connected;
}

void DrawingManager::Save()
{
    const MultiplayerClient* client = m_core ? m_core->GetMultiplayerClient() : nullptr;
    if (client && client->IsActiveState())
        return;
    // The key belongs to the current experiment. Without an injected and open store, or without
    // such a key, the change lives in memory only and no message is printed.
    std::string key;
    if (!m_db || !m_db->IsOpen() || !m_db->MakeExperimentKey(k_storeKey, key))
        return;
    // One value holds the whole drawing, so a write is all or nothing.
    if (!m_db->PutValue(key, m_userStrokes[LocalUser()]))
        Print(1, "The drawing could not be stored; the stored one is as it was before this change\n");
}

void DrawingManager::ShareClearNode()
{
    // Only the command is set; the other fields keep their defaults. Receivers act on it in
    // ApplyRemoteNode, where a clear reads nothing but the command.
    Node clear;
    clear.command = Clear;
    if (MultiplayerClient* client = m_core ? m_core->GetMultiplayerClient() : nullptr)
        client->UpdateDrawingPoints(clear);
}

void DrawingManager::InjectDB(const ProjectIO::DBAccessor& db)
{
    m_db = db;
    if (!InRoom())
    {
        m_undoStack = m_userStrokes[0];
        for (DrawingStrokes& strokes : m_userStrokes)
            strokes.clear();
    }
    else
    {
        // In a room the other slots belong to peers and stay as they are. Just the local list is
        // emptied, and the peers are told so that their copy of it goes too.
        m_userStrokes[LocalUser()].clear();
        ShareClearNode();
    }
    // Undo and redo must not bring strokes of the previously loaded drawing into this one.
    m_undoStack.clear();

    std::string key;
    if (!m_db->IsOpen() || !m_db->MakeExperimentKey(k_storeKey, key))
        return;
    DrawingStrokes strokes;
    // Reading the value can throw. The lists were emptied above, so leaving early shows no
    // leftover strokes from the former store.
    try
    {
        strokes = m_db->GetValue(key, DrawingStrokes());
    }
    catch (const std::exception& error)
    {
        Print(1, "The stored drawing cannot be read and is not shown: %s\n", error.what());
        return;
    }
    size_t dropped = 0;
    for (DrawingNodes& stroke : strokes)
    {
        const size_t before = stroke.size();
        // Nodes are dropped one by one, not whole strokes: a stroke of 5 nodes with 2 unusable
        // ones keeps 3. A stroke that loses all its nodes stays in the list as an empty one, which
        // Update skips.
        stroke.erase(std::remove_if(stroke.begin(), stroke.end(), [](const Node& n) { return !DrawingNodeUsable(n); }),
                     stroke.end());
        dropped += before - stroke.size();
    }
    if (dropped)
        Print(1, "%zu stored drawing nodes that cannot be drawn were left out\n", dropped);
    m_userStrokes[0] = std::move(strokes);
}

// [SECTION] Strokes

DrawingManager::DrawingStrokes& DrawingManager::GetLocalStrokes()
{
    return m_userStrokes[LocalUser()];
}

const DrawingManager::DrawingStrokes& DrawingManager::GetUserStrokes(int user) const
{
    // A shared empty list gives the returned reference something that outlives the call when the
    // index is out of range.
    static const DrawingStrokes s_none;
    return user >= 0 && user < k_userSlots ? m_userStrokes[user] : s_none;
}

void DrawingManager::SetLocalStrokes(const DrawingStrokes& strokes)
{
    m_userStrokes[LocalUser()] = strokes;
}

void DrawingManager::AddStroke(const DrawingNodes& stroke)
{
    // While connected the stroke goes into the list of the local user's slot and nothing is
    // written to the store; this method does not send it to peers either. The undo stack is left
    // alone, so an undone stroke can return after a newer one: with A and B, undo, add C, redo
    // gives A, C, B.
    if (Connected())
    {
        m_userStrokes[LocalUser()].push_back(stroke);
        return;
    }
    m_userStrokes[0].push_back(stroke);
    Save();
}

void DrawingManager::EraseStroke(int index)
{
    DrawingStrokes& local = GetLocalStrokes();
    // The sign is tested before the cast, because a negative index would turn into a huge size_t.
    // The erased stroke does not go to the undo stack, so UndoStroke cannot bring it back.
    if (index >= 0 && size_t(index) < local.size())
        local.erase(local.begin() + index);
    Save();
}

void DrawingManager::UndoStroke()
{
    DrawingStrokes& local = GetLocalStrokes();
    // With strokes present, the newest one moves to the undo stack, where RedoStroke finds it at
    // the back.
    if (!local.empty())
    {
        m_undoStack.push_back(std::move(local.back()));
        local.pop_back();
    }
    else if (!m_undoStack.empty())
    {
        // With nothing left to undo, the whole stack becomes the drawing. This is how a clear
        // outside a room is undone: ClearStrokes copied A, B, C to the stack, and they return in
        // that order.
        local = std::move(m_undoStack);
        // A moved-from vector has no guaranteed content, so it is emptied explicitly; otherwise
        // strokes could exist in both lists.
        m_undoStack.clear();
    }
    Save();
}

void DrawingManager::RedoStroke()
{
    DrawingStrokes& local = GetLocalStrokes();
    // An empty drawing takes back the entire stack at once, as in UndoStroke; otherwise one stroke
    // returns per call, the last undone first.
    if (local.empty() && !m_undoStack.empty())
    {
        local = std::move(m_undoStack);
        m_undoStack.clear();
    }
    else if (!m_undoStack.empty())
    {
        local.push_back(std::move(m_undoStack.back()));
        m_undoStack.pop_back();
    }
    Save();
}

void DrawingManager::ClearStrokes(bool skipStore)
{
    if (!InRoom())
    {
        // The copy replaces whatever the undo stack held, so strokes undone before the clear are
        // no longer reachable. Slot 0 is the drawing outside a room, and the other slots are
        // emptied without a way back.
        m_undoStack = m_userStrokes[0];
        for (DrawingStrokes& strokes : m_userStrokes)
            strokes.clear();
        // With skipStore the stored drawing survives and only the lists in memory are emptied.
        if (!skipStore)
            Save();
        return;
    }
    // In a room the undo stack is not filled and skipStore plays no part, since nothing is stored
    // on this path.
    m_userStrokes[LocalUser()].clear();
    ShareClearNode();
}

void DrawingManager::ApplyRemoteNode(int user, const Node& node)
{
    // The index is not checked here: the caller must pass a slot from 0 to 31 and a node that
    // passed DrawingNodeUsable.
    DrawingStrokes& strokes = m_userStrokes[user];
    switch (node.command)
    {
    case Point:
        // A node continues the last stroke only if its strokeId equals that of the stroke's last
        // node, so ids 4, 4, 5 make two strokes. The two empty tests come first because back() on
        // an empty vector is undefined.
        if (strokes.empty() || strokes.back().empty() || strokes.back().back().strokeId != node.strokeId)
            strokes.push_back({node});
        else
            strokes.back().push_back(node);
        break;
    case Erase:
        // Only that user's own strokes are erased, each one any of whose nodes lies strictly inside the radius.
        strokes.erase(std::remove_if(strokes.begin(), strokes.end(),
                                     [&](const DrawingNodes& stroke) {
                                         return std::any_of(stroke.begin(), stroke.end(), [&](const Node& n) {
                                             // With a size of 0.5, a node at distance 0.4 removes
                                             // its whole stroke, while one at exactly 0.5 does not
                                             // count.
                                             return glm::length(n.position - node.position) < node.size;
                                         });
                                     }),
                      strokes.end());
        break;
    case Clear:
        strokes.clear();
        break;
    default:
        break;
    }
}

void DrawingManager::UpdateRemoteStrokes()
{
    StateSync::WorldState* world = m_core ? m_core->GetWorldState() : nullptr;
    if (!world)
        return;
    StateSync::DrawingNodeList nodes;
    world->GetSlots().GetSlot(StateSync::Slot::DrawingPoints, nodes);
    // The received list can have another length; after this the loop can index all 32 slots.
    nodes.resize(k_userSlots);
    const MultiplayerClient* client = m_core->GetMultiplayerClient();
    const int localUser = client ? client->GetUserId() : -1;
    const bool connected = Connected();
    const uint32_t occupied = connected && client ? client->GetClientSlots() : 0u;
    for (int i = 0; i < k_userSlots; ++i)
    {
        const Node& node = nodes[size_t(i)];
        const Node& last = m_lastRemoteNodes[size_t(i)];
        // A slot keeps a user's latest node and is read again each frame. Without this comparison
        // with the node seen last, one point would be appended frame after frame.
        const bool fresh = node.position != last.position || node.command != last.command;
        if (!fresh || node.command == Nothing)
            continue;
        // Noted before the filters below, so a node that is refused now is not applied later just
        // because its slot becomes occupied.
        m_lastRemoteNodes[size_t(i)] = node;
        // The local user's strokes are already in their own list. When connected, the bit mask
        // must also show the slot as taken: mask 5 admits slots 0 and 2. During narration without
        // a connection no occupancy is asked for.
        if (i == localUser || (connected && !(occupied & (1u << i))))
            continue;
        // A peer's node is taken only in a form that can be drawn and kept.
        if (!DrawingNodeUsable(node))
            continue;
        ApplyRemoteNode(i, node);
    }
}

// [SECTION] Per frame

void DrawingManager::Update(double)
{
    IAnnotatedProject* project = AnnotatedCurrent(m_core);
    if (!project)
    {
        // No Save follows, so the stored drawing outlives the loss of the project.
        for (DrawingStrokes& strokes : m_userStrokes)
            strokes.clear();
        return;
    }
    const NarrationPlayer* narration = m_core->GetNarrationPlayer();
    // A playing narration delivers nodes through the same world state slot as a room does, so both
    // are merged here, before the vertices are built.
    if (Connected() || (narration && narration->GetState() == NarrationPlayer::Playing))
        UpdateRemoteStrokes();

    const ITransformation* transformation = project->GetTransformation();
    const glm::mat4 m = transformation ? transformation->GetCorrectedTransform() : glm::mat4(1.0f);
    const float s = transformation ? transformation->GetScale() : 1.0f;
    // The 3 by 3 part leaves out the translation, which must not affect a direction: a move by (0,
    // 2, 0) takes point (1, 0, 0) to (1, 2, 0) but leaves normal (0, 1, 0) alone.
    const glm::mat3 turn(m);
    for (const DrawingStrokes& strokes : m_userStrokes)
        for (const DrawingNodes& stroke : strokes)
        {
            // An empty stroke would not be counted by FinishDrawStroke, yet AddBrushMode would
            // still add an entry, and later strokes would be drawn with the wrong brush.
            if (stroke.empty())
                continue;
            for (const Node& node : stroke)
                AddDrawVertex(glm::vec3(m * glm::vec4(node.position, 1.0f)), s * node.size, int(node.color.r),
                              int(node.color.g), int(node.color.b), 255, turn * node.normal);
            FinishDrawStroke();
            AddBrushMode(stroke.front().brushType);
        }
}

void DrawingManager::AddDrawVertex(const glm::vec3& position, float size, const glm::ivec3& color,
                                   const glm::vec3& normal)
{
    AddDrawVertex(position, size, color.r, color.g, color.b, 255, normal);
}

void DrawingManager::AddDrawVertex(const glm::vec3& position, float size, int r, int g, int b, int a,
                                   const glm::vec3& normal)
{
    // m_drawStrokeCount is the number of closed strokes and so the index of the open one. When the
    // list has just that many entries, none is open, and the first vertex opens one.
    if (m_drawList.size() == size_t(m_drawStrokeCount))
        m_drawList.emplace_back();
    BrushVertex vertex;
    vertex.position = position;
    vertex.size = size;
    vertex.normal = normal;
    vertex.color[0] = DrawingLowByte(r);
    vertex.color[1] = DrawingLowByte(g);
    vertex.color[2] = DrawingLowByte(b);
    vertex.color[3] = DrawingLowByte(a);
    m_drawList[size_t(m_drawStrokeCount)].push_back(vertex);
}

void DrawingManager::FinishDrawStroke()
{
    // With no vertex added since the last call there is no open stroke, and the count must not
    // advance.
    if (m_drawList.empty() || m_drawList.size() <= size_t(m_drawStrokeCount))
        return;
    if (m_drawIndices.size() <= size_t(m_drawStrokeCount))
        m_drawIndices.resize(size_t(m_drawStrokeCount) + 1);
    std::vector<uint32_t>& indices = m_drawIndices[size_t(m_drawStrokeCount)];
    const size_t n = m_drawList[size_t(m_drawStrokeCount)].size();
    indices.resize(n);
    // The indices simply count up, 0, 1, 2, 3 for four vertices, because the stroke is drawn in
    // the order it was painted.
    for (size_t i = 0; i < n; ++i)
        indices[i] = uint32_t(i);
    ++m_drawStrokeCount;
}

void DrawingManager::AddBrushMode(int mode)
{
    m_drawBrushModes.push_back(mode);
}

void DrawingManager::ClearDrawLists()
{
    m_drawList.clear();
    m_drawIndices.clear();
    m_drawBrushModes.clear();
    // The count must fall to 0 together with the lists: AddDrawVertex compares it with the list
    // size and would otherwise write past the end.
    m_drawStrokeCount = 0;
}

void DrawingManager::Draw(QV::Camera* camera)
{
    DrawStrokes(camera, glm::mat4(1.0f));
}

void DrawingManager::DrawStrokes(QV::Camera* camera, const glm::mat4& model)
{
    using ProgramUniforms::Set;
    // Closing a stroke is what creates its indices, so an empty index list means there is no
    // finished stroke to draw.
    if (!camera || m_drawIndices.empty())
        return;
    QV::Shader* program = QV::ShaderManager::GetInstance().GetShader("FlatLitBrush.fs", "FlatLitBrush.vs",
                                                                      "FlatLitBrush.gs");
    if (!program || !program->IsValid())
        return;

    glEnable(GL_DEPTH_TEST);
    glEnable(GL_FRAMEBUFFER_SRGB);
    glDisable(GL_CULL_FACE);
    glEnable(GL_BLEND);
    glBlendEquation(GL_FUNC_ADD);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glDepthMask(GL_TRUE);
    glDepthFunc(GL_LEQUAL);

    // Core profiles draw from buffers only: the list is streamed into one vertex and one index buffer per
    // stroke draw.
    if (m_vertexArray == 0)
    {
        glGenVertexArrays(1, &m_vertexArray);
        glGenBuffers(2, m_buffers);
    }
    glBindVertexArray(m_vertexArray);
    glBindBuffer(GL_ARRAY_BUFFER, m_buffers[0]);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, m_buffers[1]);

    // Despite the getter's name, the result is used below as the view matrix alone: the projection
    // is multiplied in separately for u_WVP and u_VP.
    const glm::mat4 view = *camera->GetViewProjectionMatrix();
    const glm::mat4 projection = *camera->GetProjectionMatrix();
    const GLint pos = program->GetAttributeLocation(QV::Shader::a_pos);
    const GLint weight = program->GetAttributeLocation(QV::Shader::a_weight);
    const GLint normal = program->GetAttributeLocation(QV::Shader::a_normal);
    const GLint colour = program->GetAttributeLocation(QV::Shader::a_color);
    const GLint attributes[4] = {pos, weight, normal, colour};
    const GLint components[4] = {3, 1, 3, 4};
    const GLenum types[4] = {GL_FLOAT, GL_FLOAT, GL_FLOAT, GL_UNSIGNED_BYTE};
    // Byte offsets in BrushVertex: position takes 0 to 11, size 12 to 15, normal 16 to 27 and
    // colour 28 to 31. A change to that struct must be repeated here and in the two tables above.
    const size_t offsets[4] = {0, 12, 16, 28};

    // A stroke still open has vertices but no indices; the smaller size leaves it out.
    const size_t strokes = std::min(m_drawIndices.size(), m_drawList.size());
    for (size_t j = 0; j < strokes; ++j)
    {
        const std::vector<uint32_t>& indices = m_drawIndices[j];
        if (indices.size() < 2)
            continue;
        const std::vector<BrushVertex>& vertices = m_drawList[j];
        program->Use();
        Set(*program, "u_WV", view * model);
        Set(*program, "u_WVP", projection * view * model);
        Set(*program, "u_VP", projection * view);
        Set(*program, "u_P", projection);
        Set(*program, "u_sunDirection", glm::vec3(1.0f, 0.0f, 1.0f));
        Set(*program, "u_sunLuminance", glm::vec3(0.5f));
        Set(*program, "u_skyLuminance", glm::vec3(0.8f));
        Set(*program, "u_eyePosition", glm::vec4(camera->GetPosition(), 1.0f));
        // A peer's brush number reaches the program only as one of the two brushes.
        const int mode = j < m_drawBrushModes.size() ? m_drawBrushModes[j] : 0;
        Set(*program, "u_brushMode", mode == 1 ? 1 : 0);
        Set(*program, "u_smoothing", 8);
        // A line strip with adjacency of n vertices gives n - 3 segments numbered from 0, so n - 4
        // is the last one: 6 vertices give segments 0 to 2.
        Set(*program, "u_lastPoint", int(vertices.size()) - 4);

        glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(vertices.size() * sizeof(BrushVertex)), vertices.data(),
                     GL_STREAM_DRAW);
        glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(indices.size() * sizeof(uint32_t)), indices.data(),
                     GL_STREAM_DRAW);
        for (int k = 0; k < 4; ++k)
        {
            // A location of -1 means the linked program does not use that attribute; cast to
            // GLuint it would be an invalid index.
            if (attributes[k] < 0)
                continue;
            glEnableVertexAttribArray(GLuint(attributes[k]));
            // GL_FALSE leaves colour bytes unscaled, so the shader receives 0 to 255 rather than 0
            // to 1.
            glVertexAttribPointer(GLuint(attributes[k]), components[k], types[k], GL_FALSE, sizeof(BrushVertex),
                                  reinterpret_cast<const void*>(offsets[k]));
        }
        glDrawElements(GL_LINE_STRIP_ADJACENCY, GLsizei(indices.size()), GL_UNSIGNED_INT, nullptr);
        for (int k = 0; k < 4; ++k)
            if (attributes[k] >= 0)
                glDisableVertexAttribArray(GLuint(attributes[k]));
        RenderStats::GetInstance()->AddDrawCall();
        RenderStats::GetInstance()->AddTriangles(int(indices.size() / 2));
    }
    // The vertex array is unbound before the index buffer, because the index buffer binding is
    // part of the vertex array's state.
    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    QV::Shader::ResetCurrentProgram();
    // Culling is switched on again for whatever draws next; blending, depth test and sRGB output
    // stay as set above.
    glEnable(GL_CULL_FACE);
}

// [SECTION] Per-hand choices

void DrawingManager::SetColorIndex(bool primary, int index)
{
    // Clamped because GetColor and GetColorTexture use the value as an array index unchecked: 9
    // becomes 7 and -3 becomes 0.
    m_colorIndex[Hand(primary)] = std::clamp(index, 0, k_colourCount - 1);
}

void DrawingManager::StepColorIndex(int index, bool primary)
{
    // The caller passes the index already stepped: from 7 one step up arrives as 8 and becomes 0,
    // from 0 one step down arrives as -1 and becomes 7.
    m_colorIndex[Hand(primary)] = index >= k_colourCount ? 0 : index < 0 ? k_colourCount - 1 : index;
}

void DrawingManager::SetPreviousColorIndex(bool primary, int index)
{
    m_previousColorIndex[Hand(primary)] = std::clamp(index, 0, k_colourCount - 1);
}

std::shared_ptr<QV::Texture> DrawingManager::GetColorTexture(bool primary)
{
    const int index = m_colorIndex[Hand(primary)];
    // The cache is kept per colour, not per hand, so both hands share a texture when they hold the
    // same colour. The reference lets the assignment below fill the cache entry.
    std::shared_ptr<QV::Texture>& texture = m_colorTextures[size_t(index)];
    if (!texture && glfwGetCurrentContext())
    {
        texture = QV::Texture::Create();
        texture->Bind(0);
        const glm::ivec3 c = m_colors[size_t(index)];
        const uint8_t pixel[4] = {DrawingLowByte(c.r), DrawingLowByte(c.g), DrawingLowByte(c.b), 255};
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
        // Unpack alignment is global GL state; 4 is its default, which other uploads may count on.
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        // The default minifying filter expects mipmaps, and with just level 0 uploaded the texture
        // would be incomplete and could not be sampled properly.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        // The pixel was uploaded by a direct GL call, so the size is entered in the texture object
        // by hand.
        texture->m_width = texture->m_height = 1;
        texture->Unbind();
    }
    return texture;
}
