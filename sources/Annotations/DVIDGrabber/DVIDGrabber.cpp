/*
 * A project's stored settings pick an image service, and each requested plane becomes a fetch on a
 * background worker whose result is drawn as a textured rectangle. RequestSlice queues the fetch,
 * Update lets the pool deliver its completion, and ApplySlice or ReportFailure takes the outcome.
 * ApplySlice makes no GL calls: it stores the plane, corners, pixels and grey window and raises
 * dirty flags, which Draw turns into uploads. InitFromProject has to run first, since without a
 * service a request is dropped.
 */
#include "Annotations/DVIDGrabber/DVIDGrabber.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include <epoxy/gl.h>
#include <glm/gtc/type_ptr.hpp>

#include "SceneObjects/ProjectLeaves/AnnotationScene.h"
#include "VolumeRender/Placement/ITransformation.h"
#include "Network/WebUtils/WebUtils.h"
#include "Framework/QVAssert.h"
#include "Framework/RenderStats.h"
#include "Render/Scene/QVCamera.h"
#include "Render/Shader/QVProgramUniforms.h"
#include "Render/Shader/QVShader.h"
#include "Render/Shader/QVShaderManager.h"
#include "Render/Texture/QVTexture.h"
#include "Framework/TaskManager/TaskManager.h"

namespace
{
constexpr const char* k_dvidServerSetting = "dvid_server";
constexpr const char* k_dvidUuidSetting = "dvid_uuid";
constexpr const char* k_dvidDataNameSetting = "dvid_datatypename";

std::mutex s_factoryMutex;
DVIDGrabber::ServiceFactory s_serviceFactory;

// Returns a copy, so the mutex is held only for the copying and not while the factory builds a
// service.
DVIDGrabber::ServiceFactory CurrentServiceFactory()
{
    std::lock_guard<std::mutex> lock(s_factoryMutex);
    if (s_serviceFactory)
        return s_serviceFactory;
    return [](const DVIDServiceConfig& config, std::string& error) { return MakeDVIDHttpImageService(config, error); };
}

// The centre as the server takes it: each component truncated toward zero. False for a centre no int holds.
bool WholeCentre(const glm::vec3& centre, int whole[3])
{
    for (int i = 0; i < 3; ++i)
    {
        // The limit lies below the largest 32-bit int, 2147483647, so the cast cannot overflow;
        // NaN and infinity fail the first test. A component of -3.7 becomes -3.
        if (!std::isfinite(centre[i]) || std::abs(centre[i]) > 2.0e9f)
            return false;
        whole[i] = int(std::trunc(centre[i]));
    }
    return true;
}
} // namespace

DVIDGrabber::DVIDGrabber() : m_pool(std::make_unique<TaskManager>())
{
    m_pool->Start(1);
}

DVIDGrabber::~DVIDGrabber()
{
    // Waiting fetches go first, so that the worker takes none once the running one is cancelled; the worker is
    // joined before the service goes.
    m_pool->ClearPending();
    if (m_service)
        m_service->Cancel();
    m_pool->Stop();
    m_pool.reset();
    ReleaseGLObjects();
}

void DVIDGrabber::SetServiceFactory(ServiceFactory factory)
{
    std::lock_guard<std::mutex> lock(s_factoryMutex);
    // An empty factory brings back the HTTP service, as CurrentServiceFactory tests for one.
    s_serviceFactory = std::move(factory);
}

void DVIDGrabber::InjectDB(const ProjectIO::DBAccessor& db)
{
    InitFromProject(db);
}

void DVIDGrabber::InitFromProject(const ProjectIO::DBAccessor& db)
{
    m_db = db;
    DVIDServiceConfig config;
    config.server = db.GetStringInExperiment(k_dvidServerSetting, "");
    config.uuid = db.GetStringInExperiment(k_dvidUuidSetting, "");
    config.dataName = db.GetStringInExperiment(k_dvidDataNameSetting, "");
    // One setting that is not empty is enough to count as a source; an incomplete set then goes to
    // the factory, whose refusal is reported below. With none set, the grabber stays without a
    // service and says nothing.
    m_hasSource = !config.server.empty() || !config.uuid.empty() || !config.dataName.empty();
    // A service of an earlier store goes, with what it still had to fetch.
    m_pool->ClearPending();
    if (m_service)
        m_service->Cancel();
    // A fetch still running holds its own shared pointer, so the reset does not destroy the
    // service under it.
    m_service.reset();
    m_shownServer.clear();
    if (!m_hasSource)
        return;
    m_showSlice = true;

    std::string error;
    // The normalised address serves only for display; the factory gets the settings as stored.
    const std::string server = DVID::NormaliseServer(config.server, error);
    std::shared_ptr<IDVIDImageService> service = CurrentServiceFactory()(config, error);
    if (!service)
    {
        Print(2, "DVID slice view: no slices can be fetched: %s", error.c_str());
        NotificationMessage("The project's DVID slices cannot be shown: %s", error.c_str());
        m_lastError = error;
        return;
    }
    m_service = std::move(service);
    m_shownServer = WebUtils::RedactUrl(server);
    Print(0, "DVID slice view: slices of \"%s\" come from %s", config.dataName.c_str(), m_shownServer.c_str());
}

void DVIDGrabber::RequestSlice(const SlicePlane& plane)
{
    // A width of 0 is dropped silently, while a negative width goes on to the task and is reported
    // as an error.
    if (plane.width == 0 || !m_service)
        return;
    // Only the newest plane is of interest, so requests still waiting are dropped and a fast slide
    // does not build up a backlog.
    m_pool->ClearPending();
    // The fetch holds the service, never the grabber: a grabber dropped meanwhile is not destroyed on its
    // own worker, and its completion finds nobody to apply to.
    const std::weak_ptr<DVIDGrabber> self = weak_from_this();
    const std::shared_ptr<IDVIDImageService> service = m_service;
    m_pool->AddTask(new TaskManager::Task([self, service, plane](std::function<void()>& completion) {
        std::string error;
        DVIDSlice slice;
        int centre[3] = {0, 0, 0};
        bool retrieved = false;
        // Checked inside the task, so that a bad plane takes the same way to ReportFailure as a
        // failed fetch.
        if (plane.width < 0 || plane.height <= 0 || plane.width > k_dvidMaxSliceSide ||
            plane.height > k_dvidMaxSliceSide)
            error = "a slice of " + std::to_string(plane.width) + " x " + std::to_string(plane.height) +
                    " pixels cannot be asked for";
        else if (!WholeCentre(plane.centre, centre))
            error = "the slice's centre lies outside any volume";
        else
        {
            const double axisU[3] = {plane.axis1.x, plane.axis1.y, plane.axis1.z};
            const double axisV[3] = {plane.axis2.x, plane.axis2.y, plane.axis2.z};
            retrieved = service->RetrieveSlice(plane.width, plane.height, centre, axisU, axisV, slice, error);
            // A service that answers another size or too few bytes shows nothing.
            if (retrieved && (slice.width != plane.width || slice.height != plane.height ||
                              slice.pixels.size() != size_t(slice.width) * size_t(slice.height) *
                                                         DVIDBytesPerPixel(slice.format)))
            {
                retrieved = false;
                error = "the slice arrived in another size than asked for";
            }
        }
        // The lambda is mutable because a captured slice could not otherwise be moved on into
        // ApplySlice.
        completion = [self, plane, retrieved, error, slice = std::move(slice)]() mutable {
            const std::shared_ptr<DVIDGrabber> grabber = self.lock();
            if (!grabber)
                return;
            if (retrieved)
                grabber->ApplySlice(plane, std::move(slice));
            else
                grabber->ReportFailure(error);
        };
    }));
}

void DVIDGrabber::UpdatePlane(int steps)
{
    // Steps count from the plane last applied, not the one last requested. With the centre at z
    // 100 and normal (0, 0, 1), a call with 3 asks for z 103; a call with 1 before that slice
    // arrives asks for 101.
    SlicePlane plane = m_plane;
    plane.centre += float(steps) * plane.normal;
    RequestSlice(plane);
}

void DVIDGrabber::Update(float)
{
    // Without this regular call a fetched slice would not reach ApplySlice.
    m_pool->Update();
}

void DVIDGrabber::ApplySlice(const SlicePlane& plane, DVIDSlice slice)
{
    m_plane = plane;
    const glm::vec3 u = plane.axis1 * (float(plane.width) / 2.0f);
    const glm::vec3 v = plane.axis2 * (float(plane.height) / 2.0f);
    // Three corners fix the rectangle. Centre (10, 10, 10), width 4, height 2 and axes along x and
    // y give u = (2, 0, 0) and v = (0, 1, 0), so the corners are (8, 9, 10), (12, 9, 10) and (8,
    // 11, 10).
    const glm::vec3 corners[3] = {plane.centre - u - v, plane.centre + u - v, plane.centre - u + v};
    m_corners.clear();
    for (const glm::vec3& corner : corners)
        m_corners.insert(m_corners.end(), {corner.x, corner.y, corner.z});
    m_slice = std::move(slice);
    m_window = SliceWindow(m_slice);
    m_meshDirty = true;
    m_textureDirty = true;
    // A success ends the run of failures, so the same error shows its box again if it comes back.
    m_lastError.clear();
    ++m_appliedCount;
}

void DVIDGrabber::ReportFailure(const std::string& error)
{
    // A cancelled fetch is no failure to the user: it is neither logged nor remembered as the last
    // error.
    if (error == "cancelled")
        return;
    Print(2, "DVID slice view: %s", error.c_str());
    // One box per run of failures (a sliding slice asks every frame), and one more when the reason changes.
    if (error != m_lastError)
        NotificationMessage("The DVID slice could not be fetched: %s", error.c_str());
    m_lastError = error;
}

// Finds the darkest and brightest 16-bit sample as fractions of the full range. Other formats, and
// a slice too short for one sample, get the whole range 0 to 1.
glm::vec2 DVIDGrabber::SliceWindow(const DVIDSlice& slice)
{
    if (slice.format != DVIDPixelFormat::Grey16 || slice.pixels.size() < 2)
        return glm::vec2(0.0f, 1.0f);
    // Both start at the opposite end, so the first sample sets them both.
    uint16_t low = 65535, high = 0;
    for (size_t at = 0; at + 1 < slice.pixels.size(); at += 2)
    {
        uint16_t value = 0;
        // Copied bytewise because the byte buffer need not be aligned for 16-bit reads; the sample
        // is taken in the machine's byte order.
        std::memcpy(&value, slice.pixels.data() + at, 2);
        low = std::min(low, value);
        high = std::max(high, value);
    }
    // A slice of one value shows that value as it is.
    if (high <= low)
        return glm::vec2(0.0f, 1.0f);
    // Dividing by 65535 matches how GL_R16 texels are normalised when sampled. Samples from 1000
    // to 5000 give a window of about 0.0153 to 0.0763.
    return glm::vec2(float(low) / 65535.0f, float(high) / 65535.0f);
}

glm::vec4 DVIDGrabber::SizeVector(int32_t width, int32_t height)
{
    // The halves are integer divisions: a width of 5 gives 2, not 2.5.
    return glm::vec4(float(width), float(height), float(width / 2), float(height / 2));
}

bool DVIDGrabber::MakeGLObjects()
{
    // Made once, on the first Draw that needs them. A failure is remembered, so the program is not
    // requested, nor the error logged, again every frame.
    if (m_shader || m_glFailed)
        return m_shader != nullptr;
    m_shader = QV::ShaderManager::GetInstance().GetShader("DvidSlice.fs", "DvidSlice.vs", "GeometryPlane.gs");
    if (!m_shader || !m_shader->IsValid())
    {
        Print(2, "DVID slice view: the slice program could not be built");
        m_shader = nullptr;
        m_glFailed = true;
        return false;
    }
    m_texture = QV::Texture::Create();
    m_texture->Bind(0);
    // The texture has no mipmaps, and the default minifying filter would leave it incomplete.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    const uint8_t zeros[16] = {};
    GLint alignment = 4;
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, 4, 4, 0, GL_RED, GL_UNSIGNED_BYTE, zeros);
    glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
    m_texture->m_width = 4;
    m_texture->m_height = 4;
    m_texture->Unbind();

    glGenVertexArrays(1, &m_vertexArray);
    glGenBuffers(2, m_buffers);
    GLint previousArray = 0;
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &previousArray);
    glBindVertexArray(m_vertexArray);
    glBindBuffer(GL_ARRAY_BUFFER, m_buffers[0]);
    // Only reserves room for three xyz corners; Draw fills it once a slice has been applied.
    glBufferData(GL_ARRAY_BUFFER, 9 * sizeof(float), nullptr, GL_DYNAMIC_DRAW);
    const uint16_t indices[3] = {0, 1, 2};
    // The vertex array records the element buffer binding, so this must happen while the array is
    // bound.
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, m_buffers[1]);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, sizeof(indices), indices, GL_STATIC_DRAW);
    const GLint position = m_shader->GetAttributeLocation(QV::Shader::a_pos);
    if (position >= 0)
    {
        glEnableVertexAttribArray(GLuint(position));
        glVertexAttribPointer(GLuint(position), 3, GL_FLOAT, GL_FALSE, 3 * sizeof(float), nullptr);
    }
    glBindVertexArray(GLuint(previousArray));
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    // Corners may have been applied before the buffer existed, so the next Draw must upload them.
    m_meshDirty = true;
    return true;
}

void DVIDGrabber::ReleaseGLObjects()
{
    // Zero means nothing was made or it is already gone, so a repeated call deletes nothing.
    // Otherwise the GL context must be current, which holds for the destructor too.
    if (m_vertexArray != 0)
    {
        glDeleteBuffers(2, m_buffers);
        glDeleteVertexArrays(1, &m_vertexArray);
        m_vertexArray = 0;
    }
    m_texture.reset();
}

void DVIDGrabber::Draw(QV::Camera* camera, IAnnotatedProject* project)
{
    // MakeGLObjects is tested last, so a hidden slice creates no GL objects.
    if (!m_sliceVisible || !camera || !MakeGLObjects())
        return;
    // The byte count must match exactly, since glTexImage2D reads as many bytes as the size and
    // format imply and would run past a shorter buffer.
    if (m_textureDirty && m_slice.width > 0 && m_slice.height > 0 &&
        m_slice.pixels.size() == size_t(m_slice.width) * size_t(m_slice.height) * DVIDBytesPerPixel(m_slice.format))
    {
        // Rows are packed: a width that is not a multiple of 4 must not be read with the default alignment.
        m_texture->Bind(0);
        GLint alignment = 4;
        glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        if (m_slice.format == DVIDPixelFormat::Grey16)
            glTexImage2D(GL_TEXTURE_2D, 0, GL_R16, m_slice.width, m_slice.height, 0, GL_RED, GL_UNSIGNED_SHORT,
                         m_slice.pixels.data());
        else if (m_slice.format == DVIDPixelFormat::RGBA8)
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, m_slice.width, m_slice.height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                         m_slice.pixels.data());
        else
            glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, m_slice.width, m_slice.height, 0, GL_RED, GL_UNSIGNED_BYTE,
                         m_slice.pixels.data());
        glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
        // The upload went straight to GL, so the texture object has to be told its new size.
        m_texture->m_width = m_slice.width;
        m_texture->m_height = m_slice.height;
        m_texture->Unbind();
    }
    m_textureDirty = false;
    if (m_meshDirty && m_corners.size() == 9)
    {
        glBindBuffer(GL_ARRAY_BUFFER, m_buffers[0]);
        glBufferSubData(GL_ARRAY_BUFFER, 0, 9 * sizeof(float), m_corners.data());
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        m_meshDirty = false;
    }
    // Nothing has arrived yet: there is no rectangle to draw.
    if (m_corners.size() != 9)
        return;

    // Without culling the slice shows from behind as well. Neither state is switched back on here,
    // unlike the sRGB conversion.
    glDisable(GL_CULL_FACE);
    glDisable(GL_BLEND);
    // The picture's grey values reach the target as they are, whatever the target's encoding.
    const GLboolean srgb = glIsEnabled(GL_FRAMEBUFFER_SRGB);
    glDisable(GL_FRAMEBUFFER_SRGB);
    const QV::Shader& shader = *m_shader;
    shader.Use();
    ITransformation* transformation = project ? project->GetTransformation() : nullptr;
    // Without a project or its transformation the corners are taken as they are.
    const glm::mat4 model = transformation ? transformation->GetCorrectedTransform() : glm::mat4(1.0f);
    // The camera's "view-projection" matrix is its view alone; the geometry stage applies the projection.
    const glm::mat4 modelView = *camera->GetViewProjectionMatrix() * model;
    // A uniform the program does not use has location -1 and is skipped.
    if (const GLint location = shader.GetUniformLocation(QV::Shader::u_WVP); location >= 0)
        glUniformMatrix4fv(location, 1, GL_FALSE, glm::value_ptr(modelView));
    if (const GLint location = shader.GetUniformLocation(QV::Shader::u_P); location >= 0)
        glUniformMatrix4fv(location, 1, GL_FALSE, glm::value_ptr(*camera->GetProjectionMatrix()));
    ProgramUniforms::Set(shader, "u_texture", 0);
    // ApplySlice replaces m_plane and m_slice together, so this size belongs to the picture on
    // show.
    ProgramUniforms::Set(shader, "u_size", SizeVector(m_plane.width, m_plane.height));
    ProgramUniforms::Set(shader, "u_window", m_window);
    ProgramUniforms::Set(shader, "u_colour", m_slice.format == DVIDPixelFormat::RGBA8 ? 1 : 0);
    m_texture->Bind(0);
    GLint previousArray = 0;
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &previousArray);
    glBindVertexArray(m_vertexArray);
    glDrawElements(GL_TRIANGLES, 3, GL_UNSIGNED_SHORT, nullptr);
    RenderStats::GetInstance()->AddDrawCall();
    // One triangle goes in, but two are counted, as the rectangle takes two.
    RenderStats::GetInstance()->AddTriangles(2);
    glBindVertexArray(GLuint(previousArray));
    m_texture->Unbind();
    if (srgb)
        glEnable(GL_FRAMEBUFFER_SRGB);
}
