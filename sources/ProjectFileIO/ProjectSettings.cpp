// The small project records and settings: DVID source fields, citation, multivariate-data bookkeeping, region
// bounds, acquisition coordinate, live acquisition, block hash and the scalar conversion settings.
//
// Scope: the DVID fields, "mvdCount", "mvdName", the "multivariateData::" family and the "roiMeta::" regions
// are records of an experiment; everything else is a global key (see ProjectMeta.h).

#include <string>
#include <utility>

#include "ProjectFileIO/ProjectMeta.h"
#include "Framework/QVRecordsAnnotations.h"

namespace
{
constexpr const char* k_dvidServerKey = "dvid_server";
constexpr const char* k_dvidUuidKey = "dvid_uuid";
constexpr const char* k_dvidDataTypeNameKey = "dvid_datatypename";
constexpr const char* k_mvdNameKey = "mvdName";
constexpr const char* k_mvdCountKey = "mvdCount";
constexpr const char* k_mvdRecordPrefix = "multivariateData::";
constexpr const char* k_roiRecordPrefix = "roiMeta::";
} // namespace

// [SECTION] DVID source fields

bool ProjectMeta::SetDVIDFields(const std::string& experiment, const std::string& server, const std::string& uuid,
                                const std::string& dataTypeName)
{
    if (!SwitchExperiment(experiment))
        return false;
    // Each write is tried; a failed one makes the whole call fail.
    bool written = m_dbAccessor.SetStringInExperiment(k_dvidServerKey, server);
    written = m_dbAccessor.SetStringInExperiment(k_dvidUuidKey, uuid) && written;
    written = m_dbAccessor.SetStringInExperiment(k_dvidDataTypeNameKey, dataTypeName) && written;
    return written;
}

std::string ProjectMeta::GetDVIDServer(const std::string& experiment)
{
    return SwitchExperiment(experiment) ? m_dbAccessor.GetStringInExperiment(k_dvidServerKey, "") : std::string();
}

std::string ProjectMeta::GetDVIDUUID(const std::string& experiment)
{
    return SwitchExperiment(experiment) ? m_dbAccessor.GetStringInExperiment(k_dvidUuidKey, "") : std::string();
}

std::string ProjectMeta::GetDVIDDataTypeName(const std::string& experiment)
{
    return SwitchExperiment(experiment) ? m_dbAccessor.GetStringInExperiment(k_dvidDataTypeNameKey, "")
                                        : std::string();
}

// [SECTION] Citation, multivariate data, region bounds, acquisition coordinate

void ProjectMeta::SetCitation(const std::string& text)
{
    m_dbAccessor.SetString(k_citationKey, text);
}

std::string ProjectMeta::GetCitation()
{
    return m_dbAccessor.GetString(k_citationKey, "");
}

int ProjectMeta::GetNumberOfMVDPoints(const std::string& experiment)
{
    return SwitchExperiment(experiment) ? m_dbAccessor.GetInt(k_mvdCountKey, 0) : 0;
}

void ProjectMeta::DeleteMultivariateData(const std::string& experiment)
{
    if (!SwitchExperiment(experiment))
        return;
    m_dbAccessor.DeleteWithPrefixInExperiment(k_mvdRecordPrefix);
    m_dbAccessor.Delete(k_mvdNameKey);
    m_dbAccessor.Delete(k_mvdCountKey);
}

glm::vec3 ProjectMeta::GetMinROIPoint(const std::string& experiment, int maskId)
{
    if (!SwitchExperiment(experiment))
        return glm::vec3(0.0f);
    const std::string name = k_roiRecordPrefix + std::to_string(maskId);
    return m_dbAccessor.GetValueInExperiment(name, ROIManagerRecords::RegionMeta()).min;
}

glm::vec3 ProjectMeta::GetMaxROIPoint(const std::string& experiment, int maskId)
{
    if (!SwitchExperiment(experiment))
        return glm::vec3(0.0f);
    const std::string name = k_roiRecordPrefix + std::to_string(maskId);
    return m_dbAccessor.GetValueInExperiment(name, ROIManagerRecords::RegionMeta()).max;
}

void ProjectMeta::SetAcquisitionCoordinate(const glm::vec3& coordinate)
{
    m_dbAccessor.PutVec3(k_acquisitionCoordinateKey, coordinate);
}

glm::vec3 ProjectMeta::GetAcquisitionCoordinate()
{
    return m_dbAccessor.GetVec3(k_acquisitionCoordinateKey, glm::vec3(0.0f));
}

// [SECTION] Live acquisition and block hash

void ProjectMeta::SetLiveAcquisitionDirectory(const std::string& folder)
{
    m_dbAccessor.SetString(k_liveDirectoryKey, folder);
}

std::string ProjectMeta::GetLiveAcquisitionDirectory()
{
    return m_dbAccessor.GetString(k_liveDirectoryKey, "");
}

void ProjectMeta::SetLiveFilesPerImage(int count)
{
    // A raw int: the 4 little-endian bytes, which is also the serialised form of an int32.
    m_dbAccessor.SetValue<int32_t>(k_liveFilesPerImageKey, count);
}

int ProjectMeta::GetLiveFilesPerImage()
{
    return m_dbAccessor.GetValue<int32_t>(k_liveFilesPerImageKey, 0);
}

std::string ProjectMeta::GetBlockHash()
{
    return m_dbAccessor.GetString(k_blockHashKey, "");
}

void ProjectMeta::SetBlockHash(const std::string& hash)
{
    m_dbAccessor.SetString(k_blockHashKey, hash);
}

// [SECTION] Scalar conversion settings

float ProjectMeta::GetGrayLevelDensityRatio()
{
    return m_dbAccessor.GetFloat(k_grayLevelDensityRatioKey, 1.0f);
}

void ProjectMeta::SetGrayLevelDensityRatio(float ratio)
{
    m_dbAccessor.SetFloat(k_grayLevelDensityRatioKey, ratio);
}

uint16_t ProjectMeta::GetMedianFilterSize()
{
    return m_dbAccessor.GetValue<uint16_t>(k_medianFilterSizeKey, k_defaultMedianFilterSize);
}

void ProjectMeta::SetMedianFilterSize(uint16_t size)
{
    m_dbAccessor.SetValue<uint16_t>(k_medianFilterSizeKey, size);
}

float ProjectMeta::GetSampleWeight()
{
    return m_dbAccessor.GetFloat(k_sampleWeightKey, 0.0f);
}

void ProjectMeta::SetSampleWeight(float grams)
{
    m_dbAccessor.SetFloat(k_sampleWeightKey, grams);
}

bool ProjectMeta::GetUseDensityRatio()
{
    return m_dbAccessor.GetBool(k_useDensityRatioKey, false);
}

void ProjectMeta::SetUseDensityRatio(bool use)
{
    m_dbAccessor.SetBool(k_useDensityRatioKey, use);
}

glm::ivec3 ProjectMeta::GetUnpaddedImageDimensions()
{
    return m_dbAccessor.GetValue<glm::ivec3>(k_unpaddedImageDimensionsKey, glm::ivec3(0));
}

void ProjectMeta::SetUnpaddedImageDimensions(const glm::ivec3& dimensions)
{
    m_dbAccessor.SetValue<glm::ivec3>(k_unpaddedImageDimensionsKey, dimensions);
}

uint64_t ProjectMeta::GetTotalGrayLevelEstimate(int channel)
{
    // Keys count channels from 1; a negative channel has no key (and channel + 1 must not overflow).
    if (channel < 0)
        return 0;
    const std::string key = k_grayLevelEstimateKeyPrefix + std::to_string(static_cast<int64_t>(channel) + 1);
    return m_dbAccessor.GetValue<uint64_t>(key, 0);
}
