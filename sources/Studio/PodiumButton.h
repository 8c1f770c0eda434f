#pragma once

// One button of the presenter's desk: a grabbable fixed point (radius 0.045) in the object scene whose grab runs
// the button's action, drawn either as an instance of the desk's shared button model or as a plain sphere, with
// an optional white label floating just above it.
//
// The desk rewrites the visibility, colour, some labels and places, and the frame (right, forward, up and no
// translation) every update, then draws each button with the desk's base point; a drawn model button adds one
// instance (its transform and colour) to the list the desk draws the button model with.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "TsApi.h"

class InteractiveFixedPoint;
class IGeometryRenderer;
class LabelTextureFactory;
namespace QV
{
class Texture;
}

class TS_API PodiumButton
{
public:
    static constexpr float k_pointRadius = 0.045f;

    // One recorded instance of the button model: where it is drawn and the colour of its knob.
    struct Instance
    {
        glm::mat4 transform{1.0f};
        glm::vec4 colour{1.0f};
    };

    // `labels`: renders the label texts (null: labels keep their text and have no picture).
    explicit PodiumButton(LabelTextureFactory* labels);
    ~PodiumButton();
    PodiumButton(const PodiumButton&) = delete;
    PodiumButton& operator=(const PodiumButton&) = delete;

    // Renders `text` white on clear at 72 DPI in the text engine's style `style`, and draws it from now on.
    void SetLabel(const std::string& text, const std::string& style);
    const std::string& GetLabelText() const { return m_labelText; }
    // The action, run once each time a controller starts holding the point.
    void SetCallback(std::function<void()> callback);

    // Visible buttons only: places the point at the arc position (or the absolute placement), then records a
    // model instance into `instances` or draws a sphere, and draws the label, through `renderer` (may be null).
    void Draw(const glm::vec3& base, IGeometryRenderer* renderer, std::vector<Instance>& instances);
    // Where Draw put the point last.
    glm::vec3 GetDrawnPosition() const;

    const std::shared_ptr<InteractiveFixedPoint>& GetPoint() const { return m_point; }
    // Shows or hides the button and enables or disables its point with it.
    void SetShown(bool shown);

    glm::vec4 m_colour{1.0f, 0.0f, 0.0f, 1.0f};
    // (angle in degrees, distance, not read) on the desk's arc, or an absolute position.
    glm::vec3 m_placement{0.0f};
    glm::mat4 m_frame{1.0f};
    bool m_hasLabel = false;
    bool m_visible = false;
    bool m_absolute = false;
    bool m_useModel = true;
    float m_sphereSize = 0.03f;

private:
    LabelTextureFactory* m_labels;
    std::shared_ptr<InteractiveFixedPoint> m_point;
    std::shared_ptr<QV::Texture> m_labelTexture;
    glm::ivec2 m_labelSize{0};
    std::string m_labelText;
};
