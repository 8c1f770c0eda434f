// Molecular structure records: the stored form of a structure, placements and embedding from the cache.

#include <stdlib.h>

#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "MetaTestSupport.h"
#include "Framework/QVRecordsStructure.h"

// The test files of a folder are compiled together; this one keeps its names in a namespace of its own.
namespace ProjectMetaStructuresTestLocal
{

using MetaTestSupport::MetaFixture;
using MetaTestSupport::WriteFile;
using TestSupport::LogLines;
using Names = std::vector<std::string>;
namespace fs = boost::filesystem;

namespace
{
// Covers the binary form of molecular structures and the way placements and embedded copies use
// it. The record tests encode and decode structures in memory, without a store. The fixture tests
// set placements with SetPDB(), put cache files below a private state folder, and let EmbedPDBs()
// copy the record of each placed structure into the store. XDG_STATE_HOME leads to that folder, so
// it must be set before embedding and is put back when the fixture ends.
Atom MakeAtom(int64_t serial, float x)
{
    Atom atom;
    atom.name = {' ', 'C', 'A', ' '};
    atom.residueName = {'G', 'L', 'Y'};
    atom.serial = serial;
    atom.residueSequenceNumber = 12;
    atom.x = x;
    atom.y = -2.5f;
    atom.z = 7.0f;
    atom.chain = {'A', ' '};
    atom.style.symbol = {'C', ' '};
    atom.style.red = 35;
    atom.style.green = 36;
    atom.style.blue = 37;
    atom.style.radius = 0.85f;
    return atom;
}

// The same atom is stored both in the chain and in its residue, and the bond holds two full atoms
// rather than references. The encoded form therefore contains four atoms.
MolecularStructure OneAtomStructure()
{
    MolecularStructure structure;
    structure.name = "test";
    MolecularChain chain;
    chain.id = {'A', ' '};
    chain.atoms.push_back(MakeAtom(1, 1.5f));
    MolecularResidue residue;
    residue.name = {'G', 'L', 'Y'};
    residue.sequenceNumber = 12;
    residue.atoms.push_back(MakeAtom(1, 1.5f));
    chain.residues.push_back(residue);
    structure.chains.push_back(chain);
    MolecularBond bond;
    bond.first = MakeAtom(1, 1.5f);
    bond.second = MakeAtom(2, 3.0f);
    structure.bonds.push_back(bond);
    return structure;
}

// Floats are compared exactly, which works because encoding copies values without arithmetic. A
// stored field left out here would go unnoticed by the round-trip test.
bool SameAtom(const Atom& a, const Atom& b)
{
    return a.name == b.name && a.residueName == b.residueName && a.serial == b.serial &&
           a.residueSequenceNumber == b.residueSequenceNumber && a.x == b.x && a.y == b.y && a.z == b.z &&
           a.chain == b.chain && a.style.symbol == b.style.symbol && a.style.red == b.style.red &&
           a.style.green == b.style.green && a.style.blue == b.style.blue && a.style.radius == b.style.radius;
}

class ProjectMetaStructuresTest : public ::testing::Test, public MetaFixture
{
protected:
    ProjectMetaStructuresTest()
    {
        // The value is copied into a string before setenv(), which may invalidate the pointer
        // returned by getenv(). The flag is kept apart from the text because a variable that is
        // set but empty must not be restored as unset.
        const char* previous = getenv("XDG_STATE_HOME");
        m_previousStateHome = previous ? previous : "";
        m_hadStateHome = previous != nullptr;
        // Folder() is usable here because the MetaFixture base is constructed before this body
        // runs. setenv() copies the text, so the temporary path may go away afterwards.
        setenv("XDG_STATE_HOME", (Folder() / "state").c_str(), 1);
    }
    ~ProjectMetaStructuresTest() override
    {
        if (m_hadStateHome)
            setenv("XDG_STATE_HOME", m_previousStateHome.c_str(), 1);
        else
            unsetenv("XDG_STATE_HOME");
    }
    void WriteCache(const std::string& name, const std::string& bytes)
    {
        WriteFile(Folder() / "state" / "Tessaly" / (name + ".bin"), bytes);
    }

    std::string m_previousStateHome;
    bool m_hadStateHome = false;
};
} // namespace

// [SECTION] Stored form

TEST(StructureRecordTest, SizesOfTheStoredForm)
{
    // An empty structure is four words of 4 bytes: version, name length, chain count and bond
    // count.
    EXPECT_EQ(ProjectIO::DBAccessor::Encode(MolecularStructure()).size(), 16u);
    EXPECT_EQ(ProjectIO::DBAccessor::Encode(Atom()).size(), 63u);
    // With one chain, one residue and one bond the sum is 16 + 77 + 86 + 4 + 130 = 313 bytes. A
    // change to any stored field moves this number, and records already written would no longer
    // match.
    const std::string bytes = ProjectIO::DBAccessor::Encode(OneAtomStructure());
    // structure 4 + 4 + "test" + 4 | chain 4 + 2 + 4 + 63 + 4 | residue 4 + 3 + 8 + 4 + 4 + 63 | 4 + bond 4 + 126
    EXPECT_EQ(bytes.size(), 16u + 77u + 86u + 4u + 130u);
    // The explicit length is needed, since the literal would otherwise end at its first zero byte.
    // The word is stored with its lowest byte first.
    EXPECT_EQ(bytes.substr(0, 4), std::string("\x01\0\0\0", 4)) << "version word 1";
}

TEST(StructureRecordTest, RoundTripKeepsStoredFieldsAndRuntimeFieldsOfTheTarget)
{
    const MolecularStructure source = OneAtomStructure();
    MolecularStructure target;
    // These three fields are not part of the stored form. Decoding into an object already in use
    // must leave them alone instead of resetting the whole structure.
    target.isSelected = true;
    target.infoText = "kept";
    target.highlightAtom = MakeAtom(99, 0.0f);
    ProjectIO::DBAccessor::Decode(ProjectIO::DBAccessor::Encode(source), target);

    EXPECT_EQ(target.name, "test");
    ASSERT_EQ(target.chains.size(), 1u);
    ASSERT_EQ(target.chains[0].atoms.size(), 1u);
    EXPECT_TRUE(SameAtom(target.chains[0].atoms[0], source.chains[0].atoms[0]));
    ASSERT_EQ(target.chains[0].residues.size(), 1u);
    EXPECT_EQ(target.chains[0].residues[0].sequenceNumber, 12);
    EXPECT_TRUE(SameAtom(target.chains[0].residues[0].atoms[0], source.chains[0].atoms[0]));
    ASSERT_EQ(target.bonds.size(), 1u);
    EXPECT_TRUE(SameAtom(target.bonds[0].second, source.bonds[0].second));
    EXPECT_TRUE(target.isSelected);
    EXPECT_EQ(target.infoText, "kept");
    EXPECT_EQ(target.highlightAtom.serial, 99);
}

TEST(StructureRecordTest, TruncatedAndHugeCountsThrowWithoutAllocating)
{
    const std::string bytes = ProjectIO::DBAccessor::Encode(OneAtomStructure());
    // The cuts fall in different places: 3 inside the version word, 15 inside the chain count that
    // follows the 4-byte name at offset 12, and the last one a single byte short of the final bond
    // atom.
    for (size_t cut : {size_t(3), size_t(15), bytes.size() - 1})
    {
        MolecularStructure structure;
        EXPECT_THROW(ProjectIO::DBAccessor::Decode(bytes.substr(0, cut), structure), std::runtime_error) << cut;
    }
    // Version, empty name, then a chain count of 2^31 - 1 with nothing behind it.
    const std::string huge = std::string("\x01\0\0\0\0\0\0\0\xff\xff\xff\x7f", 12);
    MolecularStructure structure;
    EXPECT_THROW(ProjectIO::DBAccessor::Decode(huge, structure), std::runtime_error);
    // The reader may add one chain before it runs out of bytes, but must not size the vector from
    // the count it was given.
    EXPECT_LE(structure.chains.size(), 1u);
}

// [SECTION] Placements

TEST_F(ProjectMetaStructuresTest, PlacementsAreKeptOncePerName)
{
    const glm::mat4 first(2.0f);
    const glm::mat4 second(3.0f);
    EXPECT_TRUE(Meta().SetPDB("default", "1abc", first));
    EXPECT_TRUE(Meta().SetPDB("default", "1abc", second));
    // The prefix up to the colon disappears in the listing, which gives "2def".
    EXPECT_TRUE(Meta().SetPDB("default", "x:2def", second));
    EXPECT_EQ(Meta().GetPDBs("default"), (Names{"1abc", "2def"}));
    // The fallback is a zero matrix, so a missing key could not pass for the second placement.
    EXPECT_EQ(Db().GetMat4("default::pdb::1abc", glm::mat4(0.0f)), second);
    EXPECT_TRUE(Meta().GetPDBs("other").empty());
    EXPECT_FALSE(Meta().SetPDB("nope", "1abc", first));
}

TEST_F(ProjectMetaStructuresTest, DeletingAPlacementLeavesTheEmbeddedCopy)
{
    ASSERT_TRUE(Db().Put("default::embeddedPDBs::1abc", "bytes"));
    // Deleting a placement that was never set is a success; only an unregistered experiment makes
    // the call fail.
    EXPECT_TRUE(Meta().DeletePDB("default", "never-set"));
    ASSERT_TRUE(Meta().SetPDB("default", "1abc", glm::mat4(1.0f)));
    EXPECT_TRUE(Meta().DeletePDB("default", "1abc"));
    EXPECT_TRUE(Meta().GetPDBs("default").empty());
    EXPECT_EQ(Raw("default", "embeddedPDBs::1abc"), "bytes");
    EXPECT_FALSE(Meta().DeletePDB("nope", "1abc"));
}

TEST_F(ProjectMetaStructuresTest, AShortPlacementValueMakesTheListingThrow)
{
    // Seven bytes cannot hold the sixteen floats of a matrix. Listing reads the values as well as
    // the names, so one damaged placement makes the whole listing fail.
    ASSERT_TRUE(Db().Put("default::pdb::short", "1234567"));
    EXPECT_THROW(Meta().GetPDBs("default"), std::runtime_error);
}

// [SECTION] Embedding

TEST_F(ProjectMetaStructuresTest, EmbeddingCopiesTheCacheRecordUnchanged)
{
    // With no placements yet there is nothing to do, and the call must simply return.
    Meta().EmbedPDBs("default");
    ASSERT_TRUE(Meta().SetPDB("default", "1abc", glm::mat4(1.0f)));
    ASSERT_TRUE(Meta().SetPDB("default", "nocache", glm::mat4(1.0f)));
    Meta().EmbedPDBs("default");
    EXPECT_EQ(Raw("default", "embeddedPDBs::1abc"), "<absent>") << "no cache file, nothing embedded";

    // A record written with another version word is copied as it is, and bytes after it are not.
    std::string record = ProjectIO::DBAccessor::Encode(OneAtomStructure());
    // Encoding again would write version 1, so finding the 7 in the store shows that the original
    // bytes were copied. The 8 bytes of "trailing" must be left out, which means the end of the
    // record is found by reading through it.
    record[0] = 7;
    WriteCache("1abc", record + "trailing");
    Meta().EmbedPDBs("default");
    EXPECT_EQ(Raw("default", "embeddedPDBs::1abc"), record);
    EXPECT_EQ(Raw("default", "embeddedPDBs::nocache"), "<absent>");

    // A second run takes the current cache content.
    const std::string empty = ProjectIO::DBAccessor::Encode(MolecularStructure());
    // The 16-byte record replaces the longer one from the run before.
    WriteCache("1abc", empty);
    Meta().EmbedPDBs("default");
    EXPECT_EQ(Raw("default", "embeddedPDBs::1abc"), empty);
}

TEST_F(ProjectMetaStructuresTest, ABadCacheFileEndsEmbeddingAndKeepsWhatWasEmbedded)
{
    ASSERT_TRUE(Meta().SetPDB("default", "a", glm::mat4(1.0f)));
    ASSERT_TRUE(Meta().SetPDB("default", "b", glm::mat4(1.0f)));
    const std::string good = ProjectIO::DBAccessor::Encode(OneAtomStructure());
    WriteCache("a", good);
    // Byte 40 lies inside the first atom of the chain, which starts at offset 26. "a" is handled
    // before "b", so it is already stored when the exception leaves, and nothing is rolled back.
    WriteCache("b", good.substr(0, 40));
    EXPECT_THROW(Meta().EmbedPDBs("default"), std::runtime_error);
    EXPECT_EQ(Raw("default", "embeddedPDBs::a"), good);
    EXPECT_EQ(Raw("default", "embeddedPDBs::b"), "<absent>");
}

TEST_F(ProjectMetaStructuresTest, NamesThatAreNoFileNamesAreNotLookedUp)
{
    // A cache file one folder up that a name like "../x" would reach.
    WriteFile(Folder() / "state" / "x.bin", ProjectIO::DBAccessor::Encode(MolecularStructure()));
    // The keys are written straight to the store, so embedding meets these names without SetPDB()
    // being involved.
    ASSERT_TRUE(Db().SetMat4("default::pdb::../x", glm::mat4(1.0f)));
    ASSERT_TRUE(Db().SetMat4("default::pdb::..", glm::mat4(1.0f)));
    TestSupport::LogLines log;
    Meta().EmbedPDBs("default");
    EXPECT_EQ(Raw("default", "embeddedPDBs::../x"), "<absent>");
    EXPECT_EQ(Raw("default", "embeddedPDBs::.."), "<absent>");
    // A missing cache file would leave the keys absent too; the log line is what shows that the
    // names themselves were refused.
    EXPECT_TRUE(log.Contains("not a safe file name"));
}

} // namespace ProjectMetaStructuresTestLocal
