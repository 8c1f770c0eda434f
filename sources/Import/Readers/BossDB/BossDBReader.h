#pragma once

// BossDBReader: a box of one experiment of a BossDB volume service, read over its REST interface (version
// 1, HTTPS only) as a volume source. The listing operations browse collections, experiments and channels;
// OpenExperiment opens a box, and ReadBlock fetches Blosc-compressed cutouts of it.
//
// Settings: "bossDBApiUrl" (the base, ending in "/v1"), "bossDBRetryCount" and "bossDBRetrySeconds" (how
// often and how far apart a failed cutout is asked again). The access token comes from BOSSDB_TOKEN, else
// from the file named by "bossDBTokenFile" when only its owner may read it; it is never logged or stored.

#include <cstdint>
#include <string>
#include <vector>

#include <glm/glm.hpp>
#include <json/json.h>

#include "Volumes/DataProvider.h"
#include "Volumes/IReader.h"
#include "TsApi.h"

namespace WebUtils
{
class UrlRequest;
class UrlResponse;
}

namespace BossDB
{
// A cutout body as `expectedBytes` of samples: false unless it is a valid Blosc buffer decoding to exactly
// that many bytes.
TS_API bool DecodeCutout(const char* data, size_t size, uint64_t expectedBytes, std::vector<uint8_t>& samples);
// The access token (see above); empty when none is configured.
TS_API std::string GetAccessToken();
}

class TS_API BossDBReader : public IReader
{
public:
    BossDBReader();
    ~BossDBReader() override;
    virtual glm::ivec3 GetTotalSize() const;

    std::vector<std::string> GetCollections();
    std::vector<std::string> GetCollectionExperiments(const std::string& collection);
    std::vector<std::string> GetCollectionExperimentsChannels(const std::string& collection,
                                                              const std::string& experiment);
    int GetChannelBitDepth(const std::string& collection, const std::string& experiment, const std::string& channel);

    void OpenExperiment(const std::string& collection, const std::string& experiment, const std::string& channel,
                        glm::ivec3 offset, glm::ivec3 size);

    using IReader::ReadBlock;
    // `start` and `size` are within the opened box; what lies outside it is 0. An empty Raster when a cutout
    // still fails after the configured retries.
    Raster ReadBlock(glm::tvec3<int> start, glm::tvec3<int> size, int frame) override;
    glm::tvec3<int> GetSize() const override;
    int GetFrameCount() const override;
    using IReader::GetVoxelDimensions;
    glm::tvec3<float> GetVoxelDimensions() override;
    ProjectIO::DataType GetDataType() const override;
    ProjectIO::Channels GetChannelsCount() const override;
    bool HasSupportOfArbitraryReads() const override;
    int GetResolutionLayersCount() const override;
    int GetVolumeCount() const override;
    std::vector<std::string> GetChannelNames() override;
    std::vector<int> GetIncludedChannels() const override;
    void SetIncludedChannels(const std::vector<int>& channels) override;
    std::string GetVoxelUnit() const override;

protected:
    // Sends one request and waits for its end: the reader's only way to the service (the response is never
    // null). Everything the service answers is outside input.
    virtual std::shared_ptr<WebUtils::UrlResponse> Send(const WebUtils::UrlRequest& request);

private:
    // The base followed by each component escaped as one path segment ("." and ".." too), each followed by "/".
    std::string Url(const std::vector<std::string>& components, bool trailingSlash = true) const;
    Json::Value GetJsonRequest(const std::string& url);
    // Fetches the box (absolute in the frame, inside the opened box); false when it failed.
    bool GetRasterFromRequest(glm::ivec3 offset, glm::ivec3 size, int frame, int channel, Raster& raster, int depth);
    bool GetRasterChunksFromRequest(glm::ivec3 offset, glm::ivec3 size, int frame, int channel, Raster& raster,
                                    int depth);

    std::vector<int> m_includedChannels;
    std::string m_collection;
    std::string m_experiment;
    std::string m_channel;
    Json::Value m_experimentRecord;
    Json::Value m_coordinateFrame;
    std::vector<std::string> m_channelNames;
    std::vector<Json::Value> m_channelRecords;
    int m_channelCount = 1;
    ProjectIO::DataType m_dataType = ProjectIO::UINT8;
    std::string m_voxelUnit;
    glm::ivec3 m_totalSize{0};
    glm::ivec3 m_offset{0};
    glm::ivec3 m_size{0};
    std::string m_apiUrl;
    std::string m_token;
};

// A reader over the box, or an empty handle when the box does not lie inside the experiment's frame.
TS_API DataProvider GetBossDBDataProvider(std::string collection, std::string experiment, std::string channel,
                                          glm::ivec3 offset, glm::ivec3 size);
