/*
 * Keeps two separate stores behind one mutex: the shelf, which answers lookups by file name, and
 * the bytes of imported files. Importing does not put a file on the shelf; Shelve and
 * ChangeFileLocation do. Imports, moves and folder creations are logged, lookups are not. The
 * accessors return copies made under the lock, so a test can read them while a sync runs on
 * another thread.
 */
#pragma once

// The presentation library as the classroom sync sees it, recorded: every call in order, and a shelf of files
// (name -> folder, bytes) that the test fills and the imports add to.

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <boost/filesystem.hpp>
#include <fstream>

#include "Online/ClassroomSync/ClassroomFileSync.h"
#include "Framework/FileSystem/QVFileSystem.h"

namespace TestSupport
{
class RecordingPresentationShelf final : public ClassroomSync::PresentationShelf
{
public:
    // `folder` is where the library claims the file is, `file` where its bytes really lie; the two
    // need not agree.
    struct Shelved
    {
        std::string folder;
        boost::filesystem::path file;
    };

    bool ImportFile(const boost::filesystem::path& file) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.push_back("import " + file.filename().string());
        // The bytes are read during the call, so the source may be deleted afterwards. A file that
        // cannot be opened is kept as an empty string and still answered with true.
        std::ifstream in(file.string(), std::ios::binary);
        m_imported[file.filename().string()] =
            std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        return true;
    }
    void ChangeFileLocation(const std::string& fileName, const std::string& folder) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.push_back("move " + fileName + " " + folder);
        // Only the folder changes; a name not yet shelved gets an entry with an empty `file`.
        m_shelf[fileName].folder = folder;
    }
    QV::FileHandle GetPresentationFileHandle(const std::string& fileName) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto found = m_shelf.find(fileName);
        if (found == m_shelf.end())
            return QV::FileHandle();
        return QV::FileSystem::OpenFile(found->second.file, QV::IFile::FILE_READ, QV::Location::WorkingDir);
    }
    std::string GetPathFromFilename(const std::string& fileName) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto found = m_shelf.find(fileName);
        if (found == m_shelf.end())
            return std::string();
        // Built from the shelved folder, not from `file`: "a.bin" in "talks" gives presentation,
        // talks, a.bin joined by the platform's separators.
        return (boost::filesystem::path("presentation") / found->second.folder / fileName).string();
    }
    void CreateFolder(const std::string& folder) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.push_back("folder " + folder);
    }

    void Shelve(const std::string& fileName, const std::string& folder, const boost::filesystem::path& file)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_shelf[fileName] = {folder, file};
    }
    std::vector<std::string> Calls() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }
    std::map<std::string, std::string> Imported() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_imported;
    }

private:
    // Mutable so that the const accessors can lock it.
    mutable std::mutex m_mutex;
    std::vector<std::string> m_calls;
    std::map<std::string, Shelved> m_shelf;
    std::map<std::string, std::string> m_imported;
};
}
