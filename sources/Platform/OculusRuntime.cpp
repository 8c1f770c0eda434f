/*
 * Plays a headset session without hardware: images are real textures made in the current GL
 * context and kept under integer handles in two maps. A caller creates a chain, draws into the
 * image at its current index, commits it, then submits a layer that names the chains. Submission
 * records the layer and blits the committed images into the live mirrors, so a commit has to come
 * before the submission that should show it. The not-available variant only refuses to start.
 */
#include "Platform/OculusRuntime.h"

#include <chrono>

#include <epoxy/gl.h>
#include <GLFW/glfw3.h>

namespace Platform
{
namespace
{
// Must stay above zero, since a commit wraps the current index modulo the number of images.
constexpr int32_t k_simulatedChainLength = 3;

// Needs a current GL context; the caller owns the returned texture and has to delete it.
uint32_t MakeSimulatedImage(int32_t width, int32_t height)
{
    // The caller's binding is saved here and put back at the end, so making an image in the middle
    // of a frame leaves that state as it was.
    GLint previous = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    // With no unpack buffer bound, null data reserves storage without filling it: the pixels are
    // undefined until something is drawn.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_SRGB8_ALPHA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    // Level 0 is the only one allocated; naming it the last keeps the texture complete even under
    // a mipmapping filter.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    glBindTexture(GL_TEXTURE_2D, GLuint(previous));
    return texture;
}
} // namespace

bool NotAvailableOculusRuntime::Start(std::string& error)
{
    error = RuntimeNotAvailableText("Oculus");
    return false;
}

SimulatedOculusRuntime::SimulatedOculusRuntime()
{
    hmd.type = 14;
    hmd.productName = "Simulated headset";
    hmd.manufacturer = "Tessaly";
    eyeOffsets[0].position.x = -0.032f;
    eyeOffsets[1].position.x = 0.032f;
    tracking.head.position.y = 1.6f;
    tracking.hands[0].position = {-0.2f, 1.2f, -0.3f};
    tracking.hands[1].position = {0.2f, 1.2f, -0.3f};
    tracking.handStatus[0] = tracking.handStatus[1] = Oculus::k_orientationTracked;
}

// The maps are tested first, so a runtime holding no textures calls neither GLFW nor GL here.
SimulatedOculusRuntime::~SimulatedOculusRuntime()
{
    // GL objects are left to the context when none is current (a runtime that outlives its window).
    if (!m_chains.empty() || !m_mirrors.empty())
        if (glfwGetCurrentContext())
        {
            for (auto& [handle, chain] : m_chains)
                glDeleteTextures(GLsizei(chain.textures.size()), chain.textures.data());
            for (auto& [handle, mirror] : m_mirrors)
                glDeleteTextures(1, &mirror.texture);
        }
}

bool SimulatedOculusRuntime::Start(std::string& error)
{
    if (!startError.empty())
    {
        error = startError;
        return false;
    }
    m_running = true;
    return true;
}

void SimulatedOculusRuntime::GetFovTextureSize(int32_t, const Oculus::Fov&, float pixelsPerDisplayPixel,
                                               int32_t& width, int32_t& height)
{
    // The eye and its field of view play no part, and the cast truncates: 32 at a density of 1.33
    // is 42.56 and gives 42.
    width = int32_t(float(fovTextureWidth) * pixelsPerDisplayPixel);
    height = int32_t(float(fovTextureHeight) * pixelsPerDisplayPixel);
}

Oculus::EyeRenderDesc SimulatedOculusRuntime::GetRenderDesc(int32_t eye, const Oculus::Fov&)
{
    Oculus::EyeRenderDesc desc;
    // Any other eye gets the default pose, without offset or rotation, rather than a read past the
    // array.
    if (eye == 0 || eye == 1)
        desc.hmdToEyePose = eyeOffsets[eye];
    return desc;
}

int32_t SimulatedOculusRuntime::CreateTextureSwapChainGL(int32_t width, int32_t height, Oculus::SwapChain& chain)
{
    // Cleared before the checks, so a failed creation leaves the caller with the handle that means
    // none.
    chain = 0;
    if (failSwapChains || width <= 0 || height <= 0)
    {
        // The text stays until the next failure replaces it; a later success does not clear it.
        lastError = "swap chain not created";
        return -1;
    }
    Chain made;
    made.width = width;
    made.height = height;
    for (int32_t k = 0; k < k_simulatedChainLength; ++k)
        made.textures.push_back(MakeSimulatedImage(width, height));
    // Chains and mirrors draw from one counter that starts at 1. A chain made first gets 1 and a
    // mirror made next gets 2, so neither handle is found in the other map.
    chain = m_nextHandle++;
    m_chains[chain] = std::move(made);
    return 0;
}

int32_t SimulatedOculusRuntime::GetTextureSwapChainLength(Oculus::SwapChain chain)
{
    const auto found = m_chains.find(chain);
    return found == m_chains.end() ? 0 : int32_t(found->second.textures.size());
}

uint32_t SimulatedOculusRuntime::GetTextureSwapChainBufferGL(Oculus::SwapChain chain, int32_t index)
{
    const auto found = m_chains.find(chain);
    // Valid indices for three images are 0 to 2; anything else, or an unknown chain, gives 0,
    // which GL never uses as a texture name.
    if (found == m_chains.end() || index < 0 || size_t(index) >= found->second.textures.size())
        return 0;
    return found->second.textures[size_t(index)];
}

int32_t SimulatedOculusRuntime::GetTextureSwapChainCurrentIndex(Oculus::SwapChain chain)
{
    const auto found = m_chains.find(chain);
    // An unknown chain also answers 0, a valid index, so only the length of 0 tells the two apart.
    return found == m_chains.end() ? 0 : found->second.current;
}

void SimulatedOculusRuntime::CommitTextureSwapChain(Oculus::SwapChain chain)
{
    const auto found = m_chains.find(chain);
    if (found == m_chains.end())
        return;
    // The image just drawn must be noted before current moves on. From current 0 and committed -1,
    // three commits give committed 0, 1, 2 and current 1, 2, 0.
    found->second.committed = found->second.current;
    found->second.current = (found->second.current + 1) % int32_t(found->second.textures.size());
}

void SimulatedOculusRuntime::DestroyTextureSwapChain(Oculus::SwapChain chain)
{
    const auto found = m_chains.find(chain);
    if (found == m_chains.end())
        return;
    // GL needs the names before the erase, which destroys the vector holding them.
    glDeleteTextures(GLsizei(found->second.textures.size()), found->second.textures.data());
    m_chains.erase(found);
}

uint32_t SimulatedOculusRuntime::GetCommittedTexture(Oculus::SwapChain chain) const
{
    const auto found = m_chains.find(chain);
    // Committed is -1 until the first commit and must not reach the cast to an index below.
    if (found == m_chains.end() || found->second.committed < 0)
        return 0;
    return found->second.textures[size_t(found->second.committed)];
}

int32_t SimulatedOculusRuntime::CreateMirrorTextureGL(int32_t width, int32_t height, bool leftEyeOnly,
                                                      Oculus::MirrorTexture& mirror)
{
    // Recorded before the checks, so refused requests appear in the record too.
    mirrorCreations.push_back({width, height, leftEyeOnly});
    mirror = 0;
    if (failMirror || width <= 0 || height <= 0)
    {
        lastError = "mirror texture of " + std::to_string(width) + " x " + std::to_string(height) + " not created";
        return -1;
    }
    Mirror made;
    made.texture = MakeSimulatedImage(width, height);
    made.width = width;
    made.height = height;
    made.leftEyeOnly = leftEyeOnly;
    mirror = m_nextHandle++;
    m_mirrors[mirror] = made;
    return 0;
}

uint32_t SimulatedOculusRuntime::GetMirrorTextureBufferGL(Oculus::MirrorTexture mirror)
{
    const auto found = m_mirrors.find(mirror);
    return found == m_mirrors.end() ? 0 : found->second.texture;
}

void SimulatedOculusRuntime::DestroyMirrorTexture(Oculus::MirrorTexture mirror)
{
    const auto found = m_mirrors.find(mirror);
    if (found == m_mirrors.end())
        return;
    glDeleteTextures(1, &found->second.texture);
    m_mirrors.erase(found);
}

double SimulatedOculusRuntime::GetTimeInSeconds()
{
    // Predicted display times count as well, because GetPredictedDisplayTime calls this method.
    ++clockReads;
    if (clock)
        return m_lastClock = clock();
    // The start is shared by all instances and set at the first read without a scripted clock; a
    // read 2.5 s later answers 1002.5.
    static const auto s_start = std::chrono::steady_clock::now();
    return m_lastClock = 1000.0 + std::chrono::duration<double>(std::chrono::steady_clock::now() - s_start).count();
}

int32_t SimulatedOculusRuntime::GetInputState(Oculus::ControllerType, Oculus::InputState& state)
{
    // Both hands are handed over whichever controller is asked for.
    state = input;
    return 0;
}

int32_t SimulatedOculusRuntime::SetControllerVibration(Oculus::ControllerType type, float frequency, float amplitude)
{
    vibrations.push_back({type, frequency, amplitude});
    return 0;
}

int32_t SimulatedOculusRuntime::SubmitFrame(int64_t, const Oculus::ViewScaleDesc& viewScale,
                                            const Oculus::LayerEyeFov& layer)
{
    layers.push_back(layer);
    viewScales.push_back(viewScale);
    // The stored reading is used because a fresh one would raise clockReads and could advance a
    // scripted clock. It is 0 if the clock was never read.
    submitTimes.push_back(m_lastClock);
    ComposeMirrors(layer);
    return 0;
}

// Each committed eye image into every mirror: rows flipped to run top to bottom, the left eye over the left half
// (or the whole width when the mirror shows the left eye alone) and the right eye over the right half.
void SimulatedOculusRuntime::ComposeMirrors(const Oculus::LayerEyeFov& layer)
{
    // Without a mirror no GL call is made, so frames can then be submitted without a context.
    if (m_mirrors.empty())
        return;
    // Reading and drawing have separate bindings, so each is saved and restored on its own.
    GLint read = 0, draw = 0;
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read);
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw);
    GLuint framebuffers[2] = {0, 0};
    glGenFramebuffers(2, framebuffers);
    for (auto& [handle, mirror] : m_mirrors)
    {
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, framebuffers[1]);
        glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, mirror.texture, 0);
        for (int eye = 0; eye < (mirror.leftEyeOnly ? 1 : 2); ++eye)
        {
            const auto chain = m_chains.find(layer.colorTexture[eye]);
            const uint32_t source = GetCommittedTexture(layer.colorTexture[eye]);
            // An eye with no committed image is skipped, and its part of the mirror keeps what it
            // held.
            if (chain == m_chains.end() || source == 0)
                continue;
            glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffers[0]);
            glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, source, 0);
            const Oculus::Recti& view = layer.viewport[eye];
            // Multiplying before halving makes the halves meet at odd widths: 101 gives 0 to 50
            // and 50 to 101.
            const int32_t x0 = mirror.leftEyeOnly ? 0 : eye * mirror.width / 2;
            const int32_t x1 = mirror.leftEyeOnly ? mirror.width : (eye + 1) * mirror.width / 2;
            // The destination's y runs from the height down to 0, which does the flip; linear
            // filtering covers a viewport whose size differs from its target.
            glBlitFramebuffer(view.x, view.y, view.x + view.width, view.y + view.height, x0, mirror.height, x1, 0,
                              GL_COLOR_BUFFER_BIT, GL_LINEAR);
        }
    }
    glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(read));
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, GLuint(draw));
    glDeleteFramebuffers(2, framebuffers);
}
} // namespace Platform
