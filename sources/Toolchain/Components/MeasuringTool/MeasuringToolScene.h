#pragma once

// The scene of the measuring tool: the hand's controller with its status screen. The screen shows the mode
// ("Distance Mode" with the current segment's and the poly-line's length, or "Angle Mode" with the angle), in
// project units without a unit name, or "Load Project" while no project is current. The logic and the menu set
// the values; the screen shows them from the next frame on.
//
// Frame thread only.

#include "Toolchain/Components/DefaultToolScene.h"
#include "Toolchain/Components/TabletScreen.h"
#include "TsApi.h"

class TS_API MeasuringToolScene : public DefaultToolScene
{
public:
    explicit MeasuringToolScene(Tool* owner);

    void LoadParameters(const pugi::xml_node& node) override;
    void Update(float dt) override;
    void Init(bool primary) override;
    void Draw(QV::Model& model, QV::Camera* camera) override;

    // 0 distances, anything else angles.
    void SetMode(int mode) { m_mode = mode; }
    void SetLocal(float local) { m_local = local; }
    void SetTotal(float total) { m_total = total; }
    void SetAngle(float degrees) { m_angle = degrees; }
    int GetMode() const { return m_mode; }
    float GetLocal() const { return m_local; }
    float GetTotal() const { return m_total; }
    float GetAngle() const { return m_angle; }

    TabletScreen& GetTabletScreen() { return m_screen; }

private:
    TabletScreen m_screen;
    float m_local = 0.0f;
    float m_total = 0.0f;
    float m_angle = 0.0f;
    int m_mode = 0;
};
