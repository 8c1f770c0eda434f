#pragma once

// The vertex every immediate-mode primitive is built from, and the box record. Both are handed to GL as they
// lie in memory (client-side arrays), so their layouts are fixed: 20 and 68 bytes, tightly packed.

#include <cstdint>

#include <glm/glm.hpp>

struct GeometryVertex
{
    glm::vec3 position{0.0f};
    float size = 0.0f;             // point and line thickness, sphere and tube radius, billboard and plane scale
    uint8_t colour[4] = {0, 0, 0, 0}; // r, g, b, a; the programs receive 0 to 255
};
static_assert(sizeof(GeometryVertex) == 20, "GeometryVertex is handed to GL as it lies");

struct GeometryBox
{
    glm::mat4 transform{1.0f}; // columns: tangent, binormal, normal, position
    uint8_t colour[4] = {0, 0, 0, 0};
};
static_assert(sizeof(GeometryBox) == 68, "GeometryBox is handed to GL as it lies");
