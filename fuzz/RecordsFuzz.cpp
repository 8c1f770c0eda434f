// Feeds arbitrary bytes to every record reader and to the container, string and embedded-file reads of the
// binary serialisation. Bad bytes may only end in the serialisation's own errors (std::runtime_error for a
// stream that cannot deliver, std::length_error for a negative count); anything else, a crash, a read out of
// bounds or an allocation beyond the input's size is a fault.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "Framework/QVFileHandle.h"
#include "Framework/QVRecordsSerialisation.h"

namespace RecordsFuzzLocal
{

// Each reader gets its own exact-size copy of the input, so the sanitizer sees any read past its end.
template<class T> void ReadAs(const uint8_t* data, size_t size)
{
    std::unique_ptr<char[]> bytes(new char[size]);
    std::copy(data, data + size, bytes.get());
    QV::FileHandle file(new MemoryFileNoCopy(bytes.get(), size), {});
    T value{};
    try
    {
        QVSerialisation::Read(file, value);
    }
    catch (const std::runtime_error&)
    {
    }
    catch (const std::length_error&)
    {
    }
}

// An embedded file, read through a stream that exposes its bytes and into a growable file.
void ReadEmbeddedFile(const uint8_t* data, size_t size)
{
    std::unique_ptr<char[]> bytes(new char[size]);
    std::copy(data, data + size, bytes.get());
    QV::FileHandle file(new MemoryFileNoCopy(bytes.get(), size), {});
    QV::FileHandle inner(new MemoryFileAppenable(), {});
    try
    {
        QVSerialisation::Read(file, inner);
    }
    catch (const std::runtime_error&)
    {
    }
}

} // namespace RecordsFuzzLocal

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace RecordsFuzzLocal;
    using Lineage = LineageTrackingManagerRecords;

    // Shared-state collections and their records.
    ReadAs<std::map<int, int>>(data, size);
    ReadAs<std::map<int, Lineage::OnionPointSeries>>(data, size);
    ReadAs<std::map<std::string, float>>(data, size);
    ReadAs<std::map<std::string, glm::mat4>>(data, size);
    ReadAs<std::vector<std::pair<uint16_t, uint32_t>>>(data, size);
    ReadAs<std::vector<std::pair<float, float>>>(data, size);
    ReadAs<std::vector<std::pair<float, glm::vec3>>>(data, size);
    ReadAs<std::vector<MeasuringToolManagerRecords::AngleAnchor>>(data, size);
    ReadAs<std::vector<DecoratorToolManagerRecords::Arrow>>(data, size);
    ReadAs<std::vector<DecoratorToolManagerRecords::Box>>(data, size);
    ReadAs<std::vector<CountingPointManagerRecords::ColorPoint>>(data, size);
    ReadAs<std::vector<MaskStroke>>(data, size);
    ReadAs<std::vector<LabelManagerRecords::PlacedLabelInfo>>(data, size);
    ReadAs<std::vector<LabelManagerRecords::PlacedLeaderLabelInfo>>(data, size);
    ReadAs<std::vector<WhiteboardStroke>>(data, size);
    ReadAs<std::vector<std::string>>(data, size);
    ReadAs<std::vector<std::vector<MeasuringToolManagerRecords::Anchor>>>(data, size);
    ReadAs<std::vector<DrawingManagerRecords::DrawingNode>>(data, size);
    ReadAs<Lineage::TrackingGraph>(data, size);
    ReadAs<WorldStateUserAudioBlock>(data, size);

    // Records of the project store.
    ReadAs<std::pair<glm::vec3, glm::vec3>>(data, size);
    ReadAs<MeshGeometryRecord>(data, size);
    ReadAs<MeshMaterialRecord>(data, size);

    // Generic forms.
    ReadAs<std::string>(data, size);
    ReadAs<std::vector<char>>(data, size);
    ReadAs<std::vector<int64_t>>(data, size);
    ReadAs<std::set<int64_t>>(data, size);
    ReadAs<std::set<Lineage::TrackingLink>>(data, size);
    ReadAs<std::map<std::string, std::vector<std::string>>>(data, size);
    ReadAs<std::vector<std::map<int, std::set<std::string>>>>(data, size);
    ReadEmbeddedFile(data, size);
    return 0;
}
