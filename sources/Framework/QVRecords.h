#pragma once

// Records that feature subsystems keep and share, declared here so that their one serialised form
// (QVRecordsSerialisation.h) lives in the framework, below every subsystem that writes or reads them.
//
// A record nested in a manager class is declared in a base named after that manager plus "Records"; the
// manager derives from it, so the record is spelled DecoratorToolManager::Arrow wherever the manager is
// known, and DecoratorToolManagerRecords::Arrow below it.
//
// Members that the serialised form does not carry are marked "not stored": a record read back keeps their
// defaults.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <glm/glm.hpp>

class InteractivePoint;

struct DecoratorToolManagerRecords
{
    struct Arrow
    {
        glm::vec4 a{0.0f};
        glm::vec4 b{0.0f};
        glm::vec2 threshold_along{0.0f};
        glm::ivec4 color{0};
        glm::ivec4 alternativeColor{0};
        float length = 0.0f;
        float aRadius = 0.0f;
        float bRadius = 0.0f;
        int32_t id = 0;
        bool isSelected = false; // not stored
    };

    struct Box
    {
        glm::vec4 min{0.0f};
        glm::vec4 max{0.0f};
        glm::ivec4 color{0};
        glm::ivec4 alternativeColor{0};
        float edgeRadius = 0.0f;
        int32_t id = 0;
        bool isSelected = false; // not stored
    };
};

struct CountingPointManagerRecords
{
    struct ColorPoint
    {
        glm::vec3 position{0.0f};
        int32_t color = 0;
        int32_t uniqueID = 0;
    };
};

struct LabelManagerRecords
{
    struct PlacedLabelInfo
    {
        glm::vec3 position{0.0f};
        std::string text;
        float scale = 0.0f;
    };

    struct PlacedLeaderLabelInfo
    {
        int32_t version = 0;
        glm::vec3 position{0.0f};
        std::string text;
        float scale = 0.0f;
        glm::vec3 secondPosition{0.0f};
    };
};

struct DrawingManagerRecords
{
    struct DrawingNode
    {
        glm::vec3 position{0.0f};
        glm::vec3 normal{0.0f};
        glm::vec3 color{0.0f}; // 0-255 per channel
        float size = 0.0f;
        uint16_t strokeId = 0;
        int32_t command = 0;
        int32_t brushType = 0;
    };
};

struct LineageTrackingManagerRecords
{
    struct TrackingPoint
    {
        int64_t id = -1;
        int32_t timepoint = -1;
        glm::vec3 position{0.0f};
        uint16_t version = 0;
    };

    struct TrackingLink
    {
        int64_t parentId = -1;
        int64_t childId = -1;

        friend bool operator<(const TrackingLink& left, const TrackingLink& right)
        {
            return std::tie(left.parentId, left.childId) < std::tie(right.parentId, right.childId);
        }
        friend bool operator==(const TrackingLink& left, const TrackingLink& right) = default;
    };

    struct TrackingTrack
    {
        int64_t id = -1;
        int64_t firstPointId = -1;
        glm::ivec3 color{0}; // 0-255 per channel
        uint16_t version = 0;
    };

    struct TrackingGraph
    {
        int32_t m_version = 1;
        std::map<int64_t, TrackingPoint> points; // keyed by the point's id
        std::set<TrackingLink> links;
        std::map<int64_t, TrackingTrack> tracks; // keyed by the track's id
    };

    struct OnionPointSeries
    {
        std::map<int, glm::vec3> m_framePositions;
        std::shared_ptr<InteractivePoint> m_grabHandle; // not stored
        glm::ivec3 m_color{0};                          // 0-255 per channel
        bool m_isGrabHandleDirty = true;                // not stored
    };
};

struct MeasuringToolManagerRecords
{
    struct Anchor
    {
        glm::vec3 position{0.0f};
        float length = 0.0f;      // from the previous anchor of the poly-line
        float totalLength = 0.0f; // from the first anchor
    };

    struct AngleAnchor
    {
        glm::vec3 position{0.0f}; // the vertex
        glm::vec3 ref1{0.0f};
        glm::vec3 ref2{0.0f};
        float angle = 0.0f; // degrees
    };
};

// One painted stroke of the mask painter, shared between users.
struct MaskStroke
{
    glm::vec3 center{0.0f};
    float radius = 0.0f;
    uint32_t flags = 0; // operation in the upper 16 bits, mask id in the lower 16
    glm::mat4 inverseRotation{1.0f};
};

// One segment painted on the tablet's whiteboard, in pixels.
struct WhiteboardStroke
{
    glm::ivec2 point1{0};
    glm::ivec2 point2{0};
    glm::ivec4 color{0}; // 0-255 per channel
    float radius = 0.0f;
};

// The world state's per-user voice buffers: one voice frame per user slot.
struct WorldStateUserAudioBlock
{
    static constexpr size_t k_userSlots = 32;
    static constexpr size_t k_samplesPerFrame = 1354;

    struct UserAudio
    {
        std::array<int16_t, k_samplesPerFrame> samples{};
        double time = 0.0;
    };

    std::array<UserAudio, k_userSlots> users{};
    int32_t trailer = 0;
};

// A stored mesh's geometry (the project store's "meshMeta::" values and the mesh files).
struct MeshGeometryRecord
{
    std::vector<char> vertexBlock; // LZ4 block of the vertex array
    int32_t uncompressedVertexSize = 0;
    int32_t floatsPerVertex = 0;
    std::vector<char> indexBlock; // LZ4 block of the index array
    int32_t uncompressedIndexSize = 0;
    int32_t bytesPerIndex = 0;
    glm::vec3 boundsMin{0.0f};
    glm::vec3 boundsMax{0.0f};
};

// A stored mesh's material image (the project store's "meshMaterials::" values and ".mtl" files).
struct MeshMaterialRecord
{
    int32_t type = 0; // Raster::DataType of the image
    int32_t width = 0;
    int32_t height = 0;
    int32_t depth = 0; // material layers
    std::vector<uint8_t> imageBlock;
    std::vector<glm::vec3> vectors;
};

