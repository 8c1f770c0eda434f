/*
 * Builds test input byte by byte and reads results back for comparison. Record builders append
 * fields to a byte buffer, a recording wraps such buffers into packets, and the result becomes an
 * in-memory file handle positioned at its start. Going the other way, a handle's whole content
 * comes back as a byte vector or a string, so expected and written bytes can be compared directly.
 * Separate helpers make a drawing node, its expected bytes and a tiny raster. A scoped object
 * redirects the process's home variables, and must outlive every operation that is meant to store
 * inside its scratch folder.
 */
#pragma once

// Recordings, narration models and their expected bytes built field by field, independently of the codecs under
// test; a private home folder for the operations that store under ProgramData.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>

#include "Volumes/Raster.h"
#include "Media/Narration/NarrationFile.h"
#include "Framework/FileSystem/QVFileSystem.h"
#include "Framework/QVFileHandle.h"
#include "Multiplayer/StateSync/StateSyncTestSupport.h"
#include "Multiplayer/StateSync/WorldState.h"
#include "Support/ScratchFolder.h"

namespace NarrationTest
{

using StateSyncTest::Bytes;

// Writing leaves the position at the end, so the handle is rewound before it is returned and a
// reader starts at the first byte. Empty input skips the write and gives an empty file.
inline QV::FileHandle Memory(const std::vector<char>& bytes)
{
    QV::FileHandle file(new MemoryFileAppenable(), {});
    if (!bytes.empty())
        file.Write(bytes.data(), bytes.size());
    file.Seek(0);
    return file;
}

inline QV::FileHandle Memory(const std::string& text)
{
    return Memory(std::vector<char>(text.begin(), text.end()));
}

// Rewinds first, so the whole file is returned wherever the position stood. The old position is
// not restored, even though the handle is passed as const.
inline std::vector<char> Contents(const QV::FileHandle& file)
{
    std::vector<char> bytes(file.GetSize());
    file.Seek(0);
    if (!bytes.empty())
        file.Read(bytes.data(), bytes.size());
    return bytes;
}

inline std::string Text(const QV::FileHandle& file)
{
    const std::vector<char> bytes = Contents(file);
    return std::string(bytes.begin(), bytes.end());
}

// The serialised form of a world state, from the world-state codec.
inline std::vector<char> StateBytes(const StateSync::WorldState& state)
{
    QV::FileHandle file(new MemoryFileAppenable(), {});
    QVSerialisation::Write(file, state);
    return Contents(file);
}

// Update records, one at a time.
struct Records
{
    // Each method appends to this buffer and returns the same object, so chained calls lay records
    // end to end in call order. UserColor(2, 5), for example, appends the integers 218, 2 and 5.
    Bytes bytes;
    Records& OpenedProject(const std::string& name)
    {
        bytes.Int(500).String(name);
        return *this;
    }
    Records& UserColor(int32_t slot, int32_t color)
    {
        bytes.Int(218).Int(slot).Int(color);
        return *this;
    }
    Records& AvatarURL(int32_t slot, const std::string& url)
    {
        bytes.Int(525).Int(slot).String(url);
        return *this;
    }
    Records& AvatarVersion(int32_t slot, uint8_t version)
    {
        bytes.Int(253).Int(slot).Byte(version);
        return *this;
    }
    // Placed labels: position, text, scale each.
    Records& Labels(const std::vector<std::pair<std::string, glm::vec3>>& labels)
    {
        // The count goes before the entries. Each pair holds its text first, but the position is
        // written first.
        bytes.Int(527).Int(int32_t(labels.size()));
        for (const auto& [text, position] : labels)
            bytes.Vec3(position).String(text).Float(1.0f);
        return *this;
    }
    // Leader labels: version, position, text, scale, second position.
    Records& LeaderLabels(const std::vector<std::tuple<std::string, glm::vec3, glm::vec3>>& labels)
    {
        bytes.Int(530).Int(int32_t(labels.size()));
        for (const auto& [text, position, second] : labels)
            bytes.Int(1).Vec3(position).String(text).Float(1.0f).Vec3(second);
        return *this;
    }
    Records& Mesh(const std::string& name)
    {
        bytes.Int(531).String(name);
        return *this;
    }
    Records& MeshOpacity(const std::string& name, float opacity)
    {
        bytes.Int(532).String(name).Float(opacity);
        return *this;
    }
    Records& SupplementalImage(const std::string& name, const std::string& image)
    {
        // The image's length goes ahead as 64 bits, and its bytes follow unchanged, so embedded
        // zero bytes survive.
        bytes.Int(700).String(name).UInt64(image.size());
        bytes.Append(std::vector<char>(image.begin(), image.end()));
        return *this;
    }
    // Adds no leading number or length, so a test can append malformed or partial records.
    Records& Raw(const std::vector<char>& raw)
    {
        bytes.Append(raw);
        return *this;
    }
};

// Packets: f64 time, u32 length, the records.
struct Recording
{
    Bytes bytes;
    std::vector<size_t> starts; // where each packet starts
    Recording& Packet(double time, const Records& records)
    {
        // Taken before the append, so it is this packet's own offset. With 12 bytes of records the
        // first packet takes 8 + 4 + 12 = 24 bytes, and a second one starts at 24.
        starts.push_back(bytes.Size());
        bytes.Double(time).UInt(uint32_t(records.bytes.Size())).Append(records.bytes.Get());
        return *this;
    }
    QV::FileHandle File() const { return Memory(bytes.Get()); }
};

// Only the position depends on base: Node(1) sits at (1, 2, 3). Nodes of different bases are
// otherwise equal.
inline NarrationFile::DrawingNode Node(float base)
{
    NarrationFile::DrawingNode node;
    node.position = glm::vec3(base, base + 1, base + 2);
    node.normal = glm::vec3(0, 0, 1);
    node.color = glm::vec3(255, 128, 0);
    node.size = 0.5f;
    node.strokeId = 7;
    node.command = 1;
    node.brushType = 2;
    return node;
}

// The order and widths here are the expected layout, written by hand; strokeId takes 16 bits,
// unlike the two integers after it.
inline void AppendNode(Bytes& bytes, const NarrationFile::DrawingNode& node)
{
    bytes.Vec3(node.position).Vec3(node.normal).Vec3(node.color).Float(node.size).UInt16(node.strokeId)
        .Int(node.command).Int(node.brushType);
}

inline Raster SmallRaster(uint8_t value)
{
    Raster raster = Raster::ConstructEmpty(Raster::R8, glm::ivec3(2, 1, 1));
    raster.m_data.get()[0] = value;
    // The sum is cut to a byte, so a value of 255 gives 0 here.
    raster.m_data.get()[1] = uint8_t(value + 1);
    raster.m_data.get()[2] = 0;
    raster.m_data.get()[3] = 0;
    return raster;
}

// Points HOME and the XDG folders into a scratch folder while it lives.
class PrivateHome
{
public:
    PrivateHome()
    {
        for (const char* variable : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"})
        {
            const char* old = std::getenv(variable);
            // The old value is copied before setenv, which may invalidate the pointer from getenv.
            // An unset variable is kept as nullopt, distinct from one set to an empty string.
            m_saved.emplace_back(variable, old ? std::optional<std::string>(old) : std::nullopt);
            ::setenv(variable, (m_folder.Path() / variable).c_str(), 1);
        }
    }
    ~PrivateHome()
    {
        // Runs before the members are destroyed, so the variables stop pointing into the scratch
        // folder while it still exists. Variables that were unset are removed again, not left
        // empty.
        for (const auto& [variable, value] : m_saved)
        {
            if (value)
                ::setenv(variable.c_str(), value->c_str(), 1);
            else
                ::unsetenv(variable.c_str());
        }
    }
    const boost::filesystem::path& Root() const { return m_folder.Path(); }
    boost::filesystem::path ProgramData(const boost::filesystem::path& relative) const
    {
        return QV::FileSystem::GetAbsolutePath(relative, QV::Location::ProgramData);
    }

private:
    TestSupport::BasicScratchFolder<boost::filesystem::path> m_folder{"ts-narration"};
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

} // namespace NarrationTest
