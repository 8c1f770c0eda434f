/*
 * Runs the start-up picture on a thread of its own: the constructor starts Animate, which opens
 * the window, decodes the picture through AnimateInto, draws it pass by pass and then keeps the
 * window until Stop. Callers and thread share m_running, m_drawnPass and the done flags. Stop
 * signals the thread through m_wake, and the thread reports progress to the two Wait methods
 * through m_drawn. Every path that ends the object goes through Stop, which joins the thread
 * before the mutex and condition variables are destroyed.
 */
#include "App/SplashScreen.h"

#include <chrono>
#include <memory>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stb_image.h>

#include <vector>

#include "Framework/FileSystem/QVFileSystem.h"
#include "Framework/QVAssert.h"

namespace
{
// The splash's own window on its own display connection, used by the animation thread alone (libX11 1.8 is
// thread-safe by default, and GLFW's connection is another one).
class SplashNativeWindow
{
public:
    SplashNativeWindow()
    {
        // Without a display every other member keeps its default, and the destructor, Place and
        // Draw all return early on the null connection.
        m_display = XOpenDisplay(nullptr);
        if (!m_display)
            return;
        const int screen = DefaultScreen(m_display);
        XVisualInfo info{};
        if (XMatchVisualInfo(m_display, screen, 32, TrueColor, &info))
        {
            m_visual = info.visual;
            m_depth = 32;
        }
        else
        {
            m_visual = DefaultVisual(m_display, screen);
            m_depth = DefaultDepth(m_display, screen);
        }
        const Window root = RootWindow(m_display, screen);
        XSetWindowAttributes attributes{};
        // The window manager leaves an override-redirect window alone, so it gets no frame and
        // stays where Place puts it.
        attributes.override_redirect = True;
        // A window whose depth differs from its parent's needs its own colormap and border pixel.
        // Leaving either out makes XCreateWindow fail with BadMatch when the 32-bit visual is
        // chosen.
        attributes.colormap = m_colormap = XCreateColormap(m_display, root, m_visual, AllocNone);
        attributes.border_pixel = 0;
        attributes.background_pixel = 0;
        m_window = XCreateWindow(m_display, root, 300, 300, 300, 300, 0, m_depth, InputOutput, m_visual,
                                 CWOverrideRedirect | CWColormap | CWBorderPixel | CWBackPixel, &attributes);
        char name[] = "SplashWindow";
        XClassHint hint{name, name};
        XSetClassHint(m_display, m_window, &hint);
        m_gc = XCreateGC(m_display, m_window, 0, nullptr);
        XMapRaised(m_display, m_window);
        // There is no event loop here, so the queued requests are pushed out and processed at
        // once. Otherwise the window could stay unmapped until a later call flushed them.
        XSync(m_display, False);
    }
    ~SplashNativeWindow()
    {
        if (!m_display)
            return;
        XFreeGC(m_display, m_gc);
        XDestroyWindow(m_display, m_window);
        XFreeColormap(m_display, m_colormap);
        XCloseDisplay(m_display);
    }
    SplashNativeWindow(const SplashNativeWindow&) = delete;
    SplashNativeWindow& operator=(const SplashNativeWindow&) = delete;

    bool Valid() const { return m_display != nullptr; }

    // Picture size, in the middle of the screen (integer halves of the free space).
    void Place(int width, int height)
    {
        if (!m_display)
            return;
        const int screen = DefaultScreen(m_display);
        const int left = (DisplayWidth(m_display, screen) - width) / 2;
        const int top = (DisplayHeight(m_display, screen) - height) / 2;
        XMoveResizeWindow(m_display, m_window, left, top, unsigned(width), unsigned(height));
        m_width = width;
        m_height = height;
        // The buffer's size sets how much Draw reads: its argument must hold width * height * 4
        // bytes.
        m_pixels.assign(size_t(width) * size_t(height), 0);
    }

    // One RGBA frame of the placed size: premultiplied by its alpha (over black where the visual has none).
    void Draw(const unsigned char* rgba)
    {
        if (!m_display || m_width <= 0)
            return;
        // The lowest set bit of a channel's mask is its shift: a red mask of 0xFF0000 gives 16.
        const int red = __builtin_ctzl(m_visual->red_mask), green = __builtin_ctzl(m_visual->green_mask),
                  blue = __builtin_ctzl(m_visual->blue_mask);
        for (size_t i = 0; i < m_pixels.size(); ++i)
        {
            const unsigned char* p = rgba + i * 4;
            const uint32_t a = p[3];
            // Adding 127 rounds to nearest instead of down: colour 3 at alpha 128 gives (384 +
            // 127) / 255 = 2, where plain division would give 1.
            const auto premultiplied = [a](uint32_t c) { return (c * a + 127) / 255; };
            uint32_t pixel = (premultiplied(p[0]) << red) | (premultiplied(p[1]) << green) |
                             (premultiplied(p[2]) << blue);
            if (m_depth == 32)
                pixel |= a << 24;
            m_pixels[i] = pixel;
        }
        XImage* image = XCreateImage(m_display, m_visual, unsigned(m_depth), ZPixmap, 0,
                                     reinterpret_cast<char*>(m_pixels.data()), unsigned(m_width),
                                     unsigned(m_height), 32, 0);
        if (!image)
            return;
        XPutImage(m_display, m_window, m_gc, image, 0, 0, 0, 0, unsigned(m_width), unsigned(m_height));
        // The pixels are ours.
        image->data = nullptr;
        XDestroyImage(image);
        XSync(m_display, False);
    }

private:
    Display* m_display = nullptr;
    Visual* m_visual = nullptr;
    int m_depth = 0;
    Colormap m_colormap = 0;
    Window m_window = 0;
    GC m_gc = nullptr;
    int m_width = 0;
    int m_height = 0;
    std::vector<uint32_t> m_pixels;
};
}  // namespace

SplashScreen::SplashScreen() : SplashScreen("SplashScreen.gif") {}

SplashScreen::SplashScreen(const std::string& picture)
{
    // Set before the thread starts: a thread that saw false would skip the passes and close the
    // window straight away.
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
    // Also keeps a frame count of zero away from the modulo below.
    if (!animated || frameCount <= 0)
        return 0;
    // With 3 frames, passes 0 and 1 show frame 0, passes 4 and 5 show frame 2, and pass 6 starts
    // again at frame 0.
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

void SplashScreen::Stop()
{
    {
        // The flag is atomic, yet it changes under the mutex so that the change cannot fall
        // between a waiter's test and its sleep. Animate's last wait has no time limit, so a
        // missed wake-up there would hang the join below.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_running = false;
    }
    m_wake.notify_all();
    // After Hide has joined the thread, the destructor's call finds nothing to join and passes
    // through.
    if (m_thread.joinable())
        m_thread.join();
}

bool SplashScreen::WaitForDrawnPass(int pass, std::chrono::milliseconds limit)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_drawn.wait_for(lock, limit, [this, pass] { return m_drawnPass >= pass || m_threadDone; });
    // Tested again because the wait also ends when the thread is done or the limit has passed.
    return m_drawnPass >= pass;
}

bool SplashScreen::WaitForWindow(std::chrono::milliseconds limit)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_drawn.wait_for(lock, limit, [this] { return m_windowTried; });
    return m_hasWindow;
}

void SplashScreen::Animate(std::string picture)
{
    {
        // The window shows (empty) at once and goes when the thread ends, whatever the picture holds.
        SplashNativeWindow window;
        // Stored before m_windowTried is set, so a caller woken in WaitForWindow reads the final
        // answer.
        m_hasWindow = window.Valid();
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_windowTried = true;
        }
        m_drawn.notify_all();
        // An exception leaving a thread function would terminate the whole program.
        try
        {
            AnimateInto(&window, picture);
        }
        catch (const std::exception& error)
        {
            Print(2, "Splash screen: %s", error.what());
        }
        // An unreadable picture leaves the empty window up until Hide.
        std::unique_lock<std::mutex> lock(m_mutex);
        // Also reached when the passes run out: after 3000 passes of 40 ms, about two minutes, the
        // last frame stays up until Stop.
        m_wake.wait(lock, [this] { return !m_running; });
    }
    // The block above has closed the window by now, so a false m_hasWindow and a true m_threadDone
    // both mean that it is gone.
    m_hasWindow = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_threadDone = true;
    }
    m_drawn.notify_all();
}

void SplashScreen::AnimateInto(void* nativeWindow, const std::string& picture)
{
    auto& window = *static_cast<SplashNativeWindow*>(nativeWindow);
    QV::FileHandle file = QV::FileSystem::OpenFile(picture, QV::IFile::FILE_READ, QV::Location::Resources);
    if (!file.Valid())
        return;
    const std::string bytes = file.ReadAll();
    // stb takes the length as an int, so a larger file could not be passed on.
    if (bytes.empty() || bytes.size() > size_t(INT32_MAX))
        return;
    const auto* data = reinterpret_cast<const stbi_uc*>(bytes.data());
    const int length = static_cast<int>(bytes.size());
    int width = 0, height = 0, frames = 0, channels = 0;
    int* delays = nullptr;
    std::unique_ptr<stbi_uc, void (*)(void*)> pixels(nullptr, stbi_image_free);
    // GIF is the animated form; anything else stb can read is one still frame. The picture's size is checked
    // before anything is decoded: a splash is never larger than a screen.
    const bool animated = length >= 6 && bytes.compare(0, 3, "GIF") == 0;
    if (!stbi_info_from_memory(data, length, &width, &height, &channels) || width <= 0 || height <= 0 ||
        width > k_maxSide || height > k_maxSide)
        return;
    if (animated)
    {
        // All frames arrive in one block, one behind the other, each as RGBA whatever the file's
        // own channel count.
        pixels.reset(stbi_load_gif_from_memory(data, length, &delays, &width, &height, &frames, &channels, 4));
        // The file's own frame delays are not used; the pace comes from k_passMilliseconds.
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
    window.Place(width, height);
    // At 400 x 300 a frame takes 480000 bytes, so frame 2 starts at byte 960000.
    const size_t frameBytes = size_t(width) * size_t(height) * 4;
    for (int pass = 0; pass < k_maxPasses && m_running; ++pass)
    {
        m_pass = pass;
        const int frame = FrameForPass(pass, frames, animated);
        m_shownFrame = frame;
        window.Draw(pixels.get() + frameBytes * size_t(frame));
        // Taken only after drawing, so that callers are not blocked on the mutex while X works.
        std::unique_lock<std::mutex> lock(m_mutex);
        // Without a display m_drawnPass stays at -1, and WaitForDrawnPass answers false for pass 0
        // onwards.
        if (window.Valid())
            m_drawnPass = pass;
        m_drawn.notify_all();
        // A timed wait instead of a sleep lets Stop cut the pause short; the mutex is free
        // meanwhile.
        m_wake.wait_for(lock, std::chrono::milliseconds(k_passMilliseconds), [this] { return !m_running; });
    }
}
