#pragma once

// An Imaris-layout file (".ims") presented as a project, read in place through an HDF5Reader. Side files
// beside the file F/N.ims: the snapshot N.tsm, the meshes folder N_meshes and the mask files N.tsk and
// N_<experiment>.tsk. The live metadata store is ".N_<16 hex digits>_meta" under the local application data
// folder, the digits hashing the file's canonical path, so two files of one stem never share it.
//
// The file's spots become counting points once per store ("imarisSpotsImported"); its filaments are handed
// to ImportSWCGraph, flagged only once that succeeds.

#include <string>
#include <vector>

#include <boost/filesystem/path.hpp>

#include "Volumes/SWCGraph.h"
#include "ProjectFileIO/ProjectImplPyramid.h"

namespace ProjectIO
{

class TS_API ProjectImplImaris : public ProjectImplPyramid
{
public:
    ProjectImplImaris();
    ~ProjectImplImaris() override;

    // Path setup and the reader. False (one line logged) when the file cannot be opened.
    bool Load(const boost::filesystem::path& folder, const std::string& name);

    void CreateIndex() override;
    boost::filesystem::path GetPathToTsjFile() override { return m_volumePath; }
    glm::tvec3<float> GetVoxelSize() override;
    void ApplyIncludedChannels() override;
    void SetExperiment(const std::string& experiment) override;

    std::vector<std::vector<glm::vec3>> GetCounts() const { return m_spots; }
    SWCP::Graph GetSWCGraph();
    // The spots as counting points, once per store; false when they were imported before or there are none.
    bool ImportSpotsOnce();
    // The filaments, flagged in the store only when the import succeeded.
    bool ImportFilamentsOnce();

protected:
    // The reader does not guard its boxes (a level short of planes repeats them): the box is clipped to the
    // level's "Data" extent (in z only for an octree, whose levels halve z) and the rest is zero.
    Raster ReadRegion(glm::ivec3 offset, int timePoint, int level) override;

private:
    boost::filesystem::path m_volumePath;
    std::vector<std::vector<glm::vec3>> m_spots;
};

} // namespace ProjectIO
