// Arbitrary bytes as CIF text, read twice: as the structure reader reads it (archive layout detection, the atom
// table with start-only and text-range columns, a category deferred behind it) and with a catch-all callback
// that takes every category, so that nothing is passed over.
//
// Beyond the sanitizers' checks: bad text may only end in std::runtime_error (the parser's syntax errors), never
// in a logic error or another exception, and every value handed out lies inside the input or is a copy.
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "Tables/MultivariateData/CifParser.h"

namespace CifParserFuzzLocal
{
size_t g_cifFuzzSink = 0;

std::vector<CifColumnBinding> CifFuzzBindings(CifParser& parser, const std::vector<std::string>& wanted)
{
    std::vector<CifColumnBinding> bindings;
    for (size_t i = 0; i < wanted.size(); ++i)
    {
        CifColumnBinding binding;
        binding.column = parser.GetColumnIndex(wanted[i], false);
        binding.textRange = i % 2 == 0;
        binding.onRange = [](const char* b, const char* e) {
            if (e < b)
                std::abort();
            for (const char* p = b; p < e; ++p)
                g_cifFuzzSink += static_cast<unsigned char>(*p);
        };
        binding.onValue = [](const char* b) { g_cifFuzzSink += static_cast<size_t>(std::strtod(b, nullptr) != 0); };
        bindings.push_back(std::move(binding));
    }
    return bindings;
}

void CifFuzzReadAll(CifParser& parser, const std::vector<std::string>& wanted, int maxRows)
{
    const std::vector<CifColumnBinding> bindings = CifFuzzBindings(parser, wanted);
    for (int row = 0; row < maxRows && parser.ReadRow(bindings); ++row)
    {
    }
}

void CifFuzzRun(CifParser& parser, const std::string& text)
{
    try
    {
        parser.Parse(text.c_str());
    }
    catch (const std::logic_error&)
    {
        std::abort();
    }
    catch (const std::runtime_error&)
    {
    }
}
} // namespace CifParserFuzzLocal

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace CifParserFuzzLocal;
    const std::string text(reinterpret_cast<const char*>(data), size);

    CifParser structure;
    structure.EnablePDBxStyleDetection();
    structure.RegisterCategory("atom_site", [&] {
        CifFuzzReadAll(structure,
                       {"group_PDB", "id", "type_symbol", "label_atom_id", "label_alt_id", "label_comp_id",
                        "label_asym_id", "label_seq_id", "Cartn_x", "Cartn_y", "Cartn_z", "pdbx_PDB_model_num"},
                       1 << 30);
    });
    structure.RegisterCategory(
        "struct_conn",
        [&] {
            // Stops early: the parser passes over the rest.
            CifFuzzReadAll(structure, {"conn_type_id", "ptnr1_label_atom_id", "ptnr2_label_atom_id"}, 2);
        },
        {"atom_site"});
    CifFuzzRun(structure, text);

    CifParser everything;
    everything.EnablePDBxStyleDetection();
    everything.SetCatchAllCallback([&] {
        const std::vector<std::string> columns = everything.GetColumnNames();
        CifFuzzReadAll(everything, columns, 1 << 30);
    });
    CifFuzzRun(everything, text);
    return 0;
}
