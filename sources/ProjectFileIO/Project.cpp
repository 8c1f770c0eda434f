/*
 * Forwards calls to one back-end held by shared pointer, and gives a fixed fallback answer when
 * the handle holds none, so callers may use an empty handle without a null check. Most methods are
 * a test of m_impl followed by the same call on it. A few do work of their own: the creation time,
 * voxel size, voxel unit, value scale and affine go through the back-end's key-value store, and
 * some calls add the back-end's own data type, channel count or block size as arguments. Many
 * setters are const because they change the back-end, not the handle.
 */
#include "ProjectFileIO/Project.h"

#include <ctime>
#include <exception>

#include "Volumes/VoxelUnit.h"
#include "ProjectFileIO/ProjectImplInterface.h"
// The handle's own factory of the in-memory back-end.
#include "ProjectFileIO/ProjectImplMouseLight.h"

namespace ProjectIO
{

// A null pointer is accepted and makes an empty handle, so a new method that uses m_impl has to
// test it as the others do.
Project::Project(std::shared_ptr<ProjectImplInterface> backEnd) : m_impl(std::move(backEnd))
{
}

void Project::Init(DataType dataType, Channels channels, glm::ivec3 blockSize, int frameCount, int levels)
{
    if (m_impl)
        m_impl->Init(dataType, channels, blockSize, frameCount, levels);
}

bool Project::AddBlock(Raster block, int timePoint, int path, MemoryReservation reservation, bool publish)
{
    // False means either that there is no back-end or that the back-end did not accept the block.
    // Block and reservation are taken by value and moved on, so the caller cannot count on getting
    // them back for another try.
    return m_impl && m_impl->AddBlock(std::move(block), timePoint, path, std::move(reservation), publish);
}

bool Project::TakesEncodedBlocks() const
{
    return m_impl && m_impl->TakesEncodedBlocks();
}

bool Project::AddEncodedBlock(std::shared_ptr<RecordBuffer> record, int timePoint, int path,
                              MemoryReservation reservation)
{
    return m_impl && m_impl->AddEncodedBlock(std::move(record), timePoint, path, std::move(reservation));
}

std::shared_ptr<StreamedRecord> Project::StreamBlock(int timePoint, int path)
{
    // The result is null for an empty handle, so it must be tested before use.
    return m_impl ? m_impl->StreamBlock(timePoint, path) : nullptr;
}

void Project::Wait()
{
    if (m_impl)
        m_impl->Wait();
}

uint64_t Project::GetFailedWriteCount() const
{
    // An empty handle also reports 0, so a zero count alone does not prove that anything was
    // written.
    return m_impl ? m_impl->GetFailedWriteCount() : 0;
}

void Project::FinilizeConversion()
{
    if (m_impl)
        m_impl->FinalizeConversion();
}

ProjectStatus Project::GetStatus() const
{
    // This is the way to tell an empty handle from a real project, since several other fallbacks
    // here look like ordinary values.
    return m_impl ? m_impl->GetStatus() : PS_INVALID;
}

void Project::Close()
{
    if (!m_impl)
        return;
    // The pointer is kept, so later calls on this handle still reach the closed back-end and do
    // not get the empty-handle answers. The back-end object itself lives until its last shared
    // pointer goes.
    m_impl->Close();
}

int Project::GetTreeK() const
{
    // The fallback is the octree arity and not 0, so child numbering of the form K * path + 1
    // still gives distinct paths.
    return m_impl ? m_impl->GetTreeK() : 8;
}

glm::ivec3 Project::GetBlockSize() const
{
    // Zero on every axis for an empty handle, so code that divides by the block size has to check
    // it first.
    return m_impl ? m_impl->GetBlockSize() : glm::ivec3(0);
}

int Project::GetPyramidHeight() const
{
    return m_impl ? m_impl->GetPyramidHeight() : 0;
}

int Project::GetFrameCount() const
{
    return m_impl ? m_impl->GetFrameCount() : 0;
}

DataType Project::GetDataType() const
{
    // UINT8 here, like SingleChannel below, is also a valid answer of a real project and does not
    // show that the back-end is absent.
    return m_impl ? m_impl->GetDataType() : UINT8;
}

Channels Project::GetChannelCount() const
{
    return m_impl ? m_impl->GetChannelCount() : SingleChannel;
}

glm::vec3 Project::GetVoxelSize() const
{
    return m_impl ? m_impl->GetVoxelSize() : glm::vec3(1.0f);
}

glm::vec3 Project::GetProjectDimensions() const
{
    // The back-end scales by the voxel size it is handed, so its own stored size is passed here,
    // while the method below passes 1 on each axis to get a size counted in voxels.
    return m_impl ? m_impl->GetProjectDimensions(m_impl->GetVoxelSize()) : glm::vec3(0.0f);
}

glm::ivec3 Project::GetProjectDimensionsInUnitVoxels() const
{
    // The conversion to integers drops any fraction and does not round.
    return m_impl ? glm::ivec3(m_impl->GetProjectDimensions(glm::vec3(1.0f))) : glm::ivec3(0);
}

glm::mat4 Project::GetSWCTransform() const
{
    // The identity leaves coordinates unchanged when there is no back-end to supply a transform.
    return m_impl ? m_impl->GetSWCTransform() : glm::mat4(1.0f);
}

Raster Project::GetBlock(int timePoint, int block, bool load, std::function<bool()> stillWanted) const
{
    return m_impl ? m_impl->GetBlock(timePoint, block, load, std::move(stillWanted)) : Raster();
}

Raster Project::GetBlock(int timePoint, int block, bool load) const
{
    // Calls the back-end's own three-argument overload and does not pass an empty stillWanted, so
    // the back-end decides what a request without a callback means.
    return m_impl ? m_impl->GetBlock(timePoint, block, load) : Raster();
}

Raster Project::GetBlockWithMask(int timePoint, int block, uint64_t maskIndexEntry, bool load,
                                 std::function<bool()> stillWanted) const
{
    // The mask index entry is handed on as it is; nothing here checks that it belongs to this
    // block or time point.
    return m_impl ? m_impl->GetBlockWithMask(timePoint, block, maskIndexEntry, load, std::move(stillWanted))
                  : Raster();
}

Raster Project::GetBlockSynchronous(int timePoint, int block, MemoryReservation reservation, bool keep) const
{
    return m_impl ? m_impl->GetBlockSynchronous(timePoint, block, std::move(reservation), keep) : Raster();
}

bool Project::DoesBlockExist(int timePoint, int block) const
{
    return m_impl && m_impl->DoesBlockExist(timePoint, block);
}

std::string Project::GetBlockFailure(int timePoint, int block) const
{
    return m_impl ? m_impl->GetBlockFailure(timePoint, block) : std::string();
}

Raster Project::GetMaskBlockRaster(int timePoint, int block) const
{
    return m_impl ? m_impl->GetMaskBlockRaster(timePoint, block) : Raster();
}

Raster Project::GetMaskBlockSynchronous(int block, uint64_t fileOffset, MemoryReservation reservation,
                                        bool keep) const
{
    // The mask record is addressed by its file offset and not by a time point, so the caller must
    // already have looked the offset up.
    return m_impl ? m_impl->GetMaskBlockSynchronous(block, fileOffset, std::move(reservation), keep) : Raster();
}

void Project::DeleteAllMaskBlocks() const
{
    if (m_impl)
        m_impl->DeleteAllMaskBlocks();
}

void Project::DeleteMaskBlocks(const std::vector<int>& blocks, int frame) const
{
    if (m_impl)
        m_impl->DeleteMaskBlocks(blocks, frame);
}

boost::filesystem::path Project::GetPathToTskFile() const
{
    return m_impl ? m_impl->GetPathToTskFile() : boost::filesystem::path();
}

MemoryReserver Project::GetReserver() const
{
    return m_impl ? m_impl->GetReserver() : MemoryReserver();
}

uint64_t Project::GetCacheSize() const
{
    return m_impl ? m_impl->GetCacheSize() : 0;
}

uint64_t Project::GetMaxCacheSize() const
{
    return m_impl ? m_impl->GetMaxCacheSize() : 0;
}

void Project::SetCacheSize(uint64_t bytes) const
{
    if (m_impl)
        m_impl->SetCacheSize(bytes);
}

void Project::SetMinCacheSize(uint64_t bytes) const
{
    if (m_impl)
        m_impl->SetMinCacheSize(bytes);
}

std::string Project::GetProjectName() const
{
    return m_impl ? m_impl->GetProjectName() : std::string();
}

boost::filesystem::path Project::GetPathToTsjFile() const
{
    return m_impl ? m_impl->GetPathToTsjFile() : boost::filesystem::path();
}

boost::filesystem::path Project::GetPathToMeshes() const
{
    return m_impl ? m_impl->GetPathToMeshes() : boost::filesystem::path();
}

std::string Project::GetProjectHash() const
{
    return m_impl ? m_impl->GetProjectHash() : std::string();
}

std::string Project::GetProjectCreationTime() const
{
    if (!m_impl)
        return std::string();
    const DBAccessor db = m_impl->GetDBAccessor();
    std::string raw;
    // Presence is tested first because the read below defaults to 0, which would turn a missing
    // record into a creation date of 1970-01-01.
    if (!db.Get(k_creationTimestampKey, raw))
        return std::string();
    int64_t seconds = 0;
    try
    {
        // A stored value that makes this read throw ends in the same empty text as a missing key,
        // so a damaged record cannot stop a caller that only wants to show the date.
        seconds = db.GetValue<int64_t>(k_creationTimestampKey, 0);
    }
    catch (const std::exception&)
    {
        return std::string();
    }
    const std::time_t time = static_cast<std::time_t>(seconds);
    std::tm utc{};
    // gmtime_r fills the caller's own struct, so threads do not share a result as they would with
    // gmtime. It returns null when the year does not fit, and the time is then reported as
    // unknown.
    if (!gmtime_r(&time, &utc))
        return std::string();
    char text[64];
    // Zero seconds would give "1970-01-01T00:00:00Z", 20 characters, so the buffer has room for
    // far longer years. The Z is correct only because the time was broken down as UTC.
    const size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%TZ", &utc);
    return std::string(text, length);
}

std::string Project::GetBlockHash() const
{
    return m_impl ? m_impl->GetBlockHash() : std::string();
}

bool Project::IsSigned() const
{
    return m_impl && m_impl->IsSigned();
}

DBAccessor Project::GetDBAccessor() const
{
    return m_impl ? m_impl->GetDBAccessor() : DBAccessor();
}

std::string Project::GetCurrentExperiment() const
{
    // Falls back to the default experiment's name, not to an empty string, so the result still
    // names an experiment.
    return m_impl ? m_impl->GetCurrentExperiment() : std::string(DBAccessor::k_defaultExperiment);
}

// [SECTION] metadata forwarders

void Project::SetVoxelSize(const glm::vec3& voxelSize) const
{
    // An empty handle drops the new size silently. Otherwise the value is written straight to the
    // key-value store and no voxel size setter of the back-end is called.
    if (!m_impl)
        return;
    // Foreign back-ends keep the voxel size per experiment and read it from there.
    if (m_impl->KeepsVoxelSizePerExperiment())
        m_impl->GetDBAccessor().PutExperimentVec3("voxelSize", voxelSize);
    else
        m_impl->GetDBAccessor().PutVec3("voxelSize", voxelSize);
}

ValueScale Project::GetValueScale() const
{
    if (!m_impl)
        return ValueScale();
    // Built from the same record that GetDCMBiasAndScale returns raw. A missing record reaches
    // FromBiasAndScale as four zeros, so that function decides what "no scale stored" means.
    return ValueScale::FromBiasAndScale(m_impl->GetDBAccessor().GetValue("DCMBiasAndScale", glm::vec4(0.0f)));
}

glm::mat4 Project::GetNIfTIAffine() const
{
    if (!m_impl)
        return glm::mat4(0.0f);
    // A missing affine comes back as all zeros and not as the identity, so callers can tell that
    // none was stored. They must test for this before inverting the matrix, as a zero matrix has
    // no inverse.
    return m_impl->GetDBAccessor().GetMat4("NIfTIAffineTransform", glm::mat4(0.0f));
}

glm::vec4 Project::GetDCMBiasAndScale() const
{
    if (!m_impl)
        return glm::vec4(0.0f);
    return m_impl->GetDBAccessor().GetValue("DCMBiasAndScale", glm::vec4(0.0f));
}

std::string Project::GetVoxelUnit() const
{
    if (!m_impl)
        return {};
    // Stores written before the micrometre had one spelling may hold another one, or Latin-1 bytes.
    DBAccessor db = m_impl->GetDBAccessor();
    // Where the voxel size is kept per experiment, the unit is looked up there first so that both
    // come from the same place. An experiment with no unit, or an empty one, falls through to the
    // project-wide record below.
    if (m_impl->KeepsVoxelSizePerExperiment())
    {
        const std::string unit = db.GetStringInExperiment("voxelUnit", "");
        if (!unit.empty())
            return VoxelUnit::Normalised(unit);
    }
    return VoxelUnit::Normalised(db.GetString("voxelUnit", ""));
}

glm::ivec3 Project::GetUnpaddedImageDimensions() const
{
    return m_impl ? m_impl->GetUnpaddedImageDimensions() : glm::ivec3(0);
}

void Project::SetUnpaddedImageDimensions(const glm::ivec3& dimensions) const
{
    if (m_impl)
        m_impl->SetUnpaddedImageDimensions(dimensions);
}

uint16_t Project::GetMedianFilterSize() const
{
    // The fallback is the shared metadata default, so an empty handle names a filter size without
    // a second copy of the number here.
    return m_impl ? m_impl->GetMedianFilterSize() : ProjectMeta::k_defaultMedianFilterSize;
}

void Project::SetLiveAcquisitionDirectory(const std::string& folder) const
{
    if (m_impl)
        m_impl->SetLiveAcquisitionDirectory(folder);
}

void Project::SetLiveFilesPerImage(int count) const
{
    if (m_impl)
        m_impl->SetLiveFilesPerImage(count);
}

bool Project::SetDVIDFields(const std::string& experiment, const std::string& server, const std::string& uuid,
                            const std::string& dataTypeName) const
{
    return m_impl && m_impl->SetDVIDFields(experiment, server, uuid, dataTypeName);
}

std::string Project::GetCitation() const
{
    return m_impl ? m_impl->GetCitation() : std::string();
}

float Project::GetSampleWeight() const
{
    return m_impl ? m_impl->GetSampleWeight() : 0.0f;
}

bool Project::GetUseDensityRatio() const
{
    return m_impl && m_impl->GetUseDensityRatio();
}

float Project::GetGrayLevelDensityRatio() const
{
    // A ratio of 1 is neutral, so multiplying or dividing by the fallback changes nothing.
    return m_impl ? m_impl->GetGrayLevelDensityRatio() : 1.0f;
}

void Project::SetGrayLevelDensityRatio(float ratio) const
{
    if (m_impl)
        m_impl->SetGrayLevelDensityRatio(ratio);
}

uint64_t Project::GetTotalGrayLevelEstimate(int channel) const
{
    return m_impl ? m_impl->GetTotalGrayLevelEstimate(channel) : 0;
}

void Project::ApplyWindowDefaults(const std::string& windowText) const
{
    if (m_impl)
        m_impl->ApplyWindowDefaults(windowText);
}

void Project::ApplyContrastDefaults(const std::string& contrastText) const
{
    if (m_impl)
        m_impl->ApplyContrastDefaults(contrastText);
}

void Project::ApplyAbsorptionModel() const
{
    if (m_impl)
        m_impl->ApplyAbsorptionModel();
}

void Project::ApplyMIPModel() const
{
    if (m_impl)
        m_impl->ApplyMIPModel();
}

std::vector<glm::ivec2> Project::GetThresholds(const std::string& experiment, int index) const
{
    if (!m_impl)
        return {};
    // The lookup takes the data type and channel count as arguments; taking them from this same
    // back-end keeps them in step with the volume the thresholds apply to.
    return m_impl->GetThresholds(experiment, index, m_impl->GetDataType(), static_cast<int>(m_impl->GetChannelCount()));
}

bool Project::UpdateMaskColorMap(const std::string& experiment, const std::vector<uint16_t>& ids,
                                 const std::vector<uint8_t>& colors, uint8_t mapNumber) const
{
    return m_impl && m_impl->UpdateMaskColorMap(experiment, ids, colors, mapNumber);
}

bool Project::RenameMask(const std::string& experiment, const std::string& name, uint16_t maskId) const
{
    return m_impl && m_impl->RenameMask(experiment, name, maskId);
}

void Project::ResetMaskNames(const std::string& experiment, const std::vector<uint16_t>& ids) const
{
    if (m_impl)
        m_impl->ResetMaskNames(experiment, ids);
}

std::map<uint16_t, std::string> Project::GetMaskIdNameMap(const std::string& experiment) const
{
    return m_impl ? m_impl->GetMaskIdNameMap(experiment) : std::map<uint16_t, std::string>();
}

void Project::RemoveMaskNameAndTagsByID(uint16_t maskId) const
{
    if (m_impl)
        m_impl->RemoveMaskNameAndTagsByID(maskId);
}

bool Project::SetMaskRaster(Raster raster, int regionId, const std::string& experiment) const
{
    // The block size is added here so that callers cannot pass one that differs from the project's
    // own. False again covers both an empty handle and a refusal by the back-end.
    return m_impl && m_impl->SetMaskRaster(std::move(raster), regionId, experiment, m_impl->GetBlockSize());
}

glm::vec3 Project::GetMinROIPoint(const std::string& experiment, int roi) const
{
    // An empty handle gives the origin for this corner and for the maximum below, so the region
    // has no extent.
    return m_impl ? m_impl->GetMinROIPoint(experiment, roi) : glm::vec3(0.0f);
}

glm::vec3 Project::GetMaxROIPoint(const std::string& experiment, int roi) const
{
    return m_impl ? m_impl->GetMaxROIPoint(experiment, roi) : glm::vec3(0.0f);
}

bool Project::CreateLabel(const std::string& experiment, const std::string& name) const
{
    return m_impl && m_impl->CreateLabel(experiment, name);
}

bool Project::DeleteLabel(const std::string& experiment, const std::string& name) const
{
    return m_impl && m_impl->DeleteLabel(experiment, name);
}

Project Project::CreateMouselight()
{
    // Makes a new project and does not use m_impl.
    return CreateMouselightProject();
}

} // namespace ProjectIO
