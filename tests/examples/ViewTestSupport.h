#pragma once

// What the tests that run `tessaly-host view` share: the X server's few calls (libX11 looked up at run time:
// GLFW's own copy is not linked into the tests), the window of a process, its picture and the window manager's
// close, and the view running in the background with its standard streams in files.

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "examples/HostTestSupport.h"

// After the test framework: Xlib's macros (None, Bool, Status) would clash with its names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace ViewTestSupport
{
using HostTestSupport::Picture;
using HostTestSupport::ReadText;

// The few Xlib calls the test makes.
struct Xlib
{
    Xlib()
    {
        library = ::dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
        if (!library)
            return;
        Load(openDisplay, "XOpenDisplay");
        Load(closeDisplay, "XCloseDisplay");
        Load(internAtom, "XInternAtom");
        Load(queryTree, "XQueryTree");
        Load(getWindowProperty, "XGetWindowProperty");
        Load(free, "XFree");
        Load(sendEvent, "XSendEvent");
        Load(flush, "XFlush");
        Load(getImage, "XGetImage");
        Load(getWindowAttributes, "XGetWindowAttributes");
        Load(setErrorHandler, "XSetErrorHandler");
    }
    ~Xlib()
    {
        if (library)
            ::dlclose(library);
    }
    template <class F> void Load(F& function, const char* name)
    {
        function = reinterpret_cast<F>(::dlsym(library, name));
        ok = ok && function != nullptr;
    }

    void* library = nullptr;
    bool ok = true;
    Display* (*openDisplay)(const char*) = nullptr;
    int (*closeDisplay)(Display*) = nullptr;
    Atom (*internAtom)(Display*, const char*, Bool) = nullptr;
    Status (*queryTree)(Display*, Window, Window*, Window*, Window**, unsigned int*) = nullptr;
    int (*getWindowProperty)(Display*, Window, Atom, long, long, Bool, Atom, Atom*, int*, unsigned long*,
                             unsigned long*, unsigned char**) = nullptr;
    int (*free)(void*) = nullptr;
    Status (*sendEvent)(Display*, Window, Bool, long, XEvent*) = nullptr;
    int (*flush)(Display*) = nullptr;
    XImage* (*getImage)(Display*, Drawable, int, int, unsigned int, unsigned int, unsigned long, int) = nullptr;
    Status (*getWindowAttributes)(Display*, Window, XWindowAttributes*) = nullptr;
    XErrorHandler (*setErrorHandler)(XErrorHandler) = nullptr;
};

// The shown window whose _NET_WM_PID is `pid`, or 0.
inline Window FindWindowOf(Xlib& x, Display* display, Window parent, pid_t pid)
{
    Window root = 0, up = 0, *children = nullptr;
    unsigned int count = 0;
    if (!x.queryTree(display, parent, &root, &up, &children, &count))
        return 0;
    const Atom pidAtom = x.internAtom(display, "_NET_WM_PID", False);
    Window found = 0;
    for (unsigned int i = 0; i < count && !found; ++i)
    {
        Atom type = 0;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        if (x.getWindowProperty(display, children[i], pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &items,
                                &after, &data) == Success &&
            data)
        {
            XWindowAttributes attributes{};
            if (items == 1 && pid_t(*reinterpret_cast<unsigned long*>(data)) == pid &&
                x.getWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable)
                found = children[i];
            x.free(data);
        }
        if (!found)
            found = FindWindowOf(x, display, children[i], pid);
    }
    if (children)
        x.free(children);
    return found;
}

// The window manager's close: WM_DELETE_WINDOW through WM_PROTOCOLS.
inline void CloseWindow(Xlib& x, Display* display, Window window)
{
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = x.internAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(x.internAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    x.sendEvent(display, window, False, NoEventMask, &event);
    x.flush(display);
}

inline Picture Screenshot(Xlib& x, Display* display, Window window)
{
    XWindowAttributes attributes{};
    Picture picture;
    if (!x.getWindowAttributes(display, window, &attributes))
        return picture;
    XImage* image = x.getImage(display, window, 0, 0, unsigned(attributes.width), unsigned(attributes.height),
                               AllPlanes, ZPixmap);
    if (!image)
        return picture;
    picture.width = attributes.width;
    picture.height = attributes.height;
    picture.rgb.resize(size_t(picture.width) * picture.height * 3);
    for (int row = 0; row < picture.height; ++row)
        for (int column = 0; column < picture.width; ++column)
        {
            const unsigned long pixel = XGetPixel(image, column, row);
            unsigned char* out = &picture.rgb[(size_t(row) * picture.width + column) * 3];
            out[0] = (pixel & image->red_mask) >> 16;
            out[1] = (pixel & image->green_mask) >> 8;
            out[2] = pixel & image->blue_mask;
        }
    XDestroyImage(image);
    return picture;
}

inline void WritePng(const std::filesystem::path& path, const Picture& picture)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = png_uint_32(picture.width);
    image.height = png_uint_32(picture.height);
    image.format = PNG_FORMAT_RGB;
    png_image_write_to_file(&image, path.c_str(), 0, picture.rgb.data(), 0, nullptr);
}

// A colour of the GUI's colour table (0xRRGGBB) as an opaque part of a panel shows it on the window, to within
// `within` steps in each channel: the panels are drawn for the window's sRGB target, so a colour of the table comes
// out as written there, over a volume as over the library.
inline bool ShowsColour(const unsigned char* p, unsigned rgb, int within = 16)
{
    return std::abs(int(p[0]) - int(rgb >> 16 & 0xFF)) <= within && std::abs(int(p[1]) - int(rgb >> 8 & 0xFF)) <= within &&
           std::abs(int(p[2]) - int(rgb & 0xFF)) <= within;
}
// The menus' accent blue ("Accent"): knobs, pressed and hovered buttons.
constexpr unsigned k_accent = 0x3A9BDC;

// tessaly-host view running in the background, its standard streams in files of the folder; an empty project
// runs the view of the library.
class ViewRun
{
public:
    // `options` follow the project (or stand alone, when there is none).
    ViewRun(const std::filesystem::path& folder, const std::string& project,
            const std::vector<std::string>& options = {})
        : m_folder(folder)
    {
        std::vector<std::string> words{"tessaly-host", "view"};
        // Without a project the view shows the library.
        if (!project.empty())
            words.push_back(project);
        words.insert(words.end(), options.begin(), options.end());
        std::vector<char*> argv;
        for (std::string& word : words)
            argv.push_back(word.data());
        argv.push_back(nullptr);
        m_pid = ::fork();
        if (m_pid == 0)
        {
            ::chdir(folder.c_str());
            const int out = ::open("view.out", O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int err = ::open("view.err", O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(out, 1);
            ::dup2(err, 2);
            ::execv(TS_BINARY_DIR "/examples/tessaly-host", argv.data());
            ::_exit(127);
        }
    }
    ~ViewRun()
    {
        if (m_pid > 0 && !m_ended)
        {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }

    pid_t Pid() const { return m_pid; }
    std::string Error() const { return ReadText(m_folder / "view.err"); }

    // Waits until `ready` holds or the process ends; false on either of those not happening in time.
    bool WaitFor(const std::function<bool()>& ready, std::chrono::seconds limit)
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end)
        {
            if (ready())
                return true;
            if (Ended())
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }

    // The exit status, or -1 when it did not end normally in time.
    int Finish(std::chrono::seconds limit)
    {
        WaitFor([this] { return Ended(); }, limit);
        return m_ended && WIFEXITED(m_status) ? WEXITSTATUS(m_status) : -1;
    }

private:
    bool Ended()
    {
        if (!m_ended && ::waitpid(m_pid, &m_status, WNOHANG) == m_pid)
            m_ended = true;
        return m_ended;
    }

    std::filesystem::path m_folder;
    pid_t m_pid = -1;
    int m_status = 0;
    bool m_ended = false;
};

// An X server of the test's own; DISPLAY names it while the object lives.
class PrivateXServer
{
public:
    // `screen`: Xvfb's screen, WIDTHxHEIGHTxDEPTH.
    explicit PrivateXServer(const std::string& screen = "1280x1024x24")
    {
        int pipeEnds[2];
        if (::pipe(pipeEnds) != 0)
            return;
        m_pid = ::fork();
        if (m_pid == 0)
        {
            ::close(pipeEnds[0]);
            const int quiet = ::open("/dev/null", O_WRONLY);
            ::dup2(quiet, 1);
            ::dup2(quiet, 2);
            const std::string fd = std::to_string(pipeEnds[1]);
            ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp",
                     "-noreset", nullptr);
            ::_exit(127);
        }
        ::close(pipeEnds[1]);
        // The server writes its display number once it accepts connections.
        std::string number;
        char c = 0;
        while (::read(pipeEnds[0], &c, 1) == 1 && c != '\n')
            number += c;
        ::close(pipeEnds[0]);
        if (number.empty())
            return;
        if (const char* old = std::getenv("DISPLAY"))
            m_oldDisplay = old;
        m_display = ":" + number;
        ::setenv("DISPLAY", m_display.c_str(), 1);
    }
    ~PrivateXServer()
    {
        if (m_oldDisplay)
            ::setenv("DISPLAY", m_oldDisplay->c_str(), 1);
        else
            ::unsetenv("DISPLAY");
        if (m_pid > 0)
        {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    PrivateXServer(const PrivateXServer&) = delete;
    PrivateXServer& operator=(const PrivateXServer&) = delete;

    bool Ok() const { return !m_display.empty(); }

private:
    pid_t m_pid = -1;
    std::string m_display;
    std::optional<std::string> m_oldDisplay;
};

} // namespace ViewTestSupport
