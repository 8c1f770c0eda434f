/*
 * Keeps one desk button's grab point, label picture and drawing in step. SetLabel prepares the
 * text picture ahead of time; Draw then derives the place from the frame and placement, moves the
 * grab point there and emits the knob and label. The frame, placement and colour must therefore be
 * set before Draw.
 */
#include "Studio/PodiumButton.h"

#include "SceneObjects/GeometryRenderer/IGeometryRenderer.h"
#include "SceneObjects/InteractiveObject/InteractiveObject.h"
#include "Render/TextEngine/LabelTextureFactory.h"
#include "Render/TextEngine/TextEngine.h"
#include "Studio/PodiumLayout.h"

PodiumButton::PodiumButton(LabelTextureFactory* labels)
    : m_labels(labels), m_point(std::make_shared<InteractiveFixedPoint>())
{
    m_point->SetRadius(k_pointRadius);
    m_point->m_enabled = false;
}

PodiumButton::~PodiumButton() = default;

void PodiumButton::SetLabel(const std::string& text, const std::string& style)
{
    // Callers may set the same text every frame: nothing is rendered again unless the picture is
    // still absent. A new style with unchanged text has no effect.
    if (text == m_labelText && (m_labelTexture || !m_labels))
        return;
    m_labelText = text;
    TextEngine* engine = TextEngine::GetInstance();
    if (!m_labels || !engine)
        return;
    // The engine is shared, so its DPI is put back after measuring and rendering at 72.
    const glm::ivec2 dpi = engine->GetDPI();
    engine->SetDPI(72, 72);
    const int index = engine->GetStyleIndex(style);
    m_labelSize = engine->MeasureText(text, index);
    m_labelTexture =
        m_labels->GetLabelTexture(text, glm::vec4(255.0f), glm::vec4(0.0f), index, &m_labelSize, false);
    engine->SetDPI(dpi.x, dpi.y);
}

void PodiumButton::SetCallback(std::function<void()> callback)
{
    m_point->SetGrabCallback(std::move(callback));
}

void PodiumButton::SetShown(bool shown)
{
    m_visible = shown;
    m_point->m_enabled = shown;
}

glm::vec3 PodiumButton::GetDrawnPosition() const
{
    return m_point->m_position;
}

void PodiumButton::Draw(const glm::vec3& base, IGeometryRenderer* renderer, std::vector<Instance>& instances)
{
    if (!m_visible)
        return;
    glm::vec3 place;
    glm::vec3 labelPlace;
    if (m_absolute)
    {
        place = m_placement;
        m_point->SetPositionAndRotation(place, WithoutTranslation(m_frame));
        // Subtracting the frame's translation leaves only the turned 0.025 offset, added to the
        // absolute placement.
        labelPlace = glm::vec3(m_frame * glm::vec4(0.0f, 0.025f, 0.0f, 1.0f)) + m_placement - glm::vec3(m_frame[3]);
    }
    else
    {
        // A translation in the frame shifts the arc's centre on top of the base.
        const glm::vec3 offset(m_frame[3]);
        place = PodiumLayout::ArcPoint(m_frame, base + offset, m_placement.x, m_placement.y, 0.0f);
        m_point->SetPositionAndRotation(place, glm::mat4(1.0f));
        labelPlace = PodiumLayout::ArcPoint(m_frame, base + offset, m_placement.x, m_placement.y, 0.05f);
    }

    if (m_useModel)
    {
        Instance instance;
        instance.transform = m_frame;
        // The model takes the frame's rotation but stands at the computed place.
        instance.transform[3] = glm::vec4(place, 1.0f);
        instance.colour = m_colour;
        instances.push_back(instance);
    }
    else if (renderer)
    {
        const glm::ivec4 c(m_colour * 255.0f);
        renderer->AddVertex(place, m_sphereSize, c.r, c.g, c.b, c.a);
        renderer->EndSpheres();
    }

    if (m_hasLabel && m_labelTexture && renderer)
    {
        renderer->AddVertex(labelPlace, 0.0005f, 255, 255, 255, 255);
        renderer->SetLabelTexture(m_labelTexture, m_labelSize.x, m_labelSize.y, m_labelSize.x / 2, m_labelSize.y / 2);
        renderer->EndBillboards();
    }
}
