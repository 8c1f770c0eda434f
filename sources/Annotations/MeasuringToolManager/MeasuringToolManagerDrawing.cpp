// The measurement labels (grabbable points whose positions are stored), the selection of measurement points,
// deletion with renumbering, the dashed lines and the per-frame update and drawing.

#include <cmath>
#include <cstdio>

#include "Framework/ConfigSettings/ConfigManager.h"
#include "Annotations/MeasuringToolManager/MeasuringToolManager.h"
#include "SceneObjects/GeometryRenderer/IGeometryRenderer.h"
#include "SceneObjects/GeometryRenderer/UserGeometrySync.h"
#include "SceneObjects/InteractiveObject/InteractiveObject.h"
#include "SceneObjects/InteractiveObject/ManagerServices.h"
#include "SceneObjects/InteractiveObject/ObjectScene.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Media/Narration/NarrationPlayer.h"
#include "SceneObjects/ProjectLeaves/AnnotationScene.h"
#include "VolumeRender/Placement/ITransformation.h"
#include "Framework/ColorPalette.h"
#include "Render/TextEngine/LabelTextureFactory.h"
#include "Render/TextEngine/TextEngine.h"
#include "Multiplayer/StateSync/WorldState.h"

namespace
{

// Shows the distance and angle measurements and their movable labels, selects points, and deletes
// measurements. Update is the per-frame entry: it first brings the lists in line with the shared
// state or the project's store, then draws and finally remembers the project's transform for the
// next frame. Labels and measurements are matched by position: list index i belongs to measurement
// number i + 1, and that number also ends the label's store key. Selections hold raw pointers into
// the measurement lists, so they are cleared before a list changes. A label has a world position
// for grabbing and a project-space position for drawing; the store keeps the latter divided by the
// voxel size.
constexpr glm::ivec4 k_measureHighlightColour{255, 60, 0, 255};
constexpr glm::ivec4 k_measureLeaderColour{25, 25, 25, 255};
constexpr glm::ivec2 k_angleLabelPixels{49, 15};
constexpr glm::ivec2 k_angleLabelAnchor{24, 7};
constexpr glm::ivec2 k_distanceLabelPixels{75, 15};
constexpr glm::ivec2 k_distanceLabelAnchor{37, 7};

// The 1-based measurement number is appended to this prefix, so the label of the second distance
// is stored under "measurementsLabelPos::2".
const char* MeasureLabelKeyPrefix(bool angle)
{
    return angle ? "angleMeasurementsLabelPos::" : "measurementsLabelPos::";
}

// Exact comparison without a tolerance, so the smallest change in one element counts as a move. A
// matrix holding a NaN is not even equal to itself.
bool SameMatrix(const glm::mat4& a, const glm::mat4& b)
{
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            if (a[c][r] != b[c][r])
                return false;
    return true;
}

void AddMeasureVertex(IGeometryRenderer& renderer, const glm::vec3& position, float size, const glm::ivec4& colour)
{
    renderer.AddVertex(position, size, colour.r, colour.g, colour.b, colour.a);
}

// The format must fit the arguments: one floating-point conversion, followed by a %s when a unit
// is passed. Text longer than 127 characters is cut by snprintf, and the buffer stays terminated.
std::string FormatMeasureText(const char* format, float value, const char* unit = nullptr)
{
    char text[128];
    if (unit)
        std::snprintf(text, sizeof(text), format, double(value), unit);
    else
        std::snprintf(text, sizeof(text), format, double(value));
    return text;
}

} // namespace

// An attached project wins only while it reports itself current; otherwise the result comes from
// the bound object. Without a core the result is null, and CurrentTransformation passes that null
// on, so callers test for it.
IAnnotatedProject* MeasuringToolManager::CurrentProject() const
{
    if (!m_core)
        return nullptr;
    IAnnotatedProject* attached = AnnotatedAttached(m_core);
    return attached && attached->GetIsCurrent() ? attached : AnnotatedVoxels(AnnotatedBound(m_core));
}

ITransformation* MeasuringToolManager::CurrentTransformation() const
{
    IAnnotatedProject* current = CurrentProject();
    return current ? current->GetTransformation() : nullptr;
}

// [SECTION] Labels

std::shared_ptr<InteractivePointDualTransformation> MeasuringToolManager::MakeLabel(LabelKind kind, int number,
                                                                                   const glm::vec3& world,
                                                                                   const glm::vec3& projectPos)
{
    // The label is appended to its list further down, so callers must create labels in number
    // order for index number - 1 to hold label number.
    auto label = std::make_shared<InteractivePointDualTransformation>(number);
    label->SetPositionAndRotation(world, glm::mat4(1.0f));
    label->m_secondPosition = projectPos;
    label->m_secondRotation = glm::mat4(1.0f);
    label->SetRadius(k_labelGrabRadius);
    label->m_enabled = true;

    // The callbacks are stored inside the label, so a strong reference to the label would be a
    // cycle that keeps it alive. With weak ones, a callback that runs after the manager's handle
    // or the label has gone returns without doing anything.
    std::weak_ptr<MeasuringToolManager*> self = m_self;
    std::weak_ptr<InteractivePointDualTransformation> weakLabel = label;
    // (a) A moved label keeps its project-space position current.
    label->m_changeCallback = [self, weakLabel] {
        const auto manager = self.lock();
        const auto object = weakLabel.lock();
        if (!manager || !object)
            return;
        // The transform is looked up at each move, not captured, because the project may have
        // moved or changed since the label was made.
        ITransformation* transformation = (*manager)->CurrentTransformation();
        if (!transformation)
            return;
        object->m_secondPosition =
            glm::vec3(transformation->GetCorrectedITransform() * glm::vec4(object->m_position, 1.0f));
        object->m_secondRotation = glm::mat4(1.0f);
    };
    // (b) Letting go of a moved label stores its position, whatever the demo or multiplayer state.
    const glm::vec3 voxelSize = GetVoxelSize();
    const bool angle = kind == LabelKind::Angle;
    // The index is read at release time, so after DeleteMeasurementLabel renumbers a label the
    // write goes to its new key. The voxel size, in contrast, is the one captured when the label
    // was made.
    label->SetReleaseCallback([self, weakLabel, voxelSize, angle] {
        const auto manager = self.lock();
        const auto object = weakLabel.lock();
        if (!manager || !object)
            return;
        (*manager)->m_db.SetValueInExperiment(MeasureLabelKeyPrefix(angle) + std::to_string(object->GetIndex()),
                                              object->m_secondPosition / voxelSize);
    });

    if (ObjectScene* scene = m_core ? m_core->GetObjectScene() : nullptr)
        scene->AddObject(label, angle ? k_angleLabelGroup : k_distanceLabelGroup);
    (angle ? m_angleLabels : m_lengthLabels).push_back(label);
    return label;
}

void MeasuringToolManager::CreateLabel(LabelKind kind, const glm::vec3& point)
{
    const bool angle = kind == LabelKind::Angle;
    const size_t measurements = angle ? m_angleMeasurements.size() : m_lengthMeasurements.size();
    const size_t labels = angle ? m_angleLabels.size() : m_lengthLabels.size();
    const MultiplayerClient* client = m_core ? m_core->GetMultiplayerClient() : nullptr;
    // A label is made only when exactly the newest measurement lacks one. With two labels and
    // three measurements, 2 + 1 equals 3 and label 3 is created; any other count would give the
    // label a number that does not match its list position.
    if ((client && client->IsActiveState()) || labels + 1 != measurements)
        return;
    ITransformation* transformation = CurrentTransformation();
    const glm::mat4 m = transformation ? transformation->GetCorrectedTransform() : glm::mat4(1.0f);
    // The offset is added after the transform to world space, so a new label starts at the same
    // world distance from its point whatever the project's scale or rotation. The inverse then
    // brings that place back into project space.
    const glm::vec3 world = glm::vec3(m * glm::vec4(point, 1.0f)) + k_labelOffset;
    const glm::vec3 projectPos = glm::vec3(glm::inverse(m) * glm::vec4(world, 1.0f));
    const int number = int(measurements);
    MakeLabel(kind, number, world, projectPos);
    // This condition guards the store alone: the label already exists and can be moved even when
    // writes are not allowed.
    if (WritesAllowed())
        m_db.SetValueInExperiment(MeasureLabelKeyPrefix(angle) + std::to_string(number), projectPos / GetVoxelSize());
}

void MeasuringToolManager::CreateLengthLabel(const glm::vec3& point)
{
    CreateLabel(LabelKind::Distance, point);
}

void MeasuringToolManager::CreateAngleLabel(const glm::vec3& point)
{
    CreateLabel(LabelKind::Angle, point);
}

void MeasuringToolManager::CreateLabelFromStore(LabelKind kind, int number, const glm::vec3& point)
{
    const bool angle = kind == LabelKind::Angle;
    const glm::vec3 voxelSize = GetVoxelSize();
    // Undoes the division made when storing: with a voxel size of 0.5, a project position of 10 is
    // stored as 20 and read back as 20 * 0.5 = 10.
    glm::vec3 projectPos =
        m_db.GetVec3InExperiment(MeasureLabelKeyPrefix(angle) + std::to_string(number), glm::vec3(0.0f)) * voxelSize;
    ITransformation* transformation = CurrentTransformation();
    const glm::mat4 m = transformation ? transformation->GetCorrectedTransform() : glm::mat4(1.0f);
    const glm::mat4 inverse = transformation ? transformation->GetCorrectedITransform() : glm::mat4(1.0f);
    // Exactly (0, 0, 0) means no stored position: the label goes to its measurement point.
    if (projectPos == glm::vec3(0.0f))
        projectPos = point + glm::vec3(inverse * glm::vec4(k_labelOffset, 0.0f));
    MakeLabel(kind, number, glm::vec3(m * glm::vec4(projectPos, 1.0f)), projectPos);
}

void MeasuringToolManager::RemoveLabels(std::vector<std::shared_ptr<InteractivePointDualTransformation>>& labels,
                                        const char* group)
{
    // Only this manager's labels leave the group: an attached project's manager shares the group names.
    ObjectScene* scene = m_core ? m_core->GetObjectScene() : nullptr;
    for (const auto& label : labels)
    {
        if (scene)
            scene->RemoveObject(label, group);
        // Another owner may still hold the label after it leaves the list. Without callbacks,
        // moving or releasing it can no longer change a stored position.
        label->m_changeCallback = nullptr;
        label->m_releaseCallback = nullptr;
    }
    labels.clear();
}

void MeasuringToolManager::ClearLengthLabels()
{
    RemoveLabels(m_lengthLabels, k_distanceLabelGroup);
}

void MeasuringToolManager::ClearAngleLabels()
{
    RemoveLabels(m_angleLabels, k_angleLabelGroup);
}

// [SECTION] Selection and deletion

MeasuringToolManager::Selection* MeasuringToolManager::SelectNearest(const glm::vec3& position, IAnnotatedProject* project,
                                                                     bool hand)
{
    ITransformation* transformation = project ? project->GetTransformation() : nullptr;
    // The limit doubles as the starting best distance, and the comparison is strict: a point
    // exactly at the limit is not selected, and of two equally near points the first one visited
    // wins. Distances are visited before angles.
    float best = k_selectionDistance;
    Selection record;
    const auto consider = [&](const glm::vec3& point) {
        // The comparison is made in world space, where the given position lies; without a
        // transform the point is taken as being in world space already.
        const glm::vec3 world = transformation ? transformation->TransformPositionToWorldSpace(point) : point;
        const float distance = glm::distance(position, world);
        if (distance < best)
        {
            best = distance;
            return true;
        }
        return false;
    };
    for (PolyLine& line : m_lengthMeasurements)
        for (Anchor& anchor : line)
            if (consider(anchor.position))
                record = Selection{&anchor, 1, &line, record.point};
    for (AngleAnchor& angle : m_angleMeasurements)
    {
        // For angles the record's point is 1 for the vertex, 2 for ref1 and 3 for ref2; Update
        // uses the same numbers to find the point to highlight.
        const glm::vec3* points[3] = {&angle.position, &angle.ref1, &angle.ref2};
        for (int i = 0; i < 3; ++i)
            if (consider(*points[i]))
                record = Selection{&angle, 2, nullptr, i + 1};
    }
    Selection& slot = m_selection[hand ? 1 : 0];
    // The slot is overwritten even when nothing was near enough, which empties the earlier
    // selection of that hand. The flag is then recomputed from both slots, so a miss by one hand
    // keeps the other's selection visible. The returned pointer refers to this slot and changes
    // with the next call for the same hand.
    slot = record;
    m_hasSelection = false;
    for (const Selection& s : m_selection)
        m_hasSelection = m_hasSelection || s.kind != 0 || s.point != 0;
    return &slot;
}

void MeasuringToolManager::ClearSelection(bool hand)
{
    m_selection[hand ? 1 : 0] = Selection();
}

void MeasuringToolManager::DeleteMeasurementLabel(LabelKind kind, int number, size_t oldLabelCount)
{
    const bool angle = kind == LabelKind::Angle;
    auto& labels = angle ? m_angleLabels : m_lengthLabels;
    // A measurement can exist without a label, for instance after Update has taken over shared
    // lists. In that case neither the list nor the store is touched.
    if (number <= 0 || size_t(number) > labels.size())
        return;
    if (ObjectScene* scene = m_core ? m_core->GetObjectScene() : nullptr)
        scene->RemoveObject(labels[size_t(number) - 1], angle ? k_angleLabelGroup : k_distanceLabelGroup);
    labels[size_t(number) - 1]->m_changeCallback = nullptr;
    labels[size_t(number) - 1]->m_releaseCallback = nullptr;
    labels.erase(labels.begin() + (number - 1));
    // From the gap onwards the indices are moved down by one, so that list position and number
    // agree again and later releases write to the right key.
    for (size_t i = size_t(number) - 1; i < labels.size(); ++i)
        labels[i]->SetIndex(int(i) + 1);
    if (!WritesAllowed())
        return;
    // The labels after the deleted one are renumbered in one batch: a kill never loses them.
    ProjectIO::DBAccessor::BatchScope batch(m_db);
    // The old count is needed because the list has already shrunk. Deleting label 2 of 4 removes
    // keys 2, 3 and 4, then writes the two remaining labels back as 2 and 3; stopping at the new
    // size would leave key 4 behind.
    for (size_t n = size_t(number); n <= oldLabelCount; ++n)
        m_db.Delete(MeasureLabelKeyPrefix(angle) + std::to_string(n));
    const glm::vec3 voxelSize = GetVoxelSize();
    for (size_t i = size_t(number) - 1; i < labels.size(); ++i)
        m_db.SetValueInExperiment(MeasureLabelKeyPrefix(angle) + std::to_string(labels[i]->GetIndex()),
                                  labels[i]->m_secondPosition / voxelSize);
}

void MeasuringToolManager::DeleteSelectedMeasurement(bool hand)
{
    // A copy, because ClearSelections below empties the slot while the record is still in use.
    const Selection record = m_selection[hand ? 1 : 0];
    if (record.kind == 1 && record.measurement)
    {
        int number = 0;
        std::vector<PolyLine> kept;
        // The selected measurement is recognised by its address, not its content, so two identical
        // measurements are told apart. This works only while the list has not been reallocated or
        // replaced since the selection.
        for (size_t i = 0; i < m_lengthMeasurements.size(); ++i)
            if (&m_lengthMeasurements[i] == record.measurement)
                number = int(i) + 1;
            else
                kept.push_back(m_lengthMeasurements[i]);
        // Has to come before the list is replaced: the selections of both hands may point into the
        // old elements, which the assignment destroys.
        ClearSelections();
        m_lengthMeasurements = std::move(kept);
        // The labels and the measurements renumbered together.
        ProjectIO::DBAccessor::BatchScope batch(m_db);
        DeleteMeasurementLabel(LabelKind::Distance, number, m_lengthLabels.size());
        SaveMeasurements();
    }
    else if (record.kind == 2 && record.element)
    {
        // Works as for distances, but here the record's element is the whole angle, so its address
        // is compared directly.
        int number = 0;
        std::vector<AngleAnchor> kept;
        for (size_t i = 0; i < m_angleMeasurements.size(); ++i)
            if (&m_angleMeasurements[i] == record.element)
                number = int(i) + 1;
            else
                kept.push_back(m_angleMeasurements[i]);
        ClearSelections();
        m_angleMeasurements = std::move(kept);
        ProjectIO::DBAccessor::BatchScope batch(m_db);
        DeleteMeasurementLabel(LabelKind::Angle, number, m_angleLabels.size());
        SaveMeasurements();
    }
}

// [SECTION] Drawing

void MeasuringToolManager::DrawDashedLine(IGeometryRenderer& renderer, UserGeometrySync& sync, const glm::vec3& from,
                                          const glm::vec3& to, float dashLength, float size, int r, int g, int b,
                                          int a)
{
    const float length = glm::distance(from, to);
    // Written as a negation so that a NaN length is rejected too. It also keeps the division below
    // from dividing by zero when both ends coincide.
    if (!(length > 0.0f) || !std::isfinite(length))
        return;
    const glm::vec3 direction = (to - from) / length;
    // Dash ends are i x dash, so a dash far shorter than the line cannot stall the walk; beyond the cap (or
    // without a usable dash length) the line is one solid dash.
    const bool dashed = dashLength > 0.0f && std::isfinite(dashLength) && length / dashLength <= float(k_maxDashes);
    const float dash = dashed ? dashLength : length;
    float t = 0.0f;
    // Even dashes take halved colour values, odd ones the full colour. For a length of 10 and a
    // dash of 4 the pieces are 0 to 4 dim, 4 to 8 full and 8 to 10 dim, the last cut by the
    // minimum. A line drawn as one solid dash has i = 0 and is therefore dim.
    for (int i = 0; t < length; ++i)
    {
        const bool half = i % 2 == 0;
        const glm::ivec4 colour = half ? glm::ivec4(r / 2, g / 2, b / 2, a / 2) : glm::ivec4(r, g, b, a);
        const glm::vec3 start = from + direction * t;
        t = std::min(float(i + 1) * dash, length);
        AddMeasureVertex(renderer, start, size, colour);
        AddMeasureVertex(renderer, from + direction * t, size, colour);
        sync.AppendLines();
        renderer.EndLines();
    }
}

void MeasuringToolManager::Update(IGeometryRenderer* renderer, IAnnotatedProject* project, LabelTextureFactory* labels)
{
    if (!m_core)
        return;
    // 1. The room's lists replace the local ones whenever other users (or a narration replay) changed them.
    StateSync::WorldState* world = m_core->GetWorldState();
    if (m_followSharedState && world && world->GetChanged())
    {
        // The selections point into the lists that are about to be emptied. The labels are dropped
        // as well, since they belong to the replaced measurements; until new ones exist,
        // DrawMeasurements places the texts at the default offset.
        ClearSelections();
        m_angleMeasurements.clear();
        world->GetSlots().GetSlot(StateSync::Slot::AngleMeasurements, m_angleMeasurements);
        ClearAngleLabels();
        m_lengthMeasurements.clear();
        world->GetSlots().GetSlot(StateSync::Slot::LengthMeasurements, m_lengthMeasurements);
        ClearLengthLabels();
    }
    // 2. Back to the project's own measurements when a connection or a narration playback ends.
    const NarrationPlayer* narration = m_core->GetNarrationPlayer();
    // Both states count as narrating, so changing between them does not trigger the reload below.
    const bool narrating = narration && (narration->GetState() == 2 || narration->GetState() == 3);
    const MultiplayerClient* client = m_core->GetMultiplayerClient();
    const bool connected = client && client->GetState() == MultiplayerClient::Connected;
    // Detects the change from true to false against the flags of the previous call, so the reload
    // runs once per ending. The flags must be updated after this test, or the change would go
    // unnoticed.
    if ((m_wasConnected && !connected) || (m_wasNarrating && !narrating))
    {
        // The load gets its own copy, so its argument does not refer to the member while the
        // manager is being reloaded.
        const ProjectIO::DBAccessor db = m_db;
        LoadFromDB(db);
    }
    m_wasConnected = connected;
    m_wasNarrating = narrating;

    // The scale bar belongs to the current project alone and is drawn before the visibility test,
    // so hiding the measurements does not hide it.
    const bool isCurrent = project && project == static_cast<IAnnotatedProject*>(CurrentProject());
    // 3. The scale bar.
    if (renderer && isCurrent && ConfigManager::GetBoolVariable("scaleBar") && !connected)
        DrawScaleBar(renderer);
    // 4.
    if (!m_showMeasurements || !renderer || !project || !project->GetTransformation())
        return;
    // 5. The selected points.
    if (m_hasSelection)
    {
        for (const Selection& s : m_selection)
        {
            // Zero stands for no point: a slot without an element keeps it and draws nothing. The
            // kind decides which type the element pointer is cast to, so kind and element must be
            // set together.
            glm::vec3 point(0.0f);
            if (s.kind == 1 && s.element)
                point = static_cast<const Anchor*>(s.element)->position;
            else if (s.kind == 2 && s.element)
            {
                const auto* angle = static_cast<const AngleAnchor*>(s.element);
                point = s.point == 1 ? angle->position : s.point == 2 ? angle->ref1 : s.point == 3 ? angle->ref2 : point;
            }
            if (point != glm::vec3(0.0f))
            {
                AddMeasureVertex(*renderer, point, k_highlightSize, k_measureHighlightColour);
                renderer->EndPoints();
            }
        }
    }
    DrawMeasurements(*renderer, project, labels);
    // 9. The scale bar stays on the volume when the volume moves.
    const glm::mat4 m = project->GetTransformation()->GetCorrectedTransform();
    // The remembered transform is written at the very end because DrawMeasurements compares
    // against it too. When the function returns early, it keeps its old value, so a move made
    // while the measurements are hidden is still noticed on the next drawn frame.
    const bool moved = !SameMatrix(m, m_lastProjectTransform);
    if (isCurrent && moved && !SameMatrix(m_lastProjectTransform, glm::mat4(1.0f)))
        m_scaleBar->SetTransform(m * m_scaleBar->GetSecondTransform());
    // 10.
    m_lastProjectTransform = m;
}

void MeasuringToolManager::DrawMeasurements(IGeometryRenderer& renderer, IAnnotatedProject* project,
                                            LabelTextureFactory* labels)
{
    ITransformation* transformation = project->GetTransformation();
    const glm::vec3 offset = glm::vec3(transformation->GetCorrectedITransform() * glm::vec4(k_labelOffset, 0.0f));
    // The offset is first taken into project space, so dashes keep their apparent size when the
    // project is scaled. At a scale of 2 the offset is half as long there and so is the dash,
    // which the scaling doubles again.
    const float dash = 2.0f * glm::length(offset);
    const int style = TextEngine::GetInstance()->GetStyleIndex("ScaleBar");
    const glm::mat4 m = transformation->GetCorrectedTransform();
    const bool moved = !SameMatrix(m, m_lastProjectTransform);
    UserGeometrySync sync;
    const glm::ivec4 white(255);
    const auto labelTexture = [&](const std::string& text, glm::ivec2 pixels) {
        return labels ? labels->GetLabelTexture(text, glm::vec4(255.0f), glm::vec4(0.0f, 0.0f, 0.0f, 1.0f), style,
                                                &pixels, false)
                      : std::shared_ptr<QV::Texture>();
    };
    const auto dashed = [&](const glm::vec3& from, const glm::vec3& to, const glm::ivec4& c) {
        DrawDashedLine(renderer, sync, from, to, dash, k_dashVertexSize, c.r, c.g, c.b, c.a);
    };
    // The label of a measurement: re-placed when the project moved, tied to its point by a leader.
    const auto drawLabel = [&](InteractivePointDualTransformation* label, const glm::vec3& point) {
        if (label)
        {
            // The project-space position is the one that lasts; the world position used for
            // grabbing is derived from it again after a move. Without this step the grab point
            // would stay behind while the drawn label follows the project.
            if (moved)
                label->SetPositionAndRotation(glm::vec3(m * glm::vec4(label->m_secondPosition, 1.0f)),
                                              glm::mat4(1.0f));
            // The leader goes first because it ends its own line batches. The billboard vertex
            // added next then waits for the texture and EndBillboards call that the caller makes
            // after this lambda.
            dashed(point, label->m_secondPosition, k_measureLeaderColour);
            AddMeasureVertex(renderer, label->m_secondPosition, k_labelSize, white);
        }
        else
            AddMeasureVertex(renderer, point + offset, k_labelSize, white);
    };

    for (size_t i = 0; i < m_angleMeasurements.size(); ++i)
    {
        const AngleAnchor& angle = m_angleMeasurements[i];
        // The colour follows the list position, so deleting a measurement shifts the colours of
        // those after it. An angle and a distance with the same index share a colour.
        const glm::ivec4 c = GetiVec4Color(int(i));
        for (const glm::vec3& point : {angle.position, angle.ref1, angle.ref2})
            AddMeasureVertex(renderer, point, k_pointSize, c);
        renderer.EndPoints();
        dashed(angle.ref1, angle.position, c);
        dashed(angle.ref2, angle.position, c);
        // The two escaped bytes are the UTF-8 form of the degree sign.
        const auto texture = labelTexture(FormatMeasureText("%.2f\xC2\xB0", angle.angle), k_angleLabelPixels);
        // There may be fewer labels than measurements; a missing one is passed as null and the
        // text is drawn at the offset without a leader.
        drawLabel(i < m_angleLabels.size() ? m_angleLabels[i].get() : nullptr, angle.position);
        renderer.SetLabelTexture(texture, k_angleLabelPixels.x, k_angleLabelPixels.y, k_angleLabelAnchor.x,
                                 k_angleLabelAnchor.y);
        renderer.EndBillboards();
    }

    std::string unit = project->GetProjectUnit();
    if (unit.empty())
        unit = "voxels";
    for (size_t i = 0; i < m_lengthMeasurements.size(); ++i)
    {
        const PolyLine& line = m_lengthMeasurements[i];
        // A poly-line without anchors (an imported empty line) has nothing to draw.
        if (line.empty())
            continue;
        const glm::ivec4 c = GetiVec4Color(int(i));
        AddMeasureVertex(renderer, line.front().position, k_pointSize, c);
        renderer.EndPoints();
        // Starts at the first anchor, so the first pass asks for a line of length zero, which
        // DrawDashedLine skips. For anchors A, B, C the lines drawn are A to B and B to C.
        glm::vec3 previous = line.front().position;
        for (const Anchor& anchor : line)
        {
            AddMeasureVertex(renderer, anchor.position, k_pointSize, c);
            renderer.EndPoints();
            dashed(previous, anchor.position, c);
            previous = anchor.position;
        }
        // Totals run along the line, so the last anchor holds the length of the whole poly-line;
        // the label is tied to that same anchor.
        const auto texture =
            labelTexture(FormatMeasureText("%.2f %s", line.back().totalLength, unit.c_str()), k_distanceLabelPixels);
        drawLabel(i < m_lengthLabels.size() ? m_lengthLabels[i].get() : nullptr, line.back().position);
        renderer.SetLabelTexture(texture, k_distanceLabelPixels.x, k_distanceLabelPixels.y, k_distanceLabelAnchor.x,
                                 k_distanceLabelAnchor.y);
        renderer.EndBillboards();
    }
}
