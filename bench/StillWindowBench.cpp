// What a window costs while nothing changes in it: frames drawn and CPU per second.
//   StillView:    `tessaly-host view` of one 2560 x 2160 plane on a 1920 x 1080 screen, left alone once its view has
//                 settled (as the desktop issue measured it);
//   StillLibrary: `tessaly-host view` without a project: the main menu over the project library, open on the room's
//                 screen;
//   DrawingView:  the same window with the profiler overlay open (Alt+P), which draws a frame every refresh, as a
//                 window that draws every frame does;
//   BareWindow:   a bare GLFW window of the same size that cleared and swapped once and then waits for events
//                 (glfwWaitEventsTimeout, a second at a time): the floor of an idle GL window on this machine.
// Frames are counted by the X server's damage reports on the window (one burst per swap); CPU is the process's time
// on the CPU, all its threads (the software renderer's included), from /proc/PID/task/*/schedstat, over the same
// stretch of seconds. Everything runs on an Xvfb of the benchmark's own. Pin it as the README's figures are:
// `taskset -c A,B build/bench/StillWindowBench`. TS_STILL_WINDOW_BENCH_HOST, when set, is the tessaly-host program the
// view rows run (another build's, to compare with this one's figures).

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <epoxy/gl.h>

#include "BenchSupport.h"

// After the benchmark library: Xlib's macros clash with its names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace
{
constexpr double k_stillSeconds = 10.0;

// The damage extension's few calls, looked up at run time (only its runtime library is installed).
struct Damage
{
    using Handle = XID;
    struct NotifyEvent
    {
        int type;
        unsigned long serial;
        Bool sendEvent;
        Display* display;
        Drawable drawable;
        Handle damage;
        int level;
        Bool more;
        Time timestamp;
        XRectangle area;
        XRectangle geometry;
    };
    static constexpr int k_reportNonEmpty = 3;

    Damage()
    {
        library = ::dlopen("libXdamage.so.1", RTLD_NOW | RTLD_LOCAL);
        if (!library)
            return;
        query = reinterpret_cast<Bool (*)(Display*, int*, int*)>(::dlsym(library, "XDamageQueryExtension"));
        version = reinterpret_cast<Status (*)(Display*, int*, int*)>(::dlsym(library, "XDamageQueryVersion"));
        create = reinterpret_cast<Handle (*)(Display*, Drawable, int)>(::dlsym(library, "XDamageCreate"));
        subtract = reinterpret_cast<void (*)(Display*, Handle, XID, XID)>(::dlsym(library, "XDamageSubtract"));
        destroy = reinterpret_cast<void (*)(Display*, Handle)>(::dlsym(library, "XDamageDestroy"));
    }
    ~Damage()
    {
        if (library)
            ::dlclose(library);
    }
    bool Ok() const { return query && version && create && subtract && destroy; }

    void* library = nullptr;
    Bool (*query)(Display*, int*, int*) = nullptr;
    // The server takes the extension's requests only after the client has told it the version it speaks.
    Status (*version)(Display*, int*, int*) = nullptr;
    Handle (*create)(Display*, Drawable, int) = nullptr;
    void (*subtract)(Display*, Handle, XID, XID) = nullptr;
    void (*destroy)(Display*, Handle) = nullptr;
};

// An Xvfb of the benchmark's own; DISPLAY names it while the object lives.
class PrivateXServer
{
public:
    explicit PrivateXServer(const std::string& screen)
    {
        int ends[2];
        if (::pipe(ends) != 0)
            return;
        m_pid = ::fork();
        if (m_pid == 0)
        {
            ::close(ends[0]);
            const int quiet = ::open("/dev/null", O_WRONLY);
            ::dup2(quiet, 1);
            ::dup2(quiet, 2);
            const std::string fd = std::to_string(ends[1]);
            ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp",
                     "-noreset", nullptr);
            ::_exit(127);
        }
        ::close(ends[1]);
        std::string number;
        char c = 0;
        while (::read(ends[0], &c, 1) == 1 && c != '\n')
            number += c;
        ::close(ends[0]);
        if (number.empty())
            return;
        m_display = ":" + number;
        ::setenv("DISPLAY", m_display.c_str(), 1);
    }
    ~PrivateXServer()
    {
        if (m_pid > 0)
        {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    bool Ok() const { return !m_display.empty(); }

private:
    pid_t m_pid = -1;
    std::string m_display;
};

// Seconds on the CPU of every thread of the process.
double CpuSeconds(pid_t pid)
{
    double total = 0.0;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* folder = ::opendir(tasks.c_str());
    if (!folder)
        return 0.0;
    while (const dirent* entry = ::readdir(folder))
    {
        if (entry->d_name[0] == '.')
            continue;
        std::ifstream stat(tasks + "/" + entry->d_name + "/schedstat");
        unsigned long long nanoseconds = 0;
        if (stat >> nanoseconds)
            total += 1e-9 * double(nanoseconds);
    }
    ::closedir(folder);
    return total;
}

// The shown window whose _NET_WM_PID is `pid`, or 0.
Window WindowOf(Display* display, Window parent, pid_t pid)
{
    Window root = 0, up = 0, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, parent, &root, &up, &children, &count))
        return 0;
    const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", False);
    Window found = 0;
    for (unsigned int i = 0; i < count && !found; ++i)
    {
        Atom type = 0;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display, children[i], pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after,
                               &data) == Success &&
            data)
        {
            XWindowAttributes attributes{};
            if (items == 1 && pid_t(*reinterpret_cast<unsigned long*>(data)) == pid &&
                XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable)
                found = children[i];
            XFree(data);
        }
        if (!found)
            found = WindowOf(display, children[i], pid);
    }
    if (children)
        XFree(children);
    return found;
}

// Counts the swaps that reach a window: the damage reports of one swap come within a few milliseconds, the swaps of
// a paced window at least one refresh period apart.
class SwapCounter
{
public:
    SwapCounter(Display* display, const Damage& damage, Window window) : m_display(display), m_damage(damage)
    {
        int errors = 0, major = 1, minor = 1;
        if (!m_damage.query(display, &m_eventBase, &errors) || !m_damage.version(display, &major, &minor))
            return;
        m_handle = m_damage.create(display, window, Damage::k_reportNonEmpty);
        XFlush(display);
    }
    ~SwapCounter()
    {
        if (m_handle)
            m_damage.destroy(m_display, m_handle);
    }
    bool Ok() const { return m_handle != 0; }

    // The swaps within `seconds` from now.
    int Count(double seconds)
    {
        int swaps = 0;
        auto last = std::chrono::steady_clock::time_point();
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        for (auto now = std::chrono::steady_clock::now(); now < end; now = std::chrono::steady_clock::now())
        {
            if (!XPending(m_display))
            {
                pollfd ready{ConnectionNumber(m_display), POLLIN, 0};
                const int wait = int(std::chrono::duration_cast<std::chrono::milliseconds>(end - now).count()) + 1;
                ::poll(&ready, 1, wait);
                continue;
            }
            XEvent event;
            XNextEvent(m_display, &event);
            if (event.type != m_eventBase)
                continue;
            m_damage.subtract(m_display, m_handle, 0, 0);
            if (now - last > std::chrono::milliseconds(5))
                ++swaps;
            last = now;
        }
        return swaps;
    }
    // Waits until `quiet` seconds pass without a swap, `limit` seconds at most; false when they never did.
    bool WaitForQuiet(double quiet, double limit)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(limit);
        while (std::chrono::steady_clock::now() < end)
            if (Count(quiet) == 0)
                return true;
        return false;
    }

private:
    Display* m_display;
    const Damage& m_damage;
    Damage::Handle m_handle = 0;
    int m_eventBase = 0;
};

struct Figures
{
    double framesPerSecond = 0.0;
    double cpuPerSecond = 0.0;
};

// The frames and the CPU of the process over the still seconds.
Figures Measure(pid_t pid, SwapCounter& swaps)
{
    const double before = CpuSeconds(pid);
    const auto start = std::chrono::steady_clock::now();
    const int frames = swaps.Count(k_stillSeconds);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return {double(frames) / seconds, (CpuSeconds(pid) - before) / seconds};
}

void Report(benchmark::State& state, const Figures& figures)
{
    state.SetIterationTime(k_stillSeconds);
    state.counters["frames_per_s"] = figures.framesPerSecond;
    state.counters["cpu_percent"] = 100.0 * figures.cpuPerSecond;
}

// The runs' figures, printed with their ratios after the table.
Figures g_still, g_library, g_drawing, g_bare;
bool g_haveStill = false, g_haveLibrary = false, g_haveDrawing = false, g_haveBare = false;

std::string HostProgram()
{
    const char* other = std::getenv("TS_STILL_WINDOW_BENCH_HOST");
    return other && *other ? other : TS_BINARY_DIR "/examples/tessaly-host";
}

// Runs `view PROJECT` (or `view` for the library) and measures it still, or drawing (the profiler overlay open).
void RunView(benchmark::State& state, bool drawing, bool library = false)
{
    static const bool s_home = (BenchSupport::UsePrivateHome("StillWindowBench"), true);
    (void)s_home;
    static const std::string s_folder = std::getenv("HOME");
    static const std::string s_project = s_folder + "/projects/plane/plane.tsj";
    if (::access(s_project.c_str(), R_OK) != 0)
    {
        const BenchSupport::ProcessRun sample =
            BenchSupport::RunProcess({TS_BINARY_DIR "/examples/tessaly-host", "sample", s_folder + "/plane.tif", "2560",
                                      "2160", "1"},
                                     s_folder);
        const BenchSupport::ProcessRun convert = BenchSupport::RunProcess(
            {TS_BINARY_DIR "/examples/tessaly-host", "convert", s_folder + "/plane.tif", s_folder + "/projects", "plane"},
            s_folder);
        if (!sample.ok || !convert.ok)
            return state.SkipWithError("the plane could not be made");
    }
    PrivateXServer server("1920x1080x24");
    Damage damage;
    if (!server.Ok() || !damage.Ok())
        return state.SkipWithError("no Xvfb or no damage extension");
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return state.SkipWithError("the X server did not open");
    const std::string log = s_folder + "/view.err";
    const pid_t view = ::fork();
    if (view == 0)
    {
        const int err = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(err, 2);
        ::setenv("TESSALY_VERBOSE", "1", 1);
        const std::string host = HostProgram();
        if (library)
            ::execl(host.c_str(), "tessaly-host", "view", nullptr);
        else
            ::execl(host.c_str(), "tessaly-host", "view", s_project.c_str(), nullptr);
        ::_exit(127);
    }
    const auto said = [&log](const std::string& text)
    {
        std::ifstream file(log);
        std::stringstream content;
        content << file.rdbuf();
        return content.str().find(text) != std::string::npos;
    };
    Window window = 0;
    const std::string shown = library ? "showing the project library" : "the view has settled";
    for (int wait = 0; wait < 2400 && !(said(shown) && (window = WindowOf(display, DefaultRootWindow(display), view)));
         ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    bool ok = window != 0;
    if (ok)
    {
        for (auto _ : state)
        {
            SwapCounter swaps(display, damage, window);
            ok = swaps.Ok();
            if (!ok)
                break;
            // Three seconds without a frame, or half a minute after the view settled for a window that never
            // rests (it is measured all the same).
            swaps.WaitForQuiet(3.0, 30.0);
            if (drawing)
            {
                const std::string keys = "xdotool key --window " + std::to_string(window) + " alt+p";
                ok = std::system(keys.c_str()) == 0;
                swaps.Count(2.0);
            }
            const Figures figures = Measure(view, swaps);
            Report(state, figures);
            (library ? g_library : drawing ? g_drawing : g_still) = figures;
            (library ? g_haveLibrary : drawing ? g_haveDrawing : g_haveStill) = true;
        }
    }
    ::kill(view, SIGTERM);
    ::waitpid(view, nullptr, 0);
    XCloseDisplay(display);
    if (!ok)
    {
        std::ifstream file(log);
        std::stringstream content;
        content << file.rdbuf();
        std::fprintf(stderr, "%s\n", content.str().c_str());
        state.SkipWithError("the view did not show, settle or come to rest");
    }
}

void StillView(benchmark::State& state)
{
    RunView(state, false);
}
BENCHMARK(StillView)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

void StillLibrary(benchmark::State& state)
{
    RunView(state, false, true);
}
BENCHMARK(StillLibrary)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

void DrawingView(benchmark::State& state)
{
    RunView(state, true);
}
BENCHMARK(DrawingView)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

// A GLFW window as the view opens it (1200 x 800), cleared and swapped once, then waiting for events until it is
// told to end.
[[noreturn]] void BareWindowProcess()
{
    if (!glfwInit())
        ::_exit(1);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    GLFWwindow* window = glfwCreateWindow(1200, 800, "bare", nullptr, nullptr);
    if (!window)
        ::_exit(1);
    glfwMakeContextCurrent(window);
    glClearColor(0.2f, 0.2f, 0.3f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glfwSwapBuffers(window);
    for (;;)
        glfwWaitEventsTimeout(1.0);
}

void BareWindow(benchmark::State& state)
{
    PrivateXServer server("1920x1080x24");
    Damage damage;
    if (!server.Ok() || !damage.Ok())
        return state.SkipWithError("no Xvfb or no damage extension");
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return state.SkipWithError("the X server did not open");
    const pid_t bare = ::fork();
    if (bare == 0)
        BareWindowProcess();
    Window window = 0;
    for (int wait = 0; wait < 600 && !(window = WindowOf(display, DefaultRootWindow(display), bare)); ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    bool ok = window != 0;
    for (auto _ : state)
    {
        if (!ok)
            break;
        SwapCounter swaps(display, damage, window);
        ok = swaps.Ok() && swaps.WaitForQuiet(1.0, 30.0);
        if (!ok)
            break;
        g_bare = Measure(bare, swaps);
        g_haveBare = true;
        Report(state, g_bare);
    }
    ::kill(bare, SIGTERM);
    ::waitpid(bare, nullptr, 0);
    XCloseDisplay(display);
    if (!ok)
        state.SkipWithError("the bare window did not show or come to rest");
}
BENCHMARK(BareWindow)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);
} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    // A window that goes takes its damage object with it: a late request about either is no reason to end.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    const std::string load = BenchSupport::LoadText();
    benchmark::RunSpecifiedBenchmarks();
    std::printf("Still windows over %.0f s each on %s (load before %s, after %s):\n", k_stillSeconds,
                BenchSupport::CoresText().c_str(), load.c_str(), BenchSupport::LoadText().c_str());
    const auto row = [](const char* name, const Figures& figures, bool have)
    {
        if (have)
            std::printf("  %-54s %6.2f frames/s, %7.3f %% of a core\n", name, figures.framesPerSecond,
                        100.0 * figures.cpuPerSecond);
    };
    std::printf("  (view rows: %s)\n", HostProgram().c_str());
    row("tessaly-host view, one 2560 x 2160 plane, still", g_still, g_haveStill);
    row("tessaly-host view, the library's main menu, still", g_library, g_haveLibrary);
    row("the plane's view drawing every frame (profiler open)", g_drawing, g_haveDrawing);
    row("bare GLFW window waiting for events", g_bare, g_haveBare);
    if (g_haveStill && g_haveDrawing && g_drawing.cpuPerSecond > 0.0)
        std::printf("  still view / drawing view CPU = %.4f\n", g_still.cpuPerSecond / g_drawing.cpuPerSecond);
    if (g_haveStill && g_haveBare && g_bare.cpuPerSecond > 0.0)
        std::printf("  still view / bare window CPU = %.2f\n", g_still.cpuPerSecond / g_bare.cpuPerSecond);
    benchmark::Shutdown();
    return 0;
}
