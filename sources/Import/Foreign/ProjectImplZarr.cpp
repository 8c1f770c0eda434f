/*
 * Presents an OME-Zarr store as a project whose side files live in a metadata folder inside the
 * store. Load may first be redirected by a side text to another data location, then opens the
 * ZarrReader, takes over a channel list left by the user and sets the side paths. CreateIndex
 * builds the tree from the reader's sizes and drops the reader on failure, so the methods after it
 * test m_reader. Voxel size and channel selection are kept per experiment in the metadata store,
 * with the reader's values as the starting point.
 */
#include "Import/Foreign/ProjectImplZarr.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <set>

#include <boost/filesystem/operations.hpp>

#include "Import/Readers/Zarr/ZarrReader.h"
#include "Import/Foreign/ForeignSupport.h"
#include "ProjectFileIO/MetaFiles.h"
#include "Framework/QVAssert.h"

namespace fs = boost::filesystem;

namespace ProjectIO
{

namespace
{
constexpr const char* k_metadataFolder = ".Tessaly";
constexpr const char* k_includedChannelsKey = "includedChannels";

bool StartsWith(const std::string& text, const char* start)
{
    const size_t n = std::char_traits<char>::length(start);
    return text.size() > n && text.compare(0, n, start) == 0;
}
} // namespace

ProjectImplZarr::ProjectImplZarr() : ProjectImplPyramid(80, "OME-Zarr")
{
    m_logLoadTimes = true;
}

ProjectImplZarr::~ProjectImplZarr()
{
    StopLoading();
    WriteSnapshot();
}

bool ProjectImplZarr::ParseStorePath(std::string text, std::string& location)
{
    // The size is tested before trimming, so trailing white space counts towards the limit.
    if (text.size() > k_maxSideTextSize)
        return false;
    // The cast is needed because std::isspace is undefined for negative char values.
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.pop_back();
    // After trimming, a line break can only lie inside the text: "a\n" becomes "a", while "a\nb"
    // is refused.
    if (text.empty() || text.find('\0') != std::string::npos || text.find('\n') != std::string::npos ||
        text.find('\r') != std::string::npos)
        return false;
    // A URL is accepted by its prefix alone, in lower case; whether it can be reached shows when
    // the reader opens it.
    if (StartsWith(text, "http://") || StartsWith(text, "https://") || StartsWith(text, "s3://"))
    {
        location = text;
        return true;
    }
    const fs::path path(text);
    boost::system::error_code error;
    // The error code overload returns false for a missing or unreadable folder and does not throw.
    if (!path.is_absolute() || !fs::is_directory(path, error))
        return false;
    location = text;
    return true;
}

// Splits at commas, trims each piece and accepts plain decimal digits only. For a store of 3
// channels "0, 2" gives {0, 2}, while "0,,1", "1,1", "3" and "-1" are refused. The output is
// written only after the whole text has passed, so a refusal leaves the caller's list untouched.
bool ProjectImplZarr::ParseIncludedChannels(const std::string& text, int channelCount, std::vector<int>& channels)
{
    std::vector<int> parsed;
    std::set<int> seen;
    size_t start = 0;
    while (true)
    {
        const size_t comma = text.find(',', start);
        std::string piece = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        while (!piece.empty() && std::isspace(static_cast<unsigned char>(piece.back())))
            piece.pop_back();
        size_t first = 0;
        while (first < piece.size() && std::isspace(static_cast<unsigned char>(piece[first])))
            ++first;
        piece.erase(0, first);
        // At most 9 digits keep std::stoi in range, since 999999999 fits an int; an empty piece,
        // as after the comma in "0,", is refused too.
        if (piece.empty() || piece.size() > 9 ||
            !std::all_of(piece.begin(), piece.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return false;
        const int channel = std::stoi(piece);
        // insert reports false in its second member when the channel was already listed.
        if (channel >= channelCount || !seen.insert(channel).second)
            return false;
        parsed.push_back(channel);
        if (parsed.size() > 4)
            return false;
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    channels = parsed;
    return !channels.empty();
}

bool ProjectImplZarr::Load(const fs::path& storeFolder, const std::string& name)
{
    const fs::path metadata = storeFolder / k_metadataFolder;
    m_projectFolder = metadata;
    m_projectName = name;
    // The folder itself is the data location unless storePath.txt names another one below.
    m_storeLocation = storeFolder.string();

    std::string text;
    const fs::path storePathFile = metadata / "storePath.txt";
    boost::system::error_code error;
    if (fs::is_regular_file(storePathFile, error))
    {
        std::string location;
        // The location is parsed into a local, so a refused text leaves m_storeLocation on the
        // folder.
        if (MetaFiles::ReadWholeFile(storePathFile, QV::Location::WorkingDir, k_maxSideTextSize, text) &&
            ParseStorePath(text, location))
        {
            Print(1, "OME-Zarr store %s: its data are read from %s (storePath.txt)", storeFolder.string().c_str(),
                  location.c_str());
            m_storeLocation = location;
        }
        else
        {
            Print(2, "OME-Zarr store %s: storePath.txt names no absolute local folder or http(s)/s3 URL; the "
                     "folder itself is read",
                  storeFolder.string().c_str());
        }
    }

    auto reader = std::make_shared<ZarrReader>();
    bool opened = false;
    try
    {
        opened = reader->OpenFile(m_storeLocation, storeFolder.string());
    }
    catch (const std::exception& problem)
    {
        Print(2, "OME-Zarr store %s: %s", m_storeLocation.c_str(), problem.what());
    }
    // A throw leaves opened false, so both kinds of failure leave through this exit.
    if (!opened)
    {
        Print(2, "OME-Zarr store %s cannot be opened as a project", m_storeLocation.c_str());
        return false;
    }
    // The tree's branching comes from the opened store, so this cannot move before OpenFile.
    SetReader(reader, reader->GetTreeK());

    const fs::path channelsFile = metadata / "includedChannels.txt";
    if (fs::is_regular_file(channelsFile, error))
    {
        std::vector<int> channels;
        // The count before any selection: the store's own channels.
        const int count = reader->GetLevels().empty() ? 0 : reader->GetLevels()[0].channels;
        if (MetaFiles::ReadWholeFile(channelsFile, QV::Location::WorkingDir, k_maxSideTextSize, text) &&
            ParseIncludedChannels(text, count, channels))
        {
            // From here the selection lives only in the reader, until ApplyIncludedChannels writes
            // it to an experiment that has none. An experiment with a stored selection keeps its
            // own, and that one replaces this.
            reader->SetIncludedChannels(channels);
            // A failed removal is ignored; the file is then read again at the next opening.
            fs::remove(channelsFile, error);
        }
        else
        {
            Print(2, "OME-Zarr store %s: includedChannels.txt is not a list of up to 4 distinct channels below %d; "
                     "it is left in place and not applied",
                  storeFolder.string().c_str(), count);
        }
    }

    // The snapshot is written there when the project closes.
    fs::create_directories(metadata, error);
    // The side paths are set only once the reader has opened, so a failed load leaves them unset.
    m_snapshotPath = metadata / (name + ".tsm");
    SetMeshesFolder(metadata / (name + "_meshes"));
    SetMaskFolder(metadata, name);
    // The live folder is derived from the store folder and not from m_storeLocation, so
    // redirecting the data keeps the same metadata.
    m_dbAccessor.SetPath(ForeignSupport::LiveStoreFolder(storeFolder, name));
    return true;
}

void ProjectImplZarr::CreateIndex()
{
    if (!m_reader)
        return;
    glm::ivec3 block(0);
    int height = 0;
    // The branching is fixed by the reader here; only block size and height are computed.
    if (!ComputeZarrIndex(m_reader->GetSize(), m_reader->GetResolutionLayersCount(), m_treeK,
                          m_reader->GetBytesPerVoxel(), block, height) ||
        !BuildIndex(block, height, m_treeK))
    {
        m_reader.reset();
    }
}

fs::path ProjectImplZarr::GetPathToTsjFile()
{
    return m_projectFolder / (m_projectName + ".zattrs");
}

glm::tvec3<float> ProjectImplZarr::GetVoxelSize()
{
    // A stored (0, 0, 0) means that no size was set, so the reader's is returned.
    const glm::vec3 stored = m_dbAccessor.GetVec3InExperiment("voxelSize", glm::vec3(0.0f));
    if (stored != glm::vec3(0.0f) || !m_reader)
        return stored;
    return m_reader->GetVoxelDimensions();
}

void ProjectImplZarr::SetExperiment(const std::string& experiment)
{
    // The experiment has to be current before its voxel size can be seeded.
    ProjectMeta::SetExperiment(experiment);
    if (m_reader && m_dbAccessor.IsOpen())
        ForeignSupport::SeedVoxelSize(m_dbAccessor, *m_reader);
}

void ProjectImplZarr::ApplyIncludedChannels()
{
    if (!m_reader)
        return;
    std::vector<int> channels = m_dbAccessor.GetVectorInExperiment<int>(k_includedChannelsKey, {});
    if (channels.empty())
    {
        channels = m_reader->GetIncludedChannels();
        // Storing the reader's list makes it this experiment's selection from now on, so later
        // openings no longer depend on the reader's default.
        m_dbAccessor.SetValueInExperiment(k_includedChannelsKey, channels);
    }
    // Always handed over, so the channel count the reader reports is the one its blocks carry.
    if (!channels.empty())
        m_reader->SetIncludedChannels(channels);
}

} // namespace ProjectIO
