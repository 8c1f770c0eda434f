#pragma once

// The eyes a simulated OpenVR-style headset was handed: a texture's pixels read back as RGBA (GL's rows, bottom
// first), the last two submissions (left, right), and an eye written as a PNG top row first under
// <build>/pictures, for a look. Needs the application's GL context current.
//
//   auto [left, right] = TestSupport::LastEyes(*runtime, size);
//   TestSupport::WriteEyePng("thing_left.png", size, left);

#include <string>
#include <utility>
#include <vector>

#include <boost/filesystem.hpp>
#include <epoxy/gl.h>
#include <gtest/gtest.h>
#include <stb_image_write.h>

#include "Platform/OpenVRRuntime.h"

namespace TestSupport
{
inline std::vector<unsigned char> ReadEyeTexture(uint32_t texture, int size)
{
    std::vector<unsigned char> rgba(size_t(size) * size_t(size) * 4);
    glBindTexture(GL_TEXTURE_2D, texture);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    return rgba;
}

// Empty pictures (and a failure) when fewer than two eyes were submitted.
inline std::pair<std::vector<unsigned char>, std::vector<unsigned char>>
LastEyes(const Platform::SimulatedOpenVRRuntime& runtime, int size)
{
    const auto& last = runtime.submissions;
    EXPECT_GE(last.size(), 2u);
    if (last.size() < 2)
        return {};
    return {ReadEyeTexture(last[last.size() - 2].texture, size), ReadEyeTexture(last[last.size() - 1].texture, size)};
}

inline void WriteEyePng(const std::string& name, int size, const std::vector<unsigned char>& rgba)
{
    const boost::filesystem::path folder = boost::filesystem::path(TS_BINARY_DIR) / "pictures";
    boost::filesystem::create_directories(folder);
    stbi_flip_vertically_on_write(1);
    stbi_write_png((folder / name).string().c_str(), size, size, 4, rgba.data(), size * 4);
    stbi_flip_vertically_on_write(0);
}
} // namespace TestSupport
