#include <mutex>

#include "Media/Presentations/PresentationFile.h"
#include "Media/Presentations/PresentationManager.h"
#include "Framework/FileSystem/QVFileSystem.h"
#include "Framework/QVAssert.h"
#include "Framework/StreamCipher.h"

namespace
{
std::mutex s_presentationKeyMutex;
std::function<std::string()> s_presentationKeySource;
} // namespace

void PresentationManager::SetEncryptionKeySource(std::function<std::string()> source)
{
    std::lock_guard<std::mutex> lock(s_presentationKeyMutex);
    s_presentationKeySource = std::move(source);
}

PresentationFile PresentationManager::ReadPresentationFile(const boost::filesystem::path& path,
                                                           QV::Location::Type root)
{
    std::function<std::string()> source;
    {
        std::lock_guard<std::mutex> lock(s_presentationKeyMutex);
        source = s_presentationKeySource;
    }
    return ReadPresentationFile(path, root, source ? source() : std::string());
}

// 1. open; 2. read the header to learn the flag and where the body starts; 3. an enciphered body is
// deciphered in a memory copy of the whole file from that place on; 4. the body is read from position 0
// (the header again) of the file or of its deciphered copy.
PresentationFile PresentationManager::ReadPresentationFile(const boost::filesystem::path& path,
                                                           QV::Location::Type root, const std::string& key)
{
    PresentationFile presentation;
    QV::FileHandle file = QV::FileSystem::OpenFile(path, QV::IFile::FILE_READ, root);
    if (!file.Valid())
    {
        TS_PRINT_LOCATED(2, "Failed to open selected tsp file");
        return presentation;
    }
    PresentationFile::PresentationFileHeader header;
    {
        QVSerialisation::Stream stream(file, QVSerialisation::Stream::Direction::Reading);
        QVSerialisation::Read(stream, header);
    }
    const size_t bodyStart = file.Tell();
    file.Seek(0);
    QV::FileHandle source = file;
    if (header.IsEncrypted())
    {
        if (key.empty())
        {
            TS_PRINT_LOCATED(2, "Cannot open encrypted presentation %s without key.", path.string().c_str());
            return presentation;
        }
        const size_t size = file.GetSize();
        QV::FileHandle copy(new MemoryFileAppenable(size), {});
        if (!copy.Valid() || (size != 0 && !file.Read(copy.GetPointer(), size)))
            QVSerialisation::ThrowIOError("Read", __LINE__);
        StreamCipher::CryptWithKey(copy.GetPointer() + bodyStart, size - bodyStart, key.c_str());
        copy.Seek(0);
        source = copy;
    }
    presentation.ReadFromHandle(source);
    return presentation;
}
