// The structures of a project: which listed structures load (embedded record, cache file, neither), the
// atom limit, chain colours, the geometry a rebuild writes, and hover and selection of single atoms.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "Framework/ConfigSettings/ConfigManager.h"
#include "Annotations/MeasuringToolManager/MeasuringTestSupport.h"
#include "Tables/MultivariateData/PDBManager.h"
#include "SceneObjects/InteractiveObject/InteractiveObject.h"
#include "SceneObjects/InteractiveObject/ObjectScene.h"
#include "Framework/FileSystem/QVFileSystem.h"
#include "Framework/QVRecordsStructure.h"
#include "Support/LogCapture.h"
#include "Support/PoolBlocker.h"
#include "Support/RecordingGeometryRenderer.h"

namespace
{
using MeasuringTest::MeasuringCore;
using MeasuringTest::ScratchStore;
using TestSupport::RecordingGeometryRenderer;

Atom StructureAtom(int64_t serial, glm::vec3 at, char chain, const char* residue, int64_t number)
{
    Atom atom;
    atom.serial = serial;
    atom.name = {' ', 'C', 'A', ' '};
    atom.residueName = {residue[0], residue[1], residue[2]};
    atom.residueSequenceNumber = number;
    atom.x = at.x;
    atom.y = at.y;
    atom.z = at.z;
    atom.chain = {chain, ' '};
    atom.style.red = 10;
    atom.style.green = 20;
    atom.style.blue = 30;
    atom.style.radius = 2.0f;
    return atom;
}

// Chain A: residue GLY 1 (atoms 1, 2, bonded) and ALA 2 (atom 3); chain B: residue SER 7 (atom 4); one
// structure-level bond 3-4.
MolecularStructure TwoChainStructure(const std::string& name)
{
    MolecularStructure structure;
    structure.name = name;
    const Atom a1 = StructureAtom(1, {1, 0, 0}, 'A', "GLY", 1);
    const Atom a2 = StructureAtom(2, {2, 0, 0}, 'A', "GLY", 1);
    const Atom a3 = StructureAtom(3, {3, 0, 0}, 'A', "ALA", 2);
    const Atom a4 = StructureAtom(4, {0, 5, 0}, 'B', "SER", 7);
    MolecularChain a;
    a.id = {'A', ' '};
    a.atoms = {a1, a2, a3};
    MolecularResidue gly;
    gly.name = {'G', 'L', 'Y'};
    gly.sequenceNumber = 1;
    gly.atoms = {a1, a2};
    gly.bonds.push_back({{}, a1, a2});
    MolecularResidue ala;
    ala.name = {'A', 'L', 'A'};
    ala.sequenceNumber = 2;
    ala.atoms = {a3};
    a.residues = {gly, ala};
    MolecularChain b;
    b.id = {'B', ' '};
    b.atoms = {a4};
    MolecularResidue ser;
    ser.name = {'S', 'E', 'R'};
    ser.sequenceNumber = 7;
    ser.atoms = {a4};
    b.residues = {ser};
    structure.chains = {a, b};
    structure.bonds.push_back({{}, a3, a4});
    return structure;
}

void List(ProjectIO::DBAccessor& db, const std::string& name)
{
    ASSERT_TRUE(db.SetMat4("default::pdb::" + name, glm::mat4(1.0f)));
}

void Embed(ProjectIO::DBAccessor& db, const std::string& name, const MolecularStructure& structure)
{
    ASSERT_TRUE(db.PutRecord("default::embeddedPDBs::" + name, structure));
}

// Writes the structure record to a file and removes the file again with itself.
class StructureCacheFile
{
public:
    StructureCacheFile(boost::filesystem::path path, const MolecularStructure& structure) : m_path(std::move(path))
    {
        boost::filesystem::create_directories(m_path.parent_path());
        const std::string bytes = ProjectIO::DBAccessor::Encode(structure);
        std::ofstream(m_path.string(), std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    }
    ~StructureCacheFile() { boost::filesystem::remove(m_path); }
    size_t Size() const { return size_t(boost::filesystem::file_size(m_path)); }

private:
    boost::filesystem::path m_path;
};

// Counts vertices and tube batches only: a structure at the atom limit would not fit a recording.
class BondCountingRenderer : public RecordingGeometryRenderer
{
public:
    void AddVertexRGB(const glm::vec3&, float, int, int, int) override { ++vertices; }
    void EndTubes() override { ++tubes; }
    int vertices = 0;
    int tubes = 0;
};

std::vector<std::string> CallNames(const RecordingGeometryRenderer& renderer)
{
    std::vector<std::string> names;
    for (const auto& call : renderer.GetCalls())
        names.push_back(call.name);
    return names;
}

class PDBManagerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ConfigManager::SetBoolVariable("enablePDBInteraction", true);
        ConfigManager::SetBoolVariable("pdbChainColoring", false);
    }
    void TearDown() override
    {
        ConfigManager::SetBoolVariable("enablePDBInteraction", true);
        ConfigManager::SetBoolVariable("pdbChainColoring", true);
    }

    MeasuringCore m_core;
    ScratchStore m_store;
};

TEST_F(PDBManagerTest, LoadsWhatTheProjectListsFromItsRecordOrTheCache)
{
    {
        // Nothing listed: nothing loaded, the scene untouched.
        PDBManager manager(m_core.Get());
        Embed(m_store.db, "1ABC", TwoChainStructure("1ABC"));
        manager.InjectDB(m_store.db);
        EXPECT_FALSE(manager.HasPDBs());
        EXPECT_FALSE(manager.IsAtomLimitExceeded());
        EXPECT_TRUE(m_core.Scene()->GetGroup(PDBManager::k_group).empty());
    }

    // Listed: 1ABC embedded; 2DEF only in the cache (its key carries a colon in the name part); 3GHI nowhere.
    List(m_store.db, "1ABC");
    List(m_store.db, "x:2DEF");
    List(m_store.db, "3GHI");
    MolecularStructure cached = TwoChainStructure("2DEF");
    cached.chains.pop_back();
    const StructureCacheFile cache(QV::FileSystem::GetAbsolutePath("2DEF.bin", QV::Location::ProgramData), cached);
    const size_t cacheSize = cache.Size();

    TestSupport::LogCapture log;
    PDBManager manager(m_core.Get());
    manager.InjectDB(m_store.db);
    const std::vector<const MolecularStructure*> loaded = manager.GetStructures();
    ASSERT_EQ(loaded.size(), 2u);
    EXPECT_EQ(loaded[0]->name, "1ABC");
    EXPECT_EQ(loaded[0]->chains.size(), 2u);
    EXPECT_EQ(loaded[1]->name, "2DEF");
    EXPECT_EQ(loaded[1]->chains.size(), 1u);
    EXPECT_NE(log.Text().find("Deserializing 2DEF. File size is " + std::to_string(cacheSize)), std::string::npos)
        << log.Text();
    // One point for every atom of every residue: 4 + 3.
    EXPECT_EQ(m_core.Scene()->GetGroup(PDBManager::k_group).size(), 7u);

    // Injecting again replaces the structures and their points rather than doubling them.
    manager.InjectDB(m_store.db);
    EXPECT_EQ(manager.GetStructures().size(), 2u);
    EXPECT_EQ(m_core.Scene()->GetGroup(PDBManager::k_group).size(), 7u);
}

TEST_F(PDBManagerTest, CacheNamesThatLeaveTheFolderAreNotRead)
{
    // A key naming a file beside the cache folder, and such a file there.
    List(m_store.db, "../escape");
    const boost::filesystem::path root = QV::FileSystem::GetAbsolutePath("x", QV::Location::ProgramData).parent_path();
    const StructureCacheFile planted(root.parent_path() / "escape.bin", TwoChainStructure("escape"));
    PDBManager manager(m_core.Get());
    manager.InjectDB(m_store.db);
    EXPECT_FALSE(manager.HasPDBs());
}

TEST_F(PDBManagerTest, MoreThanTheAtomLimitSwitchesInteractionOffAndCullsFarBonds)
{
    // Exactly the limit (chain-level atoms only, so no points are made) keeps interaction on.
    MolecularStructure big;
    big.name = "BIG";
    MolecularChain chain;
    chain.id = {'A', ' '};
    chain.atoms.resize(size_t(PDBManager::k_atomLimit));
    big.chains.push_back(std::move(chain));
    List(m_store.db, "BIG");
    Embed(m_store.db, "BIG", big);
    big = MolecularStructure();

    PDBManager manager(m_core.Get());
    manager.InjectDB(m_store.db);
    EXPECT_FALSE(manager.IsAtomLimitExceeded());
    EXPECT_TRUE(ConfigManager::GetBoolVariable("enablePDBInteraction"));

    // One atom more, in a second structure with a near bond and one 500 units away from the viewer.
    MolecularStructure small = TwoChainStructure("SMALL");
    small.chains.pop_back();
    small.chains[0].residues.pop_back();
    small.chains[0].atoms = {small.chains[0].atoms[0]};
    small.chains[0].residues[0].atoms = {small.chains[0].atoms[0]};
    small.bonds = {{{}, StructureAtom(1, {1, 0, 0}, 'A', "GLY", 1), StructureAtom(2, {2, 0, 0}, 'A', "GLY", 1)},
                   {{}, StructureAtom(1, {500, 0, 0}, 'A', "GLY", 1), StructureAtom(2, {2, 0, 0}, 'A', "GLY", 1)}};
    small.chains[0].residues[0].bonds.clear();
    List(m_store.db, "SMALL");
    Embed(m_store.db, "SMALL", small);
    manager.InjectDB(m_store.db);
    EXPECT_TRUE(manager.IsAtomLimitExceeded());
    EXPECT_FALSE(ConfigManager::GetBoolVariable("enablePDBInteraction"));

    BondCountingRenderer renderer;
    manager.Update(&renderer, m_core.project);
    // The next rebuild sees the flag off: the points leave the scene.
    EXPECT_TRUE(m_core.Scene()->GetGroup(PDBManager::k_group).empty());
    EXPECT_EQ(renderer.tubes, 1) << "only the bond whose first atom is near the viewer";
    EXPECT_EQ(renderer.vertices, PDBManager::k_atomLimit + 1 + 2);
}

TEST_F(PDBManagerTest, ChainColoursComeFromTheChainId)
{
    struct Case
    {
        std::array<char, 2> chain;
        glm::ivec3 colour;
    };
    // Second character blank counts as '1'; another second character is used as it is.
    const uint32_t c0 = 'A', c1 = 'B';
    const glm::ivec3 ab(int((c1 * c0 * c0) % 255u), int(((c1 * c1 * c0) >> 1) % 255u),
                        int((((c0 * c0) >> 1) * c1) % 255u));
    const Case cases[] = {
        {{'A', ' '}, {220, 2, 213}},
        {{'B', ' '}, {9, 183, 132}},
        {{'A', 'B'}, ab},
    };
    ConfigManager::SetBoolVariable("pdbChainColoring", true);
    PDBManager coloured(m_core.Get());
    for (const Case& c : cases)
    {
        Atom atom = StructureAtom(1, {}, 'A', "GLY", 1);
        atom.chain = c.chain;
        EXPECT_EQ(coloured.GetAtomColor(atom), c.colour) << c.chain[0] << c.chain[1];
    }
    ConfigManager::SetBoolVariable("pdbChainColoring", false);
    PDBManager plain(m_core.Get());
    EXPECT_EQ(plain.GetAtomColor(StructureAtom(1, {}, 'A', "GLY", 1)), glm::ivec3(10, 20, 30));
}

TEST_F(PDBManagerTest, RebuildWritesSpheresPerChainAndOneTubePerBond)
{
    List(m_store.db, "1ABC");
    Embed(m_store.db, "1ABC", TwoChainStructure("1ABC"));
    m_core.project->placement.Set(glm::scale(glm::mat4(1.0f), glm::vec3(2.0f)), 2.0f);
    PDBManager manager(m_core.Get());
    // The structure transform scales by 3 and moves by (10, 0, 0): k = 3, drawing scale s = 2 x 3.
    const glm::mat4 transform = glm::scale(glm::translate(glm::mat4(1.0f), glm::vec3(10, 0, 0)), glm::vec3(3.0f));
    manager.SetTransform(transform);
    manager.InjectDB(m_store.db);

    RecordingGeometryRenderer renderer;
    manager.Update(&renderer, m_core.project);
    const std::vector<std::string> expected = {
        // chain A: GLY's bond, then the chain's three atoms
        "AddVertex", "AddVertex", "EndTubes", "AddVertex", "AddVertex", "AddVertex", "EndSpheres",
        // chain B: one atom
        "AddVertex", "EndSpheres",
        // the structure's own bond
        "AddVertex", "AddVertex", "EndTubes", "MarkPersistent"};
    ASSERT_EQ(CallNames(renderer), expected);
    const auto& calls = renderer.GetCalls();
    const float s = 6.0f;
    // The bond is drawn second atom first; tubes have size s x 0.1.
    EXPECT_NEAR(calls[0].a.x, 10.0f + 3.0f * 2.0f, 1e-4f);
    EXPECT_NEAR(calls[1].a.x, 10.0f + 3.0f * 1.0f, 1e-4f);
    EXPECT_NEAR(calls[0].value, s * 0.1f, 1e-5f);
    // Spheres: M x position, size s x radius x 0.3, in the element colour.
    EXPECT_NEAR(calls[7].a.y, 15.0f, 1e-4f);
    EXPECT_NEAR(calls[7].a.x, 10.0f, 1e-4f);
    EXPECT_NEAR(calls[7].value, s * 2.0f * 0.3f, 1e-5f);
    EXPECT_EQ(calls[7].colour, glm::ivec4(10, 20, 30, 255));

    // Each residue atom's point sits at the project transform x M x position, radius s x 0.3 x radius x 4.
    const auto points = m_core.Scene()->GetGroup(PDBManager::k_group);
    ASSERT_EQ(points.size(), 4u);
    const auto* first = dynamic_cast<const InteractivePoint*>(points[0].get());
    ASSERT_NE(first, nullptr);
    EXPECT_NEAR(first->GetTransform()[3].x, 2.0f * (10.0f + 3.0f), 1e-4f);
    EXPECT_NEAR(first->GetRadius(), s * 0.3f * 8.0f, 1e-4f);
}

// The project rebuilds its molecules on a worker while the frame goes on placing it: a rebuild puts the atoms'
// points where the project was when the frame queued it (the next one, where it has gone since).
TEST_F(PDBManagerTest, TheProjectsRebuildPlacesThePointsWhereTheProjectWasWhenQueued)
{
    List(m_store.db, "1ABC");
    Embed(m_store.db, "1ABC", TwoChainStructure("1ABC"));
    MeasuringTest::MeasuredProject& project = *m_core.project;
    PDBManager* manager = project.GetPDBManager();
    ASSERT_NE(manager, nullptr);
    manager->InjectDB(m_store.db);
    ASSERT_EQ(manager->GetStructures().size(), 1u);
    const Atom& gly1 = manager->GetStructures()[0]->chains[0].residues[0].atoms[0]; // at x = 1
    ASSERT_TRUE(gly1.interactivePoint);

    struct Case
    {
        float queuedAt;
        float movedTo;
    };
    for (const Case c : {Case{5.0f, 50.0f}, Case{50.0f, 7.0f}})
    {
        project.placement.Set(glm::translate(glm::mat4(1.0f), glm::vec3(c.queuedAt, 0.0f, 0.0f)), 1.0f);
        {
            TestSupport::PoolBlocker blocker;
            project.Update(0.1f);
            project.placement.Set(glm::translate(glm::mat4(1.0f), glm::vec3(c.movedTo, 0.0f, 0.0f)), 1.0f);
        }
        EXPECT_NEAR(gly1.interactivePoint->GetTransform()[3].x, c.queuedAt + 1.0f, 1e-4f)
            << "queued at " << c.queuedAt << ", moved to " << c.movedTo;
    }
}

TEST_F(PDBManagerTest, HoverAndSelectionHighlightOneResidue)
{
    List(m_store.db, "1ABC");
    Embed(m_store.db, "1ABC", TwoChainStructure("1ABC"));
    PDBManager manager(m_core.Get());
    manager.InjectDB(m_store.db);
    RecordingGeometryRenderer renderer;
    manager.Update(&renderer, m_core.project);
    const auto points = m_core.Scene()->GetGroup(PDBManager::k_group);
    ASSERT_EQ(points.size(), 4u);
    const MolecularStructure& structure = *manager.GetStructures()[0];
    InteractiveObject& gly1 = *points[0];
    InteractiveObject& ser7 = *points[3];

    gly1.m_hoverBeginCallback(false);
    EXPECT_TRUE(structure.isHovered);
    EXPECT_EQ(structure.highlightAtom.serial, 1);
    EXPECT_EQ(structure.infoText, "Atom:  CA \nSerial: 1\nResidue: GLY \nSequence: 1\nChain: A ");
    ser7.m_releaseCallback();
    EXPECT_TRUE(structure.isSelected);
    EXPECT_EQ(structure.highlightAtom.serial, 4);
    // A hover over another atom leaves a selected structure's highlight alone.
    gly1.m_hoverBeginCallback(false);
    EXPECT_EQ(structure.highlightAtom.serial, 4);
    gly1.m_hoverEndCallback(false);
    EXPECT_FALSE(structure.isHovered);
    EXPECT_TRUE(structure.isSelected);

    // Focus drawing: the highlighted residue large in its colours, every atom small and grey, no other bonds.
    renderer.ClearCalls();
    manager.Update(&renderer, m_core.project);
    const std::vector<std::string> expected = {"AddVertex", "AddVertex", "AddVertex", "AddVertex", "AddVertex",
                                               "EndSpheres", "MarkPersistent"};
    ASSERT_EQ(CallNames(renderer), expected);
    const auto& calls = renderer.GetCalls();
    EXPECT_NEAR(calls[0].value, 2.0f * 0.3f * 1.5f, 1e-5f);
    EXPECT_EQ(calls[0].colour, glm::ivec4(10, 20, 30, 255));
    for (size_t i = 1; i < 5; ++i)
    {
        EXPECT_NEAR(calls[i].value, 2.0f * 0.3f * 0.25f, 1e-5f);
        EXPECT_EQ(calls[i].colour, glm::ivec4(100, 100, 100, 255));
    }

    ser7.m_deselectCallback();
    EXPECT_FALSE(structure.isSelected);
    EXPECT_EQ(structure.infoText.substr(0, 11), "Atom:  CA \n") << "the text stays when both flags clear";

    // Interaction off: nothing labelled even with a flag still set, and switching on again clears the flags.
    gly1.m_hoverBeginCallback(false);
    ConfigManager::SetBoolVariable("enablePDBInteraction", false);
    manager.Update(&renderer, m_core.project);
    renderer.ClearCalls();
    manager.UpdateSynchronous(&renderer, m_core.project);
    EXPECT_TRUE(renderer.GetCalls().empty());
    ConfigManager::SetBoolVariable("enablePDBInteraction", true);
    manager.Update(&renderer, m_core.project);
    EXPECT_FALSE(structure.isHovered);
    EXPECT_EQ(m_core.Scene()->GetGroup(PDBManager::k_group).size(), 4u);
}

TEST(MolecularStructureTest, FindAtomBySerialSearchesChainsInOrder)
{
    MolecularStructure structure = TwoChainStructure("1ABC");
    // A second atom 3 later in the chains, and an atom numbered 0, which still means "no atom".
    structure.chains[1].atoms.push_back(StructureAtom(3, {9, 9, 9}, 'B', "SER", 7));
    structure.chains[1].atoms.push_back(StructureAtom(0, {8, 8, 8}, 'B', "SER", 7));
    struct Case
    {
        int64_t serial;
        int64_t found;
        float x;
    };
    const Case cases[] = {{3, 3, 3.0f}, {4, 4, 0.0f}, {0, 0, 0.0f}, {99, 0, 0.0f}};
    for (const Case& c : cases)
    {
        const Atom atom = structure.FindAtomBySerial(c.serial);
        EXPECT_EQ(atom.serial, c.found) << c.serial;
        EXPECT_EQ(atom.x, c.x) << c.serial;
        if (c.found == 0)
        {
            EXPECT_EQ(atom.chain, (std::array<char, 2>{' ', ' '})) << c.serial;
        }
    }
}

} // namespace
