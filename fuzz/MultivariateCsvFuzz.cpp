// Arbitrary bytes as a comma-separated table imported into a project's store: the first byte says whether the
// first line names the columns, the rest is the file. The table is then loaded back and shown as a scatter plot.
//
// Beyond the sanitizers' checks: a refused file stores nothing; an accepted one stores a record that loads back
// to the same columns, each holding every counted row, and that encodes to the same bytes again; "mvdCount" is
// that row count; every point of the plot lies in the unit cube with an opaque colour.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "MetaStoreFuzz.h"
#include "Tables/MultivariateData/MVDLoader.h"
#include "Tables/MultivariateData/Visualization.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace MetaStoreFuzz;
    if (size < 1)
        return 0;
    StoreMeta& meta = Meta();
    ProjectIO::DBAccessor& db = meta.Db();
    db.SetCurrentDirectory(ProjectIO::DBAccessor::k_defaultExperiment);
    const bool header = data[0] & 1;
    const fs::path input = WriteInput("cells.csv", data + 1, size - 1);

    const bool accepted = MVD::Loader::IngestFromCSV(db, input, header);
    std::string tableKey, countKey, stored, count;
    if (!db.MakeExperimentKey("multivariateData::cells", tableKey) || !db.MakeExperimentKey("mvdCount", countKey))
        std::abort();
    const bool hasTable = db.Get(tableKey, stored), hasCount = db.Get(countKey, count);
    if (!accepted)
    {
        if (hasTable || hasCount)
            std::abort();
        return 0;
    }
    if (!hasTable || !hasCount || count.size() != 4)
        std::abort();
    int32_t rows = 0;
    std::memcpy(&rows, count.data(), 4);

    const MVD::DataTable table = MVD::Loader::LoadTable(db, "cells");
    if (table.GetName() != "cells")
        std::abort();
    if (MVD::EncodeTable(table) != stored)
        std::abort();
    for (const MVD::ColumnPtr& column : table.GetColumns())
    {
        if (column->GetCount() != size_t(rows))
            std::abort();
        for (int32_t r = 0; r < rows; ++r)
            if (!column->GetText(std::to_string(r)))
                std::abort();
    }

    MVD::Visualization plot(nullptr, nullptr, table);
    plot.Rebuild();
    plot.Update();
    for (const MVD::VisualizationPoint& point : plot.GetPoints())
    {
        for (int a = 0; a < 3; ++a)
            if (!(point.position[a] >= 0.0f && point.position[a] <= 1.0f))
                std::abort();
        if (point.color.a != 255 || !point.valid)
            std::abort();
        (void)plot.BuildLabel(point);
    }
    return 0;
}
