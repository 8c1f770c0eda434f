// Reading a 1,000,000-atom mmCIF file in the archive's fixed-width layout into a structure, and a 300,000-atom
// PDB file that the library itself wrote (serials and residue numbers past the decimal columns in hybrid-36),
// each beside Debian's structure library (python3-gemmi) reading the same file into its structure:
// - in a fresh /usr/bin/python3 process per read, beside that interpreter only importing the library (the
//   start-up share of those rows): the ratios printed are our read time over the library's less the start-up;
// - in one kept /usr/bin/python3 process, the read timed inside Python: the ratios printed are over that time.
// The readers complete every residue with the data archive's templates (the bonds its atoms make), as the
// application does; the library's structure holds no such bonds. Run it under `taskset -c A,B`: the PDB pair
// runs on both cores given (our read completes the residues on a second thread, as the application does on two
// cores or more; the library reads on one thread), the mmCIF rows and their kept process pinned to the first
// core. The PDB pair is repeated 7 times and its ratios are of the medians.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "BenchSupport.h"
#include "Tables/MultivariateData/StructureReader.h"
#include "Platform/ProcessorCount.h"
#include "Framework/QVDataArchive.h"

namespace
{
constexpr int k_atoms = 1000000;
constexpr int k_atomsPerResidue = 8;
constexpr int k_chains = 50;

const std::string& StructureFile()
{
    static const std::string path = [] {
        std::string file = "/tmp/structure-bench-" + std::to_string(::getpid()) + ".cif";
        std::ofstream stream(file, std::ios::binary);
        stream << "data_BENCH\n#\n_entry.id BENCH\n#\n"
                  "_audit_conform.dict_name mmcif_pdbx.dic\n_audit_conform.dict_version 5.380\n"
                  "_audit_conform.dict_location http://mmcif.pdb.org/dictionaries/ascii/mmcif_pdbx.dic\n#\n"
                  "loop_\n_atom_site.group_PDB\n_atom_site.id\n_atom_site.type_symbol\n_atom_site.label_atom_id\n"
                  "_atom_site.label_alt_id\n_atom_site.label_comp_id\n_atom_site.label_asym_id\n"
                  "_atom_site.label_entity_id\n_atom_site.label_seq_id\n_atom_site.pdbx_PDB_ins_code\n"
                  "_atom_site.Cartn_x\n_atom_site.Cartn_y\n_atom_site.Cartn_z\n_atom_site.occupancy\n"
                  "_atom_site.B_iso_or_equiv\n_atom_site.pdbx_formal_charge\n_atom_site.auth_seq_id\n"
                  "_atom_site.auth_comp_id\n_atom_site.auth_asym_id\n_atom_site.auth_atom_id\n"
                  "_atom_site.pdbx_PDB_model_num\n";
        static const char* const names[k_atomsPerResidue] = {"N", "CA", "C", "O", "CB", "CG", "CD", "NE"};
        static const char* const elements[k_atomsPerResidue] = {"N", "C", "C", "O", "C", "C", "C", "N"};
        const int residuesPerChain = k_atoms / k_atomsPerResidue / k_chains;
        char line[200];
        for (int i = 0; i < k_atoms; ++i)
        {
            const int residue = i / k_atomsPerResidue;
            const int chain = residue / residuesPerChain;
            const int seq = residue % residuesPerChain + 1;
            const char chainId[3] = {char('A' + chain % 26), char('A' + chain / 26), 0};
            const int a = i % k_atomsPerResidue;
            const int length = std::snprintf(
                line, sizeof line,
                "ATOM   %-7d %-1s %-4s . ARG %-2s 1 %-4d ? %8.3f %8.3f %8.3f 1.00 20.00 ? %-4d ARG %-2s %-4s 1\n",
                i + 1, elements[a], names[a], chainId, seq, -500.0 + (i % 9973) * 0.1, 250.0 - (i % 7919) * 0.05,
                (i % 4001) * 0.25, seq, chainId, names[a]);
            stream.write(line, length);
        }
        stream << "#\n";
        return file;
    }();
    return path;
}

constexpr int k_pdbAtoms = 300000;

// Written by the library: 30 chains of residues of ten atoms; empty when the library is missing.
const std::string& PdbFile()
{
    static const std::string path = [] {
        const std::string file = "/tmp/structure-bench-" + std::to_string(::getpid()) + ".pdb";
        const std::string command =
            "/usr/bin/python3 -c '\n"
            "import gemmi, sys\n"
            "st = gemmi.Structure(); m = gemmi.Model(\"1\")\n"
            "names = (\"N\", \"CA\", \"C\", \"O\", \"CB\", \"CG\", \"CD\", \"NE\", \"CZ\", \"NH1\")\n"
            "for c in range(30):\n"
            "    ch = gemmi.Chain(chr(65 + c % 26) if c < 26 else chr(97 + c - 26))\n"
            "    for r in range(1000):\n"
            "        res = gemmi.Residue(); res.name = \"ARG\"; res.seqid = gemmi.SeqId(r + 1, \" \")\n"
            "        for k, n in enumerate(names):\n"
            "            a = gemmi.Atom(); a.name = n; a.element = gemmi.Element(n[0]); a.occ = 1.0\n"
            "            a.pos = gemmi.Position(-500 + (r * 10 + k) % 9973 * 0.1, c * 3.5, k * 0.25)\n"
            "            res.add_atom(a)\n"
            "        ch.add_residue(res)\n"
            "    m.add_chain(ch)\n"
            "st.add_model(m); st.setup_entities(); st.write_pdb(sys.argv[1])\n"
            "' " + file;
        return std::system(command.c_str()) == 0 ? file : std::string();
    }();
    return path;
}

void ReadPdbFile(benchmark::State& state)
{
    const std::string& path = PdbFile();
    if (path.empty())
    {
        state.SkipWithError("Debian's python3 lacks gemmi (python3-gemmi), which writes the file");
        return;
    }
    for (auto _ : state)
    {
        PDBReader reader;
        const MolecularStructure* structure = reader.Read(path);
        size_t atoms = 0;
        if (structure)
            for (const MolecularChain& chain : structure->chains)
                atoms += chain.atoms.size();
        if (atoms != size_t(k_pdbAtoms))
            state.SkipWithError("the file did not read");
        benchmark::DoNotOptimize(structure);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * k_pdbAtoms);
}
constexpr int k_pdbRepetitions = 7;
BENCHMARK(ReadPdbFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(k_pdbRepetitions);

void ReadMmcifFile(benchmark::State& state)
{
    const BenchSupport::OneCore pinned;
    const std::string& path = StructureFile();
    for (auto _ : state)
    {
        MMCIFReader reader;
        const MolecularStructure* structure = reader.Read(path);
        size_t atoms = 0;
        if (structure)
            for (const MolecularChain& chain : structure->chains)
                atoms += chain.atoms.size();
        if (atoms != size_t(k_atoms))
            state.SkipWithError("the file did not read");
        benchmark::DoNotOptimize(structure);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * k_atoms);
}
BENCHMARK(ReadMmcifFile)->Unit(benchmark::kMillisecond)->UseRealTime();

bool LibraryAvailable()
{
    return std::system("/usr/bin/python3 -c 'import gemmi' > /dev/null 2>&1") == 0;
}

void Reference_LibraryReadsFile(benchmark::State& state)
{
    if (!LibraryAvailable())
    {
        state.SkipWithError("Debian's python3 lacks gemmi (python3-gemmi)");
        return;
    }
    const std::string command = "/usr/bin/python3 -c 'import gemmi, sys; st = gemmi.read_structure(sys.argv[1]); "
                                "sys.exit(0 if st[0].count_atom_sites() == " +
                                std::to_string(k_atoms) + " else 1)' " + StructureFile();
    for (auto _ : state)
        if (std::system(command.c_str()) != 0)
            state.SkipWithError("the library did not read the file");
    state.SetItemsProcessed(int64_t(state.iterations()) * k_atoms);
}
BENCHMARK(Reference_LibraryReadsFile)->Unit(benchmark::kMillisecond)->UseRealTime();

void Reference_LibraryReadsPdbFile(benchmark::State& state)
{
    if (!LibraryAvailable() || PdbFile().empty())
    {
        state.SkipWithError("Debian's python3 lacks gemmi (python3-gemmi)");
        return;
    }
    const std::string command = "/usr/bin/python3 -c 'import gemmi, sys; st = gemmi.read_structure(sys.argv[1]); "
                                "sys.exit(0 if st[0].count_atom_sites() == " +
                                std::to_string(k_pdbAtoms) + " else 1)' " + PdbFile();
    for (auto _ : state)
        if (std::system(command.c_str()) != 0)
            state.SkipWithError("the library did not read the file");
    state.SetItemsProcessed(int64_t(state.iterations()) * k_pdbAtoms);
}
BENCHMARK(Reference_LibraryReadsPdbFile)->Unit(benchmark::kMillisecond)->UseRealTime();

// setup() reads the file once (and answers with its atom count); step() reads it.
std::string LibraryProgram(const std::string& path)
{
    return R"(
import gemmi
def setup():
    return gemmi.read_structure(")" + path + R"(")[0].count_atom_sites()
def step():
    gemmi.read_structure(")" + path + R"(")
)";
}

std::unique_ptr<BenchSupport::PythonReference> s_keptPdb, s_keptMmcif;

void Reference_LibraryReadsPdbFileInProcess(benchmark::State& state)
{
    BenchSupport::RunPythonRows(state, s_keptPdb.get(), "Debian's python3 lacks gemmi (python3-gemmi)");
    state.SetItemsProcessed(int64_t(state.iterations()) * k_pdbAtoms);
}
BENCHMARK(Reference_LibraryReadsPdbFileInProcess)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Repetitions(k_pdbRepetitions);

void Reference_LibraryReadsFileInProcess(benchmark::State& state)
{
    const BenchSupport::OneCore pinned;
    BenchSupport::RunPythonRows(state, s_keptMmcif.get(), "Debian's python3 lacks gemmi (python3-gemmi)");
    state.SetItemsProcessed(int64_t(state.iterations()) * k_atoms);
}
BENCHMARK(Reference_LibraryReadsFileInProcess)->Unit(benchmark::kMillisecond)->UseManualTime();

void Reference_LibraryStartUp(benchmark::State& state)
{
    for (auto _ : state)
        if (std::system("/usr/bin/python3 -c 'import gemmi'") != 0)
            state.SkipWithError("Debian's python3 lacks gemmi (python3-gemmi)");
}
BENCHMARK(Reference_LibraryStartUp)->Unit(benchmark::kMillisecond)->UseRealTime();
} // namespace

// The engine's time over the library's read less the interpreter's start-up and import, both from fresh
// processes.
void PrintOverReadWithoutStartUp(const BenchSupport::RatioReporter& reporter, const std::string& engine,
                                 const std::string& library, const std::string& startUp)
{
    const double ours = reporter.RealTime(engine), theirs = reporter.RealTime(library),
                 start = reporter.RealTime(startUp);
    if (ours > 0.0 && theirs > start && start > 0.0)
        std::printf("%s / (%s - %s) = %.2f (the library's read less the start-up: %.1f ms)\n", engine.c_str(),
                    library.c_str(), startUp.c_str(), ours / (theirs - start), theirs - start);
}

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (!QV::DataArchive::Mount(std::string(TS_BINARY_DIR) + "/data.qv"))
        std::fprintf(stderr, "no data archive: residues are left without their template bonds\n");
    if (LibraryAvailable())
    {
        if (!PdbFile().empty())
            s_keptPdb = std::make_unique<BenchSupport::PythonReference>(LibraryProgram(PdbFile()));
        const std::string cores = BenchSupport::CoresText();
        const int processors = Platform::UsableProcessorCount();
        const BenchSupport::OneCore pinned;
        s_keptMmcif = std::make_unique<BenchSupport::PythonReference>(LibraryProgram(StructureFile()));
        std::printf("the PDB rows (our read on %s, the library's kept process) run on %s, the mmCIF rows and "
                    "their kept process on core %d; load %s\n",
                    processors >= 2 ? "two threads" : "one thread", cores.c_str(), pinned.core, BenchSupport::LoadText().c_str());
    }
    BenchSupport::RatioReporter reporter("time over the library's time");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const std::string repeats = "/repeats:" + std::to_string(k_pdbRepetitions);
    PrintOverReadWithoutStartUp(reporter, "ReadMmcifFile", "Reference_LibraryReadsFile", "Reference_LibraryStartUp");
    PrintOverReadWithoutStartUp(reporter, "ReadPdbFile" + repeats + "/real_time_median",
                                "Reference_LibraryReadsPdbFile", "Reference_LibraryStartUp");
    reporter.PrintRatio("ReadMmcifFile", "Reference_LibraryReadsFileInProcess/manual_time");
    reporter.PrintMedianRatio("ReadPdbFile" + repeats + "/real_time",
                              "Reference_LibraryReadsPdbFileInProcess" + repeats + "/manual_time");
    std::printf("load after: %s\n", BenchSupport::LoadText().c_str());
    s_keptPdb.reset();
    s_keptMmcif.reset();
    benchmark::Shutdown();
    std::remove(StructureFile().c_str());
    if (!PdbFile().empty())
        std::remove(PdbFile().c_str());
    return 0;
}
