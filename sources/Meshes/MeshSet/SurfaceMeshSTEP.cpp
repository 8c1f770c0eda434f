// STEP parts brought into a project: every shape of the file is meshed by Open CASCADE and stored as one mesh,
// each triangle with three vertices of its own (so the stored normals come out flat per triangle).
//
// The kit's reader dereferences what a damaged file leaves out (a line whose direction is missing from the
// file crashes it), so the file is read and meshed in a child process that sends back the triangles' corner
// positions through a pipe; a child that dies is a file that could not be read, and the engine goes on. The
// reader itself is in the module libtessaly_cad.so (SurfaceMeshStepModule.cpp), which only the child loads.

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/filesystem.hpp>

#include "Meshes/MeshSet/SurfaceMesh.h"
#include "Meshes/MeshSet/SurfaceMeshStepModule.h"
#include "Platform/WriteAll.h"
#include "Platform/EngineModule.h"
#include "ProjectFileIO/DBAccessor.h"
#include "Framework/QVAssert.h"
#include "Framework/QVRecordsSerialisation.h"

namespace fs = boost::filesystem;

namespace
{

// The largest STEP file read.
constexpr uintmax_t k_surfaceMeshStepMaxFileBytes = uintmax_t(2) << 30;
// A reader that neither finishes nor fails (a file that makes it loop) is given up after this long.
constexpr std::chrono::minutes k_surfaceMeshStepTimeLimit(15);

// The reader of the module where the engine's modules are (Platform::FindEngineModule: beside the library
// that holds this code, else on the program's library path). In the child only.
SurfaceMeshStepTrianglesFunction SurfaceMeshStepLoadReader()
{
    const std::string path = Platform::FindEngineModule(k_surfaceMeshStepModule);
    void* module = path.empty() ? nullptr : ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module)
    {
        const char* reason = path.empty() ? nullptr : ::dlerror();
        std::fprintf(stderr, "%s\n", reason ? reason : k_surfaceMeshStepModule);
        return nullptr;
    }
    return reinterpret_cast<SurfaceMeshStepTrianglesFunction>(::dlsym(module, k_surfaceMeshStepFunction));
}

// Reads until `size` bytes arrived, the writer closed its end, or the deadline passed.
bool SurfaceMeshStepReadAll(int fd, void* data, size_t size, std::chrono::steady_clock::time_point deadline)
{
    char* bytes = static_cast<char*>(data);
    while (size > 0)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd ready{fd, POLLIN, 0};
        const int polled = ::poll(&ready, 1, int(std::min<long long>(left.count(), 60000)));
        if (polled < 0 && errno == EINTR)
            continue;
        if (polled < 0)
            return false;
        if (polled == 0)
            continue;
        const ssize_t got = ::read(fd, bytes, size);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        bytes += got;
        size -= size_t(got);
    }
    return true;
}

// Runs the reader in a child process. False when the child could not be started, died or sent less than it
// announced; otherwise the child's status, triangle total and positions.
bool SurfaceMeshStepInChild(const std::string& path, SurfaceMeshStepStatus& status, uint64_t& triangleTotal,
                            std::vector<float>& positions)
{
    // Close-on-exec: a process another thread starts meanwhile must not hold the pipe open.
    int channel[2];
    if (::pipe2(channel, O_CLOEXEC) != 0)
        return false;
    // What the parent has buffered must not be written a second time by the child.
    std::fflush(nullptr);
    std::cout.flush();
    const pid_t child = ::fork();
    if (child < 0)
    {
        ::close(channel[0]);
        ::close(channel[1]);
        return false;
    }
    if (child == 0)
    {
        ::close(channel[0]);
        // A file that crashes the reader leaves no core dump behind.
        const rlimit noCore{0, 0};
        ::setrlimit(RLIMIT_CORE, &noCore);
        uint64_t total = 0;
        std::vector<float> corners;
        SurfaceMeshStepStatus result = SurfaceMeshStepStatus::ReadFailed;
        if (const SurfaceMeshStepTrianglesFunction reader = SurfaceMeshStepLoadReader())
            result = reader(path.c_str(), &total, &corners);
        else
            result = SurfaceMeshStepStatus::ModuleMissing;
        const int32_t word = int32_t(result);
        const bool sent = Platform::WriteAll(channel[1], &word, sizeof(word)) &&
                          Platform::WriteAll(channel[1], &total, sizeof(total)) &&
                          Platform::WriteAll(channel[1], corners.data(), corners.size() * sizeof(float));
        std::cout.flush();
        ::_exit(sent ? 0 : 1);
    }
    ::close(channel[1]);
    const auto deadline = std::chrono::steady_clock::now() + k_surfaceMeshStepTimeLimit;
    int32_t word = -1;
    triangleTotal = 0;
    std::vector<float> corners;
    bool complete = SurfaceMeshStepReadAll(channel[0], &word, sizeof(word), deadline) &&
                    SurfaceMeshStepReadAll(channel[0], &triangleTotal, sizeof(triangleTotal), deadline);
    if (complete && word == int32_t(SurfaceMeshStepStatus::Meshed))
    {
        complete = triangleTotal > 0 && triangleTotal <= k_surfaceMeshStepMaxTriangles;
        if (complete)
        {
            corners.resize(size_t(triangleTotal) * 9);
            complete = SurfaceMeshStepReadAll(channel[0], corners.data(), corners.size() * sizeof(float), deadline);
        }
    }
    char extra = 0;
    if (complete && SurfaceMeshStepReadAll(channel[0], &extra, 1, deadline))
        complete = false; // more than announced
    ::close(channel[0]);
    // A child still running (past the deadline, or after sending too much) is stopped.
    if (!complete)
        ::kill(child, SIGKILL);
    int childStatus = 0;
    while (::waitpid(child, &childStatus, 0) < 0 && errno == EINTR)
    {
    }
    if (!complete || !WIFEXITED(childStatus) || WEXITSTATUS(childStatus) != 0 || word < 0 ||
        word > int32_t(SurfaceMeshStepStatus::ModuleMissing))
        return false;
    status = SurfaceMeshStepStatus(word);
    positions = std::move(corners);
    return true;
}

} // namespace

SurfaceMesh::ImportOutcome SurfaceMesh::LoadSTEP(const fs::path& path, ProjectIO::DBAccessor& db,
                                                 const fs::path& meshFolder)
{
    ImportOutcome outcome;
    m_vertexCount = 0;
    m_indexCount = 0;
    boost::system::error_code sizeError;
    const uintmax_t fileSize = fs::file_size(path, sizeError);
    SurfaceMeshStepStatus status = SurfaceMeshStepStatus::ReadFailed;
    uint64_t triangleTotal = 0;
    std::vector<float> positions;
    if (sizeError || fileSize > k_surfaceMeshStepMaxFileBytes ||
        !SurfaceMeshStepInChild(path.string(), status, triangleTotal, positions) ||
        status == SurfaceMeshStepStatus::ReadFailed)
    {
        Print(0, "Failed loading the stp file.\n");
        outcome.notes.push_back("the STEP reader could not read it");
        return outcome;
    }
    if (status == SurfaceMeshStepStatus::ModuleMissing)
    {
        Print(0, "Failed loading the stp file: the STEP import module %s could not be loaded.\n",
              k_surfaceMeshStepModule);
        outcome.notes.push_back(std::string("the STEP import module ") + k_surfaceMeshStepModule + " could not be loaded");
        return outcome;
    }
    if (status == SurfaceMeshStepStatus::NoTriangles)
    {
        Print(0, "No triangulation on the shape\n");
        outcome.notes.push_back("its shapes mesh into no triangle");
        return outcome;
    }
    if (status == SurfaceMeshStepStatus::TooManyTriangles)
    {
        Print(1, "The STEP file %s meshes into %llu triangles, more than %llu; it is not imported\n", m_name.c_str(),
              (unsigned long long)triangleTotal, (unsigned long long)k_surfaceMeshStepMaxTriangles);
        outcome.notes.push_back("it meshes into " + std::to_string(triangleTotal) + " triangles, more than " +
                                std::to_string(k_surfaceMeshStepMaxTriangles));
        return outcome;
    }

    // Stored unshared: every triangle has three vertices of its own, the indices run 0, 1, 2, ...
    const size_t vertexCount = positions.size() / 3;
    m_vertexCount = int32_t(vertexCount);
    if (ProjectIO::UsesShortIndices(vertexCount))
    {
        std::vector<uint16_t> indices(vertexCount);
        for (size_t i = 0; i < vertexCount; ++i)
            indices[i] = uint16_t(i);
        SetIndices16(std::move(indices));
    }
    else
    {
        std::vector<uint32_t> indices(vertexCount);
        for (size_t i = 0; i < vertexCount; ++i)
            indices[i] = uint32_t(i);
        SetIndices32(std::move(indices));
    }
    m_hasColor = false;
    m_hasTexture = false;
    StoreImport(outcome, db, meshFolder, positions, {}, {}, {});
    ReleaseBuffers();
    return outcome;
}
