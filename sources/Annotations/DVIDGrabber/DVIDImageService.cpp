/*
 * Cuts arbitrarily oriented slices out of a DVID server's block-stored volume over HTTP. The
 * helpers in namespace DVID check and tidy the address, the slice's axes and the server's
 * description of the data instance; the service class behind MakeDVIDHttpImageService uses them
 * for each retrieval. RetrieveSlice maps every pixel to a voxel and the voxel to its block, takes
 * blocks from a cache or fetches the missing ones in runs, then copies the voxels out. One
 * deadline covers all requests of a retrieval. The retrieving thread sleeps in Get until its reply
 * arrives or Cancel, called from another thread, wakes it.
 */
#include "Annotations/DVIDGrabber/DVIDImageService.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <unordered_map>

#include <json/reader.h>
#include <json/value.h>

#include "Network/WebUtils/WebUtils.h"
#include "Framework/QVAssert.h"

namespace
{
// Goes through unsigned char because tolower is undefined for negative values, which bytes above
// 0x7f are where char is signed.
std::string LowerText(std::string text)
{
    for (char& c : text)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

double Dot(const double a[3], const double b[3])
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// A path segment from a project's settings: escaped, and "." and ".." too, which would otherwise move up the
// server's path.
std::string PathComponent(const std::string& text)
{
    // Dots are legal in a path segment, so escaping leaves them alone; these two are spelled out
    // by hand. A name such as "a.b" takes the ordinary way below.
    if (text == "." || text == "..")
        return text == "." ? "%2E" : "%2E%2E";
    return WebUtils::EscapeUriComponent(text);
}
} // namespace

namespace DVID
{
std::string NormaliseServer(const std::string& server, std::string& error)
{
    size_t first = 0;
    size_t last = server.size();
    while (first < last && std::isspace(static_cast<unsigned char>(server[first])))
        ++first;
    while (last > first && std::isspace(static_cast<unsigned char>(server[last - 1])))
        --last;
    std::string address = server.substr(first, last - first);
    // Runs after the trimming, so only blanks and control characters inside the address are
    // refused. Bytes of 0x80 and above pass, thanks to the unsigned comparison.
    for (const char c : address)
        if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f)
        {
            error = "the DVID server address holds spaces or control characters";
            return std::string();
        }
    const size_t schemeEnd = address.find("://");
    if (schemeEnd == std::string::npos)
        address = "http://" + address;
    else
    {
        const std::string scheme = LowerText(address.substr(0, schemeEnd));
        if (scheme != "http" && scheme != "https")
        {
            error = "the DVID server address must start with http:// or https://";
            return std::string();
        }
        address = scheme + address.substr(schemeEnd);
    }
    const size_t hostStart = address.find("://") + 3;
    while (address.size() > hostStart && address.back() == '/')
        address.pop_back();
    const size_t pathStart = address.find_first_of("/?#", hostStart);
    const std::string authority = address.substr(hostStart, pathStart == std::string::npos ? std::string::npos
                                                                                           : pathStart - hostStart);
    // The last '@' separates the credentials from the host, so an '@' within the password does not
    // cut the host short.
    const size_t at = authority.rfind('@');
    const std::string host = at == std::string::npos ? authority : authority.substr(at + 1);
    if (host.empty() || host[0] == ':')
    {
        error = "the DVID server address names no host";
        return std::string();
    }
    // Get appends a path and "?u=" to the address; after a query or fragment already present, they
    // would no longer be read as a path and a query.
    if (address.find_first_of("?#", hostStart) != std::string::npos)
    {
        error = "the DVID server address must not hold a query";
        return std::string();
    }
    if (at != std::string::npos && authority.find(':') < at && address.rfind("http://", 0) == 0)
    {
        error = "a DVID server address with a password needs https";
        return std::string();
    }
    return address;
}

// Builds the path below the server's address: node "ab1", data "grey" and rest "info" give
// "/api/node/ab1/grey/info". `rest` is added unescaped because it holds separators of its own. An
// empty result means failure; RetrieveSlice calls it with an empty `rest` merely to check that
// both names are set.
std::string InstancePath(const DVIDServiceConfig& config, const std::string& rest, std::string& error)
{
    if (config.uuid.empty() || config.dataName.empty())
    {
        error = "the project names no DVID " + std::string(config.uuid.empty() ? "node" : "data instance");
        return std::string();
    }
    return "/api/node/" + PathComponent(config.uuid) + "/" + PathComponent(config.dataName) + "/" + rest;
}

// Run before anything is allocated or asked for, since the width and height decide the size of the
// picture and the number of voxels visited.
bool CheckSlicePlane(int width, int height, const double axisU[3], const double axisV[3], std::string& error)
{
    if (width <= 0 || height <= 0 || width > k_dvidMaxSliceSide || height > k_dvidMaxSliceSide)
    {
        error = "a slice of " + std::to_string(width) + " x " + std::to_string(height) + " pixels cannot be asked for";
        return false;
    }
    // Must come before the length tests: comparisons with NaN are false, so a NaN step would slip
    // through all of them.
    for (int i = 0; i < 3; ++i)
        if (!std::isfinite(axisU[i]) || !std::isfinite(axisV[i]))
        {
            error = "the slice's pixel steps are not finite";
            return false;
        }
    const double lengthU = std::sqrt(Dot(axisU, axisU));
    const double lengthV = std::sqrt(Dot(axisV, axisV));
    // The tolerance on length is absolute up to a step of 1 and relative beyond it. With U of
    // length 1, a V of length 1.00005 passes and one of 1.001 fails; with U of length 2 the
    // difference may reach 0.0002.
    if (lengthU <= 0.0 || lengthV <= 0.0 || std::abs(Dot(axisU, axisV)) > 0.0001 ||
        std::abs(lengthU - lengthV) > 0.0001 * std::max(1.0, lengthU))
    {
        error = "the slice's pixel steps must be perpendicular and of one length";
        return false;
    }
    return true;
}

// Reads the pixel format, block size and extents from the server's JSON. `info` is written only
// when everything required was read, so a failure leaves the caller's value alone.
bool ParseInstanceInfo(const std::string& text, InstanceInfo& info, std::string& error)
{
    Json::CharReaderBuilder builder;
    builder["stackLimit"] = 64;
    Json::Value root;
    std::string errors;
    std::istringstream stream(text);
    // Nesting deeper than the stack limit is reported by an exception, not by the result.
    try
    {
        if (!Json::parseFromStream(builder, stream, &root, &errors) || !root.isObject())
        {
            error = "the server's description of the data instance is no JSON object";
            return false;
        }
    }
    catch (const std::exception&)
    {
        error = "the server's description of the data instance is nested too deeply";
        return false;
    }
    const Json::Value& base = root["Base"];
    const Json::Value& extended = root["Extended"];
    // The type is tested before asString, which throws for arrays and objects. A missing or odd
    // entry becomes an empty name and gets its own message below.
    const std::string type = base.isObject() && base["TypeName"].isString() ? base["TypeName"].asString() : "";
    InstanceInfo read;
    if (type == "uint8blk")
        read.format = DVIDPixelFormat::Grey8;
    else if (type == "uint16blk")
        read.format = DVIDPixelFormat::Grey16;
    else if (type == "rgba8blk")
        read.format = DVIDPixelFormat::RGBA8;
    else
    {
        error = type.empty() ? std::string("the server does not say the data instance's type")
                             : "data of the type \"" + type + "\" cannot be shown as a slice";
        return false;
    }
    // Reads a member of three whole numbers, each within low to high. The tests are made on
    // doubles and before asInt, which throws for a number that does not fit an int.
    const auto readPoint = [&extended](const char* name, glm::ivec3& point, int low, int high)
    {
        const Json::Value& value = extended.isObject() ? extended[name] : Json::Value::null;
        if (!value.isArray() || value.size() != 3)
            return false;
        for (Json::ArrayIndex k = 0; k < 3; ++k)
        {
            // Written as negated comparisons so that a NaN is refused too. A value such as 32.0
            // counts as whole, 32.5 does not.
            if (!value[k].isNumeric() || !(value[k].asDouble() >= low) || !(value[k].asDouble() <= high) ||
                value[k].asDouble() != std::floor(value[k].asDouble()))
                return false;
            point[int(k)] = value[k].asInt();
        }
        return true;
    };
    // The block size divides voxel coordinates and sets the size of each reply, so a zero must
    // never get through. The upper limit keeps a block of four-byte voxels at 512 MiB or less.
    if (!readPoint("BlockSize", read.blockSize, 1, 512))
    {
        error = "the server gives the data instance no block size of 1 to 512 voxels a side";
        return false;
    }
    constexpr int k_farthest = 1 << 30;
    // Extents are optional: when either corner is missing, out of range or the two are in the
    // wrong order, hasExtents stays false and RetrieveSlice treats no voxel as outside.
    read.hasExtents = readPoint("MinPoint", read.minPoint, -k_farthest, k_farthest) &&
                      readPoint("MaxPoint", read.maxPoint, -k_farthest, k_farthest) &&
                      glm::all(glm::lessThanEqual(read.minPoint, read.maxPoint));
    info = read;
    return true;
}

// The voxel nearest to pixel (i, j). floor(x + 0.5) rounds halves upwards on both sides of zero,
// 2.5 to 3 and -2.5 to -2, so the sampling does not shift where a slice crosses the origin, as a
// plain cast to int would make it.
glm::ivec3 SliceVoxel(const double topLeft[3], const double axisU[3], const double axisV[3], int i, int j)
{
    glm::ivec3 voxel;
    for (int k = 0; k < 3; ++k)
        voxel[k] = int(std::floor(topLeft[k] + double(i) * axisU[k] + double(j) * axisV[k] + 0.5));
    return voxel;
}
} // namespace DVID

namespace
{
// A block's place in the grid of blocks.
struct BlockKey
{
    int32_t x = 0, y = 0, z = 0;
    bool operator==(const BlockKey& other) const { return x == other.x && y == other.y && z == other.z; }
    // Orders by z, then y, then x. FetchBlocks depends on it: neighbours along x stand next to
    // each other in the set, which lets it join them into one request.
    bool operator<(const BlockKey& other) const
    {
        return z != other.z ? z < other.z : y != other.y ? y < other.y : x < other.x;
    }
};

struct BlockKeyHash
{
    // Negative coordinates are turned into unsigned numbers first, so the products wrap instead of
    // overflowing. Keys that collide are still told apart by operator==.
    size_t operator()(const BlockKey& key) const
    {
        return (size_t(uint32_t(key.x)) * 73856093u) ^ (size_t(uint32_t(key.y)) * 19349663u) ^
               (size_t(uint32_t(key.z)) * 83492791u);
    }
};

// Rounds towards minus infinity, for a positive divisor. With blocks of 32, voxel -1 gives -((1 +
// 31) / 32) = -1 and voxel -33 gives -2; plain division would put -1 into block 0 along with voxel
// 0.
int FloorDivide(int value, int divisor)
{
    return value >= 0 ? value / divisor : -((-value + divisor - 1) / divisor);
}

using BlockBytes = std::shared_ptr<const std::vector<uint8_t>>;

// The blocks kept, the least recently used at the front of the order.
class BlockCache
{
public:
    explicit BlockCache(size_t capacity) : m_capacity(std::max<size_t>(capacity, 1)) {}

    // A hit counts as a use: splice moves the key's node to the back of the order without
    // invalidating the iterator stored in the map. The returned shared pointer keeps the block
    // alive even after it is evicted.
    BlockBytes Find(const BlockKey& key)
    {
        const auto found = m_blocks.find(key);
        if (found == m_blocks.end())
            return nullptr;
        m_order.splice(m_order.end(), m_order, found->second.second);
        return found->second.first;
    }
    void Put(const BlockKey& key, BlockBytes block)
    {
        // A key already present keeps its old block and merely becomes the most recently used; a
        // second list node for it would break the pairing of list and map.
        if (Find(key))
            return;
        m_order.push_back(key);
        m_blocks.emplace(key, std::make_pair(std::move(block), std::prev(m_order.end())));
        // With a capacity of 2, putting A and B, finding A and putting C drops B. The map entry
        // goes first because its key is read from the list's front node.
        while (m_blocks.size() > m_capacity)
        {
            m_blocks.erase(m_order.front());
            m_order.pop_front();
        }
    }

private:
    size_t m_capacity;
    std::list<BlockKey> m_order;
    std::unordered_map<BlockKey, std::pair<BlockBytes, std::list<BlockKey>::iterator>, BlockKeyHash> m_blocks;
};

// The largest run of blocks asked for at once, in bytes (a run of fewer blocks when they are large).
constexpr uint64_t k_largestRunBytes = uint64_t(64) << 20;
constexpr uint64_t k_infoReplyCap = uint64_t(1) << 20;

// Serves slices from one data instance. RetrieveSlice blocks its caller and must not run twice at
// once, as m_info and m_cache have no lock; Cancel may come from another thread and touches only
// what m_waitMutex, the waiter's mutex or the atomic flag guard, besides the request service.
class DVIDHttpImageService final : public IDVIDImageService
{
    // Links one waiting Get with its request's callback and with Cancel. It is shared, so it lives
    // until the last of them lets go.
    struct Waiter
    {
        std::mutex mutex;
        std::condition_variable ended;
        bool done = false;
    };

public:
    // m_shown is made from m_server and m_cache from m_config, so these members must stay declared
    // in this order. m_shown goes into error messages in place of m_server, which may hold
    // credentials.
    DVIDHttpImageService(DVIDServiceConfig config, std::string server)
        : m_config(std::move(config)), m_server(std::move(server)), m_shown(WebUtils::RedactUrl(m_server)),
          m_cache(size_t(std::max(m_config.blockCacheCapacity, 1)))
    {
        const uint32_t seconds = std::max<uint32_t>(1, m_config.deadlineSeconds);
        m_service.Init(1, WebUtils::ConnectionSettings(std::min<uint32_t>(5, seconds), seconds, false, true, 1, true,
                                                       "Tessaly", false));
    }

    bool RetrieveSlice(int width, int height, const int centre[3], const double axisU[3], const double axisV[3],
                       DVIDSlice& slice, std::string& error) override
    {
        if (!DVID::CheckSlicePlane(width, height, axisU, axisV, error))
            return false;
        if (DVID::InstancePath(m_config, std::string(), error).empty())
            return false;
        // Fixed once and passed down, so the description and all block requests share the same
        // time rather than each getting its own. A setting of 0 counts as 1 second.
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::seconds(std::max<uint32_t>(1, m_config.deadlineSeconds));
        // The description is read once and kept for the service's life. A failed read leaves
        // m_info empty, so the next retrieval tries again.
        if (!m_info && !ReadInfo(deadline, error))
            return false;
        const DVID::InstanceInfo& info = *m_info;
        const glm::ivec3 blockSize = info.blockSize;
        const size_t bytesPerVoxel = DVIDBytesPerPixel(info.format);
        const size_t blockBytes = size_t(blockSize.x) * size_t(blockSize.y) * size_t(blockSize.z) * bytesPerVoxel;

        double topLeft[3];
        // Steps back half the size from the centre. With width 4, a centre at x = 10 and U = (1,
        // 0, 0), the row starts at 8 and covers 8 to 11; with width 5 it starts at 7.5, which
        // SliceVoxel rounds to 8, and covers 8 to 12. The centre voxel falls on pixel 2 in both.
        for (int k = 0; k < 3; ++k)
            topLeft[k] = double(centre[k]) - axisU[k] * (width / 2.0) - axisV[k] * (height / 2.0);
        const auto inside = [&info](const glm::ivec3& voxel)
        {
            return !info.hasExtents || (glm::all(glm::greaterThanEqual(voxel, info.minPoint)) &&
                                        glm::all(glm::lessThanEqual(voxel, info.maxPoint)));
        };
        const auto blockOf = [&blockSize](const glm::ivec3& voxel)
        {
            return BlockKey{FloorDivide(voxel.x, blockSize.x), FloorDivide(voxel.y, blockSize.y),
                            FloorDivide(voxel.z, blockSize.z)};
        };

        // The blocks of this slice, held until it is cut whatever the cache lets go meanwhile.
        std::map<BlockKey, BlockBytes> held;
        std::set<BlockKey> missing;
        // First pass: finds which blocks the slice touches, without reading any voxel. It has to
        // use the same voxel and block calculation as the second pass, or that one would look for
        // blocks nobody fetched.
        for (int j = 0; j < height; ++j)
            for (int i = 0; i < width; ++i)
            {
                const glm::ivec3 voxel = DVID::SliceVoxel(topLeft, axisU, axisV, i, j);
                if (!inside(voxel))
                    continue;
                const BlockKey key = blockOf(voxel);
                // Keeps the cache lookup to one per cached block, although thousands of pixels may
                // share it.
                if (held.count(key) || missing.count(key))
                    continue;
                if (BlockBytes block = m_cache.Find(key))
                    held.emplace(key, std::move(block));
                else
                    missing.insert(key);
            }
        if (!FetchBlocks(missing, blockBytes, deadline, held, error))
            return false;

        DVIDSlice cut;
        cut.width = width;
        cut.height = height;
        cut.format = info.format;
        // Zero-filled, so pixels outside the volume's extents stay black, with alpha 0 in the RGBA
        // form.
        cut.pixels.assign(size_t(width) * size_t(height) * bytesPerVoxel, 0);
        for (int j = 0; j < height; ++j)
            for (int i = 0; i < width; ++i)
            {
                const glm::ivec3 voxel = DVID::SliceVoxel(topLeft, axisU, axisV, i, j);
                if (!inside(voxel))
                    continue;
                const BlockKey key = blockOf(voxel);
                const auto block = held.find(key);
                if (block == held.end())
                    continue;
                // The place within the block, never negative because the key was rounded down.
                // Voxel (-1, 0, 33) with blocks of 32 a side lies in block (-1, 0, 1) at (31, 0,
                // 1).
                const glm::ivec3 local = voxel - glm::ivec3(key.x, key.y, key.z) * blockSize;
                // Voxels are stored with x running fastest, then y, then z. The place (31, 0, 1)
                // in a block of 32 a side is voxel (1 * 32 + 0) * 32 + 31 = 1055, times the bytes
                // per voxel.
                const size_t offset =
                    ((size_t(local.z) * size_t(blockSize.y) + size_t(local.y)) * size_t(blockSize.x) + size_t(local.x)) *
                    bytesPerVoxel;
                uint8_t* pixel = cut.pixels.data() + (size_t(j) * size_t(width) + size_t(i)) * bytesPerVoxel;
                const uint8_t* source = block->second->data() + offset;
                if (info.format == DVIDPixelFormat::Grey16)
                {
                    // Little-endian on the wire, the host's order in the slice.
                    const uint16_t value = uint16_t(source[0] | (source[1] << 8));
                    std::memcpy(pixel, &value, 2);
                }
                else
                    std::memcpy(pixel, source, bytesPerVoxel);
            }
        // Handed over only now, so every failure above leaves the caller's slice untouched.
        slice = std::move(cut);
        return true;
    }

    // Ends a waiting retrieval and lets no later Get reach the server, as the flag is not cleared
    // again.
    void Cancel() override
    {
        std::shared_ptr<Waiter> waiter;
        {
            // Get tests the flag and registers its waiter under this same mutex. So either Get
            // sees the flag and gives up, or its waiter is found here and woken.
            std::lock_guard<std::mutex> lock(m_waitMutex);
            m_cancelled.store(true);
            waiter = m_waiter;
        }
        if (waiter)
        {
            // Taking the waiter's mutex closes the gap between Get's test of the flag and its
            // falling asleep; a notification sent in that gap would be lost.
            std::lock_guard<std::mutex> lock(waiter->mutex);
            waiter->ended.notify_all();
        }
        m_service.CancelAll();
    }

private:
    using Deadline = std::chrono::steady_clock::time_point;

    bool ReadInfo(Deadline deadline, std::string& error)
    {
        std::string body;
        if (!Get(DVID::InstancePath(m_config, "info", error), k_infoReplyCap, deadline, body, error))
            return false;
        DVID::InstanceInfo info;
        if (!DVID::ParseInstanceInfo(body, info, error))
        {
            error = m_shown + ": " + error;
            return false;
        }
        m_info = info;
        return true;
    }

    // Asks for the missing blocks in runs along x and puts each into the cache and into `held`.
    bool FetchBlocks(const std::set<BlockKey>& missing, size_t blockBytes, Deadline deadline,
                     std::map<BlockKey, BlockBytes>& held, std::string& error)
    {
        // Bounds the size of one reply. Blocks of 32 a side in 8-bit grey are 32768 bytes, which
        // allows runs of 2048; a block larger than 64 MiB makes the quotient 0 and is asked for
        // alone.
        const int longestRun = int(std::max<uint64_t>(1, k_largestRunBytes / std::max<size_t>(blockBytes, 1)));
        for (auto run = missing.begin(); run != missing.end();)
        {
            const BlockKey first = *run;
            int span = 1;
            auto next = std::next(run);
            // Missing blocks at x = 2, 3, 4 and 7 in one row become two requests, "2_y_z/3" and
            // "7_y_z/1". A change of y or z ends a run as well.
            while (next != missing.end() && span < longestRun && next->y == first.y && next->z == first.z &&
                   next->x == first.x + span)
            {
                ++span;
                ++next;
            }
            const std::string path =
                DVID::InstancePath(m_config,
                                   "blocks/" + std::to_string(first.x) + "_" + std::to_string(first.y) + "_" +
                                       std::to_string(first.z) + "/" + std::to_string(span),
                                   error);
            std::string body;
            const uint64_t expected = uint64_t(span) * uint64_t(blockBytes);
            if (!Get(path, expected, deadline, body, error))
                return false;
            // The loop below cuts the body at fixed offsets, so a short reply would be read past
            // its end.
            if (body.size() != expected)
            {
                error = m_shown + ": the server sent " + std::to_string(body.size()) + " bytes for " +
                        std::to_string(span) + " blocks of " + std::to_string(blockBytes) + " bytes";
                return false;
            }
            for (int b = 0; b < span; ++b)
            {
                const BlockKey key{first.x + b, first.y, first.z};
                const auto begin = body.begin() + std::ptrdiff_t(size_t(b) * blockBytes);
                BlockBytes block = std::make_shared<const std::vector<uint8_t>>(begin, begin + std::ptrdiff_t(blockBytes));
                // The block goes into `held` too, because a slice may need more blocks than the
                // cache keeps. Runs already stored stay cached when a later one fails, so a
                // repeated request has less to fetch.
                m_cache.Put(key, block);
                held.emplace(key, std::move(block));
            }
            run = next;
        }
        return true;
    }

    // One GET within what is left of the retrieval's time; the body, or false with the reason.
    bool Get(const std::string& path, uint64_t cap, Deadline deadline, std::string& body, std::string& error)
    {
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero())
        {
            error = m_shown + ": the slice took longer than " + std::to_string(m_config.deadlineSeconds) + " s";
            return false;
        }
        WebUtils::UrlRequest request;
        request.SetMethod(WebUtils::UrlRequest::HTTP_GET);
        request.SetUrl(m_server + path + "?u=" + WebUtils::EscapeUriComponent(m_config.user));
        // The caller knows how large a reply may be: 1 MiB for the description, the exact size of
        // the run for blocks.
        request.SetMaxBodySize(cap);
        // Whole seconds, rounded up: what is left of the last second still counts.
        request.SetDeadline(uint32_t(std::chrono::ceil<std::chrono::seconds>(left).count()));
        request.SetFailuresReportedByCaller();

        // The callback may outlive this call (a cancelled wait): it holds only the shared waiter.
        auto waiter = std::make_shared<Waiter>();
        request.SetFinishedCallback([waiter](WebUtils::UrlResponsePtr) {
            std::lock_guard<std::mutex> lock(waiter->mutex);
            waiter->done = true;
            waiter->ended.notify_all();
        });
        {
            std::lock_guard<std::mutex> lock(m_waitMutex);
            // Tested before the request is added, so a cancelled service starts no new one.
            if (m_cancelled)
            {
                error = "cancelled";
                return false;
            }
            m_waiter = waiter;
        }
        WebUtils::UrlResponsePtr response = m_service.AddRequest(request);
        {
            std::unique_lock<std::mutex> lock(waiter->mutex);
            // The condition covers a reply that arrived before the wait began and wake-ups without
            // a cause.
            waiter->ended.wait(lock, [&] { return waiter->done || m_cancelled.load(); });
        }
        {
            std::lock_guard<std::mutex> lock(m_waitMutex);
            m_waiter.reset();
        }
        // Must precede any look at the response: after a cancelled wait the request may not have
        // finished.
        if (m_cancelled.load())
        {
            error = "cancelled";
            return false;
        }
        if (response->HasFailed() || response->GetStatus() < 200 || response->GetStatus() > 299)
        {
            std::string cause = WebUtils::FailureCause(*response);
            if (cause.empty())
                cause = "server answered " + std::to_string(response->GetStatus());
            error = m_shown + ": " + cause;
            return false;
        }
        const char* data = nullptr;
        size_t size = 0;
        response->GetData(data, size);
        body.assign(data ? data : "", size);
        return true;
    }

    DVIDServiceConfig m_config;
    std::string m_server;
    std::string m_shown;
    WebUtils::Service m_service;
    std::mutex m_waitMutex;
    std::atomic<bool> m_cancelled{false};
    std::shared_ptr<Waiter> m_waiter;
    // Used on the retrieving thread only.
    std::optional<DVID::InstanceInfo> m_info;
    BlockCache m_cache;
};
} // namespace

// Used for voxels as well as pixels: block sizes, offsets and the picture's size all rest on it. A
// new format needs its own case, or it counts as one byte.
size_t DVIDBytesPerPixel(DVIDPixelFormat format)
{
    switch (format)
    {
    case DVIDPixelFormat::Grey16: return 2;
    case DVIDPixelFormat::RGBA8: return 4;
    default: return 1;
    }
}

// Checks only the address and sends nothing. An empty uuid or data name, or a server that does not
// answer, shows up at the first RetrieveSlice.
std::shared_ptr<IDVIDImageService> MakeDVIDHttpImageService(const DVIDServiceConfig& config, std::string& error)
{
    const std::string server = DVID::NormaliseServer(config.server, error);
    if (server.empty())
        return nullptr;
    return std::make_shared<DVIDHttpImageService>(config, server);
}
