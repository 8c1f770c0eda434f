#pragma once

// What the tests that drive tessaly-host share: running it in a folder, reading the PNG it writes, and the
// picture's analytic geometry (the thumbnail camera and a box's projected outline).

#include <gtest/gtest.h>

#include <png.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>

namespace HostTestSupport
{

struct HostRun
{
    int exitCode = -1;
    std::string out;
    std::string error;
    double seconds = 0.0;
};

inline std::string ReadText(const std::filesystem::path& path)
{
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Runs tessaly-host with the arguments (each quoted for the shell) inside `folder`.
inline HostRun Host(const std::filesystem::path& folder, const std::vector<std::string>& arguments)
{
    std::string command = "cd '" + folder.string() + "' && '" TS_BINARY_DIR "/examples/tessaly-host'";
    for (const std::string& argument : arguments)
        command += " '" + argument + "'";
    command += " > host.out 2> host.err";
    const auto start = std::chrono::steady_clock::now();
    const int status = std::system(command.c_str());
    HostRun run;
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = ReadText(folder / "host.out");
    run.error = ReadText(folder / "host.err");
    return run;
}

inline bool Has(const std::string& text, const std::string& piece)
{
    return text.find(piece) != std::string::npos;
}

// The engine's configuration, library and state go to a private home under `folder`.
inline void UsePrivateHome(const std::filesystem::path& folder)
{
    const std::filesystem::path home = folder / "home";
    std::filesystem::create_directories(home);
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (home / "state").c_str(), 1);
}

inline bool HasDisplay()
{
    const char* display = std::getenv("DISPLAY");
    return display && *display;
}

// An 8-bit RGB picture, row 0 at the top.
struct Picture
{
    int width = 0;
    int height = 0;
    std::vector<unsigned char> rgb;

    const unsigned char* At(int x, int row) const { return &rgb[(size_t(row) * width + x) * 3]; }
    int Max(int x, int row) const
    {
        const unsigned char* p = At(x, row);
        return std::max({p[0], p[1], p[2]});
    }
};

// Read with libpng's simplified interface; false when the file is not a readable PNG.
inline bool ReadRgbPng(const std::filesystem::path& path, Picture& picture)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        return false;
    image.format = PNG_FORMAT_RGB;
    picture.rgb.resize(PNG_IMAGE_SIZE(image));
    picture.width = int(image.width);
    picture.height = int(image.height);
    return png_image_finish_read(&image, nullptr, picture.rgb.data(), 0, nullptr) != 0;
}

// The view of `render`: from the thumbnail's side of the stack, looking at the middle of the stack's box, as
// far away as the whole box needs to fit the picture with 5 % to spare on each side; 60 degrees of vertical
// field, up z.
inline glm::mat4 RenderViewProjection(const glm::vec3& stack, int width, int height)
{
    const float scale = 1.0f / std::max({stack.x, stack.y, stack.z});
    const glm::vec3 centre(0.0f, 0.25f, 1.4f);
    const glm::vec3 half = 0.5f * stack * scale;
    glm::vec3 side(0.0f, -0.001f, 1.0f);
    if (stack.x <= stack.y && stack.x <= stack.z)
        side = glm::vec3(-1.0f, 0.0f, 0.0f);
    else if (stack.y <= stack.z)
        side = glm::vec3(0.0f, -1.0f, 0.0f);
    const glm::vec3 back = glm::normalize(side);
    const glm::mat4 view = glm::lookAt(centre + back, centre, glm::vec3(0.0f, 0.0f, 1.0f));
    const float aspect = float(width) / float(height);
    const float tanY = std::tan(glm::radians(30.0f)) * 0.9f, tanX = tanY * aspect;
    float distance = 0.1f;
    for (int corner = 0; corner < 8; ++corner)
    {
        const glm::vec3 p = centre + glm::vec3((corner & 1) ? half.x : -half.x, (corner & 2) ? half.y : -half.y,
                                               (corner & 4) ? half.z : -half.z);
        const glm::vec3 q = glm::vec3(view * glm::vec4(p, 1.0f)) + glm::vec3(0.0f, 0.0f, 1.0f);
        distance = std::max({distance, std::abs(q.x) / tanX + q.z, std::abs(q.y) / tanY + q.z});
    }
    const glm::mat4 placed = glm::lookAt(centre + back * distance, centre, glm::vec3(0.0f, 0.0f, 1.0f));
    return glm::perspective(glm::radians(60.0f), aspect, 0.07f, 100.0f) * placed;
}

// Where the voxel box [lower, upper) of a stack of `stack` voxels lies in the room when the stack is placed.
inline void PlacedBox(const glm::vec3& stack, const glm::vec3& lower, const glm::vec3& upper, glm::vec3& roomLower,
                      glm::vec3& roomUpper)
{
    const float scale = 1.0f / std::max({stack.x, stack.y, stack.z});
    const glm::vec3 origin = glm::vec3(0.0f, 0.25f, 1.4f) - 0.5f * stack * scale;
    roomLower = origin + lower * scale;
    roomUpper = origin + upper * scale;
}

// The outline of a box seen by a camera: the convex hull of its corners in pixels (row 0 at the top).
struct Outline
{
    std::vector<glm::vec2> hull; // counter-clockwise in (x, row) with rows growing down

    Outline(const glm::mat4& viewProjection, const glm::vec3& lower, const glm::vec3& upper, int width, int height)
    {
        std::vector<glm::vec2> points;
        for (int corner = 0; corner < 8; ++corner)
        {
            const glm::vec3 p((corner & 1) ? upper.x : lower.x, (corner & 2) ? upper.y : lower.y,
                              (corner & 4) ? upper.z : lower.z);
            const glm::vec4 clip = viewProjection * glm::vec4(p, 1.0f);
            points.emplace_back((clip.x / clip.w + 1.0f) * 0.5f * float(width),
                                (1.0f - clip.y / clip.w) * 0.5f * float(height));
        }
        std::sort(points.begin(), points.end(),
                  [](const glm::vec2& a, const glm::vec2& b) { return a.x < b.x || (a.x == b.x && a.y < b.y); });
        const auto cross = [](const glm::vec2& o, const glm::vec2& a, const glm::vec2& b)
        { return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x); };
        // Andrew's monotone chain.
        std::vector<glm::vec2> h(2 * points.size());
        size_t k = 0;
        for (size_t i = 0; i < points.size(); ++i)
        {
            while (k >= 2 && cross(h[k - 2], h[k - 1], points[i]) <= 0.0f)
                --k;
            h[k++] = points[i];
        }
        for (size_t i = points.size() - 1, t = k + 1; i > 0; --i)
        {
            while (k >= t && cross(h[k - 2], h[k - 1], points[i - 1]) <= 0.0f)
                --k;
            h[k++] = points[i - 1];
        }
        h.resize(k - 1);
        hull = h;
    }

    // Signed distance of a point from the outline, negative inside.
    float Distance(const glm::vec2& p) const
    {
        float nearest = 1e30f;
        bool inside = true;
        for (size_t i = 0; i < hull.size(); ++i)
        {
            const glm::vec2 a = hull[i];
            const glm::vec2 b = hull[(i + 1) % hull.size()];
            const glm::vec2 edge = b - a;
            if (edge.x * (p.y - a.y) - edge.y * (p.x - a.x) < 0.0f)
                inside = false;
            const float t = std::clamp(glm::dot(p - a, edge) / glm::dot(edge, edge), 0.0f, 1.0f);
            nearest = std::min(nearest, glm::distance(p, a + t * edge));
        }
        return inside ? -nearest : nearest;
    }
};

} // namespace HostTestSupport
