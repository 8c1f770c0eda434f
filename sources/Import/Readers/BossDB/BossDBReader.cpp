/*
 * Reads boxes of voxels from the BossDB web service. OpenExperiment must run first: it fetches the
 * experiment, coordinate frame and channel records as JSON and fills the channel names, sample
 * type and total size that later calls rely on. ReadBlock clips the wanted box to the opened one
 * and gets one cutout per channel from GetRasterFromRequest, which retries failures and passes a
 * box refused as too large to GetRasterChunksFromRequest; that one calls back for each part, so
 * the two recurse. The token, looked up once on construction, goes with both kinds of request.
 */
#include "Import/Readers/BossDB/BossDBReader.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <thread>

#include <blosc.h>

#include "Framework/ConfigSettings/ConfigManager.h"
#include "Import/Readers/ReaderLog.h"
#include "Volumes/VoxelUnit.h"
#include "Network/WebUtils/WebUtils.h"

namespace
{
const char* const k_noNetwork = "Not connected to a network or bad request";
// Code of a cutout the service refuses as too large; the box is then asked in eight parts.
const int k_cutoutTooLarge = 2000;

std::string BossDBLower(std::string text)
{
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // a plain char may hold.
    for (char& c : text)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Picks the most telling text there is: the message in the reply's JSON, else the status number,
// else the fixed network text when the status is 0.
std::string FailureText(const WebUtils::UrlResponsePtr& response)
{
    const Json::Value body = response->GetJson();
    if (body.isObject() && body["message"].isString() && !body["message"].asString().empty())
        return body["message"].asString();
    const std::string status = response->GetStatus() != 0 ? std::to_string(response->GetStatus()) : std::string();
    return status.empty() ? k_noNetwork : status;
}

// A reply that is no object or lacks the list gives an empty result, so callers see a failed
// request as an empty list. Items that are not strings are dropped.
std::vector<std::string> Strings(const Json::Value& record, const char* field)
{
    std::vector<std::string> out;
    if (!record.isObject() || !record[field].isArray())
        return out;
    for (const Json::Value& item : record[field])
        if (item.isString())
            out.push_back(item.asString());
    return out;
}

int Whole(const Json::Value& value)
{
    if (!value.isNumeric())
        return 0;
    const double number = value.asDouble();
    // The limits keep the conversion to int in range; written as a negated test, it also turns NaN
    // into 0. 2147483648 gives 0, and 3.9 is cut to 3.
    if (!(number > -2e9 && number < 2e9))
        return 0;
    return int(number);
}

// A member of a reply that should be an object; null when it is none (the library throws when a member of an
// array, a text or a number is asked for).
const Json::Value& Member(const Json::Value& record, const char* name)
{
    static const Json::Value s_null;
    return record.isObject() ? record[name] : s_null;
}

// stop - start of one axis of a coordinate frame; 0 when that is negative or beyond an int (each bound may
// be up to 2e9 either way, so the difference is taken in 64 bits).
int Extent(const Json::Value& frame, const char* start, const char* stop)
{
    // The frame must be an object, which OpenExperiment checks before it calls. Bounds of
    // -1500000000 and 1500000000 differ by 3000000000, more than an int holds, and give 0.
    const int64_t extent = int64_t(Whole(frame[stop])) - int64_t(Whole(frame[start]));
    return extent >= 0 && extent <= INT32_MAX ? int(extent) : 0;
}
}

namespace BossDB
{
// Unpacks a blosc buffer only if its header is consistent and states exactly the size the caller
// worked out from the box. That check comes before the allocation, so the reply cannot choose how
// much memory is taken. The context form of the decompressor uses no global blosc state and here
// one thread. On false, samples may already have been resized.
bool DecodeCutout(const char* data, size_t size, uint64_t expectedBytes, std::vector<uint8_t>& samples)
{
    size_t decoded = 0;
    if (data == nullptr || size < BLOSC_MIN_HEADER_LENGTH || blosc_cbuffer_validate(data, size, &decoded) != 0 ||
        decoded != expectedBytes)
        return false;
    samples.assign(decoded, 0);
    if (decoded == 0)
        return true;
    return blosc_decompress_ctx(data, samples.data(), decoded, 1) == int(decoded);
}

// The environment variable wins over the configured file. An empty result is not an error:
// requests then go out without an Authorization header.
std::string GetAccessToken()
{
    if (const char* token = std::getenv("BOSSDB_TOKEN"); token != nullptr && *token != '\0')
        return token;
    const std::string file = ConfigManager::GetStringVariable("bossDBTokenFile");
    if (file.empty())
        return std::string();
    struct stat status = {};
    // Mode bits 077 are the rights of group and others: 0600 passes, while 0640 leaves 040 and is
    // refused. The file must also belong to the user running the program.
    if (::stat(file.c_str(), &status) != 0 || !S_ISREG(status.st_mode) || (status.st_mode & 077) != 0 ||
        status.st_uid != ::getuid())
    {
        READER_LOG(1, "The BossDB token file must be a file only its owner can read");
        return std::string();
    }
    std::ifstream in(file);
    std::string token;
    std::getline(in, token);
    // Trailing white space, such as the carriage return of a file with Windows line ends, would
    // otherwise become part of the header value.
    while (!token.empty() && std::isspace(static_cast<unsigned char>(token.back())))
        token.pop_back();
    return token;
}
}

BossDBReader::BossDBReader()
{
    m_apiUrl = ConfigManager::GetStringVariable("bossDBApiUrl");
    // Url puts a slash before each component, so one kept here would be doubled.
    while (!m_apiUrl.empty() && m_apiUrl.back() == '/')
        m_apiUrl.pop_back();
    m_token = BossDB::GetAccessToken();
}

BossDBReader::~BossDBReader()
{
    std::fill(m_token.begin(), m_token.end(), '\0');
}

std::string BossDBReader::Url(const std::vector<std::string>& components, bool trailingSlash) const
{
    std::string url = m_apiUrl;
    for (size_t i = 0; i < components.size(); ++i)
    {
        // The escaping keeps "." and "..", which as whole segments would move the request up the path (the
        // HTTP layer resolves them): as percent escapes they stay the names they are.
        const std::string& component = components[i];
        url += "/" + (component == "." ? std::string("%2E")
                      : component == ".." ? std::string("%2E%2E")
                                          : WebUtils::EscapeUriComponent(component));
        if (i + 1 == components.size() && trailingSlash)
            url += "/";
    }
    return url;
}

// JSON and cutout requests both go through this call, and both use the response as soon as it
// returns.
WebUtils::UrlResponsePtr BossDBReader::Send(const WebUtils::UrlRequest& request)
{
    return WebUtils::SendAndWait(WebUtils::Service::GetInstance(), request);
}

Json::Value BossDBReader::GetJsonRequest(const std::string& url)
{
    // With position 0, rfind tests the prefix alone. An address that fails gets no request, so the
    // token is not sent over plain http; the null value returned reads as an empty list or a
    // missing field in the callers.
    if (url.rfind("https://", 0) != 0)
    {
        READER_LOG(1, "The BossDB address must start with https://");
        return Json::Value();
    }
    WebUtils::UrlRequest request;
    request.SetMethod(WebUtils::UrlRequest::HTTP_GET);
    request.SetUrl(url);
    if (!m_token.empty())
        request.AddHeader("Authorization", "Token " + m_token);
    // Limits a JSON reply to 64 MiB.
    request.SetMaxBodySize(uint64_t(64) << 20);
    WebUtils::UrlResponsePtr response = Send(request);
    if (!response->IsDone())
    {
        READER_LOG(1, "%s", FailureText(response).c_str());
        return Json::Value();
    }
    return response->GetJson();
}

std::vector<std::string> BossDBReader::GetCollections()
{
    return Strings(GetJsonRequest(Url({"collection"})), "collections");
}

std::vector<std::string> BossDBReader::GetCollectionExperiments(const std::string& collection)
{
    return Strings(GetJsonRequest(Url({"collection", collection, "experiment"})), "experiments");
}

std::vector<std::string> BossDBReader::GetCollectionExperimentsChannels(const std::string& collection,
                                                                        const std::string& experiment)
{
    return Strings(GetJsonRequest(Url({"collection", collection, "experiment", experiment})), "channels");
}

int BossDBReader::GetChannelBitDepth(const std::string& collection, const std::string& experiment,
                                     const std::string& channel)
{
    const Json::Value record =
        GetJsonRequest(Url({"collection", collection, "experiment", experiment, "channel", channel}));
    const std::string type = record.isObject() && record["datatype"].isString() ? BossDBLower(record["datatype"].asString()) : "";
    if (type == "uint8")
        return 8;
    if (type == "uint16")
        return 16;
    if (type == "uint32")
        return 32;
    if (type == "uint64")
        return 64;
    // Zero covers a failed request as well as a type not listed here.
    return 0;
}

// The order of the requests matters: the experiment record names the coordinate frame, and the
// frame gives the unit and the total size. Results of an earlier open are cleared first, so a
// failed request leaves no old channels and a total size of zero.
void BossDBReader::OpenExperiment(const std::string& collection, const std::string& experiment,
                                  const std::string& channel, glm::ivec3 offset, glm::ivec3 size)
{
    m_collection = collection;
    m_experiment = experiment;
    m_channel = channel;
    m_offset = offset;
    m_size = size;
    m_channelNames.clear();
    m_channelRecords.clear();
    m_totalSize = glm::ivec3(0);

    m_experimentRecord = GetJsonRequest(Url({"collection", collection, "experiment", experiment}));
    const std::string frame = m_experimentRecord.isObject() && m_experimentRecord["coord_frame"].isString()
                                  ? m_experimentRecord["coord_frame"].asString()
                                  : std::string();
    m_coordinateFrame = GetJsonRequest(Url({"coord", frame}));
    m_voxelUnit = m_coordinateFrame.isObject() && m_coordinateFrame["voxel_unit"].isString()
                      ? m_coordinateFrame["voxel_unit"].asString()
                      : std::string();

    const std::vector<std::string> names =
        Strings(GetJsonRequest(Url({"collection", collection, "experiment", experiment, "channel"})), "channels");
    for (const std::string& name : names)
    {
        Json::Value record =
            GetJsonRequest(Url({"collection", collection, "experiment", experiment, "channel", name}, false));
        const std::string type = record.isObject() && record["datatype"].isString() ? record["datatype"].asString() : "";
        // A 64-bit channel is left out of both lists, so they stay parallel and a channel index
        // counts the kept channels, not those of the service.
        if (type == "uint64")
            continue;
        m_channelNames.push_back(name);
        m_channelRecords.push_back(record);
    }
    if (!m_channelRecords.empty())
    {
        // The first kept channel sets the sample type used for the cutouts of every channel.
        const std::string type = Member(m_channelRecords[0], "datatype").isString()
                                     ? Member(m_channelRecords[0], "datatype").asString()
                                     : "";
        if (type == "uint16")
            m_dataType = ProjectIO::UINT16;
        else if (type == "uint32")
            m_dataType = ProjectIO::UINT32;
        else
            m_dataType = ProjectIO::UINT8;
    }
    if (names.empty())
        READER_LOG(1, "Experiment has no channels");

    if (m_voxelUnit == "nanometers")
        m_voxelUnit = "nm";
    else if (m_voxelUnit == "micrometers")
        m_voxelUnit = VoxelUnit::k_micrometre;
    else if (m_voxelUnit == "millimeters")
        m_voxelUnit = "mm";
    else if (m_voxelUnit == "centimeters")
        m_voxelUnit = "cm";
    else
        m_voxelUnit = VoxelUnit::Normalised(m_voxelUnit);

    if (m_coordinateFrame.isObject())
    {
        const Json::Value& f = m_coordinateFrame;
        m_totalSize = glm::ivec3(Extent(f, "x_start", "x_stop"), Extent(f, "y_start", "y_stop"),
                                 Extent(f, "z_start", "z_stop"));
    }
    m_channelCount = 1;
}

// Fetches one channel's box, with offset in the coordinates of the whole experiment. It returns
// true only when raster holds the full box. Depth counts the splits made so far and is passed
// through to limit the recursion.
bool BossDBReader::GetRasterFromRequest(glm::ivec3 offset, glm::ivec3 size, int frame, int channel, Raster& raster,
                                        int depth)
{
    if (channel < 0 || channel >= int(m_channelNames.size()))
        return false;
    const Raster::DataType type = ProjectIO::DataTypeAndChannelToRasterType(m_dataType, ProjectIO::SingleChannel);
    // Ranges are half-open: from 512 with extent 64 gives "512:576", and frame 0 gives "0:1".
    auto range = [](int from, int extent) { return std::to_string(from) + ":" + std::to_string(from + extent); };
    const std::string resolution = std::to_string(Whole(Member(m_channelRecords[size_t(channel)], "base_resolution")));
    // Each kept channel's cutouts name that channel.
    const std::string url = Url({"cutout", m_collection, m_experiment, m_channelNames[size_t(channel)], resolution,
                                 range(offset.x, size.x), range(offset.y, size.y), range(offset.z, size.z),
                                 range(frame, 1)});
    const uint64_t bytesPerVoxel = Raster::GetBytesPerVoxel(type);
    const uint64_t expected = bytesPerVoxel * uint64_t(size.x) * uint64_t(size.y) * uint64_t(size.z);
    const int retries = std::max(0, ConfigManager::GetIntVariable("bossDBRetryCount"));
    // The upper limit of 600 seconds also keeps the milliseconds, 600000 at most, well within an
    // int.
    const float spacing = std::clamp(ConfigManager::GetFloatVariable("bossDBRetrySeconds"), 0.0f, 600.0f);
    // The first try is not counted as a retry: a count of 3 allows four requests.
    for (int attempt = 0; attempt <= retries; ++attempt)
    {
        if (attempt > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(int(spacing * 1000.0f)));
        WebUtils::UrlRequest request;
        request.SetMethod(WebUtils::UrlRequest::HTTP_GET);
        request.SetUrl(url);
        if (!m_token.empty())
            request.AddHeader("Authorization", "Token " + m_token);
        request.AddHeader("Accept", "application/blosc");
        // Leaves room for data that does not compress and for the format's own overhead. A 64 x 64
        // x 64 box of 16-bit voxels expects 524288 bytes and accepts up to 524288 + 65536 + 4096 =
        // 593920.
        request.SetMaxBodySize(expected + expected / 8 + 4096);
        WebUtils::UrlResponsePtr response = Send(request);
        if (response->IsDone())
        {
            const char* data = nullptr;
            size_t length = 0;
            response->GetData(data, length);
            std::vector<uint8_t> samples;
            if (BossDB::DecodeCutout(data, length, expected, samples))
            {
                // The service sends rows packed; the raster's rows are padded.
                const Raster piece = [&] {
                    Raster r = Raster::ConstructEmpty(type, size);
                    const size_t row = size_t(bytesPerVoxel) * size_t(size.x);
                    for (int z = 0; z < size.z; ++z)
                        for (int y = 0; y < size.y; ++y)
                            std::copy_n(samples.data() + (size_t(z) * size_t(size.y) + size_t(y)) * row, row,
                                        r.GetScanLinePtr(y, z));
                    return r;
                }();
                raster = piece;
                return true;
            }
            READER_LOG(1, "A BossDB cutout did not decode to the size asked for");
        }
        else
        {
            const Json::Value body = response->GetJson();
            // The code in the JSON body is preferred to the HTTP status, because k_cutoutTooLarge
            // is compared with it.
            const int code = body.isObject() && body["code"].isNumeric() ? Whole(body["code"]) : int(response->GetStatus());
            // Asking again for the same box would be refused again, so this leaves the retry loop
            // at once; each part gets its own retries.
            if (code == k_cutoutTooLarge)
                return GetRasterChunksFromRequest(offset, size, frame, channel, raster, depth + 1);
            READER_LOG(1, "%s", FailureText(response).c_str());
            // A certificate the reader does not trust is the same at the next attempt.
            if (WebUtils::IsFinalFailure(response->GetError()))
                return false;
        }
        if (attempt < retries)
            READER_LOG(1, "BossDB request failed; retrying...");
    }
    return false;
}

// Cuts the box in half along each axis and joins up to eight parts. The second half takes the odd
// voxel: size (5, 4, 1) has half (2, 2, 0), so x splits into 2 and 3, y into 2 and 2, and z into 0
// and 1. Parts with an empty axis are skipped, which leaves four requests here. If one part fails
// the whole box fails, and raster is then incomplete.
bool BossDBReader::GetRasterChunksFromRequest(glm::ivec3 offset, glm::ivec3 size, int frame, int channel,
                                              Raster& raster, int depth)
{
    const glm::ivec3 half = size / 2;
    // A single voxel refused as too large cannot be split further.
    if (depth > 64 || (size.x <= 1 && size.y <= 1 && size.z <= 1))
        return false;
    const Raster::DataType type = ProjectIO::DataTypeAndChannelToRasterType(m_dataType, ProjectIO::SingleChannel);
    raster = Raster::ConstructEmpty(type, size);
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j)
            for (int k = 0; k < 2; ++k)
            {
                const glm::ivec3 corner = glm::ivec3(i, j, k) * half;
                const glm::ivec3 extent(i ? size.x - half.x : half.x, j ? size.y - half.y : half.y,
                                        k ? size.z - half.z : half.z);
                if (extent.x <= 0 || extent.y <= 0 || extent.z <= 0)
                    continue;
                Raster piece;
                if (!GetRasterFromRequest(offset + corner, extent, frame, channel, piece, depth))
                    return false;
                raster.Place(piece, corner);
            }
    return true;
}

// Start is relative to the opened box, and m_offset is added for the service. One failed channel
// makes the whole read return an empty Raster, so zeros in a result are not a hidden failure.
Raster BossDBReader::ReadBlock(glm::tvec3<int> start, glm::tvec3<int> size, int frame)
{
    const Raster::DataType type = ProjectIO::DataTypeAndChannelToRasterType(m_dataType, ProjectIO::SingleChannel);
    if (glm::any(glm::lessThanEqual(size, glm::ivec3(0))))
        return Raster();
    TSASSERT(glm::all(glm::lessThanEqual(m_offset + m_size, m_totalSize)), "Invalid dimensions.");
    // Only the part inside the opened box is asked for; the rest stays 0.
    const glm::ivec3 low = glm::max(start, glm::ivec3(0));
    // With start.x = -2, size.x = 10 and an opened width of 100, low is 0 and high is 8; the 8
    // voxels are placed at low - start = 2.
    const glm::ivec3 high = glm::min(start + size, m_size);
    std::vector<int> channels = m_includedChannels;
    if (channels.empty())
        for (int c = 0; c < m_channelCount; ++c)
            channels.push_back(c);
    std::vector<Raster> rasters;
    for (int channel : channels)
    {
        Raster full = Raster::ConstructEmpty(type, size);
        // A box wholly outside the opened one sends no request and gives zeros.
        if (glm::all(glm::lessThan(low, high)))
        {
            Raster piece;
            if (!GetRasterFromRequest(m_offset + low, high - low, frame, channel, piece, 0))
            {
                READER_LOG(2, "A BossDB cutout could not be read");
                return Raster();
            }
            full.Place(piece, low - start);
        }
        rasters.push_back(full);
    }
    // The rasters are in the order of the channel list, so that order is also the channel order of
    // the result.
    switch (rasters.size())
    {
    case 1:
        return rasters[0];
    case 2:
        return Raster::Combine(rasters[0], rasters[1]);
    case 3:
        return Raster::Combine(rasters[0], rasters[1], rasters[2]);
    case 4:
        return Raster::Combine(rasters[0], rasters[1], rasters[2], rasters[3]);
    default:
        return Raster();
    }
}

glm::ivec3 BossDBReader::GetTotalSize() const
{
    return m_totalSize;
}

glm::tvec3<int> BossDBReader::GetSize() const
{
    return m_size;
}

int BossDBReader::GetFrameCount() const
{
    return 1;
}

glm::tvec3<float> BossDBReader::GetVoxelDimensions()
{
    // An axis whose field is missing or not a number keeps a size of 1.
    glm::vec3 dimensions(1.0f);
    const char* const fields[] = {"x_voxel_size", "y_voxel_size", "z_voxel_size"};
    for (int a = 0; a < 3; ++a)
        if (m_coordinateFrame.isObject() && m_coordinateFrame[fields[a]].isNumeric())
            dimensions[a] = float(Whole(m_coordinateFrame[fields[a]]));
    return dimensions;
}

ProjectIO::DataType BossDBReader::GetDataType() const
{
    return m_dataType;
}

ProjectIO::Channels BossDBReader::GetChannelsCount() const
{
    return ProjectIO::Channels(std::min(m_channelCount, 4));
}

bool BossDBReader::HasSupportOfArbitraryReads() const
{
    return true;
}

int BossDBReader::GetResolutionLayersCount() const
{
    return 1;
}

int BossDBReader::GetVolumeCount() const
{
    return 1;
}

std::vector<std::string> BossDBReader::GetChannelNames()
{
    // The position of a name here is the index that SetIncludedChannels and the cutout requests
    // use.
    return m_channelNames;
}

std::vector<int> BossDBReader::GetIncludedChannels() const
{
    return m_includedChannels;
}

void BossDBReader::SetIncludedChannels(const std::vector<int>& channels)
{
    m_includedChannels = channels;
    // The count follows the list, so GetChannelsCount agrees with what ReadBlock combines for one
    // to four channels.
    m_channelCount = int(channels.size());
}

std::string BossDBReader::GetVoxelUnit() const
{
    return m_voxelUnit;
}

DataProvider GetBossDBDataProvider(std::string collection, std::string experiment, std::string channel,
                                   glm::ivec3 offset, glm::ivec3 size)
{
    auto reader = std::make_shared<BossDBReader>();
    reader->OpenExperiment(collection, experiment, channel, offset, size);
    // This test has to come after OpenExperiment, which fetches the total size. If the coordinate
    // frame could not be read the total is zero, and every box is refused.
    if (glm::any(glm::lessThan(offset, glm::ivec3(0))) || glm::any(glm::lessThanEqual(size, glm::ivec3(0))) ||
        !glm::all(glm::lessThanEqual(glm::vec3(offset + size), glm::vec3(reader->GetTotalSize()))))
        return DataProvider();
    return DataProvider(reader);
}
