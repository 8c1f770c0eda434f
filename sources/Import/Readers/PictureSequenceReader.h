#pragma once

// What the readers of picture sequences (JPEG, PNG) share: an ordered list of files as a volume, file i being
// plane z = i of the one frame. The first file fixes the size and pixel format (its description, without
// pixels, is the reference); every plane is decoded from its file when it is asked for, and nothing is cached.
//
// Reads: whole planes only, start (0, 0, z) and size (width, height, n) inside the volume, frame 0. A plane
// whose file cannot be decoded, or whose size or pixel format differs from the first file's, comes back as an
// empty Raster (logged), so a conversion stops there instead of reading past the file's rows.
//
// The format's reader derives from PictureSequenceReader<Reader, Description> and gives, as statics the base may
// call: k_name (the reader's name in the log), k_partialReadRefusal (the assertion's text for a read of part of
// a plane), Decode(path) (the whole file; `valid` false with `error` set when
// it cannot be read), DeliveredType(description), Read(raster, description) (the decoded rows into plane 0 of a
// raster of the description's size and delivered type) and LogMismatch(path, description, reference). The
// description has `valid`, `error`, `width`, `height`, `dataType`, `channels` and `pixels`.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <glm/glm.hpp>

#include "Volumes/IReader.h"
#include "Import/Readers/PlaneStack.h"
#include "Import/Readers/ReaderLog.h"
#include "Framework/QVAssert.h"

template<class Reader, class Description> class PictureSequenceReader : public IReader
{
public:
    // Stores the list and decodes the first file into the reference description. False (size zero) when the
    // list is empty or the first file cannot be decoded.
    bool OpenFiles(std::vector<std::string> paths)
    {
        m_files = std::move(paths);
        m_reference = Description();
        if (m_files.empty())
        {
            READER_LOG(2, "%s: no file to open", Reader::k_name);
            return false;
        }
        m_reference = Reader::Decode(m_files.front());
        m_reference.pixels.clear();
        m_reference.pixels.shrink_to_fit();
        if (!m_reference.valid)
        {
            READER_LOG(2, "%s: could not read %s: %s", Reader::k_name, m_files.front().c_str(),
                       m_reference.error.c_str());
            return false;
        }
        return true;
    }

    using IReader::ReadBlock;
    Raster ReadBlock(glm::tvec3<int> start, glm::tvec3<int> size, int frame) override
    {
        const glm::ivec3 volume = GetSize();
        if (start.x != 0 || start.y != 0 || size.x != volume.x || size.y != volume.y || size.z < 1)
        {
            TSASSERT(false, "%s", Reader::k_partialReadRefusal);
            return Raster();
        }
        if (volume.z <= 0 || start.z < 0 || int64_t(start.z) + size.z > volume.z || frame != 0)
        {
            READER_LOG(2, "%s: planes %d to %d of frame %d are outside the volume of %d planes and one frame",
                       Reader::k_name, start.z, start.z + size.z - 1, frame, volume.z);
            return Raster();
        }
        return StackPlanes(size, [&](int i) { return ReadImagePlane(start.z + i); });
    }

    // (width, height, number of files); zero after a failed open.
    glm::tvec3<int> GetSize() const override
    {
        if (!m_reference.valid)
            return glm::ivec3(0);
        return glm::ivec3(int(m_reference.width), int(m_reference.height), int(m_files.size()));
    }
    int GetFrameCount() const override { return 1; }
    ProjectIO::DataType GetDataType() const override { return m_reference.dataType; }
    ProjectIO::Channels GetChannelsCount() const override { return ProjectIO::Channels(m_reference.channels); }
    bool HasSupportOfArbitraryReads() const override { return false; }

protected:
    Raster ReadImagePlane(int z)
    {
        const std::string& path = m_files[size_t(z) % m_files.size()];
        const Description description = Reader::Decode(path);
        if (!description.valid)
        {
            READER_LOG(2, "%s: could not read %s: %s", Reader::k_name, path.c_str(), description.error.c_str());
            return Raster();
        }
        if (description.width != m_reference.width || description.height != m_reference.height ||
            description.dataType != m_reference.dataType || description.channels != m_reference.channels)
        {
            Reader::LogMismatch(path, description, m_reference);
            return Raster();
        }
        Raster raster = Raster::ConstructEmpty(Reader::DeliveredType(m_reference),
                                               glm::ivec3(int(m_reference.width), int(m_reference.height), 1));
        Reader::Read(raster, description);
        return raster;
    }

    std::vector<std::string> m_files;
    Description m_reference;
};

// A provider over the files in plane order; an empty provider (logged) when the first file cannot be read.
template<class Reader> DataProvider OpenPictureSequence(std::vector<std::string> paths)
{
    auto reader = std::make_shared<Reader>();
    if (!reader->OpenFiles(std::move(paths)))
        return DataProvider();
    return DataProvider(reader);
}
