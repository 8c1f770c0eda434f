// The control channel over its real socket: a listener of a Core without graphics in a private runtime folder,
// scripts played by NNGDialer (and by a bare socket peer for what a dialer never sends) while the test thread
// runs the frames. The services the commands reach through hooks are recorded.

#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <future>
#include <iterator>
#include <random>

#include <gtest/gtest.h>

#include <nng/nng.h>
#include <nng/protocol/pair0/pair.h>

#include "App/AppTestSupport.h"
#include "App/Core.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "DataLibraries/VolumeLibrary.h"
#include "App/IPC/IpcMessages.h"
#include "App/IPC/IpcServices.h"
#include "App/IPC/NNGDialer.h"
#include "App/IPC/NNGListener.h"
#include "IpcTestKit.h"
#include "Multiplayer/StateSync/IStateProcessor.h"
#include "Support/LogCapture.h"
#include "Support/RecordingCallback.h"
#include "Support/ScratchFolder.h"
#include "Support/UnprivilegedProgram.h"

namespace
{
using Lines = std::vector<std::string>;

struct Recorded
{
    std::mutex mutex;
    std::vector<std::string> calls;
    int playingState = 0;
    // How many more times the capture receiver is asked for and found (each question uses one up).
    std::atomic<int> captureAnswers{0};
    void Add(const std::string& call)
    {
        std::lock_guard lock(mutex);
        calls.push_back(call);
    }
    std::vector<std::string> Take()
    {
        std::lock_guard lock(mutex);
        return std::exchange(calls, {});
    }
};

class NNGListenerTest : public testing::Test
{
protected:
    static void SetUpTestSuite() { AppTest::UsePrivateHome("NNGListenerTest"); }

    void SetUp() override
    {
        ::setenv("XDG_RUNTIME_DIR", m_runtime.Path().c_str(), 1);
        m_core = std::make_unique<Core>();
        m_core->SetCloseTessalyFromLayoutManagerCallback(&m_closeCallback);
        m_listener = std::make_unique<NNGListener>(m_core.get());
        ASSERT_TRUE(m_listener->IsListening());
        InstallRecordingServices();
    }
    void TearDown() override
    {
        m_listener.reset();
        m_core.reset();
        SetIpcServices({});
    }

    void InstallRecordingServices()
    {
        Recorded* r = &m_recorded;
        IpcServices services;
        services.presentationExists = [](Core*, const std::string& file)
        { return file == "talk.tsp" || file == "broken.tsp" || file == "silent.tsp"; };
        services.presentationState = [r](Core*) { return r->playingState; };
        services.stopPresentation = [r](Core*) { r->Add("stop"); r->playingState = 0; };
        services.playPresentation = [r](Core*, const std::string& name)
        { r->Add("play " + name); return name == "talk" || name == "silent"; };
        // "talk" records: its receiver is found when the recording starts, once as the listener waits for it and
        // once more before it is gone. "silent" plays and installs none.
        services.recordPresentation = [r](Core*, const std::string& name)
        {
            r->Add("record " + name);
            if (name == "talk")
                r->captureAnswers = 3;
        };
        services.captureActive = [r](Core*) { return r->captureAnswers.fetch_sub(1) > 0; };
        services.shootConfetti = [r](Core*) { r->Add("confetti"); };
        services.logInWithToken = [r](Core*, const std::string& a, const std::string& b)
        {
            r->Add("login " + a + " " + b);
            return a == "good" ? 0 : 3;
        };
        services.setAdminID = [r](Core*, const std::string& id) { r->Add("admin " + id); };
        services.findPrivateRoom = [r](const std::string& code)
        {
            r->Add("find " + code);
            ServerInfo room;
            room.name = code == "nope" ? "DNE" : "room";
            room.procHash = code == "old" ? "another build" : StateProcessorRegister::GetProcessorHash();
            return room;
        };
        services.downloadSlide = [r](const std::string& admin, const std::string& file)
        {
            r->Add("download " + admin + " " + file);
            return std::string();
        };
        SetIpcServices(std::move(services));
    }

    // Runs `script` on a thread of its own while this thread runs frames.
    template <class Script> auto WhileRunningFrames(Script script)
    {
        auto done = std::async(std::launch::async, std::move(script));
        while (done.wait_for(std::chrono::milliseconds(2)) != std::future_status::ready)
            TaskManager::GetInstance()->Update();
        return done.get();
    }

    // One request by a fresh dialer: the reply lines, or "<result N>" when the send did not end with the marker.
    Lines Exchange(int type, const std::string& text, bool raw = false)
    {
        return WhileRunningFrames([type, text, raw]
        {
            Lines lines;
            NNGDialer dialer;
            dialer.SetLineHandler([&](const std::string& line) { lines.push_back(line); });
            dialer.SetReplyTimeLimit(20000);
            if (!dialer.Connect())
                return Lines{"<no connection>"};
            const int result = raw ? dialer.SendMessageNNG(text.data(), text.size())
                                   : dialer.SendMessageNNG(type, IpcTest::Text(text));
            if (result != 0)
                lines.push_back("<result " + std::to_string(result) + ">");
            return lines;
        });
    }

    std::string SocketPath() const { return (m_runtime.Path() / "Tessaly").string(); }

    TestSupport::ScratchFolder m_runtime{"NNGListenerRuntime"};
    TestSupport::RecordingCallback m_closeCallback;
    std::unique_ptr<Core> m_core;
    std::unique_ptr<NNGListener> m_listener;
    Recorded m_recorded;
};

TEST_F(NNGListenerTest, TheSocketLivesInTheRuntimeFolderReadableByItsOwnerOnly)
{
    EXPECT_EQ(m_listener->GetAddress(), "ipc://" + SocketPath());
    struct stat info{};
    ASSERT_EQ(::stat(SocketPath().c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(NNGListenerTest, EveryCommandAnswersWithItsLinesAndTheEndMarker)
{
    // `refused`: a line of the answer refuses the request, which the command-line client ends with status 3 for
    // (IsIpcRefusal).
    struct Case
    {
        int type;
        std::string text;
        Lines lines;
        bool refused;
        std::vector<std::string> calls;
        int playingState = 0;
    };
    const Case cases[] = {
        {4, "", {"Refreshed project and presentation list."}, false, {}},
        {7, "0", {"Shooting confetti."}, false, {"confetti"}},
        {7, "500", {"Shooting confetti."}, false, std::vector<std::string>(50, "confetti")},
        {7, "3x", {"Invalid argument for shooting confetti."}, true, {}},
        {7, "", {"Invalid argument for shooting confetti."}, true, {}},
        {8, "two\nwords", {"Message displayed."}, false, {}},
        {9, "good token", {"Authentication has succeeded."}, false, {"login good token"}},
        {9, "bad token 77", {"Authentication has failed."}, true, {"login bad token", "admin 77"}},
        {9, "alone", {"Authentication has failed."}, true, {}},
        {5, " ", {}, false, {}},
        {5, " ", {"The current presentation is stopped."}, false, {"stop"}, 2},
        {5, "missing", {"No presentation named missing was found."}, true, {}},
        {5, "talk", {"Started playing presentation talk"}, false, {"play talk"}},
        {5, "broken", {"Failed to play broken"}, true, {"play broken"}},
        {6, "nope", {"Could not find a server with access code: nope"}, true, {"find nope"}},
        {6, "old", {"This version of Tessaly is not compatible with the selected server."}, true, {"find old"}},
        {6, "good", {"Connecting to the selected server."}, false, {"find good"}},
        {6, " ", {"Disconnecting from multiplayer server."}, false, {}},
        {11, "", {"Closed opened projects."}, false, {}},
        {12, "missing", {"No presentation named missing was found."}, true, {}},
        {12, "broken", {"Failed to record broken."}, true, {"stop", "play broken"}},
        {12, "talk", {"Finished recording presentation: talk."}, false, {"stop", "play talk", "record talk"}},
        // Playing without a video to wait for: the script hears of it instead of waiting for ever.
        {12, "silent", {"Failed to record silent."}, true, {"stop", "play silent", "record silent"}},
        {13, "0 1", {"Channel diameter must be between 1 and 200."}, true, {}},
        {13, "201 1", {"Channel diameter must be between 1 and 200."}, true, {}},
        {13, "12 5", {"Channel number must be between 1 and 4."}, true, {}},
        {13, "12,2", {"Invalid argument for running tsFind; arguments must be positive integers."}, true, {}},
        {13, "-1 2", {"Invalid argument for running tsFind; arguments must be positive integers."}, true, {}},
        {13, "12 2", {"Project must be open to run tsFind."}, true, {}},
        {14, " ", {"Invalid argument for setting TV slide."}, true, {}},
        {14, "42/../x", {"Invalid argument for setting TV slide."}, true, {}},
        {14, "42/slide.png", {"Could not open file."}, true, {"download 42 slide.png"}},
        {2, "settings.bin", {"Cannot import shader settings because no project is open."}, true, {}},
        {3, "settings.bin", {"Cannot export shader settings because no project is open."}, true, {}},
        {0, "nothing", {"No project named nothing was found."}, true, {}},
        {1, "missing.tif\tout\tname", {"The file at \"missing.tif\" could not be found."}, true, {}},
    };
    for (const Case& c : cases)
    {
        m_recorded.playingState = c.playingState;
        const Lines lines = Exchange(c.type, c.text);
        EXPECT_EQ(lines, c.lines) << "type " << c.type << " \"" << c.text << "\"";
        EXPECT_EQ(std::any_of(lines.begin(), lines.end(), [](const std::string& line) { return IsIpcRefusal(line); }),
                  c.refused)
            << "type " << c.type << " \"" << c.text << "\"";
        EXPECT_EQ(m_recorded.Take(), c.calls) << "type " << c.type << " \"" << c.text << "\"";
    }
}

TEST_F(NNGListenerTest, CellFindingStoresTheDiameterBeforeTheChannelIsChecked)
{
    ConfigManager::SetFloatVariable("tsFindCellSize", 5.0f);
    EXPECT_EQ(Exchange(13, "12 5"), Lines{"Channel number must be between 1 and 4."});
    EXPECT_EQ(ConfigManager::GetFloatVariable("tsFindCellSize"), 12.0f);
    EXPECT_EQ(Exchange(13, "0 1"), Lines{"Channel diameter must be between 1 and 200."});
    EXPECT_EQ(ConfigManager::GetFloatVariable("tsFindCellSize"), 12.0f);
}

TEST_F(NNGListenerTest, ShutDownAnswersBeforeTheFrontEndIsAskedToClose)
{
    EXPECT_EQ(Exchange(10, ""), Lines{"Tessaly is shutting down."});
    EXPECT_EQ(m_closeCallback.calls, std::vector<std::string>{"void"});
}

TEST_F(NNGListenerTest, TheSecondOfTwoNamedProjectsIsLookedUpToo)
{
    VolumeLibrary::LibraryEntry entry;
    entry.name = "first";
    entry.path = (m_runtime.Path() / "first" / "first.tsj").string();
    m_core->GetVolumeLibrary()->PutEntry(entry, "", false);
    EXPECT_EQ(Exchange(0, "first\tsecond"), Lines{"No project named second was found."});
}

TEST_F(NNGListenerTest, UnknownTypesAndShortRequestsGetOneErrorLineAndTheEndMarker)
{
    EXPECT_EQ(Exchange(0, std::string("\x04\0", 2), true), Lines{NNGListener::k_shortRequestReply});
    EXPECT_EQ(Exchange(0, "", true), Lines{NNGListener::k_shortRequestReply});
    for (int type : {15, -1, 1 << 30})
        EXPECT_EQ(Exchange(type, "x"), Lines{NNGListener::UnknownTypeReply(type)}) << type;
    // The channel still serves.
    EXPECT_EQ(Exchange(4, ""), Lines{"Refreshed project and presentation list."});
}

// One line per 10 ms cycle: after the first of two lines is sent, two more cycles pass before the end marker.
// Times are taken around the whole exchange, which delays on a busy machine only lengthen.
TEST_F(NNGListenerTest, LinesArriveInPushOrderOnePerCycle)
{
    m_recorded.playingState = 2;
    std::chrono::steady_clock::duration took{};
    Lines lines = WhileRunningFrames([&]
    {
        Lines got;
        NNGDialer dialer;
        dialer.SetLineHandler([&](const std::string& line) { got.push_back(line); });
        EXPECT_TRUE(dialer.Connect());
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(dialer.SendMessageNNG(5, IpcTest::Text("talk")), 0);
        took = std::chrono::steady_clock::now() - start;
        return got;
    });
    ASSERT_EQ(lines, (Lines{"The current presentation is stopped.", "Started playing presentation talk"}));
    EXPECT_GE(took, std::chrono::milliseconds(20));
}

// A second instance of the same user: it says once, in words, that the channel is the first one's, and goes on
// without it; nothing of it reads as a failure.
TEST_F(NNGListenerTest, ASecondListenerOnTheAddressStaysInertAndTheFirstKeepsServing)
{
    {
        TestSupport::LogCapture log;
        NNGListener second(m_core.get());
        EXPECT_FALSE(second.IsListening());
        const std::string said = "W: The control channel (" + SocketPath() +
                                 ") belongs to another Tessaly, started before this one: scripts (tessaly-ipc) reach "
                                 "that one; this one runs without it.";
        std::vector<std::string> warnings;
        for (const std::string& line : log.Lines())
            if (line.rfind("I: ", 0) != 0)
                warnings.push_back(line);
        EXPECT_EQ(warnings, std::vector<std::string>{said});
    }
    EXPECT_EQ(Exchange(4, ""), Lines{"Refreshed project and presentation list."});
}

// Standard output carries only the application's answers: the client's wait for an application that is not there
// goes to standard error.
TEST_F(NNGListenerTest, WithoutAnApplicationTheClientSaysSoOnStandardError)
{
    m_listener.reset();
    EXPECT_EQ(IpcTest::RunClient({"message", "hello"}, [] { std::this_thread::sleep_for(std::chrono::milliseconds(2)); }),
              (Lines{"stderr: Attempting to connect to Tessaly, please wait...", "<exit 1>"}));
}

// A socket file left behind by an application that ended is taken over.
TEST_F(NNGListenerTest, AFileLeftByAnEndedApplicationIsReplaced)
{
    m_listener.reset();
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, SocketPath().c_str(), sizeof(address.sun_path) - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ::close(fd);
    ASSERT_TRUE(std::filesystem::exists(SocketPath()));
    m_listener = std::make_unique<NNGListener>(m_core.get());
    ASSERT_TRUE(m_listener->IsListening());
    EXPECT_EQ(Exchange(4, ""), Lines{"Refreshed project and presentation list."});
}

TEST_F(NNGListenerTest, DialersFailPlainlyWithoutAnApplication)
{
    NNGDialer unconnected;
    EXPECT_EQ(unconnected.SendMessageNNG(4, ""), -1);
    NNGDialer nowhere;
    EXPECT_FALSE(nowhere.Connect("ipc://" + (m_runtime.Path() / "nobody-listens").string()));
    EXPECT_EQ(nowhere.SendMessageNNG(4, ""), -1);
}

// The control channel's client where another user (nobody) can run it.
const TestSupport::UnprivilegedProgram& ClientForAnotherUser()
{
    static const TestSupport::UnprivilegedProgram s_client = TestSupport::ProgramForUnprivilegedUser("tessaly-ipc");
    return s_client;
}

// Runs the control channel's client as another user (nobody); its exit status, standard output and error.
struct ClientRun
{
    int status = -1;
    std::string out;
    std::string err;
};
// `program` run with `arguments`, `extra` added to the environment, as uid 65534 when `anotherUser`.
ClientRun RunClientProgram(const std::string& program, const std::string& extra,
                           const std::vector<std::string>& arguments, bool anotherUser)
{
    // Everything the child needs is made before the fork: after it, the child only switches user and execs.
    std::vector<std::string> words = {program};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry)
        environment.emplace_back(*entry);
    if (!extra.empty())
        environment.push_back(extra);
    std::vector<char*> envp;
    for (std::string& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    int output[2];
    int errors[2];
    if (::pipe(output) != 0)
        return {};
    if (::pipe(errors) != 0)
    {
        ::close(output[0]);
        ::close(output[1]);
        return {};
    }
    const pid_t child = ::fork();
    if (child == 0)
    {
        ::dup2(output[1], 1);
        ::dup2(errors[1], 2);
        ::close(output[0]);
        ::close(errors[0]);
        if (anotherUser && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(100);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(101);
    }
    ::close(output[1]);
    ::close(errors[1]);
    ClientRun run;
    // The client writes a few lines of each: read its output to its end, then its errors. A client that never
    // ends (one that waits for a channel it cannot open) fails the test instead of holding the suite to its limit:
    // past well over its own one-minute reply limit it is killed.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(3);
    bool killed = false;
    char buffer[512];
    for (;;)
    {
        pollfd ready{output[0], POLLIN, 0};
        if (::poll(&ready, 1, 1000) > 0)
        {
            const ssize_t got = ::read(output[0], buffer, sizeof(buffer));
            if (got <= 0)
                break;
            run.out.append(buffer, size_t(got));
        }
        else if (std::chrono::steady_clock::now() > giveUp)
        {
            ::kill(child, SIGKILL);
            killed = true;
            break;
        }
    }
    ::close(output[0]);
    for (ssize_t got; (got = ::read(errors[0], buffer, sizeof(buffer))) > 0;)
        run.err.append(buffer, size_t(got));
    ::close(errors[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (killed)
        run.out += "<killed: the client had not ended after three minutes>";
    return run;
}

ClientRun RunClientAsAnotherUser(const std::vector<std::string>& arguments)
{
    return RunClientProgram(ClientForAnotherUser().program, ClientForAnotherUser().Environment(), arguments, true);
}

// Another user's client: stopped by the file's modes, and when root passes them (the socket is opened to
// everyone here, so that only the channel's own check stands between that user and the application),
// answered "permission denied" without the request being run, and logged once however often it tries.
TEST_F(NNGListenerTest, AnotherUsersClientIsToldPermissionDeniedAndLoggedOnce)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "a second user needs root to switch to (the test runs as uid " << ::geteuid() << ")";
    if (ClientForAnotherUser().program.empty())
        GTEST_SKIP() << ClientForAnotherUser().reason;
    // The client's own message goes to standard error: standard output carries only answers.
    ClientRun run = WhileRunningFrames([] { return RunClientAsAnotherUser({"message", "hello"}); });
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("Permission denied"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("Attempting to connect"), std::string::npos) << run.err;
    run = WhileRunningFrames([] { return RunClientAsAnotherUser({"--wait", "message", "hello"}); });
    EXPECT_EQ(run.status, 1) << "--wait does not wait for a socket it may never use: " << run.err;

    ASSERT_EQ(::chmod(SocketPath().c_str(), 0666), 0);
    ASSERT_EQ(::chmod(m_runtime.Path().c_str(), 0755), 0);
    TestSupport::LogCapture log(true);
    for (int attempt = 0; attempt < 3; ++attempt)
    {
        // The application's refusal is the reason on standard error.
        run = WhileRunningFrames([] { return RunClientAsAnotherUser({"message", "hello"}); });
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, std::string(NNGListener::k_permissionDeniedReply) + "\n");
    }
    const std::vector<std::string> lines = log.Lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line)
                            { return line.find("refused a peer of another user (uid 65534") != std::string::npos; }),
              1)
        << log.Text();
    EXPECT_EQ(log.Text().find("Message displayed"), std::string::npos) << "the request was not run";
    EXPECT_EQ(Exchange(4, ""), Lines{"Refreshed project and presentation list."});
}

// A client whose channel library cannot be found (here an engine that names another module file, as one copied
// without its modules finds none) says why and ends, also when told to wait for the application: no wait would
// bring the library.
TEST_F(NNGListenerTest, AClientWithoutTheChannelLibraryEndsAtOnceEvenWhenToldToWait)
{
    TestSupport::ScratchFolder stage("NNGListenerNoModules");
    {
        std::ifstream in(std::filesystem::canonical(std::filesystem::path(TS_BINARY_DIR) / "sources" /
                                                    "libtessaly.so.0"),
                         std::ios::binary);
        std::string engine((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::string name = "libtessaly_ipc.so", missing = "libtessaly_zzz.so";
        size_t renamed = 0;
        for (size_t at = engine.find(name); at != std::string::npos; at = engine.find(name, at + 1), ++renamed)
            engine.replace(at, name.size(), missing);
        ASSERT_GT(renamed, 0u);
        std::ofstream(stage.Path() / "libtessaly.so.0", std::ios::binary) << engine;
    }
    // The loader takes the library path before the program's run path.
    const std::string libraries = "LD_LIBRARY_PATH=" + stage.Path().string();
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"message", "hello"}, std::vector<std::string>{"--wait", "message", "hello"}})
    {
        const ClientRun run = RunClientProgram(TS_BINARY_DIR "/examples/tessaly-ipc", libraries, arguments, false);
        // The client's own messages go to standard error: standard output carries only answers.
        EXPECT_EQ(run.status, 1) << arguments[0] << ": " << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find("libtessaly_zzz.so could not be loaded"), std::string::npos) << run.err;
    }
}

TEST_F(NNGListenerTest, AConnectionThatSendsNothingIsDroppedAndTheNextClientServed)
{
    m_listener->SetIdleLimit(300);
    const int silent = IpcTest::RawPeer::Connect(SocketPath().c_str());
    ASSERT_GE(silent, 0);
    // Served once the silent one has been dropped (the client dials again while it holds the one place).
    EXPECT_EQ(Exchange(4, ""), Lines{"Refreshed project and presentation list."});
    bool closed = false;
    IpcTest::RawPeer::ReadUntilClosed(silent, 30000, closed);
    ::close(silent);
    EXPECT_TRUE(closed);
}

TEST_F(NNGListenerTest, AClientStopsWaitingForAnApplicationThatNeverAnswers)
{
    // A peer that takes requests and answers nothing, as a hung application does.
    nng_socket mute = NNG_SOCKET_INITIALIZER;
    ASSERT_EQ(nng_pair0_open(&mute), 0);
    const std::string address = "ipc://" + (m_runtime.Path() / "mute").string();
    ASSERT_EQ(nng_listen(mute, address.c_str(), nullptr, 0), 0);
    const int result = WhileRunningFrames([&]
    {
        NNGDialer dialer;
        dialer.SetReplyTimeLimit(300);
        return dialer.Connect(address) ? dialer.SendMessageNNG(4, IpcTest::Text("")) : 1;
    });
    nng_close(mute);
    EXPECT_EQ(result, -1);
    EXPECT_GT(NNGDialer::k_defaultReplyTimeLimitMs, 0) << "a client never waits for ever unless told to";
}

// A peer that hangs up in the middle of the greeting (here at every point of it, and of the first message's
// header) leaves the channel serving the next client.
TEST_F(NNGListenerTest, TheChannelServesAgainAfterAHundredHangUpsDuringTheGreeting)
{
    TestSupport::LogCapture log(true);
    std::mt19937 random(96);
    const unsigned char start[17] = {0, 'S', 'P', 0, 0x00, 0x10, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 9};
    for (int i = 0; i < 100; ++i)
    {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_GE(fd, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, SocketPath().c_str(), sizeof(address.sun_path) - 1);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0) << i;
        const size_t sent = random() % sizeof(start);
        if (sent != 0)
            ::send(fd, start, sent, MSG_NOSIGNAL);
        if (random() % 2 == 0)
        {
            pollfd ready{fd, POLLIN, 0};
            ::poll(&ready, 1, int(random() % 5));
        }
        ::close(fd);
    }
    // A client that finds no application waits and dials again, as the client program's --wait does.
    Lines lines{"<no connection>"};
    for (int attempt = 0; attempt < 20 && lines == Lines{"<no connection>"}; ++attempt)
        lines = Exchange(4, "");
    EXPECT_EQ(lines, Lines{"Refreshed project and presentation list."}) << log.Text();
}

TEST_F(NNGListenerTest, RequestsLongerThanTheCapOrThanWhatArrivesAreDropped)
{
    struct Case
    {
        const char* what;
        uint64_t announced;
        size_t sent;
    };
    const Case cases[] = {
        {"a terabyte announced", uint64_t(1) << 40, 16},
        {"the largest length", ~uint64_t(0), 0},
        {"one byte over the cap, all sent", k_ipcMaxRequestBytes + 1, k_ipcMaxRequestBytes + 1},
        {"a thousand announced, ten sent", 1000, 10},
    };
    for (const Case& c : cases)
    {
        const int fd = IpcTest::RawPeer::Connect(SocketPath().c_str());
        ASSERT_GE(fd, 0) << c.what;
        std::string body = EncodeIpcRequest(8, "");
        body.resize(std::max(c.sent, body.size()), 'x');
        body.resize(c.sent);
        ASSERT_TRUE(IpcTest::RawPeer::SendHeader(fd, c.announced)) << c.what;
        IpcTest::RawPeer::SendBytes(fd, body.data(), body.size());
        bool closed = false;
        size_t got = 0;
        // The short one ends from this side: the peer hangs up halfway. The others wait for the close, the
        // half minute only a guard against a hang.
        WhileRunningFrames([&] { got = IpcTest::RawPeer::ReadUntilClosed(fd, c.announced == 1000 ? 300 : 30000, closed); return 0; });
        ::close(fd);
        EXPECT_EQ(got, 0u) << c.what;
        if (c.announced != 1000)
        {
            EXPECT_TRUE(closed) << c.what;
        }
        EXPECT_EQ(Exchange(4, ""), Lines{"Refreshed project and presentation list."}) << c.what;
    }
    // A request of exactly the cap is served.
    const std::string longest(k_ipcMaxRequestBytes - 4 - 1, 'm');
    EXPECT_EQ(Exchange(8, longest), Lines{"Message displayed."});
}

TEST_F(NNGListenerTest, AThousandRandomRequestsAreEachAnsweredAndTheChannelLives)
{
    SetIpcServices({});
    std::mt19937 random(82);
    const int answered = WhileRunningFrames([&]
    {
        NNGDialer dialer;
        dialer.SetLineHandler([](const std::string&) {});
        dialer.SetReplyTimeLimit(20000);
        if (!dialer.Connect())
            return -1;
        int ended = 0;
        for (int i = 0; i < 1000; ++i)
        {
            std::string message(random() % 48, '\0');
            for (char& byte : message)
                byte = char(random());
            // Mostly the command types, none of which may shut the application down in this run.
            if (message.size() >= 4 && random() % 4 != 0)
            {
                int32_t type = int32_t(random() % 17);
                if (type == 10)
                    type = 4;
                std::memcpy(message.data(), &type, 4);
            }
            ended += dialer.SendMessageNNG(message.data(), message.size()) == 0 ? 1 : 0;
        }
        return ended;
    });
    EXPECT_EQ(answered, 1000);
    EXPECT_EQ(Exchange(4, ""), Lines{"Refreshed project and presentation list."});
}
} // namespace
