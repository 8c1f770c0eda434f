// The scale bar: a box the user grabs, moves, turns and stretches, drawn as three axes with a label giving the
// length of its first axis in physical units, rounded to a readable value to which the bar then snaps. It keeps
// its pose in project space (the second transform), so it follows the volume.

#include <algorithm>
#include <cmath>

#include <glm/gtc/matrix_transform.hpp>

#include "Annotations/MeasuringToolManager/MeasuringToolManager.h"
#include "SceneObjects/GeometryRenderer/IGeometryRenderer.h"
#include "SceneObjects/InteractiveObject/InteractiveObject.h"
#include "SceneObjects/InteractiveObject/ManagerServices.h"
#include "VolumeRender/Placement/ITransformation.h"
#include "SceneObjects/ProjectLeaves/AnnotationScene.h"
#include "Framework/QVAssert.h"
#include "Render/TextEngine/LabelTextureFactory.h"
#include "Render/TextEngine/TextEngine.h"

namespace
{

// "μm": Greek small letter mu (CE BC) and m.
constexpr const char* k_scaleBarMicrometres = "\xCE\xBC" "m";
constexpr float k_scaleBarResetScale = 0.1f;
constexpr float k_scaleBarTubeSize = 0.002f;

// The argument is a difference of two transformed points, so w is ignored. It must not be
// zero-length, or the division gives no usable direction.
glm::vec3 ScaleBarUnit(const glm::vec4& v)
{
    return glm::vec3(v) / glm::length(glm::vec3(v));
}

} // namespace

// Metres in one project unit. "m", an unknown name and an empty string all give 1.0; for an empty
// unit, the "metres" computed in UpdateScaleBar is then simply the bar's length in voxels.
double MeasuringToolManager::UnitFactor(const std::string& voxelUnit)
{
    if (voxelUnit == "nm")
        return 1e-9;
    if (voxelUnit == k_scaleBarMicrometres)
        return 1e-6;
    if (voxelUnit == "mm")
        return 1e-3;
    if (voxelUnit == "cm")
        return 0.01;
    return 1.0;
}

// The multiplier is the number of display units in a metre. Upper bounds are exclusive and tested
// in rising order, so 0.00025 m gives micrometres and 250. The choice comes before rounding:
// 0.0098 m stays in millimetres and is shown as 10 mm, not 1 cm.
MeasuringToolManager::DisplayUnit MeasuringToolManager::ChooseDisplayUnit(double metres, bool noUnit)
{
    if (noUnit)
        return {"voxels", 1.0};
    if (metres < 1e-6)
        return {"nm", 1e9};
    if (metres < 1e-3)
        return {k_scaleBarMicrometres, 1e6};
    if (metres < 0.01)
        return {"mm", 1000.0};
    if (metres < 1.0)
        return {"cm", 100.0};
    return {"m", 1.0};
}

// Expects a length already in display units. 247 becomes (247 + 5) / 10 * 10 = 250, 37 becomes
// int(39.5) / 5 * 5 = 35, and 38 becomes 40. A rounded value maps to itself, so measuring a
// snapped bar again does not make it creep.
int MeasuringToolManager::RoundScaleBarValue(double x)
{
    // Three digits and more round to a multiple of ten, two digits to a multiple of five.
    const int n = int(x);
    // The integer divisions are what drop the remainder; in floating point these steps would not
    // round at all.
    if (n / 100 != 0)
        x = ((int(x + 0.5) + 5) / 10) * 10;
    else if (n / 10 != 0)
        x = (int(double(int(x + 0.5)) + 2.5) / 5) * 5;
    // A bar shorter than half a unit would snap to length 0 and could never be stretched again: it shows 1.
    return std::max(int(x + 0.5), 1);
}

void MeasuringToolManager::ResetInteractiveObject()
{
    // The callback holds only a weak reference to the holder of the manager pointer. Once m_self
    // is released, the lock fails and a late change of the bar does nothing instead of reaching a
    // destroyed manager.
    m_scaleBar->m_changeCallback = [self = std::weak_ptr<MeasuringToolManager*>(m_self)] {
        if (const auto manager = self.lock())
            (*manager)->UpdateScaleBar();
    };
    m_scaleBar->SetSize(glm::vec3(1.0f));
    IAnnotatedProject* project = CurrentProject();
    ITransformation* transformation = project ? project->GetTransformation() : nullptr;
    // Without a project the callback and the size are already in place, but the bar keeps its
    // former pose.
    if (!transformation)
        return;
    const glm::vec3 corner = transformation->TransformPositionToWorldSpace(transformation->GetBoundingBox().first);
    // Scaling is applied first and translation second, so the corner position itself is not shrunk
    // by the scale.
    m_scaleBar->SetTransform(glm::translate(glm::mat4(1.0f), corner) *
                             glm::scale(glm::mat4(1.0f), glm::vec3(k_scaleBarResetScale)));
}

// Works in two halves: measure the bar and make its label, then snap it and derive the
// project-space pose that DrawScaleBar reads. The pose must come after the snap, or the drawn
// length would differ from the label.
void MeasuringToolManager::UpdateScaleBar()
{
    IAnnotatedProject* project = CurrentProject();
    ITransformation* transformation = project ? project->GetTransformation() : nullptr;
    if (!transformation)
        return;
    const std::string voxelUnit = project->GetProjectUnit();
    const double factor = UnitFactor(voxelUnit);
    const bool noUnit = voxelUnit.empty();
    const double worldPerUnit = transformation->GetScale();
    // World length divided by world length per unit gives project units, and the factor turns
    // those into metres. With a scale of 0.494, 0.002 per unit and "nm", that is 247 units or
    // 2.47e-7 m, which is labelled 250 nm.
    const double metres = m_scaleBar->GetScale() * factor / worldPerUnit;
    const DisplayUnit unit = ChooseDisplayUnit(metres, noUnit);
    const int value = RoundScaleBarValue(metres * unit.multiplier);
    m_scaleBarText = std::to_string(value) + " " + unit.text;

    TextEngine* engine = TextEngine::GetInstance();
    engine->SetDPI(96, 96);
    const int style = engine->GetStyleIndex("Large");
    m_scaleBarTextSize = engine->MeasureText(m_scaleBarText, style);
    if (LabelTextureFactory* labels = m_core->GetLabelTextureFactory())
    {
        // A copy is passed, so whatever the call writes there leaves the measured size for
        // DrawScaleBar unchanged.
        glm::ivec2 size = m_scaleBarTextSize;
        m_scaleBarTexture = labels->GetLabelTexture(m_scaleBarText, glm::vec4(255.0f), glm::vec4(0.0f), style, &size,
                                                    false);
    }

    // Snap to the world length of the rounded value.
    m_scaleBar->SetScale(float(worldPerUnit * value / (unit.multiplier * factor)));
    // The bar's length in project units, taken from the snapped scale: 0.5 / 0.002 = 250 in the
    // example above.
    m_scaleBar->m_secondScale = float(m_scaleBar->GetScale() / worldPerUnit);
    m_scaleBar->m_secondPosition = transformation->TransformPositionToObjectSpace(m_scaleBar->m_position);
    const glm::mat4 r = transformation->GetCorrectedITransform() * m_scaleBar->GetTransform();
    // The lengths of the three columns carry the scale. Dividing by their mean leaves a rotation
    // as long as the bar is scaled evenly; the translation is overwritten below because
    // m_secondPosition holds it.
    const float mean = (glm::length(glm::vec3(r[0])) + glm::length(glm::vec3(r[1])) + glm::length(glm::vec3(r[2]))) /
                       3.0f;
    glm::mat4 rotation(1.0f);
    for (int c = 0; c < 3; ++c)
        rotation[c] = r[c] / mean;
    rotation[3] = glm::vec4(0.0f, 0.0f, 0.0f, 1.0f);
    m_scaleBar->m_secondRotation = rotation;
    TSASSERT(m_scaleBar->m_secondRotation[3][3] == 1.f, "rotationMatrix[3][3] is not 1.f");
}

void MeasuringToolManager::DrawScaleBar(IGeometryRenderer* renderer)
{
    if (!m_scaleBarTexture || !renderer)
        return;
    const glm::mat4 s = m_scaleBar->GetSecondTransform();
    const glm::vec4 o = s * glm::vec4(0, 0, 0, 1);
    const glm::vec4 x = s * glm::vec4(1, 0, 0, 1);
    const glm::vec4 y = s * glm::vec4(0, 1, 0, 1);
    const glm::vec4 z = s * glm::vec4(0, 0, 1, 1);
    const struct
    {
        glm::vec4 end;
        glm::ivec4 colour;
    } axes[3] = {{x, {50, 255, 255, 255}}, {y, {255, 50, 255, 255}}, {z, {255, 255, 50, 255}}};
    for (const auto& axis : axes)
    {
        renderer->AddVertex(glm::vec3(o), k_scaleBarTubeSize, axis.colour.r, axis.colour.g, axis.colour.b,
                            axis.colour.a);
        renderer->AddVertex(glm::vec3(axis.end), k_scaleBarTubeSize, axis.colour.r, axis.colour.g, axis.colour.b,
                            axis.colour.a);
        renderer->EndTubes();
    }
    const float c = m_scaleBar->m_secondScale;
    // The label sits halfway along the first axis and is pushed off it against the third by 0.15
    // of the length. For a length of 250 that is 125 along and 37.5 aside.
    const glm::vec3 label = glm::vec3(o) + 0.5f * c * ScaleBarUnit(x - o) - 0.15f * c * ScaleBarUnit(z - o);
    renderer->AddVertex(label, m_scaleBar->GetScale() * 0.003f, 255, 255, 255, 255);
    renderer->SetLabelTexture(m_scaleBarTexture, m_scaleBarTextSize.x, m_scaleBarTextSize.y, m_scaleBarTextSize.x / 2,
                              m_scaleBarTextSize.y / 2);
    renderer->EndBillboards();
}
