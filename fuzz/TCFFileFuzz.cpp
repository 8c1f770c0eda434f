// A TCF file built from a recipe (HDF5Recipe.h): the reader's opening (sizes, resolutions, frame and channel
// counts from integer and float attributes, the frame datasets, "ScalarType") and block reads, with the
// question between refractive-index and fluorescence data answered each way. Bad attributes and datasets may
// only be refused.
//
// Beyond the sanitizers' checks: a block that reads has the size asked for.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "Import/Readers/TCF/TCFReader.h"
#include "HDF5Recipe.h"
#include "Platform/MessageBox.h"
#include "Framework/QVAssert.h"

namespace TCFFileFuzzLocal
{
constexpr uint64_t k_maxBlockVoxels = uint64_t(1) << 22;

void Quiet(const char*, va_list) {}

// Answers every question with the answer set for the input.
class Answering : public Platform::IMessageBoxPresenter
{
public:
    Platform::MessageBoxAnswer answer = Platform::MessageBoxAnswer::Cancel;
    Platform::MessageBoxAnswer Show(const Platform::MessageBoxRequest&) override { return answer; }
};

Answering& Presenter()
{
    static const std::shared_ptr<Answering> s_presenter = [] {
        LoggingFunc = Quiet;
        auto presenter = std::make_shared<Answering>();
        Platform::SetMessageBoxPresenter(presenter);
        return presenter;
    }();
    return *s_presenter;
}

const std::string& FilePath()
{
    static const std::string s_path = [] {
        const char* folder = std::getenv("TMPDIR");
        return std::string(folder != nullptr && *folder != '\0' ? folder : "/tmp") + "/ts-tcf-fuzz-" +
               std::to_string(::getpid()) + ".tcf";
    }();
    return s_path;
}

void ReadBox(TCFReader& reader, glm::ivec3 start, glm::ivec3 size, int frame)
{
    if (uint64_t(size.x) * uint64_t(size.y) * uint64_t(size.z) > k_maxBlockVoxels)
        return;
    const Raster block = reader.ReadBlock(start, size, frame);
    if (block.Valid() && block.GetSize() != size)
        std::abort();
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace TCFFileFuzzLocal;
    Answering& presenter = Presenter();
    const std::string& path = FilePath();
    if (!HDF5Recipe::Build(data, size, path))
        return 0;
    // The buttons of the question are "Cancel", "RI" and "FL".
    for (const auto answer : {Platform::MessageBoxAnswer::No, Platform::MessageBoxAnswer::Cancel,
                              Platform::MessageBoxAnswer::Yes})
    {
        presenter.answer = answer;
        TCFReader reader;
        if (!reader.OpenFile(path))
            continue;
        const glm::ivec3 extent = glm::clamp(reader.GetSize(), glm::ivec3(1), glm::ivec3(64));
        ReadBox(reader, glm::ivec3(0), extent, 0);
        ReadBox(reader, glm::ivec3(-2, 1, 3), glm::ivec3(5, 3, 4), reader.GetFrameCount() - 1);
        reader.SetIncludedChannels({2, 0, 1, 3, 5});
        ReadBox(reader, glm::ivec3(0), glm::ivec3(2), 0);
        reader.GetChannelsCount();
    }
    ::unlink(path.c_str());
    return 0;
}
