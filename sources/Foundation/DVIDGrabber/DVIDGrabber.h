#pragma once

// Stand-in for a project's DVID slice view until the remote-source readers build it: an idle view with no
// server; it keeps its store. Always created shared; it keeps a weak reference to
// itself for its background tasks.
// The calls a project makes of it are virtual: the real class keeps them, and tests watch them through a
// recording kind made by the scene object factory (Projects/SceneObjectFactory.h).

#include <memory>
#include <optional>

#include "ProjectFileIO/DBAccessor.h"
#include "TsApi.h"

class IAnnotatedProject;
namespace QV
{
class Camera;
}

class TS_API DVIDGrabber : public std::enable_shared_from_this<DVIDGrabber>
{
public:
    virtual ~DVIDGrabber() = default;
    DVIDGrabber() {}
    DVIDGrabber(const DVIDGrabber&) = delete;
    DVIDGrabber& operator=(const DVIDGrabber&) = delete;

    // Reads "dvid_server", "dvid_uuid" and "dvid_datatypename".
    virtual void InjectDB(const ProjectIO::DBAccessor& db)
    {
        m_db = db;
    }
    void Draw(QV::Camera*, IAnnotatedProject*) {}
    // Runs the completions of the view's finished background tasks on the calling frame thread.
    virtual void Update(float) {}

    const ProjectIO::DBAccessor* GetInjectedDB() const { return m_db ? &*m_db : nullptr; }

private:
    std::optional<ProjectIO::DBAccessor> m_db;
};
