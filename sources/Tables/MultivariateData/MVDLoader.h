#pragma once

// Reads per-object tables from comma-separated text files into a project's store, and loads them back.
//
// A file's first data line decides the columns: a field that reads as a number makes a float column, any other
// a text column. Fields are never quoted: every comma separates. Rows are numbered by their line, counted from
// 0 at the first data line.

#include <string>

#include <boost/filesystem/path.hpp>

#include "Tables/MultivariateData/DataTable.h"
#include "ProjectFileIO/DBAccessor.h"
#include "TsApi.h"

namespace MVD
{

class TS_API Loader
{
public:
    // The largest file read.
    static constexpr size_t k_maxFileBytes = size_t(1) << 30;

    // Stores the table of the file under "multivariateData::" and the file's stem, and the number of rows read
    // under "mvdCount", in the store's current experiment. False, with nothing stored, when the file cannot be
    // read, its first data line has fewer than three fields (a notification says so), a number is beyond the
    // float range or the store refuses the record.
    static bool IngestFromCSV(ProjectIO::DBAccessor& db, const boost::filesystem::path& path, bool header);
    // The same reading from bytes, without the store: false where IngestFromCSV refuses the file.
    static bool ParseCSV(const std::string& bytes, const std::string& name, bool header, DataTable& table,
                         int32_t& rows);

    // The table stored under "multivariateData::" followed by the name in the store's current experiment; an
    // empty table (empty name, no columns) when there is none or the record does not read.
    static DataTable LoadTable(const ProjectIO::DBAccessor& db, const std::string& name);
};

} // namespace MVD
