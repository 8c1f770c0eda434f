#pragma once

// The transfer function: colour anchors and opacity anchors turned into a table of 255 RGBA8 rows that
// stands in for a palette when a project's palette id is "transfer".
//
// Table layout: one column, 255 rows of 4 bytes; row r holds position (254 - r) / 255, so row 254 is
// position 0 and row 0 the highest value (shaders read every colour table at (0.5, 1 - v)).
//
// Copies share the table's GL texture, which each Apply fills with the caller's own table; the texture goes
// with the last holder. Every rebuild makes a new table, so copies never see each other's edits.

#include <utility>
#include <vector>

#include <glm/glm.hpp>

#include "Volumes/Raster.h"
#include "Render/Texture/QVTexture.h"
#include "TsApi.h"

// (position, colour): position and red, green, blue each 0 to 1.
using ColorAnchor = std::pair<float, glm::vec3>;
// (position, opacity), each 0 to 1.
using OpacityAnchor = std::pair<float, float>;

class TS_API TransferFunction
{
public:
    static constexpr int k_tableRows = 255;
    // The texture unit the volume programs sample colour tables on.
    static constexpr int k_textureUnit = 5;
    // Most anchors of either kind that peers may send.
    static constexpr size_t k_maxSharedAnchors = 256;

    TransferFunction();
    TransferFunction(const std::vector<ColorAnchor>& colors, const std::vector<OpacityAnchor>& opacities);

    // Every edit ends with Rebuild, also when it changed nothing. Indices outside the list change nothing.
    void AddColorAnchor(const glm::vec3& color);
    // Note the order: opacity first.
    void AddOpacityAnchor(float opacity, float position);
    void RemoveColorAnchor(int index);
    void RemoveOpacityAnchor(int index);
    void SetColorAnchorColor(int index, const glm::vec3& color);
    void SetColorAnchorPosition(int index, float position);
    void SetOpacityAnchorValue(int index, float opacity);
    void SetOpacityAnchorPosition(int index, float position);
    // Replaces both lists and rebuilds; does nothing at all while locked.
    void SetAnchors(const std::vector<ColorAnchor>& colors, const std::vector<OpacityAnchor>& opacities);
    // SetAnchors for lists that arrive from other users: positions and values clamped to [0, 1], anchors with
    // a value that is not finite dropped, at most k_maxSharedAnchors of each kind kept.
    void SetSharedAnchors(std::vector<ColorAnchor> colors, std::vector<OpacityAnchor> opacities);
    static void SanitiseAnchors(std::vector<ColorAnchor>& colors, std::vector<OpacityAnchor>& opacities);

    bool IsLocked() const { return m_locked; }
    void SetLocked(bool locked) { m_locked = locked; }

    std::vector<ColorAnchor> GetColorAnchors() const { return m_colorAnchors; }
    std::vector<OpacityAnchor> GetOpacityAnchors() const { return m_opacityAnchors; }
    // Shares the bytes of the table.
    Raster GetTable() const { return m_table; }

    void Rebuild();
    // Enables alpha blending and uploads the table to texture unit 5 (linear, clamped), then selects unit 0.
    void Apply();
    // The table texture; empty until the first Apply.
    QV::TexturePtr GetTexture() const { return m_texture; }

private:
    bool m_locked = false;
    Raster m_table;
    std::vector<ColorAnchor> m_colorAnchors;
    std::vector<OpacityAnchor> m_opacityAnchors;
    QV::TexturePtr m_texture;
};
