// Arbitrary bytes as the stored record of a multivariate table (DecodeTable), as a shared project's store may hold
// it. A record is refused or read whole.
//
// Beyond the sanitizers' checks: a table that reads writes back (EncodeTable) to a record that reads as the same
// table, and writes the same bytes again.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Tables/MultivariateData/DataTable.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    MVD::DataTable table;
    if (!MVD::DecodeTable(bytes, table))
    {
        if (!table.GetName().empty() || !table.GetColumns().empty())
            std::abort(); // a refused record leaves the table as it was
        return 0;
    }
    const std::string written = MVD::EncodeTable(table);
    MVD::DataTable again;
    if (!MVD::DecodeTable(written, again) || MVD::EncodeTable(again) != written || again.GetName() != table.GetName() ||
        again.GetColumnTypes() != table.GetColumnTypes() || again.GetColumns().size() != table.GetColumns().size())
        std::abort();
    return 0;
}
