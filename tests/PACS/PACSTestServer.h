#pragma once

// A real DICOM server for the PACS tests: the Orthanc of the Debian package, started on free loopback ports
// with a configuration and storage folder of its own, filled with the test studies (make_pacs_studies.py)
// through its DICOM port with storescu, and stopped (by its process id) when the object goes.
//
// The server's AE title is k_serverAETitle; it knows one move destination, k_ownAETitle at 127.0.0.1 on
// RetrievePort(), which the tests give the client as its retrieve port. Its ports are kept (ReservedPort) for
// the server's life, so that no other program takes them between the start and the test's use.

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "Framework/ConfigSettings/ConfigManager.h"
#include "Framework/FileSystem/QVFileSystem.h"
#include "Support/BuildFixtures.h"
#include "Support/ScratchFolder.h"

namespace PACSTest
{
constexpr const char* k_orthanc = "/usr/sbin/Orthanc";
constexpr const char* k_serverAETitle = "TSPACS";
constexpr const char* k_ownAETitle = "TESSALY";
constexpr const char* k_uidRoot = "1.2.826.0.1.3680043.10.543";

inline std::string ReadText(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// A loopback TCP port kept for the life of the object: bound with SO_REUSEADDR but not listening, so that no
// other program and no outgoing connection can take it, while a server of the test that sets SO_REUSEADDR too
// (the toolkit's networks, the DICOM server, the retrieve) still binds it and listens there. Until one does,
// a connection to it is refused. A port guessed free and bound later may be taken meanwhile.
class ReservedPort
{
public:
    ReservedPort()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int yes = 1;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (m_fd >= 0 && ::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes)) == 0 &&
            ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
            ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            m_port = ntohs(address.sin_port);
    }
    ~ReservedPort()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    ReservedPort(const ReservedPort&) = delete;
    ReservedPort& operator=(const ReservedPort&) = delete;
    uint16_t Port() const { return m_port; }

private:
    int m_fd = -1;
    uint16_t m_port = 0;
};

inline bool Accepts(uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    ::close(fd);
    return connected;
}

// The test studies, written once per build folder and copied into a private folder of the process.
class Studies
{
public:
    Studies()
    {
        const std::string script = TS_SOURCE_DIR "/tests/PACS/make_pacs_studies.py";
        m_made = TestSupport::CopyBuildFixture(
            "pacs-studies", TestSupport::FileText(script),
            [&script](const std::filesystem::path& folder)
            { return std::system(("/usr/bin/python3 '" + script + "' '" + folder.string() + "'").c_str()) == 0; },
            m_scratch.Path());
    }
    bool Made() const { return m_made; }
    // The folder of one study: "head", "knee" or "chest".
    std::string Folder(const std::string& study) const { return (m_scratch.Path() / study).string(); }

private:
    TestSupport::ScratchFolder m_scratch{"ts-pacs-studies"};
    bool m_made = false;
};

inline Studies& SharedStudies()
{
    static Studies s_studies;
    return s_studies;
}

class Server
{
public:
    static bool Installed() { return ::access(k_orthanc, X_OK) == 0; }

    Server()
    {
        m_dicomPort = m_dicomReservation.Port();
        m_retrievePort = m_retrieveReservation.Port();
        const std::string root = m_scratch.Path().string();
        std::ofstream(root + "/config.json")
            << "{\n"
               "  \"Name\": \"TsTestPacs\",\n"
               "  \"StorageDirectory\": \"" << root << "/storage\",\n"
               "  \"IndexDirectory\": \"" << root << "/storage\",\n"
               "  \"DicomAet\": \"" << k_serverAETitle << "\",\n"
               "  \"DicomPort\": " << m_dicomPort << ",\n"
               "  \"HttpServerEnabled\": false,\n"
               "  \"HttpPort\": " << m_httpReservation.Port() << ",\n"
               "  \"RemoteAccessAllowed\": false,\n"
               "  \"Plugins\": [],\n"
               "  \"DicomModalities\": { \"tessaly\": [\"" << k_ownAETitle << "\", \"127.0.0.1\", " << m_retrievePort
            << "] },\n"
               "  \"DicomCheckModalityHost\": false,\n"
               "  \"DicomScuTimeout\": 10,\n"
               "  \"SaveJobs\": false\n"
               "}\n";
        // A child of its own that ends with the test process, however that ends (a crash, a time-out's kill).
        const std::string log = root + "/orthanc.log";
        std::string program = k_orthanc;
        std::string config = root + "/config.json";
        const pid_t parent = ::getpid();
        m_pid = ::fork();
        if (m_pid == 0)
        {
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (::getppid() != parent)
                ::_exit(1);
            const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(fd, 1);
            ::dup2(fd, 2);
            char* argv[] = {program.data(), config.data(), nullptr};
            ::execv(k_orthanc, argv);
            ::_exit(127);
        }
        for (int i = 0; m_pid > 0 && i < 300 && !Accepts(m_dicomPort); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        m_running = m_pid > 0 && Accepts(m_dicomPort);
    }
    ~Server()
    {
        if (m_pid > 0)
        {
            ::kill(m_pid, SIGTERM);
            int status = 0;
            ::waitpid(m_pid, &status, 0);
        }
    }
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    bool Running() const { return m_running; }
    uint16_t DicomPort() const { return m_dicomPort; }
    uint16_t RetrievePort() const { return m_retrievePort; }
    // The server's log and that of the last Store.
    std::string Log() const
    {
        return ReadText((m_scratch.Path() / "orthanc.log").string()) + "\nstorescu:\n" +
               ReadText((m_scratch.Path() / "storescu.log").string());
    }

    // Sends every file of the folders to the server with storescu (proposing JPEG lossless beside the uncompressed
    // transfer syntaxes);
    // true when all were stored.
    bool Store(const std::vector<std::string>& folders) const
    {
        std::string command = "storescu -xs -aet LOADER -aec " + std::string(k_serverAETitle) + " +sd 127.0.0.1 " +
                              std::to_string(m_dicomPort);
        for (const std::string& folder : folders)
            command += " '" + folder + "'";
        command += " > '" + (m_scratch.Path() / "storescu.log").string() + "' 2>&1";
        return std::system(command.c_str()) == 0;
    }

private:
    TestSupport::ScratchFolder m_scratch{"ts-pacs-server"};
    ReservedPort m_dicomReservation;
    ReservedPort m_retrieveReservation;
    ReservedPort m_httpReservation;
    uint16_t m_dicomPort = 0;
    uint16_t m_retrievePort = 0;
    pid_t m_pid = -1;
    bool m_running = false;
};
} // namespace PACSTest

namespace PACSTest
{
// The user's folders (HOME and the XDG folders) in a private folder for the life of the object, and the
// shipped defaults of the settings as the Resources root (the default "aeTitle" is k_ownAETitle).
class UserFolders
{
public:
    UserFolders()
    {
        const std::string root = m_scratch.Path().string();
        ::setenv("HOME", root.c_str(), 1);
        for (const char* variable : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"})
            ::setenv(variable, (root + "/" + variable).c_str(), 1);
        static const bool s_resources = []
        {
            QV::FileSystem::AddResourcesSearchPath(TS_SOURCE_DIR "/data");
            return true;
        }();
        (void)s_resources;
        // The settings file of this user (created from the defaults), so that changes are saved as in the
        // application.
        ConfigManager::LoadConfig();
    }
    std::string Path() const { return m_scratch.Path().string(); }

private:
    TestSupport::ScratchFolder m_scratch{"ts-pacs-user"};
};
} // namespace PACSTest

#include <atomic>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmnet/assoc.h>

namespace PACSTest
{
// A DICOM server that accepts one association (search, retrieve and verification) and then answers nothing,
// as a server does that hangs; on a thread, until the object goes.
class SilentServer
{
public:
    SilentServer()
    {
        m_port = m_reservation.Port();
        if (ASC_initializeNetwork(NET_ACCEPTOR, m_port, 10, &m_network).good())
            m_thread = std::thread([this] { Serve(); });
    }
    ~SilentServer()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_network)
            ASC_dropNetwork(&m_network);
    }
    uint16_t Port() const { return m_port; }

private:
    void Serve()
    {
        T_ASC_Association* association = nullptr;
        while (!m_stop && !association)
            if (ASC_associationWaiting(m_network, 0) &&
                ASC_receiveAssociation(m_network, &association, ASC_DEFAULTMAXPDU).good())
            {
                const char* classes[] = {UID_FINDStudyRootQueryRetrieveInformationModel,
                                         UID_MOVEStudyRootQueryRetrieveInformationModel, UID_VerificationSOPClass};
                const char* syntaxes[] = {UID_LittleEndianExplicitTransferSyntax, UID_LittleEndianImplicitTransferSyntax};
                ASC_acceptContextsWithPreferredTransferSyntaxes(association->params, classes, 3, syntaxes, 2);
                ASC_acknowledgeAssociation(association);
            }
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        while (!m_stop)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (association)
        {
            ASC_abortAssociation(association);
            ASC_destroyAssociation(&association);
        }
    }

    ReservedPort m_reservation;
    uint16_t m_port = 0;
    T_ASC_Network* m_network = nullptr;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};
} // namespace PACSTest

#include <condition_variable>
#include <mutex>
#include <poll.h>
#include <set>

namespace PACSTest
{
// A peer that takes connections on a port of its own (bound to port 0 and passed on) and answers each with the
// start of an association acceptance that claims 1000 bytes, then sends them one every 50 ms: every single wait
// for the next byte is short, only the whole takes long. On a thread, until the object goes.
class TricklingServer
{
public:
    TricklingServer()
    {
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (::bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 && ::listen(m_listen, 4) == 0 &&
            ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        {
            m_port = ntohs(address.sin_port);
            m_thread = std::thread([this] { Serve(); });
        }
    }
    ~TricklingServer()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        ::close(m_listen);
    }
    uint16_t Port() const { return m_port; }
    // Waits until a peer has connected (a minute at most, as a guard).
    bool WaitForConnection()
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::minutes(1), [this] { return m_connections != 0; });
    }

private:
    void Serve()
    {
        while (!m_stop)
        {
            pollfd ready{m_listen, POLLIN, 0};
            if (::poll(&ready, 1, 20) <= 0)
                continue;
            const int fd = ::accept(m_listen, nullptr, nullptr);
            if (fd < 0)
                continue;
            {
                std::lock_guard lock(m_mutex);
                ++m_connections;
            }
            m_changed.notify_all();
            const unsigned char start[6] = {0x02, 0, 0, 0, 0x03, 0xe8};
            bool open = ::send(fd, start, sizeof(start), MSG_NOSIGNAL) == 6;
            for (int sent = 0; open && !m_stop && sent < 1000; ++sent)
            {
                char drain[4096];
                while (::recv(fd, drain, sizeof(drain), MSG_DONTWAIT) > 0)
                {
                }
                pollfd hangUp{fd, POLLRDHUP, 0};
                const char byte = 0;
                open = ::poll(&hangUp, 1, 50) == 0 && ::send(fd, &byte, 1, MSG_NOSIGNAL) == 1;
            }
            ::close(fd);
        }
    }

    int m_listen = -1;
    uint16_t m_port = 0;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_connections = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// The local addresses at which some socket listens on TCP port `port` (the kernel's hexadecimal form,
// "0100007F" for 127.0.0.1, "00000000" for every interface).
inline std::set<std::string> ListeningAddresses(uint16_t port)
{
    std::set<std::string> addresses;
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);
    while (std::getline(table, line))
    {
        char local[16] = {};
        unsigned localPort = 0, state = 0;
        if (std::sscanf(line.c_str(), " %*u: %8[0-9A-Fa-f]:%x %*[0-9A-Fa-f]:%*x %x", local, &localPort, &state) == 3 &&
            localPort == port && state == 0x0a)
            addresses.insert(local);
    }
    return addresses;
}
} // namespace PACSTest
