// Structure files into structures: PDB fixtures (chains, residues, waters, models, alternate locations, CONECT
// bonds, carriage-return lines, malformed records), mmCIF fixtures (chains, numbers, coordinates, connections),
// element styles and cancelling.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "Tables/MultivariateData/StructureReader.h"
#include "Platform/MessageBox.h"
#include "Framework/FileSystem/QVFileSystem.h"
#include "Support/LogCapture.h"
#include "Support/ScratchFolder.h"

namespace
{
// Collects the text of every message box shown while it lives.
using namespace Platform;
// Swaps in a scripted presenter for the length of a scope and puts the earlier one back at the
// end. Instances must therefore end in the reverse order of their creation, which local variables
// do by themselves. The tests search the collected text instead of comparing it whole.
class ShownMessages
{
public:
    // The initializer uses m_presenter, which works because members are built in declaration
    // order: m_presenter stands above m_old and already holds its object here. Swapping the two
    // declarations would pass an unconstructed pointer.
    ShownMessages() : m_old(SetMessageBoxPresenter(m_presenter)) {}
    ~ShownMessages() { SetMessageBoxPresenter(m_old); }
    // Joins the texts of the requests shown so far, one line end after each, so it can be called
    // more than once as further messages arrive. With nothing shown it gives an empty string.
    std::string Text() const
    {
        std::string text;
        for (const MessageBoxRequest& request : m_presenter->GetShown())
            text += request.text + "\n";
        return text;
    }

private:
    std::shared_ptr<ScriptedMessageBoxPresenter> m_presenter = std::make_shared<ScriptedMessageBoxPresenter>();
    // The presenter that was installed before; holding it in a shared pointer keeps it alive until
    // the destructor hands it back.
    std::shared_ptr<IMessageBoxPresenter> m_old;
};

// A PDB atom line in the format's columns.
std::string PdbAtom(const char* record, int serial, const char* name, const char* residue, char chain, int number,
                    double x, double y, double z, const char* element = "")
{
    // The columns add up to 78 characters, so 96 leaves room. Counted from zero, the atom name
    // starts at 12, the residue name at 17, the chain at 21, the number at 22, and x, y and z at
    // 30, 38 and 46, with the element at 76. Tests below cut and overwrite lines at these offsets.
    // A serial of more than five digits would shift all that follows it.
    char line[96];
    // The atom name is left-justified in four columns, so the caller's leading blank decides where
    // it starts: " CA" becomes " CA " and "CA" becomes "CA  ". The residue name is right-justified
    // in three.
    std::snprintf(line, sizeof line, "%-6s%5d %-4s %3s %c%4d    %8.3f%8.3f%8.3f  1.00  0.00          %2s", record,
                  serial, name, residue, chain, number, x, y, z, element);
    return line;
}

// Shortens a structure to one comparable line: two characters of chain id, then name, number and
// atom count per residue. A chain A holding residue MET 1 with four atoms gives "A : MET1x4;".
// Bonds, coordinates and serials are left out, so tests that care about those check them
// separately.
std::string Summary(const MolecularStructure& structure)
{
    std::string out;
    for (const MolecularChain& chain : structure.chains)
    {
        // The ids and names are character arrays read with explicit lengths, so padding blanks are
        // part of the result: a one-letter chain shows as "A " before the colon.
        out += std::string(chain.id.data(), 2) + ":";
        for (const MolecularResidue& residue : chain.residues)
            out += " " + std::string(residue.name.data(), 3) + std::to_string(residue.sequenceNumber) + "x" +
                   std::to_string(residue.atoms.size());
        out += ";";
    }
    return out;
}

class StructureReaderTest : public ::testing::Test
{
protected:
    std::string Write(const std::string& name, const std::string& text)
    {
        // A second call with the same name overwrites the first file, which the loops below rely
        // on.
        const std::string path = m_folder / name;
        // Binary mode keeps the bytes as given, which the tests of "\r" and "\r\n" need on
        // platforms that translate line ends. The stream is a temporary, so the file is flushed
        // and closed at the end of this statement, before a reader opens it.
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    // GoogleTest builds a new fixture object per test, so tests do not see each other's files
    // through this member.
    TestSupport::ScratchFolder m_folder;
};

TEST_F(StructureReaderTest, PdbGroupsChainsResiduesAndBonds)
{
    // Chain A is left for chain B and met again with HOH 201, and once more in the second model.
    // The atom of the second model is a MET 1 again, but the last residue of chain A is HOH 201 by
    // then, so a new residue begins instead of the first one growing.
    const std::string text = "HEADER    TEST\n"
                             "MODEL        1\n" +
                             PdbAtom("ATOM", 1, " N", "MET", 'A', 1, 1, 2, 3, "N") + "\n" +
                             PdbAtom("ATOM", 2, " CA", "MET", 'A', 1, 1.5, -2.25, 3, "C") + "\n" +
                             // alternate locations of one atom: both kept in the same residue
                             PdbAtom("ATOM", 3, " CB", "MET", 'A', 1, 1, 1, 1, "C") + "\n" +
                             PdbAtom("ATOM", 4, " CB", "MET", 'A', 1, 1, 1, 2, "C") + "\n" +
                             PdbAtom("ATOM", 5, " N", "GLY", 'A', 52, 0, 0, 0) + "\n" +
                             // insertion code 52A joins residue 52
                             PdbAtom("ATOM", 6, " N", "GLY", 'A', 52, 0, 0, 1) + "\n" + "TER\n" +
                             PdbAtom("ATOM", 7, " N", "ALA", 'B', 1, 0, 0, 0) + "\n" +
                             PdbAtom("HETATM", 8, " O", "HOH", 'A', 201, 9, 9, 9, "O") + "\n" + "ENDMDL\nMODEL 2\n" +
                             PdbAtom("ATOM", 9, " N", "MET", 'A', 1, 1, 2, 3) + "\n" + "ENDMDL\n" +
                             "CONECT    1    2    3\n"
                             "CONECT    2    1\n"
                             "CONECT    3   99    1\n"
                             "CONECT   98    1\n"
                             "END\n";
    PDBReader reader;
    const MolecularStructure* structure = reader.Read(Write("a.pdb", text));
    ASSERT_NE(structure, nullptr);
    // The four MET atoms include both CB positions. The final MET1x1 comes from the second model,
    // so atoms of later models are added to the same chains.
    EXPECT_EQ(Summary(*structure), "A : MET1x4 GLY52x2 HOH201x1 MET1x1;B : ALA1x1;");
    EXPECT_EQ(reader.GetProgress(), 100);
    // Index 1 is the CA atom, because a chain's atoms stay in file order. Its name keeps the four
    // columns of the file, leading blank included.
    const Atom& ca = structure->chains[0].atoms[1];
    EXPECT_EQ(std::string(ca.name.data(), 4), " CA ");
    EXPECT_EQ(ca.serial, 2);
    EXPECT_FLOAT_EQ(ca.y, -2.25f);
    EXPECT_EQ(ca.style.red, 35u); // carbon from the element columns
    // Six partners are named, but two bonds remain. The first record gives 1-2 and 1-3; "2 1" and
    // the 1 in "3 99 1" repeat these from the other end, and serials 98 and 99 belong to no atom.
    ASSERT_EQ(structure->bonds.size(), 2u);
    EXPECT_EQ(structure->bonds[0].first.serial, 1);
    EXPECT_EQ(structure->bonds[0].second.serial, 2);
    EXPECT_EQ(structure->bonds[1].second.serial, 3);
}

TEST_F(StructureReaderTest, PdbLineEndsAndShortRecords)
{
    struct Case
    {
        const char* what;
        std::string text;
        std::string summary;
    };
    // The two atoms lie in residues 1 and 2, so a missed line end shows as a missing residue in
    // the summary.
    const std::string a = PdbAtom("ATOM", 1, " N", "MET", 'A', 1, 1, 2, 3);
    const std::string b = PdbAtom("ATOM", 2, " CA", "MET", 'A', 2, 1, 2, 3);
    // The bare "ATOM" line is passed over without an error. Forty bytes of an atom line end two
    // characters into y, and the atom is still counted. The residue name " ZN" is expected back as
    // "ZN ", moved to the left.
    const Case cases[] = {
        {"line feeds", a + "\n" + b + "\n", "A : MET1x1 MET2x1;"},
        {"carriage returns only", a + "\r" + b + "\r", "A : MET1x1 MET2x1;"},
        {"carriage return and line feed", a + "\r\n" + b + "\r\n", "A : MET1x1 MET2x1;"},
        {"a bare ATOM word and a 40-byte atom line", "ATOM\n" + b.substr(0, 40) + "\n", "A : MET2x1;"},
        {"right-justified residue name", PdbAtom("HETATM", 1, "ZN", " ZN", 'C', 5, 0, 0, 0) + "\n", "C : ZN 5x1;"},
    };
    for (const Case& c : cases)
    {
        PDBReader reader;
        const MolecularStructure* structure = reader.Read(Write("c.pdb", c.text));
        // The case name is printed on failure, since the cases share one file name.
        ASSERT_NE(structure, nullptr) << c.what;
        EXPECT_EQ(Summary(*structure), c.summary) << c.what;
    }
}

// What a read gives, atom by atom, chain by chain and residue by residue.
std::string Everything(const MolecularStructure& structure)
{
    // Coordinates are written with the stream's default of six significant digits, so smaller
    // differences do not show. Bonds and styles are not part of the text; a comparison of two
    // results covers the grouping, the order, the names, the serials and the positions.
    std::ostringstream out;
    for (const MolecularChain& chain : structure.chains)
    {
        // The chain's own atom count is written beside the residues' atoms, so a chain whose list
        // disagrees with its residues would show.
        out << std::string(chain.id.data(), 2) << "[" << chain.atoms.size() << "]";
        for (const MolecularResidue& residue : chain.residues)
        {
            out << " " << std::string(residue.name.data(), 3) << residue.sequenceNumber << ":";
            for (const Atom& atom : residue.atoms)
                out << atom.serial << "," << std::string(atom.name.data(), 4) << "," << atom.x << "," << atom.y << ","
                    << atom.z << ";";
        }
        out << "\n";
    }
    return out.str();
}

TEST_F(StructureReaderTest, PdbFilesLargerThanOneReadPieceGiveWhatTheirLinesSay)
{
    // The file is read a piece at a time and counted first: about 3.5 MB of atoms (lines crossing the pieces'
    // ends), chain A interrupted by chain B and then continued, first in its last residue (which takes the
    // atoms of both runs) and then in new ones, and the same text with other line ends, a remark longer than a
    // piece and no final line end.
    std::vector<std::string> lines;
    // The serial runs on through the calls below, so it gives an atom's place in the whole file
    // and not in its chain.
    int serial = 1;
    // Appends count residues of the chain, numbered from first. Every seventh serial is written as
    // HETATM, which mixes both record types within a residue. The coordinates follow from the
    // serial, so an atom that lands in the wrong place also has visibly wrong values.
    const auto residues = [&](char chain, int first, int count, int atoms) {
        for (int r = first; r < first + count; ++r)
            for (int a = 0; a < atoms; ++a, ++serial)
                lines.push_back(PdbAtom(serial % 7 ? "ATOM" : "HETATM", serial, a % 2 ? " CA" : " N", "ARG", chain, r,
                                        serial * 0.001, -serial * 0.002, (serial % 1000) * 0.25));
    };
    residues('A', 1, 2000, 10);
    residues('B', 1, 1500, 9);
    // Three more atoms for residue 2000, which was the last of chain A before chain B began. They
    // must join its ten atoms and not open a second residue 2000.
    residues('A', 2000, 1, 3);
    residues('A', 2001, 800, 10);
    // Builds the file text from the same lines. A REMARK line goes in before the zero-based index
    // remarkAt, even when remarkBytes is 0, so the first files begin with an empty remark. With
    // lastEnd false the text stops right after the last atom's columns.
    const auto join = [&lines](const std::string& end, size_t remarkAt, size_t remarkBytes, bool lastEnd) {
        std::string text;
        for (size_t i = 0; i < lines.size(); ++i)
        {
            if (i == remarkAt)
                text += "REMARK " + std::string(remarkBytes, 'x') + end;
            text += lines[i];
            if (i + 1 < lines.size() || lastEnd)
                text += end;
        }
        return text;
    };
    PDBReader plain;
    // This reading is first checked by counts and then serves as the reference for the other
    // cases.
    const MolecularStructure* expected = plain.Read(Write("plain.pdb", join("\n", 0, 0, true)));
    ASSERT_NE(expected, nullptr);
    // The reference is kept as text, so the later comparisons do not depend on the structure that
    // this reader returned.
    const std::string whole = Everything(*expected);
    ASSERT_EQ(expected->chains.size(), 2u);
    // 2000 residues of 10 atoms, the 3 added to residue 2000, and 800 residues of 10: 28,003
    // atoms.
    EXPECT_EQ(expected->chains[0].atoms.size(), 2000u * 10 + 3 + 800 * 10);
    // 2000 + 800; the run that goes back to residue 2000 adds no residue.
    EXPECT_EQ(expected->chains[0].residues.size(), 2800u);
    EXPECT_EQ(expected->chains[0].residues[1999].atoms.size(), 13u);
    // The last of the 13 atoms comes after 20,000 atoms of chain A and 13,500 of chain B, which
    // makes its serial 33,503. This shows that the second run was appended behind the first.
    EXPECT_EQ(expected->chains[0].residues[1999].atoms.back().serial, 2000 * 10 + 1500 * 9 + 3);
    EXPECT_EQ(expected->chains[1].residues.back().atoms.size(), 9u);
    EXPECT_EQ(plain.GetProgress(), 100);

    struct Case
    {
        const char* what;
        std::string text;
    };
    // The remark holds 3 * 1,048,576 letters and stands at index 20,000, in front of serial
    // 20,001, the first atom of chain B. The last two cases also lack the final line end, so the
    // last atom must be taken at the end of the file.
    const Case cases[] = {
        {"carriage returns only", join("\r", 0, 0, true)},
        {"carriage returns and line feeds", join("\r\n", 0, 0, false)},
        {"a remark of 3 MB before atom 20,000", join("\n", 20000, 3u << 20, false)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        PDBReader reader;
        const MolecularStructure* structure = reader.Read(Write("other.pdb", c.text));
        ASSERT_NE(structure, nullptr);
        EXPECT_EQ(Everything(*structure), whole);
        EXPECT_EQ(reader.GetProgress(), 100);
    }
}

TEST_F(StructureReaderTest, PdbFailuresAreShownAndGiveNothing)
{
    // Offset 38 is the start of the y field and 8 its width. The line keeps its length, so y is
    // the one field that cannot be read as a number.
    std::string bad = PdbAtom("HETATM", 1, " N", "MET", 'A', 1, 1, 2, 3);
    bad.replace(38, 8, "   abc  ");
    struct Case
    {
        std::string path;
        std::string message;
    };
    // A folder opens as a stream but has no size to read.
    const std::string folder = m_folder / "folder.pdb";
    std::filesystem::create_directory(folder);
    const Case cases[] = {
        {Write("empty.pdb", ""), "File size is 0."},
        {m_folder / "missing.pdb", "File size is 0."},
        {folder, "File size is 0."},
        {Write("bad.pdb", "REMARK\n" + bad + "\n"), "HETATM record is malformed on line 2."},
    };
    for (const Case& c : cases)
    {
        // A new collector per case, so a message from an earlier case cannot satisfy the checks of
        // a later one.
        ShownMessages log;
        PDBReader reader;
        EXPECT_EQ(reader.Read(c.path), nullptr) << c.path;
        // The message must name the file as well as the cause, which the next check looks for.
        EXPECT_NE(log.Text().find("Error parsing \"" + c.path + "\""), std::string::npos) << log.Text();
        EXPECT_NE(log.Text().find(c.message), std::string::npos) << log.Text();
    }
}

TEST_F(StructureReaderTest, ElementStyles)
{
    struct Case
    {
        // The two characters of an element symbol, a blank second one for one-letter elements.
        char s0, s1;
        uint32_t r, g, b;
        float radius;
    };
    // 'C','A' stands for calcium here and must not get carbon's colour. The bytes \xC3 and \xA9
    // are negative where char is signed, so they check that the symbol lookup copes with such
    // values; the pair is expected to get the same style as 'F','e'.
    const Case cases[] = {
        {'O', ' ', 255, 13, 13, 0.76f}, {'N', ' ', 135, 200, 255, 0.775f}, {'C', 'A', 61, 255, 0, 0.9f},
        {'F', 'e', 0, 204, 0, 0.9f},    {'\xC3', '\xA9', 0, 204, 0, 0.9f},  {'Z', 'N', 125, 128, 176, 0.9f},
    };
    PDBReader reader;
    for (const Case& c : cases)
    {
        Atom atom;
        // The style is set on an Atom directly, so no file is needed for this part.
        reader.SetElementStyle(atom, c.s0, c.s1);
        EXPECT_EQ(atom.style.red, c.r) << c.s0 << c.s1;
        EXPECT_EQ(atom.style.green, c.g) << c.s0 << c.s1;
        EXPECT_EQ(atom.style.blue, c.b) << c.s0 << c.s1;
        EXPECT_FLOAT_EQ(atom.style.radius, c.radius) << c.s0 << c.s1;
    }
    // Blank element columns: the symbol comes from the atom name's first two columns.
    const std::string carbon = PdbAtom("ATOM", 1, " CA", "ALA", 'A', 1, 0, 0, 0).substr(0, 54);
    // Cutting at 54 keeps the line up to the end of z and drops the element. The names then
    // decide: " CA" starts one column later than "CA", so the first two columns read blank and C
    // in one case and CA in the other. The checks below expect red 35 for carbon and 61 for
    // calcium, the latter as in the table above.
    const std::string calcium = PdbAtom("HETATM", 2, "CA", "CA", 'B', 2, 0, 0, 0).substr(0, 54);
    const MolecularStructure* structure = reader.Read(Write("e.pdb", carbon + "\n" + calcium + "\n"));
    ASSERT_NE(structure, nullptr);
    EXPECT_EQ(structure->chains[0].atoms[0].style.red, 35u);
    EXPECT_EQ(structure->chains[1].atoms[0].style.red, 61u);
}

TEST(StructureNumberRulesTest, IntegersAndCoordinates)
{
    // An integer is read up to the first character that does not belong to it, so "12a" gives 12.
    // The mmCIF placeholder "." has no digits and gives 0, where the decimal rule below gives NaN.
    EXPECT_EQ(StructureValueInteger("-5"), -5);
    EXPECT_EQ(StructureValueInteger("12a"), 12);
    EXPECT_EQ(StructureValueInteger("."), 0);
    struct Case
    {
        const char* text;
        double value; // NaN: no number
    };
    // Exponents, a minus sign and a trailing blank are accepted. A leading plus is not: "+1.5"
    // counts as no number, and the mmCIF test below expects the same of a coordinate written that
    // way.
    const Case cases[] = {{"1.5e+3", 1500.0}, {"-0.25", -0.25}, {"27.340 ", 27.34}, {"1e-12", 1e-12},
                          {"+1.5", NAN},      {".", NAN},       {"?", NAN},         {"-3", -3.0}};
    for (const Case& c : cases)
    {
        const double read = StructureDecimal(c.text);
        // NaN compares unequal to itself, so the cases without a number need a check of their own.
        if (std::isnan(c.value))
        {
            EXPECT_TRUE(std::isnan(read)) << c.text;
        }
        else
        {
            EXPECT_DOUBLE_EQ(read, c.value) << c.text;
        }
    }
}

// The first line, "data_T" and its line end, is 7 bytes long; tests insert further items at that
// offset. Connection c1 joins two SG atoms that exist in the atom table, while c2 names an atom XX
// in residue 9 that does not, so a correct read gives one bond.
const char* const k_mmcifHead = "data_T\n"
                                "loop_\n"
                                "_struct_conn.id\n"
                                "_struct_conn.ptnr1_label_atom_id\n"
                                "_struct_conn.ptnr1_auth_seq_id\n"
                                "_struct_conn.ptnr1_label_asym_id\n"
                                "_struct_conn.ptnr2_label_atom_id\n"
                                "_struct_conn.ptnr2_auth_seq_id\n"
                                "_struct_conn.ptnr2_label_asym_id\n"
                                "c1 SG 3 AAA SG -5 B\n"
                                "c2 SG 3 AAA XX 9 B\n"
                                "#\n";
// The data rows are padded to one common length of 45 characters with their columns aligned,
// trailing blanks included. Tests also read this table as a fixed-width one, so a changed value
// must keep its column's width. The x of the water is ".", and "+1.5" is the z of the first atom.
const char* const k_mmcifAtoms = "loop_\n"
                                 "_atom_site.group_PDB\n"
                                 "_atom_site.id\n"
                                 "_atom_site.type_symbol\n"
                                 "_atom_site.label_atom_id\n"
                                 "_atom_site.auth_comp_id\n"
                                 "_atom_site.auth_seq_id\n"
                                 "_atom_site.label_asym_id\n"
                                 "_atom_site.Cartn_x\n"
                                 "_atom_site.Cartn_y\n"
                                 "_atom_site.Cartn_z\n"
                                 "ATOM   1 S SG  CYS 3  AAA 1.5e+3 -0.25  +1.5 \n"
                                 "ATOM   2 C CA  CYS 3  AAA 1.000  2.000  3.000\n"
                                 "ATOM   3 S SG  CYS -5 B   4.000  5.000  6.000\n"
                                 "HETATM 4 O O   HOH 7  AAA .      0      0    \n"
                                 "#\n";

TEST_F(StructureReaderTest, MmcifAtomsChainsAndConnections)
{
    // The two items that the loop adds on its second pass. The same table then follows a declared
    // dictionary, and the result must be the same with and without them.
    const std::string conform = "_audit_conform.dict_name mmcif_pdbx.dic\n_audit_conform.dict_version 5.3\n";
    for (const bool stylized : {false, true})
    {
        // A fresh copy per pass, so the insertion does not reach the shared head.
        std::string text = k_mmcifHead;
        if (stylized)
            text.insert(7, conform);
        text += k_mmcifAtoms;
        MMCIFReader reader;
        const MolecularStructure* structure = reader.Read(Write("s.cif", text));
        ASSERT_NE(structure, nullptr);
        // The asym id AAA is cut to the two characters that a chain id holds. The connection table
        // spells it AAA too, so its ids must be shortened in the same way for c1 to find its atom.
        EXPECT_EQ(Summary(*structure), "AA: CYS3x2 HOH7x1;B : CYS-5x1;") << stylized;
        const Atom& sg = structure->chains[0].atoms[0];
        EXPECT_FLOAT_EQ(sg.x, 1500.0f);
        EXPECT_FLOAT_EQ(sg.y, -0.25f);
        // "+1.5" is no number under the decimal rule; the atom is kept with a NaN coordinate.
        EXPECT_TRUE(std::isnan(sg.z));
        // Index 2 of this chain is the water with serial 4, since serial 3 went to chain B. Its
        // "." becomes NaN as well, and the atom is not dropped.
        EXPECT_TRUE(std::isnan(structure->chains[0].atoms[2].x));
        EXPECT_EQ(sg.style.red, 255u); // sulfur
        // mmCIF names are padded on the right, unlike PDB names, which keep their leading blank.
        EXPECT_EQ(std::string(sg.name.data(), 4), "SG  ");
        // Serial 1 is SG of residue 3 in AAA and serial 3 is SG of residue -5 in B, which also
        // shows that negative residue numbers match. Connection c2 is left out without failing the
        // read.
        ASSERT_EQ(structure->bonds.size(), 1u) << stylized;
        EXPECT_EQ(structure->bonds[0].first.serial, 1);
        EXPECT_EQ(structure->bonds[0].second.serial, 3);
    }
}

TEST_F(StructureReaderTest, MmcifFailuresAndCancel)
{
    {
        ShownMessages log;
        MMCIFReader reader;
        const std::string path = Write("m.cif", "data_T\nloop_\n_atom_site.id\n_atom_site.Cartn_x\n1 2\n");
        EXPECT_EQ(reader.Read(path), nullptr);
        EXPECT_NE(log.Text().find("Error parsing \"" + path + "\".\nMissing column 'type_symbol' near line 5."),
                  std::string::npos)
            << log.Text();
    }
    {
        ShownMessages log;
        MMCIFReader reader;
        const std::string path = Write("u.cif", "data_T\n_a.b 'open\n");
        EXPECT_EQ(reader.Read(path), nullptr);
        EXPECT_NE(log.Text().find("unterminated string near line 2."), std::string::npos) << log.Text();
    }
    const std::string good = Write("g.cif", std::string(k_mmcifHead) + k_mmcifAtoms);
    MMCIFReader cif;
    // Reading the file successfully first shows that the null result after Cancel comes from the
    // cancelling and not from the file.
    ASSERT_NE(cif.Read(good), nullptr);
    // Cancel is called between two reads, not during one: the request stays with the reader and
    // makes its next Read give nothing. The PDB reader is checked without a read beforehand.
    cif.Cancel();
    EXPECT_EQ(cif.Read(good), nullptr);
    PDBReader pdb;
    pdb.Cancel();
    EXPECT_EQ(pdb.Read(Write("p.pdb", PdbAtom("ATOM", 1, "N", "MET", 'A', 1, 0, 0, 0) + "\n")), nullptr);
}

namespace
{
// Residue templates in the resource format, found by the readers in `folder`: the index sorted by name, the
// records as name, partner count and partner names.
struct ResidueTemplate
{
    // Must have at least three characters, since the writer copies three without looking for the
    // end.
    const char* residue;
    // Names are four characters wide with blanks on the right; the file has no separators between
    // them, so another width would shift the records behind it.
    std::vector<std::vector<std::string>> records; // atom name, then partners
};

// Writes the two dictionary files and makes their folder known to the resource lookup. An index
// entry takes 12 bytes: three letters and a blank, then the offset into the data and the number of
// records, four bytes each in the machine's byte order. The templates are written in the order
// given, so the caller has to pass them sorted by name.
void WriteResidueTemplates(const std::string& folder, const std::vector<ResidueTemplate>& templates)
{
    std::string index;
    std::string data;
    for (const ResidueTemplate& t : templates)
    {
        // Taken before this template's records are added, so it points at their start. The four
        // GLY records used below take 9 + 13 + 13 + 9 = 44 bytes, so HOH begins at offset 44 with
        // a record count of 1.
        const uint32_t offset = uint32_t(data.size());
        const int32_t count = int32_t(t.records.size());
        index += std::string(t.residue, 3) + " ";
        index.append(reinterpret_cast<const char*>(&offset), 4);
        index.append(reinterpret_cast<const char*>(&count), 4);
        for (const auto& record : t.records)
        {
            data += record[0];
            // One byte for the number of partners; element 0 is the atom itself and is not
            // counted. An atom without bonds, such as the O of HOH, is written with a count of 0
            // and nothing after it.
            data += char(record.size() - 1);
            for (size_t k = 1; k < record.size(); ++k)
                data += record[k];
        }
    }
    std::ofstream(folder + "/het_dictionary_header", std::ios::binary) << index;
    std::ofstream(folder + "/het_dictionary", std::ios::binary) << data;
    // The path must be added before a reader looks for the templates. The tests that call this
    // function give GLY the same records, so their results do not depend on whose folder the
    // process reads first.
    QV::FileSystem::AddResourcesSearchPath(folder + "/");
}

// Each bond of the residue as "first-second " by serial.
std::string BondSerials(const MolecularResidue& residue)
{
    // The bonds stay in the order in which the reader stored them, and each direction counts as
    // its own entry, so the text shows differences in order as well as in content.
    std::string out;
    for (const MolecularBond& bond : residue.bonds)
        out += std::to_string(bond.first.serial) + "-" + std::to_string(bond.second.serial) + " ";
    return out;
}
} // namespace

TEST_F(StructureReaderTest, ResidueTemplatesBondTheAtomsTheyList)
{
    // Two templates in the resource format: the index sorted by name, the records as name, partner count and
    // partner names. GLY lists each bond from both ends; HOH has no bonds.
    WriteResidueTemplates(m_folder.Path().string(), {
        {"GLY", {{"N   ", "CA  "}, {"CA  ", "N   ", "C   "}, {"C   ", "CA  ", "O   "}, {"O   ", "C   "}}},
        {"HOH", {{"O   "}}},
    });

    // PDB names carry a leading blank (" CA "); residue 2 has no O, so its C-O pair is left out; residue 3 is
    // not in the dictionary.
    std::string text;
    // The serials run through the three residues: 1 to 4, 5 to 7, and 8 for the iron atom.
    int serial = 1;
    for (const char* name : {" N", " CA", " C", " O"})
        text += PdbAtom("ATOM", serial++, name, "GLY", 'A', 1, 0, 0, 0) + "\n";
    for (const char* name : {" N", " CA", " C"})
        text += PdbAtom("ATOM", serial++, name, "GLY", 'A', 2, 0, 0, 0) + "\n";
    text += PdbAtom("HETATM", serial++, " FE", "HEM", 'A', 3, 0, 0, 0) + "\n";
    // Has to exist before the read, because the missing HEM template is reported in the log while
    // reading.
    TestSupport::LogCapture log;
    PDBReader reader;
    const MolecularStructure* structure = reader.Read(Write("t.pdb", text));
    ASSERT_NE(structure, nullptr);
    const auto bonds = [&](size_t residue) {
        std::string out;
        for (const MolecularBond& bond : structure->chains[0].residues[residue].bonds)
            out += std::to_string(bond.first.serial) + "-" + std::to_string(bond.second.serial) + " ";
        return out;
    };
    // Three bonds appear as six entries because the template lists both ends. The order follows
    // the records and then their partners: N gives 1-2, CA gives 2-1 and 2-3, C gives 3-2 and 3-4,
    // O gives 4-3.
    EXPECT_EQ(bonds(0), "1-2 2-1 2-3 3-2 3-4 4-3 ");
    // The same template without an O atom: the partner O of C is skipped, and so is the O record,
    // which leaves four entries.
    EXPECT_EQ(bonds(1), "5-6 6-5 6-7 7-6 ");
    // A residue without a template is kept with no bonds; the read itself succeeds and the log
    // names the residue.
    EXPECT_EQ(bonds(2), "");
    EXPECT_NE(log.Text().find("Residue information for \"HEM\" not found in HET Dictionary"), std::string::npos);

    // mmCIF names are written without the blank ("CA" padded to "CA  ").
    MMCIFReader cif;
    // With N and CA alone, the pair is found once from each end, which makes the two bonds
    // expected below.
    const MolecularStructure* fromCif = cif.Read(Write("t.cif", "data_T\nloop_\n_atom_site.id\n_atom_site.type_symbol\n"
        "_atom_site.label_atom_id\n_atom_site.auth_comp_id\n_atom_site.auth_seq_id\n_atom_site.label_asym_id\n"
        "_atom_site.Cartn_x\n_atom_site.Cartn_y\n_atom_site.Cartn_z\n"
        "1 N N GLY 1 A 0 0 0\n2 C CA GLY 1 A 0 0 0\n"));
    ASSERT_NE(fromCif, nullptr);
    EXPECT_EQ(fromCif->chains[0].residues[0].bonds.size(), 2u);
}

TEST_F(StructureReaderTest, ResiduesOfOneNameTakeTheBondsOfTheirOwnAtomNames)
{
    // A reader takes again the bonds it found for the last residue of a name with the same atom names in the
    // same order. Each residue of the sequence gets the bonds a fresh reader finds for it alone: repeated lists,
    // an atom missing, the same names in another order, names written without the leading blank, a name twice.
    WriteResidueTemplates(m_folder.Path().string(), {
        {"GLY", {{"N   ", "CA  "}, {"CA  ", "N   ", "C   "}, {"C   ", "CA  ", "O   "}, {"O   ", "C   "}}},
    });
    // The order matters, since a residue can profit from the one before it. The second repeats the
    // first; the third lacks O and the fourth has it again; the fifth is reversed; the sixth has
    // the same names without blanks; the seventh has N twice and no O; the last returns to the
    // full list.
    const std::vector<std::vector<const char*>> residues = {
        {" N", " CA", " C", " O"}, {" N", " CA", " C", " O"}, {" N", " CA", " C"},     {" N", " CA", " C", " O"},
        {" O", " C", " CA", " N"}, {"N", "CA", "C", "O"},     {" N", " N", " CA", " C"}, {" N", " CA", " C", " O"},
    };
    std::string text;
    std::vector<std::string> alone;
    int serial = 1;
    for (size_t r = 0; r < residues.size(); ++r)
    {
        // The lines of one residue go unchanged into the long file and into a file of their own.
        // They keep their serials, so the bond texts can be compared directly: the second residue
        // has serials 5 to 8 in both.
        std::string lines;
        for (const char* name : residues[r])
            lines += PdbAtom("ATOM", serial++, name, "GLY", 'A', int(r) + 1, 0, 0, 0) + "\n";
        text += lines;
        alone.push_back(lines);
    }
    PDBReader reader;
    const std::string path = Write("sequence.pdb", text);
    // On the second pass the reader still holds whatever it kept from the first, so the first
    // residue is read after the last one of the previous pass.
    for (int pass = 0; pass < 2; ++pass)
    {
        SCOPED_TRACE(pass == 0 ? "first read" : "the same reader again");
        const MolecularStructure* structure = reader.Read(path);
        ASSERT_NE(structure, nullptr);
        ASSERT_EQ(structure->chains[0].residues.size(), residues.size());
        for (size_t r = 0; r < residues.size(); ++r)
        {
            // A new reader for a single residue has no earlier bonds to take over, so its result
            // is the one worked out from the template.
            PDBReader fresh;
            const MolecularStructure* single = fresh.Read(Write("alone.pdb", alone[r]));
            ASSERT_NE(single, nullptr);
            EXPECT_EQ(BondSerials(structure->chains[0].residues[r]), BondSerials(single->chains[0].residues[0]))
                << "residue " << r + 1;
        }
    }
}

// Counts through the chains' own atom lists, which hold an atom once whatever residue it belongs
// to.
size_t AtomCount(const MolecularStructure& structure)
{
    size_t count = 0;
    for (const MolecularChain& chain : structure.chains)
        count += chain.atoms.size();
    return count;
}

TEST_F(StructureReaderTest, TruncatedFilesAreRefusedOrReadInPart)
{
    // Every prefix of a fixed-width mmCIF file and of a PDB file: a cut inside a row of the fixed-width table
    // or inside a quoted value is refused with a message; elsewhere the atoms before the cut are read.
    std::string cif = k_mmcifHead;
    // After "data_T" and its line end. With these items in front, the cuts go through the table in
    // its fixed-width form.
    cif.insert(7, "_audit_conform.dict_name mmcif_pdbx.dic\n_audit_conform.dict_version 5.3\n");
    cif += k_mmcifAtoms;
    std::string pdb;
    for (int i = 1; i <= 4; ++i)
        pdb += PdbAtom("ATOM", i, " CA", "GLY", 'A', i, i, -i, 0.5 * i) + "\n";
    // A record after the atoms, so that some cuts fall inside a bond record when the atoms are
    // already complete.
    pdb += "CONECT    1    2\n";
    // One collector for both loops, since the final check asks whether a refusal was reported and
    // not which cut caused it.
    ShownMessages messages;
    size_t refusedCif = 0;
    // Starts at 1 and stops before the full size: an empty file has its own test, and the whole
    // text is read elsewhere.
    for (size_t cut = 1; cut < cif.size(); ++cut)
    {
        MMCIFReader reader;
        const MolecularStructure* structure = reader.Read(Write("cut.cif", cif.substr(0, cut)));
        if (!structure)
            ++refusedCif;
        else
        {
            // Both texts hold four atoms, so a cut must not lead to more. Fewer is expected, and a
            // null result is accepted too.
            EXPECT_LE(AtomCount(*structure), 4u) << cut;
        }
    }
    // Guards the loop against passing without a refusal, in which case the cuts inside rows would
    // have gone unnoticed.
    EXPECT_GT(refusedCif, 0u);
    for (size_t cut = 1; cut < pdb.size(); ++cut)
    {
        PDBReader reader;
        const MolecularStructure* structure = reader.Read(Write("cut.pdb", pdb.substr(0, cut)));
        if (structure)
        {
            EXPECT_LE(AtomCount(*structure), 4u) << cut;
        }
    }
    // "near line" is the wording of the mmCIF messages; the PDB reader says "on line".
    EXPECT_NE(messages.Text().find("near line"), std::string::npos);
}

// Debian's structure library writes a structure of several chains, waters and scattered coordinates as mmCIF
// and PDB, then reads each file itself; our readers must find the same atoms at the same places.
const char* const k_outsideScript = R"(
import gemmi, random, sys
random.seed(11)
st = gemmi.Structure(); st.name = "OUT"
st.cell = gemmi.UnitCell(100, 100, 100, 90, 90, 90)
m = gemmi.Model('1')
serial = 1
for cname, nres in (("A", 120), ("B", 80), ("W", 30)):
    ch = gemmi.Chain(cname)
    for r in range(nres):
        res = gemmi.Residue(); res.seqid = gemmi.SeqId(r - 3, ' ')
        water = cname == "W"
        res.name = "HOH" if water else ("ALA", "GLY", "SER", "LYS")[r % 4]
        res.entity_type = gemmi.EntityType.Water if water else gemmi.EntityType.Polymer
        res.het_flag = 'H' if water else 'A'
        for an, el in ((("O", "O"),) if water else (("N", "N"), ("CA", "C"), ("C", "C"), ("O", "O"), ("CB", "C"))):
            a = gemmi.Atom(); a.name = an; a.element = gemmi.Element(el); a.occ = 1.0
            a.pos = gemmi.Position(*(round(random.uniform(-999, 999), 3) for _ in range(3)))
            a.serial = serial; serial += 1
            res.add_atom(a)
        ch.add_residue(res)
    m.add_chain(ch)
st.add_model(m)
st.setup_entities()
folder = sys.argv[1]
st.make_mmcif_document().write_file(folder + "/out.cif")
st.write_pdb(folder + "/out.pdb")
for name in ("out.cif", "out.pdb"):
    with open(folder + "/" + name + ".atoms", "w") as f:
        for model in gemmi.read_structure(folder + "/" + name):
            for chain in model:
                for residue in chain:
                    for atom in residue:
                        f.write("%d %.4f %.4f %.4f\n" % (atom.serial, atom.pos.x, atom.pos.y, atom.pos.z))
)";

TEST_F(StructureReaderTest, AtomsAgreeWithAnOutsideReader)
{
    // The script uses a fixed random seed and writes the lists of expected atoms next to the two
    // structure files, as out.cif.atoms and out.pdb.atoms.
    const std::string script = Write("outside.py", k_outsideScript);
    const std::string folder = m_folder / "";
    // The quotes keep the paths single arguments for the shell. A result other than 0, for example
    // when the gemmi module is absent, fails the test instead of skipping it.
    ASSERT_EQ(std::system(("/usr/bin/python3 '" + script + "' '" + folder + "'").c_str()), 0)
        << "python3-gemmi is needed (scripts/packages.txt)";
    for (const std::string name : {"out.cif", "out.pdb"})
    {
        // Keyed by serial, so the comparison does not depend on the order in which the two readers
        // list the atoms.
        std::map<int64_t, std::array<double, 3>> expected;
        std::ifstream atoms(m_folder / (name + ".atoms"));
        int64_t serial = 0;
        std::array<double, 3> p{};
        while (atoms >> serial >> p[0] >> p[1] >> p[2])
            expected[serial] = p;
        // Chains A and B have five atoms per residue and the waters one: 600 + 400 + 30 = 1030.
        // The check also catches a list that stopped early or repeated a serial.
        ASSERT_EQ(expected.size(), 120u * 5 + 80 * 5 + 30) << name;

        // Both formats go through the common base class, so the rest of the loop is the same for
        // them.
        std::unique_ptr<StructureReader> reader;
        if (name == "out.cif")
            reader = std::make_unique<MMCIFReader>();
        else
            reader = std::make_unique<PDBReader>();
        const MolecularStructure* structure = reader->Read(m_folder / name);
        ASSERT_NE(structure, nullptr) << name;
        size_t count = 0;
        for (const MolecularChain& chain : structure->chains)
            for (const Atom& atom : chain.atoms)
            {
                ++count;
                const auto found = expected.find(atom.serial);
                // Stops the test here, because the following lines would dereference the end
                // iterator.
                ASSERT_NE(found, expected.end()) << name << " serial " << atom.serial;
                // The coordinates were rounded to three decimals before writing and are listed
                // with four, which leaves the tolerance for rounding and for conversion to the
                // atom's own number type.
                EXPECT_NEAR(atom.x, found->second[0], 1e-3) << name << " serial " << atom.serial;
                EXPECT_NEAR(atom.y, found->second[1], 1e-3) << name << " serial " << atom.serial;
                EXPECT_NEAR(atom.z, found->second[2], 1e-3) << name << " serial " << atom.serial;
            }
        // The lookups above would not notice an atom that our reader left out; the count does.
        EXPECT_EQ(count, expected.size()) << name;
        // The waters sit in a chain of their own, W, beside A and B.
        EXPECT_EQ(structure->chains.size(), 3u) << name;
    }
}
} // namespace

namespace
{
// Residues that differ only by insertion code, and more waters and atoms than the decimal columns hold: gemmi
// writes residue numbers from 10,000 and serials from 100,000 in the hybrid-36 form ("A000", "A0000"). It then
// lists what it reads back itself: chain, residue number, insertion code, atom count and the atoms' serials.
const char* const k_hybridScript = R"(
import gemmi, sys
st = gemmi.Structure(); st.name = "H36"
m = gemmi.Model('1')
a = gemmi.Chain('A')
for icode in (' ', 'A', 'B'):
    r = gemmi.Residue(); r.name = 'GLY'; r.seqid = gemmi.SeqId(52, icode)
    r.entity_type = gemmi.EntityType.Polymer; r.het_flag = 'A'
    for k, (an, el) in enumerate((("N", "N"), ("CA", "C"), ("C", "C"), ("O", "O"), ("H", "H"))):
        at = gemmi.Atom(); at.name = an; at.element = gemmi.Element(el); at.occ = 1.0
        at.pos = gemmi.Position(k, ord(icode) * 0.1, 1.5)
        r.add_atom(at)
    a.add_residue(r)
m.add_chain(a)
w = gemmi.Chain('W')
for i in range(1, 35001):
    r = gemmi.Residue(); r.name = 'HOH'; r.seqid = gemmi.SeqId(i, ' ')
    r.entity_type = gemmi.EntityType.Water; r.het_flag = 'H'
    for an, el in (("O", "O"), ("H1", "H"), ("H2", "H")):
        at = gemmi.Atom(); at.name = an; at.element = gemmi.Element(el); at.occ = 1.0
        at.pos = gemmi.Position((i % 1000) * 0.5, (i // 1000) * 0.5, len(an))
        r.add_atom(at)
    w.add_residue(r)
m.add_chain(w)
st.add_model(m)
st.setup_entities()
path = sys.argv[1]
st.write_pdb(path)
st.make_mmcif_document().write_file(path + ".cif")
with open(path + ".residues", "w") as f:
    for chain in gemmi.read_structure(path)[0]:
        for res in chain:
            f.write("%s %d %s %d %s\n" % (chain.name, res.seqid.num, res.seqid.icode.strip() or '-', len(res),
                                         ",".join(str(at.serial) for at in res)))
)";
} // namespace

TEST_F(StructureReaderTest, HybridNumbersAndInsertionCodesAsGemmiWritesThem)
{
    const std::string script = Write("hybrid.py", k_hybridScript);
    const std::string path = m_folder / "hybrid.pdb";
    // The script writes the PDB file at the given path and adds ".cif" and ".residues" to that
    // path for the other two files.
    ASSERT_EQ(std::system(("/usr/bin/python3 '" + script + "' '" + path + "'").c_str()), 0);
    {
        std::ifstream pdb(path);
        const std::string text((std::istreambuf_iterator<char>(pdb)), std::istreambuf_iterator<char>());
        // Columns of a water line: the name HOH, a blank, chain W, then A000 for residue 10,000
        // and a blank insertion code. Without this check the test could pass on a file that does
        // not contain the form it is about.
        ASSERT_NE(text.find("HOH WA000 "), std::string::npos) << "the file uses the hybrid-36 numbers";
        // The same for the serial: A0000 stands for 100,000 and follows the record name directly.
        ASSERT_NE(text.find("HETATMA0000 "), std::string::npos);
    }
    // What gemmi reads: one line per residue.
    std::vector<std::string> expected;
    {
        std::ifstream residues(path + ".residues");
        for (std::string line; std::getline(residues, line);)
            expected.push_back(line);
    }
    // Three residues numbered 52, told apart by blank, A and B, and 35,000 waters.
    ASSERT_EQ(expected.size(), 3u + 35000u);

    PDBReader reader;
    const MolecularStructure* structure = reader.Read(path);
    ASSERT_NE(structure, nullptr);
    std::vector<std::string> got;
    for (const MolecularChain& chain : structure->chains)
        for (const MolecularResidue& residue : chain.residues)
        {
            // Builds the same text as a line of the .residues file: chain, number, "-" for the
            // insertion code, atom count, serials joined by commas. Water 10,000 must thus show a
            // plain decimal number, whatever its columns hold.
            std::string serials;
            for (const Atom& atom : residue.atoms)
                serials += (serials.empty() ? "" : ",") + std::to_string(atom.serial);
            got.push_back(std::string(1, chain.id[0]) + " " + std::to_string(residue.sequenceNumber) + " - " +
                          std::to_string(residue.atoms.size()) + " " + serials);
        }
    ASSERT_EQ(got.size(), expected.size());
    size_t differing = 0;
    for (size_t i = 0; i < got.size(); ++i)
    {
        // Our residues keep no insertion code: compare the rest of gemmi's line.
        std::string theirs = expected[i];
        // The insertion code is the third word, so it begins after the second blank. In "A 52 A 5
        // 1,2,3,4,5" that is offset 5, and the line becomes "A 52 - 5 1,2,3,4,5". A residue
        // without a code already has "-" there.
        const size_t code = theirs.find(' ', theirs.find(' ') + 1) + 1;
        theirs.replace(code, theirs.find(' ', code) - code, "-");
        // The counter is reached when the lines differ, so it counts the differences while the
        // first five are printed in full. A systematic error over 35,000 residues stays readable.
        if (got[i] != theirs && differing++ < 5)
            ADD_FAILURE() << "residue " << i << ": " << got[i] << " against " << expected[i];
    }
    EXPECT_EQ(differing, 0u);
    // Shows that gemmi did see an insertion code in the file, so the comparison covers residues
    // that share the number 52.
    EXPECT_EQ(expected[1].substr(0, 7), "A 52 A ");
    // The last number and serial lie beyond what plain decimal columns can hold, which shows that
    // the hybrid form is decoded through to the end.
    EXPECT_EQ(structure->chains[1].residues.back().sequenceNumber, 35000);
    EXPECT_GT(structure->chains[1].atoms.back().serial, 100000);

    // The same structure as gemmi's mmCIF: the insertion codes part the residues there too.
    MMCIFReader cifReader;
    const MolecularStructure* cif = cifReader.Read(path + ".cif");
    ASSERT_NE(cif, nullptr);
    ASSERT_FALSE(cif->chains.empty());
    const std::string chains = Summary(*cif);
    // The substring starts behind the two characters of the chain id and runs up to and including
    // the first semicolon, so it holds the first chain without its id.
    EXPECT_EQ(chains.substr(2, chains.find(';') - 1), ": GLY52x5 GLY52x5 GLY52x5;") << "chain ids are gemmi's own";
}

namespace
{
// Everything a PDB read gives, field by field: the chains' atoms, the residues' atoms and template bonds, the
// CONECT bonds, and what was logged and shown; "null" for a read that gave nothing.
std::string WholeRead(PDBReader::Threads threads, const std::string& path)
{
    // Both collectors are set up before the read, so that their text can become part of the
    // result. A difference in a log line then fails the comparison like a difference in an atom.
    TestSupport::LogCapture log;
    ShownMessages messages;
    PDBReader reader;
    reader.SetThreads(threads);
    const MolecularStructure* structure = reader.Read(path);
    std::ostringstream out;
    // Writes the fields that the atom carries about its residue, its chain and its style, not just
    // its position, since these are filled in along with the grouping.
    const auto atom = [&out](const Atom& a) {
        out << a.serial << "," << std::string(a.name.data(), 4) << "," << std::string(a.residueName.data(), 3) << ","
            << a.residueSequenceNumber << "," << std::string(a.chain.data(), 2) << "," << a.x << "," << a.y << ","
            << a.z << "," << std::string(a.style.symbol.data(), 2) << a.style.red << "/" << a.style.radius << ";";
    };
    // Writes both ends in full instead of their serials. An end that no longer matched its atom,
    // for example after the atoms had moved, would differ in one of these fields.
    const auto bond = [&](const MolecularBond& b) {
        atom(b.first);
        out << "-";
        atom(b.second);
        out << " ";
    };
    if (!structure)
        out << "null\n";
    else
    {
        for (const MolecularChain& chain : structure->chains)
        {
            out << "chain " << std::string(chain.id.data(), 2) << ": ";
            for (const Atom& a : chain.atoms)
                atom(a);
            out << "\n";
            for (const MolecularResidue& residue : chain.residues)
            {
                out << " " << std::string(residue.name.data(), 3) << residue.sequenceNumber << " atoms ";
                for (const Atom& a : residue.atoms)
                    atom(a);
                out << " bonds ";
                for (const MolecularBond& b : residue.bonds)
                    bond(b);
                out << "\n";
            }
        }
        out << "bonds ";
        for (const MolecularBond& b : structure->bonds)
            bond(b);
        // Written for a successful read alone; a failed one gives "null" together with its log and
        // messages.
        out << "\nprogress " << reader.GetProgress() << "\n";
    }
    out << "log " << log.Text() << "\nshown " << messages.Text();
    return out.str();
}
} // namespace

TEST_F(StructureReaderTest, PdbReadOnTwoThreadsGivesWhatOneThreadGives)
{
    // The residues completed on a second thread, against the same file read on one: every atom, residue, bond,
    // logged line and message the same, for files that exercise how residues end (models, chains left and taken
    // up again in their last residue, alternate locations, insertion codes, cut lines, residues without a
    // template), files whose chains grow without a count (carriage returns: their atoms move as they grow) and a
    // failure after many residues.
    // The templates of the tests above (a process reads them once); no file names a residue "QZX".
    WriteResidueTemplates(m_folder.Path().string(), {
        {"GLY", {{"N   ", "CA  "}, {"CA  ", "N   ", "C   "}, {"C   ", "CA  ", "O   "}, {"O   ", "C   "}}},
        {"HOH", {{"O   "}}},
    });
    // Offset 26 is the column right after the residue number, which PdbAtom leaves blank. The line
    // comes in by value, so the argument is not changed.
    const auto insertion = [](std::string line, char code) {
        line[26] = code;
        return line;
    };
    // Atoms 5, 6 and 7 share number 52 but have different insertion codes. Atom 11 returns to
    // chain A after chain C and joins atom 9 in HOH 201, the chain's last residue. Atom 13 is cut
    // within y, and the file then moves on to a bare ATOM line. The last CONECT record joins atoms
    // of two residues in chain C.
    const std::string awkward =
        "HEADER    TEST\nMODEL        1\n" + PdbAtom("ATOM", 1, " N", "MET", 'A', 1, 1, 2, 3, "N") + "\n" +
        PdbAtom("ATOM", 2, " CA", "MET", 'A', 1, 1.5, -2.25, 3, "C") + "\n" +
        PdbAtom("ATOM", 3, " CB", "MET", 'A', 1, 1, 1, 1, "C") + "\n" +
        PdbAtom("ATOM", 4, " CB", "MET", 'A', 1, 1, 1, 2, "C") + "\n" +
        PdbAtom("ATOM", 5, " N", "GLY", 'A', 52, 0, 0, 0) + "\n" +
        insertion(PdbAtom("ATOM", 6, " CA", "GLY", 'A', 52, 0, 0, 1), 'A') + "\n" +
        insertion(PdbAtom("ATOM", 7, " C", "GLY", 'A', 52, 0, 1, 1), 'B') + "\nTER\n" +
        PdbAtom("ATOM", 8, " N", "ALA", 'B', 1, 0, 0, 0) + "\n" +
        PdbAtom("HETATM", 9, " O", "HOH", 'A', 201, 9, 9, 9, "O") + "\n" +
        PdbAtom("HETATM", 10, "FE", "QZX", 'C', 3, 0, 0, 0) + "\n" +
        PdbAtom("HETATM", 11, " O", "HOH", 'A', 201, 9, 9, 8, "O") + "\nENDMDL\nMODEL        2\n" +
        PdbAtom("ATOM", 12, " N", "MET", 'A', 1, 1, 2, 3) + "\n" +
        PdbAtom("ATOM", 13, " CA", "MET", 'A', 1, 1, 2, 3).substr(0, 40) + "\nATOM\n" +
        PdbAtom("HETATM", 14, "ZN", " ZN", 'C', 5, 0, 0, 0) + "\n" +
        PdbAtom("ATOM", 15, " N", "GLY", 'B', 2, 0, 0, 0) + "\n" + PdbAtom("ATOM", 16, " CA", "GLY", 'B', 2, 0, 1, 0) +
        "\nENDMDL\n"
        "CONECT    1    2    3\nCONECT    2    1\nCONECT    3   99    1\nCONECT   98    1\nCONECT   14   10\nEND\n";

    // About 2 MB: chain A left for chain B and taken up again in its last residue, then in new ones; waters and
    // residues without a template between; CONECT records between the atoms.
    std::string large;
    int serial = 1;
    // Appends residues with names taken from the five in turn, so three atoms give N, CA and C.
    // After residues whose number divides by 97 comes a CONECT record, which puts such records
    // between atoms.
    const auto residues = [&](char chain, int first, int count, int atoms, const char* name) {
        static const char* const names[] = {" N", " CA", " C", " O", " CB"};
        for (int r = first; r < first + count; ++r)
        {
            for (int a = 0; a < atoms; ++a, ++serial)
                large += PdbAtom(serial % 7 ? "ATOM" : "HETATM", serial, names[a % 5], name, chain, r, serial * 0.001,
                                 -serial * 0.002, (serial % 1000) * 0.25) +
                         "\n";
            // The serial has already moved on to the next atom here. After residue 97 of the first
            // run, 388 atoms are written, so the record joins 389, which follows in the file, to
            // 387. Adding 100,000 and dropping the first digit pads the serials to five columns:
            // 389 becomes "00389".
            if (r % 97 == 0)
                large += "CONECT" + std::to_string(100000 + serial).substr(1) + std::to_string(100000 + serial - 2)
                                        .substr(1) + "\n";
        }
    };
    residues('A', 1, 3000, 4, "GLY");
    residues('B', 1, 2000, 3, "ARG");
    // Chain A goes back to its last residue, 3000, which grows from four atoms to six although
    // chain B came between.
    residues('A', 3000, 1, 2, "GLY");
    residues('W', 1, 300, 1, "HOH");
    residues('A', 3001, 800, 5, "MET");
    residues('X', 1, 3, 2, "QZX");
    residues('A', 3801, 1000, 4, "GLY");
    std::string carriageReturns = large;
    // A one-for-one replacement, so this file has the same size and lines as the large one.
    std::replace(carriageReturns.begin(), carriageReturns.end(), '\n', '\r');
    std::string failing = large;
    std::string bad = PdbAtom("ATOM", 1, " N", "GLY", 'A', 1, 1, 2, 3);
    bad.replace(38, 8, "   abc  ");
    failing.insert(failing.find("QZX") - 17, bad + "\n");

    struct Case
    {
        const char* what;
        std::string text;
        std::vector<std::string> holds; // in what the read gives, so that the case shows what it is for
    };
    // The parts to be found follow WholeRead's format: " bonds 15, N  ,GLY" is a template bond
    // starting at atom 15 of chain B, and "GLY52 atoms 5," and "GLY52 atoms 6," show that the
    // insertion codes made separate residues. "\nbonds 1," at the start of a line belongs to the
    // CONECT list.
    const Case cases[] = {
        {"models, chains taken up again, alternate locations, insertion codes, cut lines", awkward,
         {" bonds 15, N  ,GLY", "GLY52 atoms 5,", "GLY52 atoms 6,", "\"QZX\" not found", "\nbonds 1, N  ,MET"}},
        {"2 MB of chains taken up again, with CONECT records", large,
         {" bonds 1, N  ,GLY", "\"QZX\" not found", "progress 100"}},
        {"the same with carriage returns only", carriageReturns, {" bonds 1, N  ,GLY", "\"QZX\" not found"}},
        {"a malformed record after many residues", failing, {"null", "ATOM record is malformed on line 22365."}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const std::string path = Write("threads.pdb", c.text);
        // The result on one thread is the reference. The parts in holds are looked up in it alone,
        // since the check before has already compared the two results whole.
        const std::string one = WholeRead(PDBReader::Threads::One, path);
        EXPECT_EQ(WholeRead(PDBReader::Threads::Two, path), one);
        for (const std::string& part : c.holds)
            EXPECT_NE(one.find(part), std::string::npos) << part;
    }
}
