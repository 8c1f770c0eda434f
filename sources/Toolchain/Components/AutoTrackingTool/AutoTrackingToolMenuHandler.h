#pragma once

// The auto-tracking tool's page ("AutoTrackingToolMenu.xml"), one per hand: the image channel the tracker
// follows, the weight of its test-time augmentation ("AutoTrackerLambdaTTA", 0 to 1, 0.1 for a value that is
// not a number), the start of the tracker, and deleting every box or every track after a confirmation.
//
// In a headset the start waits five seconds on a worker so that the user can take it off; it then starts on
// the frame thread only while the project it was asked for is still current. The deletions likewise touch only
// the project they were asked about. While the page updates, the tracker draws its boxes. Frame thread only.

#include <cstdint>
#include <memory>
#include <string>

#include "Toolchain/ToolMenuHandler.h"
#include "TsApi.h"

class AutoTracker;
namespace QV
{
class GUIElement;
}

class TS_API AutoTrackingToolMenuHandler : public ToolMenuHandler
{
public:
    static constexpr int k_startDelayMs = 5000;
    static constexpr float k_defaultLambda = 0.1f;

    explicit AutoTrackingToolMenuHandler(Tool* owner);
    ~AutoTrackingToolMenuHandler() override;

    bool IsInert() const override { return false; }
    std::unique_ptr<QV::GUIElement> BuildMenu() override;
    void OnGUIAction(const QV::BasicEvents::GUIAction& action) override;
    void Update(float dt) override;

    void Refresh();
    int32_t GetTrackingChannel() const { return m_trackingChannel; }
    // "0.10" for 0.1: two decimals.
    static std::string LambdaText(float value);

private:
    void RequestStart(const std::shared_ptr<AutoTracker>& tracker);
    void ConfirmDeletion(bool tracks, const std::shared_ptr<AutoTracker>& tracker);
    void ShowMessage(const std::string& text, int durationMs) const;
    bool IsPrimaryPage() const;

    QV::GUIElement* m_root = nullptr;
    int32_t m_trackingChannel = 0;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
