#include "Scene/KeyFrames/CameraValueTrack.h"

#include <cmath>
#include <exception>

#include "Scene/Projects/SceneServices.h"
#include "VolumeRender/Octree/OctreeDriver.h"
#include "Scene/KeyFrames/KeyFrameDrawing.h"
#include "SceneObjects/ProjectLeaves/DeviceChoiceState.h"
#include "Scene/Projects/VoxelProject.h"
#include "Framework/QVAssert.h"
#include "Framework/QVFileHandle.h"
#include "Framework/QVSerialisation.h"
#include "Render/Scene/QVCamera.h"
#include "Framework/VRWorldTransform.h"

namespace
{
const char* const k_cameraTrackKey = "cameraValueTrack";
const char* const k_obsoleteCameraTrackKey = "cameraTrack";

void WriteValue(QVSerialisation::Stream& s, const KeyFrames::CameraValue& v)
{
    using QVSerialisation::WriteFloat;
    for (int i = 0; i < 3; ++i)
        WriteFloat(s, v.position[i]);
    for (const float f : {v.rotation.x, v.rotation.y, v.rotation.z, v.rotation.w, v.scale})
        WriteFloat(s, f);
    for (int i = 0; i < 3; ++i)
        WriteFloat(s, v.secondPosition[i]);
    for (const float f : {v.secondRotation.x, v.secondRotation.y, v.secondRotation.z, v.secondRotation.w, v.secondScale})
        WriteFloat(s, f);
}

void ReadValue(QVSerialisation::Stream& s, KeyFrames::CameraValue& v)
{
    float f[16];
    for (float& x : f)
        QVSerialisation::ReadFloat(s, x);
    v.position = glm::vec3(f[0], f[1], f[2]);
    v.rotation = glm::quat(f[6], f[3], f[4], f[5]);
    v.scale = f[7];
    v.secondPosition = glm::vec3(f[8], f[9], f[10]);
    v.secondRotation = glm::quat(f[14], f[11], f[12], f[13]);
    v.secondScale = f[15];
}
} // namespace

std::string CameraValueTrack::Serialise(const KeyFrames::SpanMap<KeyFrames::CameraValue>& frames)
{
    QV::FileHandle file(new MemoryFileAppenable(), {});
    QVSerialisation::Stream s(file, QVSerialisation::Stream::Direction::Writing);
    QVSerialisation::WriteInt(s, int32_t(frames.size()));
    for (const auto& [time, value] : frames)
    {
        QVSerialisation::WriteInt(s, time);
        WriteValue(s, value);
        QVSerialisation::WriteInt(s, value.duration);
    }
    return std::string(file.GetPointerConst(), file.GetSize());
}

KeyFrames::SpanMap<KeyFrames::CameraValue> CameraValueTrack::Parse(const std::string& bytes)
{
    QV::FileHandle file(new QV::MemoryFile(bytes.data(), bytes.size()), {});
    QVSerialisation::Stream s(file, QVSerialisation::Stream::Direction::Reading);
    int32_t count = 0;
    QVSerialisation::ReadInt(s, count);
    KeyFrames::SpanMap<KeyFrames::CameraValue> frames;
    for (int32_t i = 0; i < count; ++i)
    {
        int32_t time = 0;
        KeyFrames::CameraValue value;
        QVSerialisation::ReadInt(s, time);
        ReadValue(s, value);
        QVSerialisation::ReadInt(s, value.duration);
        frames.insert_or_assign(time, value);
    }
    return frames;
}

void CameraValueTrack::InjectDB(const ProjectIO::DBAccessor& db)
{
    m_db = db;
    m_db.Delete(k_obsoleteCameraTrackKey);
    std::string key, bytes;
    if (m_db.MakeExperimentKey(k_cameraTrackKey, key) && m_db.Get(key, bytes))
    {
        try
        {
            m_frames = Parse(bytes);
        }
        catch (const std::exception& error)
        {
            Print(2, "The stored camera path cannot be read (%s); it is left as it was.", error.what());
        }
    }
    m_hasStore = true;
}

void CameraValueTrack::Save()
{
    if (!m_hasStore || SaveHeld())
        return;
    std::string key;
    if (!m_db.MakeExperimentKey(k_cameraTrackKey, key) || !m_db.Put(key, Serialise(m_frames)))
        Print(2, "The camera path could not be stored.");
}

void CameraValueTrack::AddKeyFrame(int32_t time, int32_t duration, const glm::mat4& camera)
{
    KeyFrames::CameraValue value;
    value.position = glm::vec3(camera[3]);
    value.rotation = glm::quat_cast(glm::mat3(camera));
    KeyFrames::PlaceValue(m_frames, time, duration, value);
    Save();
}

bool CameraValueTrack::MoveKeyFrame(int32_t from, int32_t to, int32_t duration)
{
    const bool moved = KeyFrames::MoveSpan(m_frames, from, to, duration);
    Save();
    return moved;
}

void CameraValueTrack::DeleteAllKeyFrames()
{
    m_frames.clear();
    if (m_hasStore)
        m_db.Delete(k_cameraTrackKey);
}

void CameraValueTrack::DeleteKeyFrame(int32_t time)
{
    const auto it = KeyFrames::FindSpan(m_frames, time);
    if (it != m_frames.end())
        m_frames.erase(it);
    Save();
}

KeyFrames::CameraValue CameraValueTrack::GetValueAt(int32_t t) const
{
    if (m_frames.empty())
        return {};
    const auto n = KeyFrames::NeighboursAt(m_frames, t);
    if (!n.hasEnd)
        return n.start->second;
    if (!n.hasStart)
        return n.end->second;
    if (KeyFrames::SplinesBetween(n.start->first, n.start->second.duration, n.end->first, t))
        return KeyFrames::SplineCameraValue(n.start->second, n.start->first + n.start->second.duration, n.end->second,
                                            n.end->first, t, n.before->second, n.after->second);
    return n.start->second;
}

void CameraValueTrack::Apply(int32_t time)
{
    const KeyFrames::CameraValue v = GetValueAt(time);
    const int state = DeviceChoice::StateOf(m_core);
    if (m_core && !DeviceChoice::UsesVirtualDisplay(state))
    {
        const glm::quat& q = v.rotation;
        const glm::vec3 direction(-2.0f * (q.w * q.y + q.x * q.z), 2.0f * (q.w * q.x - q.y * q.z),
                                  2.0f * (q.x * q.x + q.y * q.y) - 1.0f);
        if (QV::Camera* camera = m_core->GetCamera())
            camera->SetDirection(direction);
        if (QV::VRWorldTransform* world = m_core->GetVRWorldTransform())
        {
            // Straight up or down has no heading: the room keeps its turn.
            if (direction.x != 0.0f || direction.y != 0.0f)
                world->SetAngle(std::atan2(direction.y, direction.x));
            world->SetPosition(v.position);
        }
    }
    VoxelProject* project = m_core ? BaseProject::ToVoxelProject(m_core->GetProject()) : nullptr;
    if (OctreeDriver* octree = project ? project->GetOctree() : nullptr)
        octree->SetFakeHeadPosition(v.position);
}

void CameraValueTrack::Draw(int32_t time)
{
    int n = 0;
    for (const auto& [at, value] : m_frames)
    {
        const KeyFrames::CameraValue sample = GetValueAt(at);
        KeyFrames::DrawCameraFrustum(m_core, sample.position, sample.rotation, {255, 255, 255},
                                     " " + std::to_string(++n) + " ");
    }
    if (!m_frames.empty())
    {
        const KeyFrames::CameraValue current = GetValueAt(time);
        KeyFrames::DrawCameraFrustum(m_core, current.position, current.rotation, {200, 0, 0}, "");
    }
}
