#pragma once

// DrawingManager: the free-hand drawings of a project, strokes painted in the air with the drawing tool, each
// a list of nodes. It keeps one stroke list per multiplayer user slot (slot 0 outside a room), stores the local
// list under "drawings" of the current experiment after every change (never while the multiplayer client is
// connected or recording), merges the other users' nodes from the shared world state, keeps the per-hand
// colour and brush choices of the drawing tool and an undo stack, and draws all strokes every frame with the
// brush program, whose geometry stage widens each stroke into a lit band.
//
// Per frame: Update builds this frame's draw list from every stroke (in world space, through the current
// project's transform), each eye draws it (Draw) and the end of the frame empties it (ClearDrawLists).
//
// The calls a project makes of it are virtual: tests watch them through a recording kind made by the scene
// object factory (Scene/Projects/SceneObjectFactory.h).

#include <array>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include <glm/glm.hpp>

#include "SceneObjects/InteractiveObject/ManagerServices.h"
#include "ProjectFileIO/DBAccessor.h"
#include "Framework/QVRecords.h"
#include "TsApi.h"


namespace QV
{
class Camera;
class Texture;
} // namespace QV

class TS_API DrawingManager : public DrawingManagerRecords
{
public:
    using DrawingNodes = std::vector<DrawingNode>;
    using DrawingStrokes = std::vector<DrawingNodes>;

    // Node commands.
    enum Command : int32_t
    {
        Nothing = 0,
        Point = 1,
        Erase = 2,
        Clear = 3,
    };

    // One vertex of the per-frame draw list: 32 bytes, the stride of the vertex arrays.
    struct BrushVertex
    {
        glm::vec3 position{0.0f}; // world space
        float size = 0.0f;
        glm::vec3 normal{0.0f}; // world space
        uint8_t color[4] = {0, 0, 0, 0};
    };
    static_assert(sizeof(BrushVertex) == 32);

    static constexpr int k_userSlots = 32;
    static constexpr int k_colourCount = 8;
    // The colour the drawing tool uses as its eraser.
    static constexpr int k_eraserColour = 7;
    static constexpr const char* k_storeKey = "drawings";

    explicit DrawingManager(ManagerServices* core);
    virtual ~DrawingManager();
    DrawingManager(const DrawingManager&) = delete;
    DrawingManager& operator=(const DrawingManager&) = delete;

    // Keeps the store and reloads the local drawing from it. A value that cannot be read is logged and leaves
    // the drawing empty (the store is not touched).
    virtual void InjectDB(const ProjectIO::DBAccessor& db);
    // Merges the room's or the narration's nodes and builds this frame's draw list; empties every list when
    // there is no current project.
    virtual void Update(double seconds);

    // [SECTION] Strokes
    DrawingStrokes& GetLocalStrokes();
    // Replaces the local list without storing it (narration snapshots).
    void SetLocalStrokes(const DrawingStrokes& strokes);
    void AddStroke(const DrawingNodes& stroke);
    void EraseStroke(int index);
    void UndoStroke();
    void RedoStroke();
    void ClearStrokes(bool skipStore);
    const DrawingStrokes& GetUndoStack() const { return m_undoStack; }
    // The strokes of one user slot (0 to 31); empty for any other index.
    const DrawingStrokes& GetUserStrokes(int user) const;
    // Applies the other users' new nodes from the world state's drawing slot.
    void UpdateRemoteStrokes();

    // [SECTION] The draw list of this frame
    void AddDrawVertex(const glm::vec3& position, float size, const glm::ivec3& color, const glm::vec3& normal);
    void AddDrawVertex(const glm::vec3& position, float size, int r, int g, int b, int a, const glm::vec3& normal);
    void FinishDrawStroke();
    void AddBrushMode(int mode);
    void ClearDrawLists();
    const std::vector<std::vector<BrushVertex>>& GetDrawList() const { return m_drawList; }
    const std::vector<std::vector<uint32_t>>& GetDrawIndices() const { return m_drawIndices; }
    const std::vector<int32_t>& GetDrawBrushModes() const { return m_drawBrushModes; }
    // Draws this frame's strokes (needs the GL context); a stroke of fewer than two vertices is not drawn.
    void Draw(QV::Camera* camera);
    void DrawStrokes(QV::Camera* camera, const glm::mat4& model);

    // [SECTION] Per-hand choices of the drawing tool
    int GetColorIndex(bool primary) const { return m_colorIndex[Hand(primary)]; }
    void SetColorIndex(bool primary, int index);
    // Index 8 and above wrap to 0, below 0 to 7.
    void StepColorIndex(int index, bool primary);
    glm::ivec3 GetColor(bool primary) const { return m_colors[m_colorIndex[Hand(primary)]]; }
    // A 1 by 1 texture of the hand's colour, made at the first request with a GL context current (null before).
    std::shared_ptr<QV::Texture> GetColorTexture(bool primary);
    int GetPreviousColorIndex(bool primary) const { return m_previousColorIndex[Hand(primary)]; }
    void SetPreviousColorIndex(bool primary, int index);
    int GetBrushIndex(bool primary) const { return m_brushIndex[Hand(primary)]; }
    void SetBrushIndex(bool primary, int index) { m_brushIndex[Hand(primary)] = index; }
    std::pair<bool, bool> GetAreMenusDirty() const { return m_areMenusDirty; }
    void SetAreMenusDirty(std::pair<bool, bool> dirty) { m_areMenusDirty = dirty; }
    static const std::array<glm::ivec3, k_colourCount>& Colors();

    const ProjectIO::DBAccessor* GetInjectedDB() const { return m_db ? &*m_db : nullptr; }

private:
    static int Hand(bool primary) { return primary ? 0 : 1; }
    int LocalUser() const;
    bool InRoom() const;
    bool Connected() const;
    void Save();
    void ShareClearNode();
    void ApplyRemoteNode(int user, const DrawingNode& node);
    void ReleaseGL();

    ManagerServices* m_core;
    std::optional<ProjectIO::DBAccessor> m_db;
    std::array<DrawingStrokes, k_userSlots> m_userStrokes;
    DrawingStrokes m_undoStack;
    std::array<DrawingNode, k_userSlots> m_lastRemoteNodes{};
    std::pair<bool, bool> m_areMenusDirty{false, false};
    std::array<glm::ivec3, k_colourCount> m_colors;
    int m_colorIndex[2] = {0, 0};
    int m_previousColorIndex[2] = {0, 0};
    int m_brushIndex[2] = {1, 1};
    std::array<std::shared_ptr<QV::Texture>, k_colourCount> m_colorTextures;
    std::vector<std::vector<BrushVertex>> m_drawList;
    std::vector<std::vector<uint32_t>> m_drawIndices;
    std::vector<int32_t> m_drawBrushModes;
    int32_t m_drawStrokeCount = 0;
    // The stream the draw list is sent through (made at the first draw).
    unsigned int m_vertexArray = 0;
    unsigned int m_buffers[2] = {0, 0};
};
