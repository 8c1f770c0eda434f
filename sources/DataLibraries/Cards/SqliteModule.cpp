// The engine module libtessaly_sqlite.so: SQLite's functions for the legacy database import
// (SqliteLibrary.h). Nothing else of the engine is linked here.

#include "DataLibraries/Cards/SqliteLibrary.h"
#include "Platform/EngineModule.h"

namespace
{
const SqliteFunctions k_sqliteFunctions = {
    &sqlite3_open_v2,      &sqlite3_close,       &sqlite3_errmsg,      &sqlite3_prepare_v2,
    &sqlite3_step,         &sqlite3_finalize,    &sqlite3_column_count, &sqlite3_column_text,
    &sqlite3_column_bytes, &sqlite3_column_int,  &sqlite3_column_double,
};
}

TS_ENGINE_MODULE_ENTRY(ts_module_sqlite, SqliteFunctions, k_sqliteFunctions)
