#pragma once

// The calls of SQLite that the legacy database import makes, from the engine module libtessaly_sqlite.so
// (SqliteModule.cpp), which alone links SQLite: only a start that finds a legacy database loads it.

#include <string>

#include <sqlite3.h>

struct SqliteFunctions
{
    int (*open_v2)(const char* path, sqlite3** db, int flags, const char* vfs);
    int (*close)(sqlite3* db);
    const char* (*errmsg)(sqlite3* db);
    int (*prepare_v2)(sqlite3* db, const char* sql, int bytes, sqlite3_stmt** statement, const char** tail);
    int (*step)(sqlite3_stmt* statement);
    int (*finalize)(sqlite3_stmt* statement);
    int (*column_count)(sqlite3_stmt* statement);
    const unsigned char* (*column_text)(sqlite3_stmt* statement, int column);
    int (*column_bytes)(sqlite3_stmt* statement, int column);
    int (*column_int)(sqlite3_stmt* statement, int column);
    double (*column_double)(sqlite3_stmt* statement, int column);
};

inline constexpr const char* k_sqliteModule = "libtessaly_sqlite.so";
inline constexpr const char* k_sqliteModuleEntry = "ts_module_sqlite";
