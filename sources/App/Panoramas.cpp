/*
 * Draws the scene into images that surround a point: mono or stereo equirectangular panoramas, and
 * six cube faces written as TGA files. For a panorama, the sampler's table is built, the viewpoint
 * is read from Core's camera, the cube faces are rendered by turning that same camera, and the
 * faces are resampled into one picture. The viewpoint has to be read first, because rendering
 * moves the camera it comes from. The cube map goes its own way: it draws the room through the
 * skybox model into its own framebuffer and reads the texels back.
 */
#include <cmath>
#include <new>
#include <vector>

#include "App/Core.h"
#include "App/CubeToEquirect.h"
#include "App/tsApplication.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "Scene/KeyFrames/KeyFrameManager.h"
#include "Media/Narration/NarrationPlayer.h"
#include "Multiplayer/StateSync/WorldState.h"
#include "Framework/FileSystem/AtomicFile.h"
#include "Scene/Room/RoomManager.h"
#include "Render/Scene/QVModel.h"
#include "Render/GL/QVFBO.h"
#include <epoxy/gl.h>
#include <boost/filesystem.hpp>
#include <string>
#include "Framework/QVAssert.h"
#include "Render/Scene/QVCamera.h"
#include "Framework/VRWorldTransform.h"

namespace
{
// Half the distance between the eyes, in scene units: the stereo eyes stand 0.032 to either side
// along the right vector, 0.064 apart. The mono panorama uses the right-hand side.
constexpr float k_eyeOffset = 0.032f;
constexpr float k_poleOffset = 1e-5f;

struct Placement
{
    // The point midway between the eyes; the callers add the eye offset.
    glm::vec3 position;
    glm::vec3 forward;
    glm::vec3 right;
    // Added to x and y of a target one unit straight above or below the eye.
    glm::vec2 poleOffset;
};

// Where the panorama is taken from: the camera, its heading only; while a movie capture runs over a playing
// narration, the narrator's shared viewer position and look direction. The top and bottom faces look a hair off
// the pole, along the heading's reference angle, which fixes how they are turned.
Placement PlaceFromCamera(Core* core)
{
    // Not checked for null here: both panorama methods refuse a missing camera before they call
    // this.
    QV::Camera* camera = core->GetCamera();
    Placement placement;
    placement.position = camera->GetPosition();
    glm::vec3 d = camera->GetDirection();
    float angle = 0.0f;
    if (QV::VRWorldTransform* world = core->GetVRWorldTransform())
    {
        const glm::mat4 turn = world->GetMatrix();
        // turn[0] is the matrix's first column, the turned x axis, so the angle is its heading: 0
        // without a turn, pi/2 when x has become y.
        angle = std::atan2(turn[0][1], turn[0][0]);
    }
    KeyFrameManager* keyFrames = core->GetKeyFrameManager();
    NarrationPlayer* narration = core->GetNarrationPlayer();
    StateSync::WorldState* shared = core->GetWorldState();
    const bool narrated = keyFrames && keyFrames->GetIsCapturing() && narration &&
                          narration->GetState() == NarrationPlayer::Playing && shared;
    if (narrated)
    {
        placement.position = shared->Get(StateSync::Global::NarrationViewerPosition);
        d = shared->Get(StateSync::Global::NarrationViewerLookDirection);
        angle = std::atan2(d.y, d.x);
    }
    // The height is dropped and the rest scaled to length 1: (3, 4, 5) gives n = 5, forward (0.6,
    // 0.8, 0) and right (0.8, -0.6, 0). A look straight up or down leaves n at 0, and +y is taken
    // instead of dividing by it.
    const float n = std::sqrt(d.x * d.x + d.y * d.y);
    placement.forward = n > 0.0f ? glm::vec3(d.x / n, d.y / n, 0.0f) : glm::vec3(0.0f, 1.0f, 0.0f);
    placement.right = glm::vec3(placement.forward.y, -placement.forward.x, 0.0f);
    // The two angles mean different things. Narrated, it is the heading of the look itself;
    // otherwise it is that of the turned x axis, and the quarter turn in (-sin, cos) leads to the
    // turned y axis. An unturned world and a narrator looking along +y both give about (0,
    // 0.00001).
    placement.poleOffset = narrated ? k_poleOffset * glm::vec2(std::cos(angle), std::sin(angle))
                                    : k_poleOffset * glm::vec2(-std::sin(angle), std::cos(angle));
    return placement;
}

// Puts the camera at a fixed pose, not back where it stood before the panorama. Both panoramas
// call it after a failed face as well as after success.
void LeaveCamera(Core* core)
{
    QV::Camera* camera = core->GetCamera();
    camera->SetDirection(glm::vec3(0.0f, 1.0f, 0.0f));
    camera->SetPosition(glm::vec3(0.0f, 1.0f, 2.0f));
}
} // namespace

// The faces in the order the panoramas always took them: left, right, front, then back, top and bottom for the
// mono panorama, and top, bottom and (unless left out) back for the stereo one.
bool tsApplication::RenderCubeFaces(int faceSize, const glm::vec3& eye, const glm::vec3& forward,
                                    const glm::vec3& right, const glm::vec2& offset, bool mono, bool withBack,
                                    Raster (&faces)[6])
{
    QV::Camera* camera = m_core->GetCamera();
    camera->SetPosition(eye);
    struct Face
    {
        // The slot in faces, which does not depend on the drawing order.
        int number;
        glm::vec3 target;
    };
    const Face back{4, eye - forward};
    std::vector<Face> order = {{1, eye - right}, {3, eye + right}, {2, eye + forward}};
    if (mono)
        order.push_back(back);
    order.push_back({5, eye + glm::vec3(offset, 1.0f)});
    order.push_back({0, eye + glm::vec3(offset, -1.0f)});
    if (!mono && withBack)
        order.push_back(back);
    for (const Face& face : order)
    {
        camera->SetTarget(face.target);
        // Square views of 90 degrees meet edge to edge, so six close the sphere. The first invalid
        // face ends the loop with the camera still turned to it; the caller then moves it away.
        faces[face.number] = OffScreenRender(glm::tvec2<int>(faceSize, faceSize), false, 90.0f, false);
        if (!faces[face.number].Valid())
            return false;
    }
    return true;
}

Raster tsApplication::OffScreenRenderMonoVR(glm::tvec2<int> size, bool)
{
    // Four faces span the full circle: a width of 4096 gives faces of 1024. The height has no part
    // in this, and a width below 4 gives 0 and is refused.
    const int f = size.x / 4;
    if (!m_core || !m_core->GetCamera() || f <= 0)
    {
        Print(2, "Mono panorama of %d x %d refused", size.x, size.y);
        return Raster();
    }
    CubeToEquirect sampler;
    sampler.ConfigureFullSphere(f);
    try
    {
        // Built before anything is rendered, so a table too large for memory is refused with the
        // camera still untouched.
        sampler.BuildSampleTable();
    }
    catch (const std::bad_alloc&)
    {
        Print(2, "Mono panorama of %d x %d refused: its sample table does not fit in memory", size.x, size.y);
        return Raster();
    }
    const Placement placement = PlaceFromCamera(m_core);
    Raster faces[6];
    const bool rendered = RenderCubeFaces(f, placement.position + k_eyeOffset * placement.right, placement.forward,
                                          placement.right, placement.poleOffset, true, true, faces);
    LeaveCamera(m_core);
    if (!rendered)
        return Raster();
    return sampler.Resample(faces);
}

Raster tsApplication::OffScreenRenderStereoVR(glm::tvec2<int> size, bool)
{
    const bool half = ConfigManager::GetStringVariable("videoCaptureMode") == "Stereo 180";
    // Two eyes of two face heights each are stacked, so the height decides: 4096 gives faces of
    // 1024. The width is only printed.
    const int f = size.y / 4;
    const double pi = 3.14159265358979323846;
    CubeToEquirect sampler;
    // A negative f would turn into a huge unsigned size, so Configure is skipped and the face size
    // test below refuses the request.
    if (f > 0)
        sampler.Configure(unsigned(f), pi, half ? pi : 2.0 * pi);
    if (!m_core || !m_core->GetCamera() || sampler.GetFaceSize() == 0)
    {
        Print(2, "Stereo panorama of %d x %d refused", size.x, size.y);
        return Raster();
    }
    try
    {
        sampler.BuildSampleTable();
    }
    catch (const std::bad_alloc&)
    {
        Print(2, "Stereo panorama of %d x %d refused: its sample table does not fit in memory", size.x, size.y);
        return Raster();
    }
    // Read once for both eyes: after the first eye's faces the camera no longer has the viewer's
    // position or heading.
    const Placement placement = PlaceFromCamera(m_core);
    Raster eyes[2];
    for (int eye = 0; eye < 2; ++eye)
    {
        // Eye 0 is the right-hand one and is placed at row 0 of the result; eye 1 starts at row 2
        // * f.
        const float side = eye == 0 ? k_eyeOffset : -k_eyeOffset;
        Raster faces[6];
        // The half panorama never samples the back face, so it is not rendered.
        if (!RenderCubeFaces(f, placement.position + side * placement.right, placement.forward, placement.right,
                             placement.poleOffset, false, !half, faces))
        {
            LeaveCamera(m_core);
            return Raster();
        }
        eyes[eye] = sampler.Resample(faces);
    }
    LeaveCamera(m_core);
    // With f = 1024 the full panorama is 4096 x 4096 and the half one 2048 x 4096, the second eye
    // starting at row 2048.
    const int width = half ? 2 * f : 4 * f;
    Raster result = Raster::ConstructEmpty(Raster::RGB8, glm::ivec3(width, 4 * f, 1));
    result.Place(eyes[0], glm::ivec3(0, 0, 0));
    result.Place(eyes[1], glm::ivec3(0, 2 * f, 0));
    return result;
}

// The TGA form of a 512 x 512 face: the 18-byte header (uncompressed true colour, origin lower left), then the
// pixels in read-back order, each as blue, green, red.
static std::string CubeFaceTga(const std::vector<uint8_t>& rgb, int size)
{
    std::string bytes(18, '\0');
    bytes[2] = 2;
    // Width and height are stored low byte first: 512 is 0x0200, so 0 and then 2.
    bytes[12] = char(size & 0xFF);
    bytes[13] = char((size >> 8) & 0xFF);
    bytes[14] = char(size & 0xFF);
    bytes[15] = char((size >> 8) & 0xFF);
    bytes[16] = 24;
    bytes.reserve(18 + rgb.size());
    for (size_t i = 0; i + 2 < rgb.size(); i += 3)
    {
        bytes.push_back(char(rgb[i + 2]));
        bytes.push_back(char(rgb[i + 1]));
        bytes.push_back(char(rgb[i]));
    }
    return bytes;
}

bool tsApplication::GenerateCubeMap(const std::string& folder)
{
    constexpr int k_size = 512;
    QV::Camera* camera = m_core ? m_core->GetCamera() : nullptr;
    RoomManager* room = m_core ? m_core->GetRoom() : nullptr;
    if (!m_hasGlfw || !camera)
    {
        Print(2, "Cube map refused: no window");
        return false;
    }
    QV::FBO target;
    target.Init(k_size, k_size, false, false, false, true);
    glViewport(0, 0, k_size, k_size);
    glEnable(GL_FRAMEBUFFER_SRGB);
    glEnable(GL_DEPTH_TEST);
    glDisable(GL_BLEND);
    glEnable(GL_CULL_FACE);
    QV::SceneNode* node = room ? room->GetNode() : nullptr;
    camera->SetPosition(glm::vec3(0.0f, 0.0f, 1.5f));
    const struct
    {
        const char* file;
        // Must not be parallel to the direction, which is why the two y faces take an up along z.
        glm::vec3 up;
        glm::vec3 direction;
    } faces[] = {
        {"xp.tga", {0, 1, 0}, {1, 0, 0}},   {"xn.tga", {0, 1, 0}, {-1, 0, 0}}, {"yp.tga", {0, 0, -1}, {0, -1, 0}},
        {"yn.tga", {0, 0, 1}, {0, 1, 0}},   {"zp.tga", {0, 1, 0}, {0, 0, 1}},  {"zn.tga", {0, 1, 0}, {0, 0, -1}},
    };
    // A face that cannot be written does not stop the others; the result is true only if all six
    // were written.
    bool written = true;
    // A row is 512 * 3 = 1536 bytes, a multiple of 4, so the pack alignment of 4 adds no padding
    // and the read-back fills exactly this size. Another face size may need padding bytes.
    std::vector<uint8_t> pixels(size_t(k_size) * k_size * 3);
    for (const auto& face : faces)
    {
        camera->SetUp(face.up);
        camera->SetPerspective(90.0f, 1.0f);
        camera->SetDirection(face.direction);
        camera->Update();
        target.Bind();
        // Each face is cleared: a face drawn over the last one's texels would keep what the room leaves open.
        glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
        // Without the skybox model the face stays black and is still written; without a room the
        // model is drawn with no node added.
        if (m_skybox)
        {
            m_skybox->Clear();
            if (node)
                m_skybox->AddNode(node);
            m_skybox->Draw(*camera);
        }
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        target.BindColorTexture(0);
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGB, GL_UNSIGNED_BYTE, pixels.data());
        glBindTexture(GL_TEXTURE_2D, 0);
        const boost::filesystem::path path =
            folder.empty() ? boost::filesystem::path(face.file) : boost::filesystem::path(folder) / face.file;
        if (!WriteFileAtomically(path, CubeFaceTga(pixels, k_size)))
        {
            Print(2, "Cube map face %s could not be written", path.string().c_str());
            written = false;
        }
    }
    target.Release();
    return written;
}
