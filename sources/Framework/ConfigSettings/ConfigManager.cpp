#include "Framework/ConfigSettings/ConfigManager.h"

#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <pugixml.hpp>
#include <xxhash.h>

#include "Framework/ConfigSettings/QVParameterReader.h"
#include "Platform/WriteAll.h"
#include "Framework/FileSystem/QVFileSystem.h"
#include "Framework/QVAssert.h"

// Constructed in this order and destroyed in reverse; the file mutex below comes last.
VariableConfigurations ConfigManager::m_constants;
std::function<void()> ConfigManager::m_variableChangedCallback;
VariableConfigurations ConfigManager::m_variables;

namespace
{

// Recursive because LoadConfig creates a missing "config.xml" through ResetConfig while holding it, and a
// getter's fallback resets a variable from inside the store's own operations.
std::recursive_mutex s_fileMutex;
std::mutex s_callbackMutex;

// Whether m_variables holds what "config.xml" holds, so that writing it out loses nothing. Guarded by
// s_fileMutex.
enum class FileState
{
    NotLoaded,  // no LoadConfig yet: the file may hold variables that memory lacks
    Loaded,     // read without error, created from the defaults, or written from memory since
    Unreadable, // the last LoadConfig could not read or parse it
};
FileState s_fileState = FileState::NotLoaded;
// The bytes "config.xml" holds as this process last read or wrote them; none while that is not known (before
// a load, after one that failed). Guarded by s_fileMutex.
std::optional<std::string> s_fileBytes;

// The held variables (ConfigManager::Hold*Variable) with the values they had before their first holds, the
// ones a save writes, and their count of holds not yet released. Guarded by s_fileMutex.
template <class T> struct Held
{
    T stored;
    int holds;
};
std::map<std::string, Held<bool>> s_heldBools;
std::map<std::string, Held<int>> s_heldInts;

// Puts the stored values of the held variables into memory for the scope of a save, and the held ones back
// after it. Under s_fileMutex.
class StoredValuesForSave
{
public:
    StoredValuesForSave()
    {
        for (const auto& [name, held] : s_heldBools)
        {
            m_bools.emplace_back(name, ConfigManager::m_variables.GetBool(name.c_str()));
            ConfigManager::m_variables.SetBool(name.c_str(), held.stored);
        }
        for (const auto& [name, held] : s_heldInts)
        {
            m_ints.emplace_back(name, ConfigManager::m_variables.GetInt(name.c_str()));
            ConfigManager::m_variables.SetInt(name.c_str(), held.stored);
        }
    }
    ~StoredValuesForSave()
    {
        for (const auto& [name, held] : m_bools)
            ConfigManager::m_variables.SetBool(name.c_str(), held);
        for (const auto& [name, held] : m_ints)
            ConfigManager::m_variables.SetInt(name.c_str(), held);
    }
    StoredValuesForSave(const StoredValuesForSave&) = delete;
    StoredValuesForSave& operator=(const StoredValuesForSave&) = delete;

private:
    std::vector<std::pair<std::string, bool>> m_bools;
    std::vector<std::pair<std::string, int>> m_ints;
};

constexpr uint32_t k_keySeed = 0x01234567u;
// Configuration files are a few kilobytes; anything near this is not one.
constexpr size_t k_maxConfigBytes = 64u << 20;

constexpr const char* k_configFile = "config.xml";
constexpr const char* k_configTempFile = "config.tmp";
constexpr const char* k_snapshotFile = "temp_config.xml";
constexpr const char* k_defaultsFile = "DefaultVarConfig.xml";
constexpr const char* k_constantsFile = "ConstantsConfig.xml";

bool ReadWholeFile(const QV::FileHandle& file, std::string& bytes)
{
    if (!file.Valid())
        return false;
    file.Seek(0);
    const size_t size = file.GetSize();
    if (size > k_maxConfigBytes)
    {
        Print(2, "Configuration file \"%s\" is too large (%zu bytes)", file.GetPath().string().c_str(), size);
        return false;
    }
    bytes.resize(size);
    return size == 0 || file.Read(bytes.data(), size);
}

// fsync through a descriptor of its own: the file object of the handle is already closed, and on Linux
// syncing any descriptor of the inode writes its data. The size check catches writes that the C library
// buffered and then failed to flush at close.
bool SyncFile(const boost::filesystem::path& path, size_t expectedSize, std::string& error)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
    {
        error = std::strerror(errno);
        return false;
    }
    struct stat status = {};
    bool ok = ::fstat(fd, &status) == 0;
    if (ok && (!S_ISREG(status.st_mode) || static_cast<size_t>(status.st_size) != expectedSize))
    {
        error = "incomplete write";
        ok = false;
    }
    if (ok && ::fsync(fd) != 0)
    {
        error = std::strerror(errno);
        ok = false;
    }
    ::close(fd);
    return ok;
}

void SyncFolder(const boost::filesystem::path& folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

// The one way a configuration file in LocalAppData is written:
//   1. write the bytes to "config.tmp" and close it;
//   2. check its size and fsync it;
//   3. rename it over `name` (one atomic step: the old file stays whole until then);
//   4. fsync the folder so that the rename itself survives a power loss.
// On any failure the temporary file is removed and `name` is left as it was.
bool ReplaceConfigFile(const char* name, const std::string& bytes)
{
    std::lock_guard<std::recursive_mutex> lock(s_fileMutex);
    QV::FileHandle file = QV::FileSystem::OpenFile(k_configTempFile, QV::IFile::FILE_WRITE, QV::Location::LocalAppData);
    const boost::filesystem::path tempPath = file.GetPath();
    if (!file.Valid())
    {
        Print(2, "Could not save the configuration: \"%s\" cannot be opened for writing; \"%s\" is left unchanged",
              k_configTempFile, name);
        return false;
    }
    bool ok = bytes.empty() || file.Write(bytes.data(), bytes.size());
    ok = file.Flush() && ok;
    ok = file.Close() && ok;

    std::string error = "write failed";
    if (ok)
        ok = SyncFile(tempPath, bytes.size(), error);
    if (ok && !QV::FileSystem::Rename(k_configTempFile, name, QV::Location::LocalAppData))
    {
        error = "rename failed";
        ok = false;
    }
    if (!ok)
    {
        ::unlink(tempPath.c_str());
        Print(2, "Could not save the configuration to \"%s\" (%s); the file is left unchanged", name, error.c_str());
        return false;
    }
    SyncFolder(tempPath.parent_path());
    if (std::strcmp(name, k_configFile) == 0)
        s_fileBytes = bytes;
    return true;
}

// Why m_variables is being written out.
enum class WriteCause
{
    Lookup, // a getter's fallback: only over a file that was read whole
    Set,    // a setter: also over a file that could not be read; not when the file holds those bytes already
    Change, // SaveConfig, ResetVariable: also over a file that could not be read
    Reset,  // ResetConfig: replaces whatever the file held
};

// Writes m_variables to "config.xml" unless that could lose what the file holds.
bool SaveVariables(WriteCause cause)
{
    std::lock_guard<std::recursive_mutex> lock(s_fileMutex);
    if (cause != WriteCause::Reset && s_fileState != FileState::Loaded)
    {
        if (s_fileState == FileState::NotLoaded)
            Print(1, "The configuration has not been loaded yet; \"%s\" is left unchanged", k_configFile);
        if (cause == WriteCause::Lookup || s_fileState == FileState::NotLoaded)
            return false;
    }

    QV::FileHandle memory(new MemoryFileAppenable(), boost::filesystem::path());
    {
        const StoredValuesForSave stored;
        if (!ConfigManager::m_variables.Save(memory))
            return false;
    }
    const std::string bytes(memory.GetPointerConst(), memory.GetSize());
    // Writing the file's own bytes again changes nothing but costs its two syncs: a getter's fallback that found
    // no default (or one the file holds already), a setter of the value a variable has (a start-up sets a dozen
    // so). After a save that failed, memory differs from the file and the next save writes it; a file that
    // could not be read is replaced by a setter whatever it holds, and an explicit save always writes.
    const bool mayKeep = cause == WriteCause::Lookup || cause == WriteCause::Set;
    if (mayKeep && s_fileState == FileState::Loaded && s_fileBytes && *s_fileBytes == bytes)
        return true;
    if (!ReplaceConfigFile(k_configFile, bytes))
        return false;
    s_fileState = FileState::Loaded;
    return true;
}

void LoadDefaultVariable(const char* name)
{
    ConfigManager::m_variables.LoadVariable(
        QV::FileSystem::OpenFile(k_defaultsFile, QV::IFile::FILE_READ, QV::Location::Resources), name);
}

// The fallback of a getter that missed.
void RestoreDefaultForLookup(const char* name)
{
    std::lock_guard<std::recursive_mutex> lock(s_fileMutex);
    LoadDefaultVariable(name);
    SaveVariables(WriteCause::Lookup);
}

class FileWriter final : public pugi::xml_writer
{
public:
    explicit FileWriter(QV::FileHandle& file)
        : m_file(file)
    {
    }

    void write(const void* data, size_t size) override
    {
        if (!m_file.Write(static_cast<const char*>(data), size))
            m_ok = false;
    }

    bool Ok() const { return m_ok; }

private:
    QV::FileHandle& m_file;
    bool m_ok = true;
};

template <class T> std::string ValueText(const T& value)
{
    return QV::ParameterReader::FromValue(value);
}

std::string ValueText(const std::string& value)
{
    return value;
}

template <class T> void AppendElements(pugi::xml_node root, const char* type, const std::map<uint32_t, T>& table,
                                       const std::map<uint32_t, std::string>& names)
{
    for (const auto& [key, value] : table)
    {
        pugi::xml_node element = root.append_child(type);
        const auto name = names.find(key);
        element.append_attribute("name").set_value(name != names.end() ? name->second.c_str() : "");
        element.append_attribute("value").set_value(ValueText(value).c_str());
    }
}

bool ParseDocument(const QV::FileHandle& file, pugi::xml_document& document, std::string& bytes)
{
    if (!ReadWholeFile(file, bytes))
        return false;
    return document.load_buffer(bytes.data(), bytes.size()).status == pugi::status_ok;
}

template <class T> T Neutral()
{
    return T(0);
}

template <> bool Neutral<bool>()
{
    return false;
}

template <> std::string Neutral<std::string>()
{
    return std::string();
}

template <> glm::tquat<float> Neutral<glm::tquat<float>>()
{
    return glm::tquat<float>(0.0f, 0.0f, 0.0f, 0.0f);
}

} // namespace

// [SECTION] VariableConfigurations

uint32_t VariableConfigurations::Key(const char* name)
{
    return XXH32(name, std::strlen(name), k_keySeed);
}

template <class T> T VariableConfigurations::Get(std::map<uint32_t, T>& table, const char* name)
{
    const uint32_t key = Key(name);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto found = table.find(key);
        if (found != table.end())
            return found->second;
        if (m_missing.count({&table, key}) != 0)
            return Neutral<T>();
    }
    TS_PRINT_LOCATED(1, "Trying to get a variable \"%s\" that does not exist!!! Trying to reset it", name);
    // The store's mutex is released here: the fallback sets the variable through this same store.
    RestoreDefaultForLookup(name);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto found = table.find(key);
        if (found != table.end())
            return found->second;
        m_missing.insert({&table, key});
    }
    TS_PRINT_LOCATED(1, "Reset of settings didn't help. Stopping");
    return Neutral<T>();
}

template <class T> void VariableConfigurations::Set(std::map<uint32_t, T>& table, const char* name, const T& value)
{
    const uint32_t key = Key(name);
    std::lock_guard<std::mutex> lock(m_mutex);
    table[key] = value;
    m_missing.erase({&table, key});
    // Recorded so that a variable that was only ever set is saved under its name.
    m_names.try_emplace(key, name);
}

bool VariableConfigurations::GetBool(const char* name) { return Get(m_bools, name); }
int VariableConfigurations::GetInt(const char* name) { return Get(m_ints, name); }
float VariableConfigurations::GetFloat(const char* name) { return Get(m_floats, name); }
glm::tvec2<float> VariableConfigurations::GetVec2(const char* name) { return Get(m_vec2s, name); }
glm::tvec3<float> VariableConfigurations::GetVec3(const char* name) { return Get(m_vec3s, name); }
glm::tvec4<float> VariableConfigurations::GetVec4(const char* name) { return Get(m_vec4s, name); }
glm::tquat<float> VariableConfigurations::GetQuat(const char* name) { return Get(m_quats, name); }
glm::mat3 VariableConfigurations::GetMat3(const char* name) { return Get(m_mat3s, name); }
glm::tmat4x4<float> VariableConfigurations::GetMat4(const char* name) { return Get(m_mat4s, name); }
std::string VariableConfigurations::GetString(const char* name) { return Get(m_strings, name); }

void VariableConfigurations::SetBool(const char* name, const bool& value) { Set(m_bools, name, value); }
void VariableConfigurations::SetInt(const char* name, const int& value) { Set(m_ints, name, value); }
void VariableConfigurations::SetFloat(const char* name, const float& value) { Set(m_floats, name, value); }
void VariableConfigurations::SetVec2(const char* name, const glm::tvec2<float>& value) { Set(m_vec2s, name, value); }
void VariableConfigurations::SetVec3(const char* name, const glm::tvec3<float>& value) { Set(m_vec3s, name, value); }
void VariableConfigurations::SetVec4(const char* name, const glm::tvec4<float>& value) { Set(m_vec4s, name, value); }
void VariableConfigurations::SetQuat(const char* name, const glm::tquat<float>& value) { Set(m_quats, name, value); }
void VariableConfigurations::SetMat3(const char* name, const glm::mat3& value) { Set(m_mat3s, name, value); }
void VariableConfigurations::SetMat4(const char* name, const glm::tmat4x4<float>& value) { Set(m_mat4s, name, value); }
void VariableConfigurations::SetString(const char* name, const std::string& value) { Set(m_strings, name, value); }

void VariableConfigurations::ReadElement(const char* type, const char* name, const char* value)
{
    static const char* const k_types[] = {"bool", "int", "float", "vec2", "vec3",
                                          "vec4", "quat", "mat3", "mat4", "string"};
    int typeIndex = -1;
    for (int i = 0; i < 10 && typeIndex < 0; ++i)
    {
        if (std::strcmp(type, k_types[i]) == 0)
            typeIndex = i;
    }
    if (typeIndex < 0)
        return;

    const uint32_t key = Key(name);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_names[key] = name;
    }
    const QV::ParameterReader reader{std::string(value)};
    switch (typeIndex)
    {
    case 0: { bool v = false; reader.ToBool(v); SetBool(name, v); break; }
    case 1: { int v = 0; reader.ToInt(v); SetInt(name, v); break; }
    case 2: { float v = 0; reader.ToFloat(v); SetFloat(name, v); break; }
    case 3: { glm::tvec2<float> v; reader.ToVec2(v); SetVec2(name, v); break; }
    case 4: { glm::tvec3<float> v; reader.ToVec3(v); SetVec3(name, v); break; }
    case 5: { glm::tvec4<float> v; reader.ToVec4(v); SetVec4(name, v); break; }
    case 6: { glm::tquat<float> v; reader.ToQuat(v); SetQuat(name, v); break; }
    case 7: { glm::mat3 v; reader.ToMat3(v); SetMat3(name, v); break; }
    case 8: { glm::tmat4x4<float> v; reader.ToMat4(v); SetMat4(name, v); break; }
    default: { std::string v; reader.ToString(v); SetString(name, v); break; }
    }
}

bool VariableConfigurations::Load(QV::FileHandle file)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_missing.clear();
    }
    if (!file.Valid())
        return false;
    pugi::xml_document document;
    std::string bytes;
    const bool parsed = ParseDocument(file, document, bytes);
    const pugi::xml_node root = document.child("config");
    if (!root)
        return false;
    for (pugi::xml_node child = root.first_child(); child; child = child.next_sibling())
    {
        if (child.type() == pugi::node_element)
            ReadElement(child.name(), child.attribute("name").value(), child.attribute("value").value());
    }
    return parsed;
}

size_t VariableConfigurations::LoadMissing(QV::FileHandle file)
{
    if (!file.Valid())
        return 0;
    pugi::xml_document document;
    std::string bytes;
    ParseDocument(file, document, bytes);
    size_t added = 0;
    for (pugi::xml_node child = document.child("config").first_child(); child; child = child.next_sibling())
    {
        if (child.type() != pugi::node_element)
            continue;
        const char* name = child.attribute("name").value();
        bool known = false;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            known = m_names.count(Key(name)) != 0;
        }
        if (known)
            continue;
        ReadElement(child.name(), name, child.attribute("value").value());
        std::lock_guard<std::mutex> lock(m_mutex);
        added += m_names.count(Key(name));
    }
    return added;
}

void VariableConfigurations::LoadVariable(QV::FileHandle file, const char* name)
{
    if (!file.Valid())
        return;
    pugi::xml_document document;
    std::string bytes;
    ParseDocument(file, document, bytes);
    for (pugi::xml_node child = document.child("config").first_child(); child; child = child.next_sibling())
    {
        if (child.type() == pugi::node_element && std::strcmp(child.attribute("name").value(), name) == 0)
        {
            ReadElement(child.name(), child.attribute("name").value(), child.attribute("value").value());
            return;
        }
    }
}

bool VariableConfigurations::Save(QV::FileHandle file)
{
    if (!file.Valid())
        return false;
    pugi::xml_document document;
    pugi::xml_node root = document.append_child("config");
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        AppendElements(root, "bool", m_bools, m_names);
        AppendElements(root, "int", m_ints, m_names);
        AppendElements(root, "float", m_floats, m_names);
        AppendElements(root, "vec2", m_vec2s, m_names);
        AppendElements(root, "vec3", m_vec3s, m_names);
        AppendElements(root, "vec4", m_vec4s, m_names);
        AppendElements(root, "quat", m_quats, m_names);
        AppendElements(root, "mat3", m_mat3s, m_names);
        AppendElements(root, "mat4", m_mat4s, m_names);
        AppendElements(root, "string", m_strings, m_names);
    }
    FileWriter writer(file);
    document.save(writer, "\t", pugi::format_default, pugi::encoding_auto);
    return writer.Ok() && file.Flush();
}

// [SECTION] ConfigManager

void ConfigManager::Init()
{
    std::lock_guard<std::mutex> lock(s_callbackMutex);
    m_variableChangedCallback = nullptr;
}

void ConfigManager::LoadConfig()
{
    std::lock_guard<std::recursive_mutex> lock(s_fileMutex);
    if (QV::FileSystem::IsFile(k_configFile, QV::Location::LocalAppData))
    {
        const QV::FileHandle file =
            QV::FileSystem::OpenFile(k_configFile, QV::IFile::FILE_READ, QV::Location::LocalAppData);
        std::string bytes;
        const bool whole = ReadWholeFile(file, bytes);
        const bool read = m_variables.Load(file);
        s_fileState = read ? FileState::Loaded : FileState::Unreadable;
        s_fileBytes.reset();
        if (read && whole)
            s_fileBytes = std::move(bytes);
        if (!read)
        {
            Print(2, "Could not read the configuration \"%s\"; it is kept unchanged until a setting is saved",
                  k_configFile);
        }
        // A file that holds only some variables (one a user wrote with the key they care about) is completed
        // from the defaults quietly, instead of each missing variable warning (and rewriting the file) when it is
        // first read; a file that was read whole is written back completed, its own values kept.
        const size_t added = m_variables.LoadMissing(
            QV::FileSystem::OpenFile(k_defaultsFile, QV::IFile::FILE_READ, QV::Location::Resources));
        if (added != 0 && read)
            SaveVariables(WriteCause::Change);
    }
    else
    {
        // Nothing to lose: the defaults become the user's file.
        s_fileState = FileState::Loaded;
        ResetConfig();
    }
    m_constants.Load(QV::FileSystem::OpenFile(k_constantsFile, QV::IFile::FILE_READ, QV::Location::Resources));
}

void ConfigManager::SaveConfig()
{
    SaveVariables(WriteCause::Change);
}

void ConfigManager::ResetConfig()
{
    std::lock_guard<std::recursive_mutex> lock(s_fileMutex);
    QV::FileHandle defaults = QV::FileSystem::OpenFile(k_defaultsFile, QV::IFile::FILE_READ, QV::Location::Resources);
    if (!defaults.Valid())
        Print(1, "The default configuration \"%s\" was not found", k_defaultsFile);
    m_variables.Load(defaults);
    SaveVariables(WriteCause::Reset);
}

void ConfigManager::ResetVariable(const char* name)
{
    std::lock_guard<std::recursive_mutex> lock(s_fileMutex);
    LoadDefaultVariable(name);
    SaveVariables(WriteCause::Change);
}

boost::filesystem::path ConfigManager::CreateTempConfig()
{
    std::lock_guard<std::recursive_mutex> lock(s_fileMutex);
    QV::FileSystem::Copy(k_configFile, QV::Location::LocalAppData, k_snapshotFile, QV::Location::LocalAppData);
    return QV::FileSystem::GetAbsolutePath(k_snapshotFile, QV::Location::LocalAppData);
}

boost::filesystem::path ConfigManager::CreatePrivateConfigCopy()
{
    std::lock_guard<std::recursive_mutex> lock(s_fileMutex);
    std::string bytes;
    if (!ReadWholeFile(QV::FileSystem::OpenFile(k_configFile, QV::IFile::FILE_READ, QV::Location::LocalAppData), bytes))
        return boost::filesystem::path();
    const boost::filesystem::path folder =
        QV::FileSystem::GetAbsolutePath(k_configFile, QV::Location::LocalAppData).parent_path();
    std::string pattern = (folder / "config-upload-XXXXXX.xml").string();
    // mkstemps makes the file with mode 0600 whatever the umask, and never opens one that exists.
    const int fd = ::mkstemps(pattern.data(), 4);
    if (fd < 0)
        return boost::filesystem::path();
    bool written = Platform::WriteAll(fd, bytes.data(), bytes.size());
    written = ::close(fd) == 0 && written;
    if (!written)
    {
        ::unlink(pattern.c_str());
        return boost::filesystem::path();
    }
    return pattern;
}

void ConfigManager::CopyTempToConfig()
{
    std::lock_guard<std::recursive_mutex> lock(s_fileMutex);
    if (!QV::FileSystem::IsFile(k_snapshotFile, QV::Location::LocalAppData))
        return;
    std::string bytes;
    if (!ReadWholeFile(QV::FileSystem::OpenFile(k_snapshotFile, QV::IFile::FILE_READ, QV::Location::LocalAppData),
                       bytes))
    {
        Print(2, "Could not read \"%s\"; \"%s\" is left unchanged", k_snapshotFile, k_configFile);
        return;
    }
    ReplaceConfigFile(k_configFile, bytes);
}

void ConfigManager::SetVariableChangedCallback(const std::function<void()>& callback)
{
    std::lock_guard<std::mutex> lock(s_callbackMutex);
    m_variableChangedCallback = callback;
}

void ConfigManager::NotifyChanged()
{
    std::function<void()> callback;
    {
        std::lock_guard<std::mutex> lock(s_callbackMutex);
        callback = m_variableChangedCallback;
    }
    if (callback)
        callback();
}

bool ConfigManager::GetBoolVariable(const char* name) { return m_variables.GetBool(name); }
int ConfigManager::GetIntVariable(const char* name) { return m_variables.GetInt(name); }
float ConfigManager::GetFloatVariable(const char* name) { return m_variables.GetFloat(name); }
std::string ConfigManager::GetStringVariable(const char* name) { return m_variables.GetString(name); }
glm::tvec2<float> ConfigManager::GetVec2Variable(const char* name) { return m_variables.GetVec2(name); }
glm::tvec3<float> ConfigManager::GetVec3Variable(const char* name) { return m_variables.GetVec3(name); }

void ConfigManager::SetBoolVariable(const char* name, const bool& value)
{
    {
        std::lock_guard<std::recursive_mutex> lock(s_fileMutex);
        s_heldBools.erase(name);
        m_variables.SetBool(name, value);
        SaveVariables(WriteCause::Set);
    }
    NotifyChanged();
}

void ConfigManager::SetIntVariable(const char* name, const int& value)
{
    {
        std::lock_guard<std::recursive_mutex> lock(s_fileMutex);
        s_heldInts.erase(name);
        m_variables.SetInt(name, value);
        SaveVariables(WriteCause::Set);
    }
    NotifyChanged();
}

void ConfigManager::SetFloatVariable(const char* name, const float& value)
{
    m_variables.SetFloat(name, value);
    SaveVariables(WriteCause::Set);
    NotifyChanged();
}

void ConfigManager::SetStringVariable(const char* name, const std::string& value)
{
    m_variables.SetString(name, value);
    SaveVariables(WriteCause::Set);
    NotifyChanged();
}

void ConfigManager::SetVec2Variable(const char* name, const glm::tvec2<float>& value)
{
    m_variables.SetVec2(name, value);
    SaveVariables(WriteCause::Set);
    NotifyChanged();
}

void ConfigManager::SetVec3Variable(const char* name, const glm::tvec3<float>& value)
{
    m_variables.SetVec3(name, value);
    SaveVariables(WriteCause::Set);
    NotifyChanged();
}

void ConfigManager::HoldBoolVariable(const char* name, bool value)
{
    {
        std::lock_guard<std::recursive_mutex> lock(s_fileMutex);
        const auto [held, first] = s_heldBools.try_emplace(name, Held<bool>{m_variables.GetBool(name), 0});
        ++held->second.holds;
        m_variables.SetBool(name, value);
    }
    NotifyChanged();
}

void ConfigManager::HoldIntVariable(const char* name, int value)
{
    {
        std::lock_guard<std::recursive_mutex> lock(s_fileMutex);
        const auto [held, first] = s_heldInts.try_emplace(name, Held<int>{m_variables.GetInt(name), 0});
        ++held->second.holds;
        m_variables.SetInt(name, value);
    }
    NotifyChanged();
}

void ConfigManager::ReleaseBoolVariable(const char* name)
{
    {
        std::lock_guard<std::recursive_mutex> lock(s_fileMutex);
        const auto held = s_heldBools.find(name);
        if (held == s_heldBools.end() || --held->second.holds > 0)
            return;
        m_variables.SetBool(name, held->second.stored);
        s_heldBools.erase(held);
    }
    NotifyChanged();
}

void ConfigManager::ReleaseIntVariable(const char* name)
{
    {
        std::lock_guard<std::recursive_mutex> lock(s_fileMutex);
        const auto held = s_heldInts.find(name);
        if (held == s_heldInts.end() || --held->second.holds > 0)
            return;
        m_variables.SetInt(name, held->second.stored);
        s_heldInts.erase(held);
    }
    NotifyChanged();
}
