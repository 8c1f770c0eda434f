// Arbitrary bytes as a label-name CSV file, imported (LabelManager::IngestCSV, as the batch import runs it) into a
// fresh project store that already holds two names.
//
// Beyond the sanitizers' checks: every stored name is one cell of the file or one of the two, without the blanks
// around it and never empty; no name is stored twice; importing the same file again stores nothing more.
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Annotations/LabelManager/LabelManager.h"
#include "MetaStoreFuzz.h"

namespace LabelNamesCsvFuzzLocal
{
void Check(bool condition)
{
    if (!condition)
        std::abort();
}

std::vector<std::pair<std::string, std::string>> StoredNames(const ProjectIO::DBAccessor& db)
{
    std::vector<std::pair<std::string, std::string>> names;
    db.GetStringsWithPrefix(db.GetCurrentExperiment() + "::labels::", names);
    return names;
}
} // namespace LabelNamesCsvFuzzLocal

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace LabelNamesCsvFuzzLocal;
    using namespace MetaStoreFuzz;
    static const bool clocked = [] {
        LabelManager::SetClock([] { return std::time_t(1714571107); });
        return true;
    }();
    (void)clocked;
    ProjectIO::DBAccessor& db = Meta().Db();
    db.SetCurrentDirectory(ProjectIO::DBAccessor::k_defaultExperiment);
    db.PutString(db.GetCurrentExperiment() + "::labels::1", "Nucleus");
    db.PutString(db.GetCurrentExperiment() + "::labels::2", "Membrane");
    const fs::path file = WriteInput("names.csv", data, size);

    LabelManager manager(nullptr);
    manager.InjectDB(db);
    Check(manager.IngestCSV(file));
    const auto names = StoredNames(db);
    std::set<std::string> distinct;
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (const auto& [key, name] : names)
    {
        Check(!name.empty() && distinct.insert(name).second);
        Check(std::string(" \t\v\f").find(name.front()) == std::string::npos &&
              std::string(" \t\v\f").find(name.back()) == std::string::npos);
        // A cell stands in the file as it was read, unless it was quoted with doubled quotes inside.
        Check(name == "Nucleus" || name == "Membrane" || name.find('"') != std::string::npos ||
              text.find(name) != std::string::npos);
    }
    Check(manager.IngestCSV(file));
    Check(StoredNames(db).size() == names.size());
    return 0;
}
