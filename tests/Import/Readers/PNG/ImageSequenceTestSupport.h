#pragma once

// What the PNG, JPEG and BMP sequence reader tests share: a scratch folder, a capture of the engine's log,
// and small file helpers.

#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "Framework/QVAssert.h"
#include "Support/LogCapture.h"
#include "Support/ScratchFolder.h"

namespace ImageSequenceTest
{
using TempFolder = TestSupport::ScratchFolder;

using TestSupport::LogCapture;

inline std::vector<unsigned char> ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const std::string& path, const std::vector<unsigned char>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}
}
