#include "Framework/CustomColors.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>

#include <pugixml.hpp>

#include "Platform/KnownFolders.h"
#include "Platform/WriteAll.h"
#include "Framework/FileSystem/QVFileSystem.h"
#include "Framework/QVAssert.h"

namespace fs = boost::filesystem;

namespace
{
constexpr const char* k_installedFileName = "Tessaly.exe.config";
constexpr const char* k_developmentFile = "build/Debug/TessalyUIShell.exe.config";
constexpr const char* k_customColorKey = "CustomColor";
constexpr int k_defaultColor = 16777215; // 0xFFFFFF, white
constexpr size_t k_defaultColorCount = 16;
// An application configuration file is a few kilobytes; anything far larger is not one.
constexpr size_t k_maxFileSize = 16u << 20;

std::mutex s_libraryFolderMutex;
fs::path s_libraryFolderOverride;

fs::path LibraryFolder()
{
    {
        std::lock_guard<std::mutex> lock(s_libraryFolderMutex);
        if (!s_libraryFolderOverride.empty())
            return s_libraryFolderOverride;
    }
    const fs::path module = Platform::GetModulePath();
    return module.empty() ? fs::path(".") : module.parent_path();
}

// The installed file, else the development build's file; nothing when neither opens. Absolute paths under the
// working-directory root reach the disk as they are, without the product folder of the named roots.
std::optional<QV::FileHandle> OpenConfigFile()
{
    const fs::path libraryFolder = LibraryFolder();
    QV::FileHandle file =
        QV::FileSystem::OpenFile(libraryFolder / k_installedFileName, QV::IFile::FILE_READ, QV::Location::WorkingDir);
    if (file.Valid())
        return file;
    file = QV::FileSystem::OpenFile(libraryFolder.parent_path() / k_developmentFile, QV::IFile::FILE_READ,
                                    QV::Location::WorkingDir);
    if (file.Valid())
        return file;
    Print(1, "The front end's configuration file was found neither in %s nor under %s.", libraryFolder.c_str(),
          libraryFolder.parent_path().c_str());
    return std::nullopt;
}

struct LoadedConfig
{
    fs::path path;
    pugi::xml_document document;
};

// Comments, processing instructions and the declaration stay out of the document (pugixml's default options).
bool LoadConfig(LoadedConfig& config)
{
    const std::optional<QV::FileHandle> file = OpenConfigFile();
    if (!file)
        return false;
    config.path = file->GetPath();
    const size_t size = file->GetSize();
    if (size > k_maxFileSize)
    {
        Print(2, "The front end's configuration file %s is %zu bytes long, more than a configuration file can be; "
                 "it is not used.", config.path.c_str(), size);
        return false;
    }
    std::string bytes(size, '\0');
    size_t delivered = 0;
    file->Read(bytes.data(), size, &delivered);
    bytes.resize(delivered);
    const pugi::xml_parse_result result =
        config.document.load_buffer(bytes.data(), bytes.size(), pugi::parse_default, pugi::encoding_auto);
    if (!result)
    {
        Print(2, "The front end's configuration file %s is not well-formed XML (%s at byte %td); it is not used.",
              config.path.c_str(), result.description(), result.offset);
        return false;
    }
    return true;
}

// An "add" element whose first attribute is key="CustomColor"; its colour is the attribute after that one.
bool IsCustomColorEntry(const pugi::xml_node& node)
{
    if (node.type() != pugi::node_element || std::strcmp(node.name(), "add") != 0)
        return false;
    const pugi::xml_attribute first = node.first_attribute();
    return first && std::strcmp(first.name(), "key") == 0 && std::strcmp(first.value(), k_customColorKey) == 0;
}

// Decimal as the C library's string-to-int reads it, without the locale: leading white space, an optional sign,
// then digits up to the first other character. False when there are no digits or the number needs more than
// 32 bits.
bool ParseDecimal(const char* text, int& value)
{
    const char* end = text + std::strlen(text);
    const char* p = text;
    while (p != end && (*p == ' ' || (*p >= '\t' && *p <= '\r')))
        ++p;
    const bool negative = p != end && *p == '-';
    if (p != end && (*p == '+' || *p == '-'))
        ++p;
    if (p == end || *p < '0' || *p > '9')
        return false;
    // Parsed without the sign and into 64 bits, so that -2147483648 is accepted and overflow is seen here.
    uint64_t magnitude = 0;
    const auto result = std::from_chars(p, end, magnitude);
    if (result.ec != std::errc())
        return false;
    const int64_t limit = negative ? int64_t{1} << 31 : (int64_t{1} << 31) - 1;
    if (magnitude > static_cast<uint64_t>(limit))
        return false;
    value = static_cast<int>(negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude));
    return true;
}

std::vector<int> ReadColors(const LoadedConfig& config)
{
    std::vector<int> colors;
    const pugi::xml_node settings = config.document.child("configuration").child("appSettings");
    int entry = 0;
    for (const pugi::xml_node node : settings.children("add"))
    {
        if (!IsCustomColorEntry(node))
            continue;
        ++entry;
        const pugi::xml_attribute valueAttribute = node.first_attribute().next_attribute();
        int color = 0;
        if (!valueAttribute)
        {
            Print(1, "Custom colour %d in %s has no value; it is skipped.", entry, config.path.c_str());
            continue;
        }
        if (!ParseDecimal(valueAttribute.value(), color))
        {
            Print(1, "Custom colour %d in %s has the value \"%s\", which is not a 32-bit decimal number; it is "
                     "skipped.", entry, config.path.c_str(), valueAttribute.value());
            continue;
        }
        colors.push_back(color);
    }
    return colors;
}

void ReplaceColors(pugi::xml_node configuration, const std::vector<int>& colors)
{
    pugi::xml_node settings = configuration.child("appSettings");
    if (!settings)
        settings = configuration.append_child("appSettings");
    for (pugi::xml_node node = settings.first_child(); node;)
    {
        const pugi::xml_node next = node.next_sibling();
        if (IsCustomColorEntry(node))
            settings.remove_child(node);
        node = next;
    }
    for (const int color : colors)
    {
        pugi::xml_node add = settings.append_child("add");
        add.append_attribute("key") = k_customColorKey;
        add.append_attribute("value") = std::to_string(color).c_str();
    }
}

// The front end's settings must survive a crash or a full disk mid-write:
//   1. write the new text to a temporary file in the same folder (same file system, so the rename is atomic),
//      with the old file's permission bits;
//   2. fsync it and close it, checking both;
//   3. rename it over the old file: readers see either the old or the new file, never a mix;
//   4. fsync the folder so that the rename itself is durable.
// On any failure before step 3 the temporary file is removed and the old file is untouched.
bool ReplaceFileAtomically(const fs::path& target, const std::string& bytes)
{
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    std::string temporary = (folder / (target.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
    {
        Print(2, "Cannot create a temporary file beside %s: %s", target.c_str(), std::strerror(errno));
        return false;
    }
    struct stat oldStatus{};
    if (::stat(target.c_str(), &oldStatus) == 0)
        ::fchmod(fd, oldStatus.st_mode & 07777);
    bool ok = Platform::WriteAll(fd, bytes.data(), bytes.size()) && ::fsync(fd) == 0;
    const int error = errno;
    ok = ::close(fd) == 0 && ok;
    if (!ok || ::rename(temporary.c_str(), target.c_str()) != 0)
    {
        Print(2, "Cannot write %s: %s", target.c_str(), std::strerror(ok ? errno : error));
        ::unlink(temporary.c_str());
        return false;
    }
    const int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd >= 0)
    {
        ::fsync(folderFd);
        ::close(folderFd);
    }
    return true;
}
} // namespace

std::vector<int> GetCustomColorsFromConfig()
{
    std::vector<int> colors;
    LoadedConfig config;
    if (LoadConfig(config))
        colors = ReadColors(config);
    if (colors.empty())
        colors.assign(k_defaultColorCount, k_defaultColor);
    return colors;
}

void SaveCustomColorsToConfig(std::vector<int> colors)
{
    LoadedConfig config;
    if (!LoadConfig(config))
    {
        Print(1, "Custom colours were not saved.");
        return;
    }
    pugi::xml_node configuration = config.document.child("configuration");
    if (!configuration)
    {
        Print(1, "The front end's configuration file %s has no configuration element; custom colours were not "
                 "saved.", config.path.c_str());
        return;
    }
    ReplaceColors(configuration, colors);
    std::ostringstream text;
    config.document.save(text, "\t", pugi::format_default, pugi::encoding_utf8);
    ReplaceFileAtomically(config.path, text.str());
}

namespace QV::CustomColorsDetail
{
void SetLibraryFolder(const fs::path& folder)
{
    std::lock_guard<std::mutex> lock(s_libraryFolderMutex);
    s_libraryFolderOverride = folder;
}
} // namespace QV::CustomColorsDetail
