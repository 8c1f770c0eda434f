#pragma once

// The watch on the user's wrist hand in a headset: a model with a four-digit seven-segment display of the local
// time (hours and minutes, 24-hour clock). The tool chain places it with the wrist pose each frame and reads the
// placed pose back for the flip menu; the frame update refreshes the digits; the scene drawing draws it.
//
// The local time comes from Platform::LocalTime, so a test drives the watch by installing a manual clock.

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include <glm/glm.hpp>

#include "Render/Texture/QVTexture.h"
#include "TsApi.h"

class InterfaceServices;

namespace QV
{
class Model;
class SceneNode;
}

class TS_API Wristwatch
{
public:
    explicit Wristwatch(InterfaceServices* core);
    ~Wristwatch();
    Wristwatch(const Wristwatch&) = delete;
    Wristwatch& operator=(const Wristwatch&) = delete;

    // Loads the ten digit textures "7_segment_<d>.pvr" and the model "models/Wristwatch/Wristwatch.bdae".
    void Init();
    // The same with a model tree and digit textures already made (the watch takes the tree); fewer than ten
    // textures leave the missing digits unshown.
    void Init(std::unique_ptr<QV::SceneNode> model, std::vector<QV::TexturePtr> digits);

    // A device type of the headset runtimes (QV::VR::GetDeviceType); it picks the wrist offset.
    void SetDeviceType(int32_t deviceType) { m_deviceType = deviceType; }
    int32_t GetDeviceType() const { return m_deviceType; }

    // Places the watch at the wrist pose, offset by the device's and the wrist hand's offset.
    void SetTransform(const glm::mat4& wrist);
    // The placed watch (the model root's matrix); the wrist pose unchanged when there is no model.
    glm::mat4 GetTransform() const;
    // The offset in the wrist pose's own frame, for a device type and the primary or the secondary wrist hand.
    static glm::vec3 GetWristOffset(int32_t deviceType, bool primaryHand);

    // Shows the local time; a digit node changes only when its digit does.
    void Update();
    void Draw();

    QV::SceneNode* GetModel() const { return m_root.get(); }

private:
    void ShowDigit(int node, int digit);

    InterfaceServices* m_core;
    std::unique_ptr<QV::SceneNode> m_root;
    std::unique_ptr<QV::Model> m_renderList;
    // Before the first device is chosen: the row of every other headset.
    int32_t m_deviceType = -1;
    std::vector<QV::TexturePtr> m_digits;
    glm::mat4 m_transform{1.0f};
    // -1: nothing shown yet, so the first update sets all four digits whatever the time.
    int32_t m_lastHour = -1;
    int32_t m_lastMinute = -1;
};
