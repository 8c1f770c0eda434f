// Arbitrary fields as one saved view of the legacy local database and its picture, imported once as the
// application does at start: the rows (texts, pose and scene pose JSON, renderer code, enabled options,
// frame, a slider) become a card, and the picture its full image and thumbnail. Bad rows and pictures may
// only give a card without them.
//
// Input: fields separated by the byte 0x1F, in this order: title, picture file name, description, pose JSON,
// card id | attachment: project name, renderer code, scene pose JSON, enabled options, frame | slider name,
// slider value | the card's attachment id | the picture's bytes (the rest of the input). Numbers are given
// as text and stored with the columns' affinity, as the old tool's database may hold anything.
//
// Beyond the sanitizers' checks: at most the one card is imported, and the database goes only once it is.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>
#include <sqlite3.h>

#include "FuzzScratchFolder.h"
#include "DataLibraries/Cards/LegacyDatabaseImporter.h"
#include "Framework/FileSystem/QVFileSystem.h"
#include "Framework/QVAssert.h"

namespace LegacyDatabaseFuzzLocal
{
namespace fs = boost::filesystem;

void Quiet(const char*, va_list) {}

const fs::path& Root()
{
    static const FuzzScratchFolder s_scratch("ts-legacydb-fuzz");
    static const fs::path s_root = [] {
        LoggingFunc = Quiet;
        const fs::path folder = s_scratch.Path();
        ::setenv("XDG_DATA_HOME", (folder / "data").c_str(), 1);
        ::setenv("XDG_STATE_HOME", (folder / "state").c_str(), 1);
        ::setenv("HOME", folder.c_str(), 1);
        return QV::FileSystem::GetAbsolutePath("", QV::Location::LocalAppData);
    }();
    return s_root;
}

std::vector<std::string> Fields(const uint8_t* data, size_t size)
{
    std::vector<std::string> fields(1);
    for (size_t i = 0; i < size; ++i)
    {
        if (data[i] == 0x1F && fields.size() < 14)
            fields.emplace_back();
        else
            fields.back().push_back(char(data[i]));
    }
    fields.resize(14);
    return fields;
}

bool Run(sqlite3* db, const char* sql, const std::vector<const std::string*>& values)
{
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK)
        return false;
    for (size_t i = 0; i < values.size(); ++i)
        sqlite3_bind_text(statement, int(i + 1), values[i]->data(), int(values[i]->size()), SQLITE_STATIC);
    const bool done = sqlite3_step(statement) == SQLITE_DONE;
    sqlite3_finalize(statement);
    return done;
}

bool MakeDatabase(const fs::path& path, const std::vector<std::string>& f)
{
    sqlite3* db = nullptr;
    bool made = sqlite3_open(path.c_str(), &db) == SQLITE_OK;
    if (made)
        sqlite3_exec(db, "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF", nullptr, nullptr, nullptr);
    made = made &&
           Run(db,
               "CREATE TABLE QuorixNotebookBackend_volumeattachment (id INTEGER, project TEXT, renderer TEXT, "
               "scene_pose TEXT, options TEXT, frame INTEGER)",
               {}) &&
           Run(db, "CREATE TABLE QuorixNotebookBackend_slidertable (id INTEGER, name TEXT, value REAL, attachment INTEGER)",
               {}) &&
           Run(db,
               "CREATE TABLE QuorixNotebookBackend_card (c0, title TEXT, picture TEXT, description TEXT, c4, c5, c6, "
               "pose TEXT, c8, c9, card_id TEXT, c11, attachment INTEGER)",
               {}) &&
           Run(db, "INSERT INTO QuorixNotebookBackend_volumeattachment VALUES (1, ?, ?, ?, ?, ?)",
               {&f[5], &f[6], &f[7], &f[8], &f[9]}) &&
           Run(db, "INSERT INTO QuorixNotebookBackend_slidertable VALUES (1, ?, ?, 1)", {&f[10], &f[11]}) &&
           Run(db, "INSERT INTO QuorixNotebookBackend_card VALUES (0, ?, ?, ?, 0, 0, 0, ?, 0, 0, ?, 0, ?)",
               {&f[0], &f[1], &f[2], &f[3], &f[4], &f[12]});
    sqlite3_close(db);
    return made;
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace LegacyDatabaseFuzzLocal;
    const fs::path& root = Root();
    boost::system::error_code error;
    fs::remove_all(root, error);
    fs::create_directories(root / "media", error);
    const std::vector<std::string> f = Fields(data, size);
    if (!MakeDatabase(root / "localdb.sqlite", f))
        return 0;
    // The picture under the name the card gives, when that is a name at all.
    if (!f[1].empty() && f[1].find('/') == std::string::npos && f[1].find('\0') == std::string::npos &&
        f[1] != "." && f[1] != "..")
        std::ofstream((root / "media" / f[1]).string(), std::ios::binary) << f[13];

    LegacyDatabaseImporter importer;
    if (importer.GetImportedCount() > 1 || (importer.GetRemovedDatabase() && importer.GetImportedCount() != 1))
        std::abort();
    return 0;
}
