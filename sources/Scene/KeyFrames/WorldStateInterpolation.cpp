// Between two world-state key frames: which fields move and how (the rest hold the earlier key frame's value).

#include <cmath>
#include <memory>
#include <sstream>
#include <string>

#include <glm/gtc/matrix_transform.hpp>
#include <json/value.h>
#include <json/writer.h>

#include "Framework/ConfigSettings/QVParameterReader.h"
#include "Scene/KeyFrames/WorldStateTrack.h"
#include "Framework/QVJson.h"
#include "Multiplayer/StateSync/StateSlotTable.h"

namespace KeyFrames
{
namespace
{
namespace G = StateSync::Global;
constexpr float k_fullTurn = 6.2831855f;

CameraValue Decomposed(const StateSync::WorldState& state, StateSync::GlobalField<glm::mat4> field)
{
    return DecomposeTransform(state.Get(field));
}

glm::mat4 Head(const StateSync::WorldState& state) { return state.Get(G::HeadTransform, 0); }

// The turn about the end key frame's spin axis through its spin point, eased over the gap; none without a count
// or with an axis that is no direction.
glm::mat4 Spin(const StateSync::WorldState& end, int32_t a, int32_t b, int32_t t)
{
    const int32_t turns = end.Get(G::RotationCount);
    const glm::vec3 axis = end.Get(G::RotationDirection);
    const glm::vec3 point = end.Get(G::RotationPoint);
    const float length = glm::length(axis);
    // The dot product is finite only when all three coordinates of the point are, and the negated
    // comparison also catches a NaN length. Either would spread through the whole project
    // transform.
    if (turns <= 0 || !(length > 0.0f) || !std::isfinite(length) || !std::isfinite(glm::dot(point, point)))
        return glm::mat4(1.0f);
    // With 2 turns, s = 0.5 gives one full turn and s = 1 gives two, so at b the matrix is the
    // identity again, up to rounding, and the project ends in the key frame's own pose.
    const float angle = k_fullTurn * float(turns) * Smoothstep(a, b, t);
    // Read from the right: the spin point goes to the origin, the turn is made, and the point goes
    // back, so it stays in place.
    return glm::translate(glm::mat4(1.0f), point) * glm::rotate(glm::mat4(1.0f), angle, axis / length) *
           glm::translate(glm::mat4(1.0f), -point);
}

glm::vec4 BlendPlane(const glm::vec4& start, const glm::vec4& end, int32_t a, int32_t b, int32_t t)
{
    // An all-zero plane has no normal to turn from or to, so the start plane is held.
    if (start == glm::vec4(0.0f) || end == glm::vec4(0.0f))
        return start;
    // Expresses a plane as a camera value so that the eased blend can serve it: the rotation
    // carries +z onto the normal, and the position is a point on the plane along that normal.
    const auto pose = [](const glm::vec4& plane) {
        CameraValue value;
        const glm::vec3 n(plane);
        value.rotation = glm::quat_cast(glm::mat3(RotationBetween(n, glm::vec3(0.0f, 0.0f, 1.0f))));
        value.position = plane.w * n;
        return value;
    };
    // Halfway from (0, 0, 1, 2) to (1, 0, 0, 2) the position is (1, 0, 1), the normal (0.707, 0,
    // 0.707), and the new w their dot product, 1.414.
    const CameraValue blended = BlendCameraValue(pose(start), a, pose(end), b, t);
    glm::vec3 normal = blended.rotation * glm::vec3(0.0f, 0.0f, 1.0f);
    // A normal of exactly -z leaves RotationBetween without an axis, and the resulting NaN reaches
    // this point. The z axis, signed as in the start plane, takes its place.
    if (std::isnan(normal.x))
        normal = glm::vec3(0.0f, 0.0f, start.z > 0.0f ? 1.0f : (start.z < 0.0f ? -1.0f : 0.0f));
    return glm::vec4(normal, glm::dot(blended.position, normal));
}

template<class List> List BlendAnchors(const List& start, const List& end, float s)
{
    // Anchors are paired by index, and the longer list is the base, so its surplus anchors hold
    // their own values over the whole gap. With 2 at the start and 3 at the end, the third is the
    // end's throughout.
    List result = start.size() >= end.size() ? start : end;
    for (size_t i = 0; i < std::min(start.size(), end.size()); ++i)
    {
        result[i].first = (1.0f - s) * start[i].first + s * end[i].first;
        result[i].second = (1.0f - s) * start[i].second + s * end[i].second;
    }
    return result;
}

std::shared_ptr<Json::Value> ParseUniforms(const std::string& text)
{
    auto value = std::make_shared<Json::Value>();
    // A text that does not parse leaves the null value, which has no members. Comments stay with the values
    // they stand beside, as the blended text is written back.
    QV::JsonReadOptions options;
    options.collectComments = true;
    QV::ParseJson(text, *value, nullptr, {}, options);
    return value;
}

std::string WriteUniforms(const Json::Value& value)
{
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return Json::writeString(builder, value);
}

void InterpolateUniformSlot(StateSync::WorldState& result, int slot, const StateSync::WorldState& start,
                            const StateSync::WorldState& end, int32_t a, int32_t b, int32_t t)
{
    std::string startText, endText;
    start.GetSlots().GetSlot(slot, startText);
    end.GetSlots().GetSlot(slot, endText);
    const std::shared_ptr<Json::Value> blended =
        InterpolateShaderUniforms(ParseUniforms(startText), a, b, ParseUniforms(endText), t);
    result.GetSlots().SetSlot(slot, blended ? WriteUniforms(*blended) : std::string());
}
} // namespace

std::shared_ptr<Json::Value> InterpolateShaderUniforms(const std::shared_ptr<Json::Value>& start, int32_t a, int32_t b,
                                                       const std::shared_ptr<Json::Value>& end, int32_t t)
{
    // A missing side hands back the other pointer itself, not a copy, so the caller then shares
    // that object.
    if (!start)
        return end;
    if (!end)
        return start;
    // The copy of the start fixes the set of names: a uniform found only in the end does not
    // appear in the result.
    auto result = std::make_shared<Json::Value>(*start);
    if (!start->isObject())
        return result;
    const float s = Smoothstep(a, b, t);
    for (const std::string& name : start->getMemberNames())
    {
        const Json::Value& mine = (*start)[name];
        const Json::Value* theirs = end->isObject() ? end->find(name.data(), name.data() + name.size()) : nullptr;
        const std::string startText = mine.isString() ? mine.asString() : std::string();
        const std::string endText = theirs && theirs->isString() ? theirs->asString() : std::string();
        const QV::ParameterReader from(startText), to(endText);
        const int count = from.GetComponentCount();
        std::string text;
        // The start text alone decides how many components are written: "0 1" towards "1 3" at s =
        // 0.5 gives "0.5 2".
        if (count >= 1 && count <= 4)
        {
            glm::vec4 p(0.0f), r(0.0f);
            from.ToVec4(p);
            to.ToVec4(r);
            std::ostringstream out;
            for (int i = 0; i < count; ++i)
                out << (i ? " " : "") << (1.0f - s) * p[i] + s * r[i];
            text = out.str();
        }
        (*result)[name] = text;
    }
    return result;
}

StateSync::WorldState InterpolateWorldState(int32_t a, const StateSync::WorldState& start, int32_t b,
                                            const StateSync::WorldState& end, int32_t t,
                                            const StateSync::WorldState& before, const StateSync::WorldState& after)
{
    StateSync::WorldState result = start.Clone();

    const CameraValue headStart = DecomposeTransform(Head(start));
    // The start serves as its own earlier neighbour, so `before` has no say in the head's path,
    // unlike in the project transforms below. The spline moves that equal neighbour slightly
    // outwards.
    const CameraValue head =
        SplineCameraValue(headStart, a, DecomposeTransform(Head(end)), b, t, headStart, DecomposeTransform(Head(after)));
    result.Set(G::HeadTransform, 0, ComposeTransform(head));

    const auto splined = [&](StateSync::GlobalField<glm::mat4> field) {
        return ComposeTransform(SplineCameraValue(Decomposed(start, field), a, Decomposed(end, field), b, t,
                                                  Decomposed(before, field), Decomposed(after, field)));
    };
    // Multiplied on the right, the turn acts first, in the project's own coordinates, and the
    // splined pose then carries it along. Swapped, the spin point would be taken in the space the
    // project is placed in.
    result.Set(G::ProjectTransformation, splined(G::ProjectTransformation) * Spin(end, a, b, t));
    // The turn made in this gap is the end key frame's, so its spin values go with it; exactly at
    // a, the start's own still hold.
    const StateSync::WorldState& spin = t == a ? start : end;
    result.Set(G::RotationCount, spin.Get(G::RotationCount));
    result.Set(G::RotationDirection, spin.Get(G::RotationDirection));
    result.Set(G::RotationPoint, spin.Get(G::RotationPoint));
    result.Set(G::AttachedProjectTransformation, splined(G::AttachedProjectTransformation));

    // The mesh transforms take the eased blend, so the outer key frames do not bend their path.
    for (const auto field : {G::MeshTransformation, G::AttachedMeshTransformation})
        result.Set(field, ComposeTransform(BlendCameraValue(Decomposed(start, field), a, Decomposed(end, field), b, t)));

    const StateSync::CutplaneArray startPlanes = start.Get(G::Cutplanes), endPlanes = end.Get(G::Cutplanes);
    StateSync::CutplaneArray planes = startPlanes;
    for (size_t i = 0; i < planes.size(); ++i)
        planes[i] = BlendPlane(startPlanes[i], endPlanes[i], a, b, t);
    result.Set(G::Cutplanes, planes);

    const StateSync::RoiBox startRoi = start.Get(G::ROI), endRoi = end.Get(G::ROI);
    // A box with both corners at zero is not blended: if either side has one, the start's box is
    // kept instead of growing from or shrinking to the origin.
    const auto zero = [](const StateSync::RoiBox& box) { return box[0] == glm::vec3(0.0f) && box[1] == glm::vec3(0.0f); };
    if (!zero(startRoi) && !zero(endRoi))
        result.Set(G::ROI, StateSync::RoiBox{BlendVec3(startRoi[0], a, endRoi[0], b, t),
                                             BlendVec3(startRoi[1], a, endRoi[1], b, t)});

    // One eased factor serves the opacity and both anchor lists, so they move in step.
    const float s = Smoothstep(a, b, t);
    result.Set(G::SurfaceGlobalOpacity,
               (1.0f - s) * start.Get(G::SurfaceGlobalOpacity) + s * end.Get(G::SurfaceGlobalOpacity));

    namespace Slot = StateSync::Slot;
    result.GetSlots().Set<Slot::TransferFunctionColors>(BlendAnchors(
        start.GetSlots().Get<Slot::TransferFunctionColors>(), end.GetSlots().Get<Slot::TransferFunctionColors>(), s));
    result.GetSlots().Set<Slot::TransferFunctionOpacity>(BlendAnchors(
        start.GetSlots().Get<Slot::TransferFunctionOpacity>(), end.GetSlots().Get<Slot::TransferFunctionOpacity>(), s));
    InterpolateUniformSlot(result, Slot::ShaderUniforms, start, end, a, b, t);
    // The attached project is the start's, through the clone, so one present only in the end gets
    // no uniforms blended here.
    if (!result.GetAttachedProject().empty())
        InterpolateUniformSlot(result, Slot::AttachedShaderUniforms, start, end, a, b, t);
    result.SetChanged(true);
    return result;
}
} // namespace KeyFrames
