#pragma once

// The process-wide store of named, typed user settings and its XML files.
//
// Variables are keyed by the XXH32 hash (seed 0x01234567) of their names; a name is compared as text only
// when one variable is read back from the defaults. The ten typed tables are independent: one name may hold
// an int and a float at once, and a getter of one type does not see the others.
//
// Files (names relative to their QV::FileSystem root):
//   "config.xml"           LocalAppData  the user's variables
//   "config.tmp"           LocalAppData  the next "config.xml" while it is written
//   "temp_config.xml"      LocalAppData  a snapshot of "config.xml" for the front end and the online services
//   "DefaultVarConfig.xml" Resources     the shipped default of every variable
//   "ConstantsConfig.xml"  Resources     constants (m_constants)
//
// File format: root element "config"; one child per variable, named by its type keyword ("bool", "int",
// "float", "vec2", "vec3", "vec4", "quat", "mat3", "mat4", "string") with the attributes "name" and "value"
// (the text form of QV::ParameterReader). Written in that type order, ascending key within a type, indented
// with tabs. Unknown elements are skipped when read.
//
// Locking: every store guards its tables with its own mutex. One process-wide recursive file mutex is held by
// every operation that reads or writes a configuration file, so that no two writes interleave; it is always
// taken before a store's mutex, never after. The change listener runs on the setting thread with no lock held.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include <boost/filesystem/path.hpp>
#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include "Framework/QVFileHandle.h"
#include "TsApi.h"

class TS_API VariableConfigurations
{
public:
    // A name that this type's table lacks logs two warnings, restores the variable from the defaults (see
    // ConfigManager) and looks again; still missing gives false, 0, a zero vector or matrix, or "". A name
    // found missing that way answers so at once and quietly afterwards (a request loop asks for its settings
    // thousands of times), until a Set or Load of this store.
    bool GetBool(const char* name);
    int GetInt(const char* name);
    float GetFloat(const char* name);
    glm::tvec2<float> GetVec2(const char* name);
    glm::tvec3<float> GetVec3(const char* name);
    glm::tvec4<float> GetVec4(const char* name);
    glm::tquat<float> GetQuat(const char* name);
    glm::mat3 GetMat3(const char* name);
    glm::tmat4x4<float> GetMat4(const char* name);
    std::string GetString(const char* name);

    // Inserts or overwrites; the name is recorded for saving when the key has none yet. Touches no file.
    void SetBool(const char* name, const bool& value);
    void SetInt(const char* name, const int& value);
    void SetFloat(const char* name, const float& value);
    void SetVec2(const char* name, const glm::tvec2<float>& value);
    void SetVec3(const char* name, const glm::tvec3<float>& value);
    void SetVec4(const char* name, const glm::tvec4<float>& value);
    void SetQuat(const char* name, const glm::tquat<float>& value);
    void SetMat3(const char* name, const glm::mat3& value);
    void SetMat4(const char* name, const glm::tmat4x4<float>& value);
    void SetString(const char* name, const std::string& value);

    // Adds every variable of a configuration file (the later of two elements with one name and type wins).
    // True when the file was read whole and parsed without error; what a damaged document still delivers
    // under "config" is loaded all the same.
    bool Load(QV::FileHandle file);
    // Adds the variables of a configuration file whose names the store does not know yet (what it holds stays as
    // it is); the count added.
    size_t LoadMissing(QV::FileHandle file);
    // Reads the first element whose "name" is `name` (byte for byte), whatever its type; nothing when none.
    void LoadVariable(QV::FileHandle file, const char* name);
    // Writes the whole store. True when every byte reached the file object.
    bool Save(QV::FileHandle file);

    // The key of a name.
    static uint32_t Key(const char* name);

private:
    template <class T> T Get(std::map<uint32_t, T>& table, const char* name);
    template <class T> void Set(std::map<uint32_t, T>& table, const char* name, const T& value);
    void ReadElement(const char* type, const char* name, const char* value);

    std::map<uint32_t, bool> m_bools;
    std::map<uint32_t, int32_t> m_ints;
    std::map<uint32_t, float> m_floats;
    std::map<uint32_t, glm::tvec2<float>> m_vec2s;
    std::map<uint32_t, glm::tvec3<float>> m_vec3s;
    std::map<uint32_t, glm::tvec4<float>> m_vec4s;
    std::map<uint32_t, glm::tquat<float>> m_quats;
    std::map<uint32_t, glm::mat3> m_mat3s;
    std::map<uint32_t, glm::tmat4x4<float>> m_mat4s;
    std::map<uint32_t, std::string> m_strings;
    std::map<uint32_t, std::string> m_names;
    // (table, key) of the names whose restore did not help.
    std::set<std::pair<const void*, uint32_t>> m_missing;
    std::mutex m_mutex;
};

// Static members only.
//
// "config.xml" is replaced, never written in place: the new content goes to "config.tmp", which is flushed,
// synced and checked, then renamed over "config.xml" in one step, and the folder is synced. A failed write
// leaves "config.xml" as it was and is logged as an error.
//
// The memory store is written to "config.xml" only once it holds what that file held: after LoadConfig read
// the file without error, after LoadConfig created it from the defaults, or after ResetConfig. Before that,
// a getter that misses restores the default in memory only; after a LoadConfig that could not read or parse
// the file, the same, until an explicit setter, SaveConfig, ResetConfig or ResetVariable replaces the file.
class TS_API ConfigManager
{
public:
    // Empties the change listener; loads nothing.
    static void Init();
    // Loads "config.xml" (or, when there is none, creates it through ResetConfig) and the constants. Variables the
    // file lacks are taken from the defaults, quietly, and a file read whole is written back with them.
    static void LoadConfig();
    static void SaveConfig();
    // Loads every default over the variables in memory and writes "config.xml".
    static void ResetConfig();
    // Loads the default of one variable (when the defaults hold it) and writes "config.xml".
    static void ResetVariable(const char* name);
    // Copies "config.xml" to "temp_config.xml"; returns the absolute path of the copy.
    static boost::filesystem::path CreateTempConfig();
    // Copies "config.xml" to a new file of its own beside it ("config-upload-XXXXXX.xml", readable by its owner
    // only) for a caller that sends it somewhere and then deletes it: unlike "temp_config.xml", no later call
    // rewrites it. The absolute path of the copy, or an empty path when "config.xml" cannot be read or the copy
    // cannot be written (nothing is left then).
    static boost::filesystem::path CreatePrivateConfigCopy();
    // Replaces "config.xml" by "temp_config.xml"; the values in memory take the copy at the next LoadConfig.
    static void CopyTempToConfig();
    static void SetVariableChangedCallback(const std::function<void()>& callback);

    static bool GetBoolVariable(const char* name);
    static int GetIntVariable(const char* name);
    static float GetFloatVariable(const char* name);
    static std::string GetStringVariable(const char* name);
    static glm::tvec2<float> GetVec2Variable(const char* name);
    static glm::tvec3<float> GetVec3Variable(const char* name);

    // Each sets the value, saves the whole file, then calls the listener once (also when nothing changed). A
    // save that would write the bytes the file already holds (as this process last read or wrote them) writes
    // nothing. Setting a held variable (below) ends its hold: the new value is the stored one.
    static void SetBoolVariable(const char* name, const bool& value);
    static void SetIntVariable(const char* name, const int& value);
    static void SetFloatVariable(const char* name, const float& value);
    static void SetStringVariable(const char* name, const std::string& value);
    static void SetVec2Variable(const char* name, const glm::tvec2<float>& value);
    static void SetVec3Variable(const char* name, const glm::tvec3<float>& value);

    // Holds a value for this process alone: the getters return it, while every save writes the value the
    // variable had before its first hold, so "config.xml" never holds it (a process that is killed meanwhile
    // leaves the user's value stored). Nothing is written by a hold or its release; each calls the listener.
    static void HoldBoolVariable(const char* name, bool value);
    static void HoldIntVariable(const char* name, int value);
    // Ends one hold; the last one gives the variable back the value it had before its first hold (a hold that
    // another one follows keeps the later value until then). Nothing when the variable is not held.
    static void ReleaseBoolVariable(const char* name);
    static void ReleaseIntVariable(const char* name);

private:
    static VariableConfigurations m_constants;
    static std::function<void()> m_variableChangedCallback;

public:
    static VariableConfigurations m_variables;

private:
    static void NotifyChanged();
};
