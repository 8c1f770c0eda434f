// The splash window on the X server: the shipped "SplashScreen.gif" appears in the middle of the screen at its
// own size, an animated picture steps one frame every two passes, a picture that cannot be read leaves an empty
// window, and Hide takes the window away. The screen is read back from the root window of an X server of the suite's own; the picture of the first
// test goes to <build>/splash-pictures/splash.png.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <stb_image.h>

#include "App/AppTestSupport.h"
#include "App/SplashScreen.h"
#include "GLTestSupport.h"
#include "Framework/FileSystem/QVFileSystem.h"

namespace
{
constexpr std::chrono::seconds k_splashLimit{20};

struct SplashFrames
{
    int width = 0;
    int height = 0;
    int frames = 0;
    std::vector<unsigned char> rgba;  // frames one after the other
};

SplashFrames DecodeSplash(const std::string& path)
{
    SplashFrames result;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return result;
    std::vector<unsigned char> bytes;
    unsigned char chunk[4096];
    for (size_t n; (n = std::fread(chunk, 1, sizeof(chunk), file)) > 0;)
        bytes.insert(bytes.end(), chunk, chunk + n);
    std::fclose(file);
    int* delays = nullptr;
    int channels = 0;
    stbi_uc* pixels = stbi_load_gif_from_memory(bytes.data(), int(bytes.size()), &delays, &result.width,
                                                &result.height, &result.frames, &channels, 4);
    stbi_image_free(delays);
    if (pixels)
        result.rgba.assign(pixels, pixels + size_t(result.width) * result.height * 4 * result.frames);
    stbi_image_free(pixels);
    return result;
}

// An X server of the suite's own: the tests read the screen back, and on the display the other GL tests share,
// their windows would show in it.
class PrivateXServer
{
public:
    PrivateXServer()
    {
        int ready[2];
        if (::pipe(ready) != 0)
            return;
        m_pid = ::fork();
        if (m_pid == 0)
        {
            ::close(ready[0]);
            const std::string fd = std::to_string(ready[1]);
            ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
                     "-noreset", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(ready[1]);
        // The server writes its display number once it accepts connections.
        std::string number;
        char c = 0;
        while (m_pid > 0 && ::read(ready[0], &c, 1) == 1 && c != '\n')
            number += c;
        ::close(ready[0]);
        if (!number.empty())
            m_display = ":" + number;
    }
    ~PrivateXServer()
    {
        if (m_pid > 0)
        {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    PrivateXServer(const PrivateXServer&) = delete;
    PrivateXServer& operator=(const PrivateXServer&) = delete;
    // ":N", empty when no server started.
    const std::string& Display() const { return m_display; }

private:
    pid_t m_pid = -1;
    std::string m_display;
};

class SplashScreenGLTest : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        const char* shared = std::getenv("DISPLAY");
        if (!shared || !*shared)
            return;
        s_server = std::make_unique<PrivateXServer>();
        if (!s_server->Display().empty())
            ::setenv("DISPLAY", s_server->Display().c_str(), 1);
    }
    static void TearDownTestSuite() { s_server.reset(); }

    void SetUp() override
    {
        AppTest::RequireDisplay();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(s_server && !s_server->Display().empty()) << "the suite's own X server did not start";
        m_display = XOpenDisplay(nullptr);
        ASSERT_NE(m_display, nullptr);
        QV::FileSystem::AddResourcesSearchPath(std::string(TS_SOURCE_DIR) + "/data");
        QV::FileSystem::AddResourcesSearchPath(TS_TEST_DATA_DIR "/Application");
    }
    void TearDown() override
    {
        if (m_display)
            XCloseDisplay(m_display);
    }

    static inline std::unique_ptr<PrivateXServer> s_server;

    // The screen's pixels in the rectangle, as RGBA.
    TestSupport::Picture Capture(int left, int top, int width, int height) const
    {
        TestSupport::Picture picture{width, height, std::vector<unsigned char>(size_t(width) * height * 4)};
        XImage* image = XGetImage(m_display, DefaultRootWindow(m_display), left, top, unsigned(width),
                                  unsigned(height), AllPlanes, ZPixmap);
        if (!image)
            return picture;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
            {
                const unsigned long pixel = XGetPixel(image, x, y);
                unsigned char* p = picture.At(x, y);
                p[0] = (pixel >> 16) & 0xFF;
                p[1] = (pixel >> 8) & 0xFF;
                p[2] = pixel & 0xFF;
                p[3] = 255;
            }
        XDestroyImage(image);
        return picture;
    }
    int ScreenWidth() const { return DisplayWidth(m_display, DefaultScreen(m_display)); }
    int ScreenHeight() const { return DisplayHeight(m_display, DefaultScreen(m_display)); }
    // The largest difference of a channel between the captured picture and frame `frame` over black.
    static int Difference(const TestSupport::Picture& shown, const SplashFrames& frames, int frame)
    {
        int worst = 0;
        const unsigned char* source = frames.rgba.data() + size_t(frame) * frames.width * frames.height * 4;
        for (int i = 0; i < frames.width * frames.height; ++i)
            for (int c = 0; c < 3; ++c)
            {
                const int expected = (source[i * 4 + c] * source[i * 4 + 3] + 127) / 255;
                worst = std::max(worst, std::abs(expected - int(shown.rgba[size_t(i) * 4 + c])));
            }
        return worst;
    }

    Display* m_display = nullptr;
};

TEST_F(SplashScreenGLTest, TheShippedPictureShowsInTheMiddleOfTheScreenUntilHidden)
{
    const SplashFrames frames = DecodeSplash(std::string(TS_SOURCE_DIR) + "/data/SplashScreen.gif");
    ASSERT_GT(frames.frames, 0);
    const int left = (ScreenWidth() - frames.width) / 2, top = (ScreenHeight() - frames.height) / 2;
    const TestSupport::Picture before = Capture(left, top, frames.width, frames.height);

    auto splash = std::make_unique<SplashScreen>();
    splash->Show();
    ASSERT_TRUE(splash->WaitForDrawnPass(0, k_splashLimit));
    EXPECT_TRUE(splash->HasWindow());
    // The capture shows the frame of the pass drawn last before it (read until no pass slips in between).
    TestSupport::Picture shown;
    int frame = -1;
    for (int attempt = 0; attempt < 50 && frame < 0; ++attempt)
    {
        const int pass = splash->GetPass();
        shown = Capture(left, top, frames.width, frames.height);
        if (splash->GetPass() == pass)
            frame = SplashScreen::FrameForPass(pass, frames.frames, true);
    }
    ASSERT_GE(frame, 0);
    TestSupport::WritePng(boost::filesystem::path(TS_BINARY_DIR) / "splash-pictures" / "splash.png",
                          Capture(left - 40, top - 40, frames.width + 80, frames.height + 80));
    EXPECT_LE(Difference(shown, frames, frame), 2);

    splash->Hide();
    EXPECT_FALSE(splash->HasWindow());
    splash.reset();
    XSync(m_display, False);
    const TestSupport::Picture after = Capture(left, top, frames.width, frames.height);
    EXPECT_EQ(after.rgba, before.rgba) << "the window is gone";
}

TEST_F(SplashScreenGLTest, AnAnimatedPictureStepsEveryTwoPasses)
{
    const SplashFrames frames = DecodeSplash(TS_TEST_DATA_DIR "/Application/TenFrames.gif");
    ASSERT_EQ(frames.frames, 10);
    const int left = (ScreenWidth() - frames.width) / 2, top = (ScreenHeight() - frames.height) / 2;
    SplashScreen splash("TenFrames.gif");
    splash.Show();
    // Frames seen in passes that were still current after the capture: each is the pass's frame.
    std::vector<int> seen;
    for (int wanted = 0; wanted <= 6; wanted += 2)
    {
        ASSERT_TRUE(splash.WaitForDrawnPass(wanted, k_splashLimit));
        const int pass = splash.GetPass();
        const TestSupport::Picture shown = Capture(left, top, frames.width, frames.height);
        if (splash.GetPass() != pass)
            continue;
        const int frame = SplashScreen::FrameForPass(pass, 10, true);
        EXPECT_LE(Difference(shown, frames, frame), 2) << "pass " << pass;
        seen.push_back(frame);
    }
    EXPECT_FALSE(seen.empty());
    splash.Hide();
}

TEST_F(SplashScreenGLTest, AnUnreadablePictureLeavesAnEmptyWindowUntilHidden)
{
    SplashScreen splash("NoSuchPicture.gif");
    splash.Show();
    // The thread keeps its (empty) window until Hide, and never draws a pass.
    EXPECT_TRUE(splash.WaitForWindow(k_splashLimit));
    splash.Hide();
    EXPECT_FALSE(splash.HasWindow());
    EXPECT_FALSE(splash.WaitForDrawnPass(0, k_splashLimit)) << "the ended thread answers at once";
    EXPECT_EQ(splash.GetFrameCount(), 0);
    EXPECT_TRUE(splash.IsHidden());
}
}  // namespace
