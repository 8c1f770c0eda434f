/*
 * Answers every query with a constant, a default-constructed Raster for blocks and zero for size
 * and frames, through one shared instance.
 */
#include "Volumes/NullReader.h"

namespace ReaderDetail
{
namespace
{
class AbsentReader final : public IReader
{
public:
    Raster ReadBlock(glm::tvec3<int>, glm::tvec3<int>, int) override { return Raster(); }
    using IReader::ReadBlock;
    glm::tvec3<int> GetSize() const override { return glm::tvec3<int>(0); }
    int GetFrameCount() const override { return 0; }
    ProjectIO::DataType GetDataType() const override { return ProjectIO::UINT8; }
    ProjectIO::Channels GetChannelsCount() const override { return ProjectIO::SingleChannel; }
    bool HasSupportOfArbitraryReads() const override { return false; }
    void SetIncludedChannels(const std::vector<int>&) override {}
};
}

IReader& NullReader()
{
    // Constructed on the first call, once even under concurrent calls; callers must not delete it.
    static AbsentReader s_reader;
    return s_reader;
}
}
