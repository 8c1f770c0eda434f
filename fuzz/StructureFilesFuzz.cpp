// Arbitrary bytes as a molecular structure file: the first byte picks PDB or mmCIF, the rest is the file.
//
// Beyond the sanitizers' checks: a read gives a structure or null, never an exception; every residue's atoms
// are atoms of its chain, and every bond joins atoms that the structure holds.
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <memory>
#include <set>
#include <string>

#include "Tables/MultivariateData/StructureReader.h"
#include "FuzzScratchFolder.h"
#include "Framework/QVAssert.h"

namespace StructureFilesFuzzLocal
{
void QuietStructureLog(const char*, va_list) {}

const boost::filesystem::path& StructureFuzzFolder()
{
    static const FuzzScratchFolder s_folder("ts-structure-fuzz");
    return s_folder.Path();
}
} // namespace StructureFilesFuzzLocal

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace StructureFilesFuzzLocal;
    LoggingFunc = QuietStructureLog;
    if (size < 1)
        return 0;
    const bool cif = data[0] & 1;
    const boost::filesystem::path input = StructureFuzzFolder() / (cif ? "input.cif" : "input.pdb");
    std::ofstream(input.string(), std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data + 1), std::streamsize(size - 1));

    std::unique_ptr<StructureReader> reader;
    if (cif)
        reader = std::make_unique<MMCIFReader>();
    else
        reader = std::make_unique<PDBReader>();
    const MolecularStructure* structure = nullptr;
    try
    {
        structure = reader->Read(input.string());
    }
    catch (const std::exception&)
    {
        std::abort();
    }
    if (!structure)
        return 0;
    std::set<int64_t> serials;
    for (const MolecularChain& chain : structure->chains)
    {
        size_t inResidues = 0;
        for (const MolecularResidue& residue : chain.residues)
            inResidues += residue.atoms.size();
        if (inResidues != chain.atoms.size())
            std::abort();
        for (const Atom& atom : chain.atoms)
            serials.insert(atom.serial);
    }
    for (const MolecularBond& bond : structure->bonds)
        if (!serials.count(bond.first.serial) || !serials.count(bond.second.serial))
            std::abort();
    return 0;
}
