#pragma once

// A project's DVID slice view: one arbitrarily oriented slice of a volume served by a DVID image server (8-bit
// or 16-bit grey, or colour), drawn as a textured rectangle in the project's scene. Every project owns one (always
// created shared; it keeps a weak reference to itself for its fetches).
//
//  1. Opening the project hands over its store (InjectDB / InitFromProject): the experiment's "dvid_server",
//     "dvid_uuid" and "dvid_datatypename". When any is set the view has a source (HasSource), shows the
//     slice (GetShowSlice) and makes an image service; the server's address is logged as the host contacted.
//  2. The slice tool asks for planes (RequestSlice / SetSlicePlane, UpdatePlane / MoveSlice). A new request
//     drops every fetch still waiting; at most one retrieval runs, on the view's own worker thread.
//  3. Update (frame thread) applies finished fetches: the plane becomes the current plane, the rectangle and
//     the picture follow. A fetch that failed leaves the slice as it was, logs why and shows a notification
//     (once per run of failures, again when the reason changes); GetLastError tells it until a slice arrives.
//  4. Draw (frame thread, project GL context) draws the current slice while the slice-visible flag is set.
//
// The GL objects are made at the first Draw, so that a project without a context (or never drawn) needs none;
// the last picture is uploaded there too. Plane coordinates are the project's object space, which the server's
// volume coordinates are taken to be.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "Annotations/DVIDGrabber/DVIDImageService.h"
#include "ProjectFileIO/DBAccessor.h"
#include "Annotations/DVIDGrabber/DVIDSliceControl.h"
#include "TsApi.h"

class IAnnotatedProject;
class TaskManager;
namespace QV
{
class Camera;
class Shader;
class Texture;
} // namespace QV

class TS_API DVIDGrabber : public IDVIDSliceControl, public std::enable_shared_from_this<DVIDGrabber>
{
public:
    // The unit of requests and results (56 bytes): the slice's centre and normal, its size in pixels, and the
    // step of one pixel along its width (axis1) and its height (axis2), in the project's object space.
    using SlicePlane = DVIDSlicePlane;
    // Makes the image service for a project's settings; null, with the reason, when it cannot be made.
    using ServiceFactory =
        std::function<std::shared_ptr<IDVIDImageService>(const DVIDServiceConfig& config, std::string& error)>;

    DVIDGrabber();
    virtual ~DVIDGrabber();
    DVIDGrabber(const DVIDGrabber&) = delete;
    DVIDGrabber& operator=(const DVIDGrabber&) = delete;

    // The services of every grabber made from now on; empty restores the HTTP client.
    static void SetServiceFactory(ServiceFactory factory);

    // The name the project's opening calls: InitFromProject.
    virtual void InjectDB(const ProjectIO::DBAccessor& db);
    void InitFromProject(const ProjectIO::DBAccessor& db);

    // Ignored for a width of 0 or without an image service.
    void RequestSlice(const SlicePlane& plane);
    void SetSlicePlane(const SlicePlane& plane) override { RequestSlice(plane); }
    // Requests the current plane moved by `steps` normals.
    void UpdatePlane(int steps);
    void MoveSlice(int steps) override { UpdatePlane(steps); }

    // Runs the completions of finished fetches on the calling frame thread.
    virtual void Update(float seconds);
    void Draw(QV::Camera* camera, IAnnotatedProject* project);

    bool GetIsSliceVisible() const override { return m_sliceVisible; }
    void SetIsSliceVisible(bool visible) override { m_sliceVisible = visible; }
    bool GetSlideLock() const override { return m_slideLock; }
    void SetSlideLock(bool locked) override { m_slideLock = locked; }
    bool GetShowSlice() const { return m_showSlice; }
    void SetShowSlice(bool show) { m_showSlice = show; }
    // The project names a DVID server, node or data instance.
    bool HasSource() const override { return m_hasSource; }
    bool HasImageService() const { return m_service != nullptr; }
    glm::vec3 GetSliceNormal() const override { return m_plane.normal; }
    const SlicePlane& GetPlane() const { return m_plane; }

    // Why the last fetch failed (the address without credentials, the cause); empty once a slice arrived.
    const std::string& GetLastError() const { return m_lastError; }
    // The server's address as the view contacts it, without credentials; empty without a service.
    const std::string& GetShownServer() const { return m_shownServer; }
    // Slices applied since construction, and the picture of the last one (width x height pixels of its
    // format, row after row).
    int GetAppliedSliceCount() const { return m_appliedCount; }
    const std::vector<uint8_t>& GetSlicePixels() const { return m_slice.pixels; }
    DVIDPixelFormat GetSliceFormat() const { return m_slice.format; }
    // The grey values a slice's black and white are drawn at, as parts of the format's range: a 16-bit slice is
    // stretched from its least to its largest value, other forms are drawn as they are (0, 1).
    static glm::vec2 SliceWindow(const DVIDSlice& slice);
    glm::vec2 GetSliceWindow() const { return m_window; }
    // The three corners of the slice rectangle (object space): centre -U -V, centre +U -V, centre -U +V.
    const std::vector<float>& GetCornerVertices() const { return m_corners; }

    // The size uniform of a plane: (width, height, width / 2, height / 2), halves in whole pixels.
    static glm::vec4 SizeVector(int32_t width, int32_t height);

    const ProjectIO::DBAccessor* GetInjectedDB() const { return m_db ? &*m_db : nullptr; }

private:
    struct Fetched;
    void ApplySlice(const SlicePlane& plane, DVIDSlice slice);
    void ReportFailure(const std::string& error);
    bool MakeGLObjects();
    void ReleaseGLObjects();

    std::optional<ProjectIO::DBAccessor> m_db;
    std::shared_ptr<IDVIDImageService> m_service;
    std::unique_ptr<TaskManager> m_pool;
    SlicePlane m_plane;
    std::vector<float> m_corners;
    DVIDSlice m_slice;
    glm::vec2 m_window{0.0f, 1.0f};
    bool m_sliceVisible = false;
    bool m_slideLock = false;
    bool m_showSlice = false;
    bool m_hasSource = false;
    int m_appliedCount = 0;
    std::string m_lastError;
    std::string m_shownServer;

    // GL objects, made by the first Draw.
    QV::Shader* m_shader = nullptr;
    std::shared_ptr<QV::Texture> m_texture;
    uint32_t m_vertexArray = 0;
    uint32_t m_buffers[2] = {0, 0};
    bool m_glFailed = false;
    bool m_meshDirty = true;
    bool m_textureDirty = false;
    int32_t m_textureWidth = 0;
    int32_t m_textureHeight = 0;
};
static_assert(sizeof(DVIDGrabber::SlicePlane) == 56);
