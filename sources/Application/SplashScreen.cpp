/*
 * Runs the start-up animation on a thread of its own, which loads the picture, publishes the frame
 * count, pass and shown frame through atomics, and draws nothing. Construction starts that thread
 * at once, whether or not Show is ever called. Show and Hide flip the hidden flag and log, but
 * Hide also ends the thread, so a later Show does not bring the animation back.
 */
#include "Application/SplashScreen.h"

#include <chrono>
#include <memory>

#include <stb_image.h>

#include "QV/FileSystem/QVFileSystem.h"
#include "QV/QVAssert.h"

SplashScreen::SplashScreen() : SplashScreen("SplashScreen.gif") {}

SplashScreen::SplashScreen(const std::string& picture)
{
    // Set before the thread starts, because Animate leaves its loop as soon as it reads false
    // here.
    m_running = true;
    m_thread = std::thread(&SplashScreen::Animate, this, picture);
    m_created = true;
}

SplashScreen::~SplashScreen()
{
    if (!m_hidden)
        Hide();
    // Constructed but never shown: the thread still has to end before the object goes.
    Stop();
}

int SplashScreen::FrameForPass(int pass, int frameCount, bool animated)
{
    if (!animated || frameCount <= 0)
        return 0;
    // With 3 frames, pass 5 gives 5 / 2 = 2, and pass 6 gives 3 % 3 = 0, so the picture loops.
    return (pass / 2) % frameCount;
}

void SplashScreen::Show()
{
    if (!m_created || !m_hidden)
        return;
    Print(0, "Show SplashScreen");
    m_hidden = false;
}

void SplashScreen::Hide()
{
    if (!m_created || m_hidden)
        return;
    Stop();
    Print(0, "Hide SplashScreen");
    m_hidden = true;
}

// May run twice, as when the destructor follows Hide: a joined thread is no longer joinable.
void SplashScreen::Stop()
{
    {
        // Clearing the flag under the mutex keeps Animate from missing the wake-up between testing
        // the flag and going to sleep.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_running = false;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void SplashScreen::Animate(std::string picture)
{
    try
    {
        QV::FileHandle file = QV::FileSystem::OpenFile(picture, QV::IFile::FILE_READ, QV::Location::Resources);
        if (!file.Valid())
            return;
        const std::string bytes = file.ReadAll();
        if (bytes.empty() || bytes.size() > size_t(INT32_MAX))
            return;
        const auto* data = reinterpret_cast<const stbi_uc*>(bytes.data());
        const int length = static_cast<int>(bytes.size());
        int width = 0, height = 0, frames = 0, channels = 0;
        int* delays = nullptr;
        std::unique_ptr<stbi_uc, void (*)(void*)> pixels(nullptr, stbi_image_free);
        // GIF is the animated form; anything else stb can read is one still frame.
        const bool animated = length >= 6 && bytes.compare(0, 3, "GIF") == 0;
        if (animated)
        {
            pixels.reset(stbi_load_gif_from_memory(data, length, &delays, &width, &height, &frames, &channels, 4));
            stbi_image_free(delays);
        }
        else
        {
            pixels.reset(stbi_load_from_memory(data, length, &width, &height, &channels, 4));
            frames = pixels ? 1 : 0;
        }
        if (!pixels || frames <= 0)
            return;
        m_frameCount = frames;
        // At 40 ms a pass, 3000 passes end the loop after about two minutes if Stop does not come
        // first.
        for (int pass = 0; pass < k_maxPasses && m_running; ++pass)
        {
            m_pass = pass;
            m_shownFrame = FrameForPass(pass, frames, animated);
            std::unique_lock<std::mutex> lock(m_mutex);
            m_wake.wait_for(lock, std::chrono::milliseconds(k_passMilliseconds), [this] { return !m_running; });
        }
    }
    catch (const std::exception& error)
    {
        Print(2, "Splash screen: %s", error.what());
    }
}
