// The residue templates the build ships in data.qv: a fresh process (the templates load once per process, and
// other tests of this program install their own) reads a PDB file of standard residues and finds their bonds,
// each bond once.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "Tables/MultivariateData/StructureReader.h"
#include "Framework/QVDataArchive.h"
#include "Support/ChildTest.h"
#include "Support/LogCapture.h"
#include "Support/ScratchFolder.h"

namespace
{
const char* const k_shippedTemplatesFolder = "TS_SHIPPED_TEMPLATES_FOLDER";

std::string ShippedTemplatesAtom(const char* record, int serial, const char* name, const char* residue, int number)
{
    char line[96];
    std::snprintf(line, sizeof line, "%-6s%5d %-4s %3s A%4d    %8.3f%8.3f%8.3f  1.00  0.00", record, serial, name,
                  residue, number, 0.0, 0.0, 0.0);
    return std::string(line) + "\n";
}

// The bonds of one residue as "serial-serial" pairs in the order the templates add them.
std::string ShippedTemplatesBonds(const MolecularResidue& residue)
{
    std::string out;
    for (const MolecularBond& bond : residue.bonds)
        out += std::to_string(bond.first.serial) + "-" + std::to_string(bond.second.serial) + " ";
    return out;
}
} // namespace

TEST(StructureShippedTemplatesChild, BondsStandardResidues)
{
    const char* folder = std::getenv(k_shippedTemplatesFolder);
    if (!folder)
        GTEST_SKIP() << "runs as the child of StructureShippedTemplates.StandardResiduesAreBondedInAFreshProcess";
    ASSERT_TRUE(QV::DataArchive::Mount(boost::filesystem::path(TS_BINARY_DIR) / "data.qv"));

    // Alanine with its terminal oxygen (PDB names with their leading blank), water, a DNA adenosine's phosphate
    // written with today's names (OP1/OP2) and the old ones (O1P/O2P), and a residue no template knows.
    std::string text;
    int serial = 1;
    for (const char* name : {" N", " CA", " C", " O", " CB", " OXT"})
        text += ShippedTemplatesAtom("ATOM", serial++, name, "ALA", 1);
    for (const char* name : {" O", " H1", " H2"})
        text += ShippedTemplatesAtom("HETATM", serial++, name, "HOH", 2);
    for (const char* name : {" P", " OP1", " OP2", " O5'", " C5'"})
        text += ShippedTemplatesAtom("ATOM", serial++, name, " DA", 3);
    for (const char* name : {" P", " O1P", " O2P", " O5'"})
        text += ShippedTemplatesAtom("ATOM", serial++, name, "  A", 4);
    text += ShippedTemplatesAtom("HETATM", serial++, "FE", "HEM", 5);
    const std::string path = std::string(folder) + "/standard.pdb";
    std::ofstream(path, std::ios::binary) << text;

    TestSupport::LogCapture log;
    PDBReader reader;
    const MolecularStructure* structure = reader.Read(path);
    ASSERT_NE(structure, nullptr);
    ASSERT_EQ(structure->chains.size(), 1u);
    const auto& residues = structure->chains[0].residues;
    ASSERT_EQ(residues.size(), 5u) << "waters rejoin their chain";
    EXPECT_EQ(ShippedTemplatesBonds(residues[0]), "1-2 2-3 2-5 3-4 6-3 ");
    EXPECT_EQ(ShippedTemplatesBonds(residues[1]), "7-8 7-9 ");
    EXPECT_EQ(ShippedTemplatesBonds(residues[2]), "10-11 10-12 10-13 13-14 ");
    EXPECT_EQ(ShippedTemplatesBonds(residues[3]), "15-16 15-17 15-18 ");
    EXPECT_EQ(ShippedTemplatesBonds(residues[4]), "");
    EXPECT_EQ(log.Text().find("\"ALA\" not found"), std::string::npos) << log.Text();
    EXPECT_NE(log.Text().find("Residue information for \"HEM\" not found in HET Dictionary"), std::string::npos);
}

TEST(StructureShippedTemplates, StandardResiduesAreBondedInAFreshProcess)
{
    TestSupport::ScratchFolder folder("ts-templates");
    const int status = TestSupport::RunChildTest("StructureShippedTemplatesChild.BondsStandardResidues",
                                                 {std::string(k_shippedTemplatesFolder) + "=" + folder.Path().string()});
    EXPECT_TRUE(TestSupport::ChildPassed(status)) << "the child's output above says which bond differs";
}
