#pragma once

// The ROI tool's page on the in-VR screen ("RoiToolMenu.xml"), one per hand, with four tabs: "General" (the
// stored regions, the lock, the current mask by number, dilation), "Masks" (brush options, the current mask's
// swatch, name and visibility, stepping through mask ids), "Meshes" (surface options) and "Proof".
//
// Regions, mask ids, names and colours live in the current project's ROIManager, painting flags in its
// DenseVoxelRenderer and in configuration variables. The two pages keep in step through the manager's
// menus-dirty pair: the first byte asks the primary hand's page to refresh, the second the other page; a page
// clears only its own byte.
//
// The page tree belongs to the menus that asked for it; the handler keeps a plain pointer to the latest one.
// Frame thread only. The handler's code is in four files along the page's parts: the rules, element helpers,
// building and refreshing (RoiToolMenuHandler.cpp), the actions (...Actions.cpp), the supervoxels and surfaces
// (...Supervoxels.cpp), and the proofreading and stored regions (...Proofreading.cpp).

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <glm/glm.hpp>

#include "Toolchain/Components/ToolColorPicker.h"
#include "Toolchain/ToolMenuHandler.h"

class ROIManager;
class VoxelProject;
namespace QV
{
class GUIElement;
}

class TS_API RoiToolMenuHandler : public ToolMenuHandler
{
public:
    static constexpr int32_t k_generalTab = 0;
    static constexpr int32_t k_masksTab = 1;
    static constexpr int32_t k_meshesTab = 2;
    static constexpr int32_t k_proofTab = 3;
    // A mask colour: R in bits 0-7, G 8-15, B 16-23; bit 31 marks a hidden mask.
    static constexpr uint32_t k_hiddenBit = 0x80000000u;
    static constexpr float k_roiItemHeight = 90.0f;

    explicit RoiToolMenuHandler(Tool* owner);
    ~RoiToolMenuHandler() override;

    bool IsInert() const override { return false; }
    std::unique_ptr<QV::GUIElement> BuildMenu() override;
    void OnGUIAction(const QV::BasicEvents::GUIAction& action) override;
    void Update(float dt) override;

    int32_t GetActiveTab() const { return m_activeTab; }
    QV::GUIElement* GetRoot() const { return m_root; }
    void Refresh();

    // What a stored region is listed as: "#12" for positive ids, "OV#3" for -3, "OV#0" for 0.
    static std::string RoiDisplayName(int32_t id);
    // The mask after `id` and before it; 0 is not a mask, so both wrap between 65535 and 1.
    static uint16_t NextMaskId(uint16_t id);
    static uint16_t PreviousMaskId(uint16_t id);
    // The swatch of a mask, 0 to 1: its own colour, or the shared palette's entry for masks without one.
    static glm::vec4 MaskSwatch(uint16_t id, uint32_t colour);
    // The stored surface smoothness for a slider value: clamped to 0..12, then rounded half away from zero.
    static float SmoothnessFromSlider(float value);
    // The voxels of a region that some channel sample lies strictly between the thresholds in, as 0/1 bytes.
    // Samples of `bytesPerSample` (1, 2 or 4; others give an empty mask) are interleaved per voxel, channel last.
    static std::vector<uint8_t> ThresholdMask(const std::vector<uint8_t>& samples, int32_t bytesPerSample,
                                              int32_t channels, double low, double high);

    // A proofreading session's running time: "45s" under a minute, "2:5" under an hour, "1:2:5" beyond, from
    // the duration rounded to whole seconds.
    static std::string SessionTimeText(double seconds);
    // The session buttons for a proofreading log state (0 running, 1 paused, 2 idle; others are logged).
    void UpdateLoggingButtons(int32_t state);

    // A name typed or dictated for a mask as it is stored: without line-break markup, control characters and
    // what a file name or a store key cannot hold (\ / : * " < > | and full stops).
    static std::string MaskNameFromEntry(const std::string& text);
    // The proofreading grid after one press of the division prompt: argument k (0 to 5) steps axis k / 2 down
    // (even k) or up (odd k), each count kept within 1 to 8; other arguments change nothing.
    static glm::ivec3 DivisionStep(glm::ivec3 divisions, int32_t k);
    static glm::ivec3 GetProofreadingDivisions() { return s_divisions; }
    // The mask colour after a pick: the picked components (0 to 1) times 255, truncated, in the low three
    // bytes; the old value's top byte (the hidden bit among it) kept.
    static uint32_t PickedMaskColour(uint32_t colour, const glm::vec3& picked);

    // Where the colour picker shows itself; null (the default) is the menu system's prompt view.
    void SetColorPrompt(ToolColorPicker::IPrompt* prompt) { m_colorPrompt = prompt; }

    // The render's "Threshold" pair as sample values of `bytesPerSample` bytes: taken as they are, as exponents,
    // or as exponents normalised between the ranges' ends (`min` holds the lower ends, `max` the upper ones).
    static std::pair<double, double> SupervoxelThresholds(const glm::vec2& value, const glm::vec2& min,
                                                          const glm::vec2& max, bool exponential, bool normalised,
                                                          int32_t bytesPerSample);

private:
    void ResetTabs();
    // Splits the locked ROI's voxels between the render thresholds into supervoxels on a worker; the labels
    // become the renderer's masked volume on the frame thread.
    void StartSupervoxels(VoxelProject& project);
    // Surfaces of the locked ROI's masks (or of its intensities, one per segment), after the question.
    void StartSurfaces(VoxelProject& project);
    // Makes a stored region the current one once the painted mask blocks are saved.
    void SelectStoredRoi(VoxelProject& project, int32_t id);
    void SelectTab(int32_t tab);
    void ShowTab(int32_t tab);
    void RefreshGeneral(VoxelProject* project);
    void RefreshRoiList(VoxelProject* project);
    void RefreshMasks(VoxelProject* project);
    void RefreshMeshes(VoxelProject* project);
    void UpdateMaskSwatch(VoxelProject& project);
    bool OnGeneralAction(const QV::BasicEvents::GUIAction& action, VoxelProject* project);
    bool OnMasksAction(const QV::BasicEvents::GUIAction& action, VoxelProject* project);
    bool OnMeshesAction(const QV::BasicEvents::GUIAction& action, VoxelProject* project);
    bool OnProofAction(const QV::BasicEvents::GUIAction& action, VoxelProject* project);
    void UpdateProofLabels(VoxelProject& project);
    int32_t ProofState(VoxelProject* project) const;
    void ToggleMaskVisibility(VoxelProject& project);
    // Both renames: by dictation, or by the keyboard prompt; the mask current now is renamed, in this project.
    void RenameByDictation(VoxelProject& project);
    void RenameByKeyboard(VoxelProject& project);
    void ApplyMaskName(VoxelProject& project, uint16_t id, const std::string& text);
    void OpenMaskColorPicker();
    void ApplyMaskColour(VoxelProject& project);
    void DeleteMask(VoxelProject& project, uint16_t id) const;
    void OpenProofreadingDivisions();
    void ShareMaskColour(uint16_t id, uint32_t colour) const;
    bool RefuseMissingMask(VoxelProject& project, const char* text);
    void MarkOtherMenuDirty() const;
    bool IsPrimaryPage() const;
    void ShowMessage(const std::string& text) const;
    void ShowMessageFor(const std::string& text, int durationMs) const;
    void Ask(const std::string& text, const std::string& title, const std::string& confirm,
             std::function<void(VoxelProject&)> action) const;
    void SetLabel(const char* name, const std::string& text) const;
    // While surfaces of the segmentation are being made: "N meshes will be created.", emptied once they are.
    void UpdateMeshCount(VoxelProject& project);
    void SetChecked(const char* name, bool checked) const;
    void SetShown(const char* name, bool shown) const;
    void SetElementColor(const char* name, const char* variable) const;
    void SetButton(const char* name, bool active) const;

    QV::GUIElement* m_root = nullptr;
    std::unique_ptr<QV::GUIElement> m_itemTemplate;
    int32_t m_activeTab = k_generalTab;
    bool m_refreshRequested = false;
    bool m_noProjectSeen = false;
    // Whether the Meshes tab's line tells how many surfaces a segmentation is making.
    bool m_meshCountShown = false;
    ToolColorPicker m_colorPicker;
    ToolColorPicker::IPrompt* m_colorPrompt = nullptr;
    // The grid the proofreading regions are cut into, shared by both pages; each opening starts at 1 x 1 x 1.
    static glm::ivec3 s_divisions;
    // Expires with the handler: a supervoxel job finishing later leaves the pages alone.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
