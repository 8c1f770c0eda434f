/*
 * Loads a file into a string once its size has passed the caller's limit, and appends numbers
 * through std::to_chars, which ignores the locale.
 */
#include "Framework/FileSystem/QVTextFiles.h"

#include "Framework/FileSystem/QVFileSystem.h"
#include "Framework/QVAssert.h"

namespace QV
{

bool ReadWholeTextFile(const boost::filesystem::path& path, std::string& bytes, size_t maxBytes)
{
    QV::FileHandle file = QV::FileSystem::OpenFile(path, QV::IFile::FILE_READ, QV::Location::WorkingDir);
    if (!file.Valid())
        return false;
    const size_t size = file.GetSize();
    if (size > maxBytes)
    {
        Print(2, "%s is too large to read (%zu bytes; at most %zu)\n", path.string().c_str(), size, maxBytes);
        return false;
    }
    bytes.assign(size, '\0');
    size_t delivered = 0;
    file.Seek(0);
    // An empty file succeeds without a read; a short read counts as failure.
    return size == 0 || (file.Read(bytes.data(), size, &delivered) && delivered == size);
}

void AppendFixed6(std::string& out, double value)
{
    char text[64];
    const auto result = std::to_chars(text, text + sizeof(text), value, std::chars_format::fixed, 6);
    // On an error the range is empty and `out` stays unchanged: 1e100 needs more than 64
    // characters in this form.
    out.append(text, result.ec == std::errc() ? result.ptr : text);
}

} // namespace QV
