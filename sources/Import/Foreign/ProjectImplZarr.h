#pragma once

// An OME-Zarr store presented as a project, read in place through a ZarrReader. The metadata folder is the
// store's ".Tessaly": it holds the snapshot N.tsm, the meshes folder N_meshes, the mask files N.tsk and
// N_<experiment>.tsk, and two one-line texts a user may place there:
//   "storePath.txt"        the store's real location (an absolute local folder, or an http(s) or s3 URL);
//                          at most 4 KiB, trailing white space ignored; anything else is refused (logged).
//   "includedChannels.txt" "0,2": the channels to show, applied once and then deleted. A piece that is no
//                          channel of the store, a repeated channel, more than 4 pieces or none refuse the
//                          file (logged; it stays).
// The live metadata store is ".N_<16 hex digits>_meta" under the local application data folder, the digits
// hashing the store folder's canonical path, so two stores of one name never share it.

#include <string>
#include <vector>

#include <boost/filesystem/path.hpp>

#include "ProjectFileIO/ProjectImplPyramid.h"

class ZarrReader;

namespace ProjectIO
{

class TS_API ProjectImplZarr : public ProjectImplPyramid
{
public:
    static constexpr size_t k_maxSideTextSize = 4096;

    ProjectImplZarr();
    ~ProjectImplZarr() override;

    // Path setup and the reader. False (one line logged) when the store cannot be opened: the back-end then
    // has no reader and no side paths.
    bool Load(const boost::filesystem::path& storeFolder, const std::string& name);
    const std::string& GetStoreLocation() const { return m_storeLocation; }

    // The side texts. Both false (logged by the caller) for content that cannot be used.
    static bool ParseStorePath(std::string text, std::string& location);
    static bool ParseIncludedChannels(const std::string& text, int channelCount, std::vector<int>& channels);

    void CreateIndex() override;
    boost::filesystem::path GetPathToTsjFile() override;
    glm::tvec3<float> GetVoxelSize() override;
    void ApplyIncludedChannels() override;
    void SetExperiment(const std::string& experiment) override;

private:
    std::string m_storeLocation;
};

} // namespace ProjectIO
