// A structure written by Debian's structure library, read by our PDB reader, stored in a project and drawn
// through the engine's geometry renderer: every atom's sphere is found in its colour where the camera projects
// it, and the bonds the residue templates give join them.

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>
#include <epoxy/gl.h>
#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

#include "Framework/ConfigSettings/ConfigManager.h"
#include "Tables/MultivariateData/PDBManager.h"
#include "Tables/MultivariateData/StructureReader.h"
#include "GLTestSupport.h"
#include "SceneObjects/GeometryRenderer/GeometryRenderer.h"
#include "SceneObjects/InteractiveObject/InteractiveObject.h"
#include "ProjectFileIO/DBAccessor.h"
#include "Render/GUI/RenderTestSupport.h"
#include "Framework/QVDataArchive.h"
#include "Render/GL/QVFBO.h"
#include "Render/Scene/QVCamera.h"
#include "Render/Shader/QVShaderManager.h"
#include "Render/TextEngine/TextEngine.h"
#include "Render/Texture/QVTextureManager.h"
#include "Support/RecordingGeometryRenderer.h"
#include "Support/ScratchFolder.h"

namespace
{
// Draws a nine-atom structure off screen and compares pixels with the places and colours worked
// out on the CPU. The fixture prepares the shaders, textures, text engine, a square target of this
// size and a fixed camera; Draw renders and reads back, and Project maps a world point to a pixel
// of the same picture. The test sends the structure through a PDB file, the reader and the project
// store before the manager builds geometry from it. A last part calls an atom's hover callback and
// inspects the label through a recording renderer, without drawing.
constexpr int k_pdbPictureSize = 256;

// Chain A: one alanine; chain B: one glycine; flat in z so that no sphere hides another.
const char* const k_pdbWriterScript = R"(
import gemmi, sys
st = gemmi.Structure(); st.name = "TINY"
m = gemmi.Model('1')
serial = 1
for cname, rname, atoms in (
        ("A", "ALA", (("N", "N", -4.0, 0.0), ("CA", "C", -2.5, 0.0), ("C", "C", -1.0, 1.2),
                      ("O", "O", 0.5, 1.2), ("CB", "C", -2.5, -1.5))),
        ("B", "GLY", (("N", "N", 0.5, -2.0), ("CA", "C", 2.0, -2.0), ("C", "C", 2.0, -0.5),
                      ("O", "O", 3.5, -0.5)))):
    ch = gemmi.Chain(cname)
    res = gemmi.Residue(); res.name = rname; res.seqid = gemmi.SeqId(1, ' ')
    for an, el, x, y in atoms:
        a = gemmi.Atom(); a.name = an; a.element = gemmi.Element(el); a.occ = 1.0
        a.pos = gemmi.Position(x, y, 0.0); a.serial = serial; serial += 1
        res.add_atom(a)
    ch.add_residue(res)
    m.add_chain(ch)
st.add_model(m)
st.write_pdb(sys.argv[1])
)";

// Holds the target, camera and scratch folder for one test. The text engine, shader and texture
// managers and the settings are shared by the whole process, so TearDown has to put them back.
class PDBManagerGLTest : public TestSupport::GLTest
{
protected:
    void SetUp() override
    {
        GLTest::SetUp();
        // A return from the base SetUp does not mean it succeeded. After a skip or failure there
        // may be no GL context, and the calls below need one.
        if (IsSkipped() || HasFailure())
            return;
        // Static, so the archive is mounted once per process however many tests use the fixture. A
        // failed mount is remembered as well and fails each of them.
        static const bool mounted = QV::DataArchive::Mount(boost::filesystem::path(TS_BINARY_DIR) / "data.qv");
        ASSERT_TRUE(mounted);
        QV::ShaderManager::GetInstance().SetResourcePath("shaders/");
        QV::TextureManager::GetInstance().SetResourcePath("Textures/");
        ASSERT_EQ(m_target.Init(k_pdbPictureSize, k_pdbPictureSize, true, false, true, true), 0);
        m_camera.SetClipPlanes(0.1f, 100.0f);
        // The camera stands 5 units in front of the plane z = 0, in which the atoms lie, and looks
        // straight at it.
        m_camera.SetPosition(glm::vec3(0.0f, 0.0f, 5.0f));
        m_camera.SetDirection(glm::vec3(0.0f, 0.0f, -1.0f));
        m_camera.SetUp(glm::vec3(0.0f, 1.0f, 0.0f));
        m_camera.SetPerspective(60.0f, 1.0f);
        m_camera.Update();
        // Interaction gives the atoms the points whose hover callback the test calls. With chain
        // colouring off, an atom's colour comes from its own style and not from its chain.
        ConfigManager::SetBoolVariable("enablePDBInteraction", true);
        ConfigManager::SetBoolVariable("pdbChainColoring", false);
        TextEngine* engine = TextEngine::GetInstance();
        // The engine is a singleton; releasing it first drops whatever an earlier test left before
        // the font is loaded.
        engine->Release();
        ASSERT_TRUE(engine->Init({TestSupport::DejaVuSans()}));
        engine->AddStyle("ScaleBar", 14, 0, 0);
    }
    void TearDown() override
    {
        // A skipped test did not get as far as creating these objects. After a failure the block
        // does run, so later tests do not inherit the state.
        if (!IsSkipped())
        {
            m_target.Release();
            TextEngine::GetInstance()->Release();
            QV::TextureManager::GetInstance().Clear();
            QV::ShaderManager::GetInstance().Release();
            glDisable(GL_DEPTH_TEST);
            glDisable(GL_CULL_FACE);
            glDisable(GL_BLEND);
            ConfigManager::SetBoolVariable("pdbChainColoring", true);
        }
        // Comes last because the releases above free GL objects and need the context the base
        // class looks after.
        GLTest::TearDown();
    }

    // Clears to black, so a pixel that no geometry touches reads as zero; the check for lit pixels
    // depends on that. The pixels are read before the default framebuffer is bound again.
    TestSupport::Picture Draw(GeometryRenderer& renderer)
    {
        m_target.Bind();
        glViewport(0, 0, k_pdbPictureSize, k_pdbPictureSize);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        renderer.Draw(m_camera);
        m_target.BindForRead();
        TestSupport::Picture picture = TestSupport::ReadPixels(k_pdbPictureSize, k_pdbPictureSize);
        QV::FBO::BindDefault();
        return picture;
    }

    // Maps a world point to a pixel with row 0 at the top, hence the flipped y: the middle of the
    // view gives (128, 128), and a normalised y of 1 gives row 0. The result is not clamped, so
    // the point must be inside the view; a normalised x of 1 would give column 256, one past the
    // last.
    glm::ivec2 Project(const glm::vec3& point) const
    {
        const glm::vec4 clip =
            *m_camera.GetProjectionMatrix() * *m_camera.GetViewProjectionMatrix() * glm::vec4(point, 1.0f);
        const glm::vec2 ndc = glm::vec2(clip) / clip.w;
        return glm::ivec2(int((ndc.x + 1.0f) * 0.5f * k_pdbPictureSize),
                          int((1.0f - ndc.y) * 0.5f * k_pdbPictureSize));
    }

    QV::FBO m_target;
    QV::Camera m_camera;
    TestSupport::ScratchFolder m_folder{"ts-pdb-gl"};
};

TEST_F(PDBManagerGLTest, AtomsOfAWrittenStructureWhereTheCameraPutsThem)
{
    const std::string script = m_folder / "write.py";
    // The unnamed stream closes at the end of the statement, so the script is complete on disk
    // before Python starts.
    std::ofstream(script) << k_pdbWriterScript;
    const std::string pdb = m_folder / "tiny.pdb";
    // The quotes keep a folder path with spaces in one piece. Any status but 0 ends the test,
    // since there would be no file to read.
    ASSERT_EQ(std::system(("/usr/bin/python3 '" + script + "' '" + pdb + "'").c_str()), 0)
        << "python3-gemmi is needed (scripts/packages.txt)";
    PDBReader reader;
    const MolecularStructure* read = reader.Read(pdb);
    ASSERT_NE(read, nullptr);
    ASSERT_EQ(read->chains.size(), 2u);

    ProjectIO::DBAccessor db;
    db.SetPath(m_folder / "store");
    ASSERT_TRUE(db.Open());
    db.AddDirectory("default");
    db.SetCurrentDirectory("default");
    // Both entries are needed: the matrix under "pdb" lists the structure in the project, and the
    // record under "embeddedPDBs" holds its atoms. A record that is not listed is not loaded.
    ASSERT_TRUE(db.SetMat4("default::pdb::TINY", glm::mat4(1.0f)));
    ASSERT_TRUE(db.PutRecord("default::embeddedPDBs::TINY", *read));

    PDBManager manager(nullptr);
    // Half a world unit per angstrom, moved a little off the axis.
    const glm::mat4 transform = glm::scale(glm::translate(glm::mat4(1.0f), glm::vec3(0.1f, 0.2f, 0.0f)),
                                           glm::vec3(0.5f));
    // Scaling comes first, then the shift: the alanine N at (-4, 0, 0) lands at (-1.9, 0.2, 0).
    manager.SetTransform(transform);
    manager.InjectDB(db);
    ASSERT_TRUE(manager.HasPDBs());

    GeometryRenderer renderer(0);
    renderer.InitShaders();
    // Fills the renderer with spheres and tubes; the pixels only appear with Draw.
    manager.Update(&renderer, nullptr);
    const TestSupport::Picture picture = Draw(renderer);
    // Saved before the checks, so a failing run leaves its picture to look at.
    TestSupport::WritePng(boost::filesystem::path(TS_BINARY_DIR) / "test-pictures" / "molecular-structure.png",
                          picture);

    // Taken from the manager and not from the reader's result, because the hover points and the
    // label text belong to the loaded copy.
    const MolecularStructure& structure = *manager.GetStructures()[0];
    int atoms = 0;
    for (const MolecularChain& chain : structure.chains)
        for (const Atom& atom : chain.atoms)
        {
            ++atoms;
            const glm::ivec2 at = Project(glm::vec3(transform * glm::vec4(atom.x, atom.y, atom.z, 1.0f)));
            const unsigned char* p = picture.At(at.x, at.y);
            const glm::ivec3 expected = manager.GetAtomColor(atom);
            // The four characters of the name have no terminator, so the length is given
            // explicitly.
            const std::string what = std::string(atom.name.data(), 4) + " of chain " + atom.chain[0];
            // Lit spheres are brightest towards the viewer: the centre carries the colour nearly whole.
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(int(p[c]), expected[c], 60) << what << " channel " << c;
        }
    // Five atoms of alanine and four of glycine. Without this count, an empty structure would pass
    // the loop unnoticed.
    EXPECT_EQ(atoms, 9);
    // Halfway between bonded CA and CB of the alanine (farther from each than a sphere reaches) a tube is lit;
    // halfway between the unbonded alanine CB and glycine N nothing is.
    const auto world = [&](float x, float y) { return glm::vec3(transform * glm::vec4(x, y, 0.0f, 1.0f)); };
    // A point counts as lit when one channel is above 20 of 255, which leaves some room over the
    // black background.
    const auto lit = [&](glm::vec3 point) {
        const glm::ivec2 at = Project(point);
        const unsigned char* p = picture.At(at.x, at.y);
        return p[0] > 20 || p[1] > 20 || p[2] > 20;
    };
    // CA at (-2.5, 0) and CB at (-2.5, -1.5) have their middle at (-2.5, -0.75). The next check
    // uses the middle of CB and the glycine N at (0.5, -2), which is (-1, -1.75).
    EXPECT_TRUE(lit(world(-2.5f, -0.75f))) << "CA-CB bond";
    EXPECT_FALSE(lit(world(-1.0f, -1.75f))) << "no bond across the chains";

    // Hovering the glycine's oxygen labels it: one billboard above the atom's centre, lasting one frame.
    const Atom& oxygen = structure.chains[1].residues[0].atoms[3];
    // Confirms that index 3 is the oxygen. The blanks are part of the name and appear again in the
    // label text below.
    ASSERT_EQ(oxygen.name, (std::array<char, 4>{' ', 'O', ' ', ' '}));
    // Called by hand in place of a pointer moving over the atom, which is why no scene is needed.
    oxygen.interactivePoint->m_hoverBeginCallback(false);
    EXPECT_EQ(structure.infoText, "Atom:  O  \nSerial: 9\nResidue: GLY \nSequence: 1\nChain: B ");
    TestSupport::RecordingGeometryRenderer labels;
    // The recorder keeps the calls in order, so index 0 below is the vertex and index 1 the label
    // texture.
    manager.UpdateSynchronous(&labels, nullptr);
    std::vector<std::string> names;
    for (const auto& call : labels.GetCalls())
        names.push_back(call.name);
    ASSERT_EQ(names, (std::vector<std::string>{"AddVertex", "SetLabelTexture", "EndBillboards"}));
    const glm::ivec4 size = labels.GetCalls()[1].size;
    // The size depends on the font, so the test asks only that it is positive and that the other
    // two components are its halves, rounded down: 35 gives 17.
    ASSERT_GT(size.x, 0);
    ASSERT_GT(size.y, 0);
    EXPECT_EQ(size.z, size.x / 2);
    EXPECT_EQ(size.w, size.y / 2);
    const glm::vec3 centre = glm::vec3(transform * glm::vec4(oxygen.x, oxygen.y, oxygen.z, 1.0f));
    const glm::vec3 placed = labels.GetCalls()[0].a;
    EXPECT_NEAR(placed.x, centre.x, 1e-5f);
    EXPECT_NEAR(placed.y, centre.y, 1e-5f);
    // The label is raised along z by 0.05 per unit of its height, so one 20 high would sit 1.0
    // above the atom's centre.
    EXPECT_NEAR(placed.z, centre.z + 0.05f * float(size.y), 1e-4f);
    EXPECT_FLOAT_EQ(labels.GetCalls()[0].value, 0.0005f);
}

} // namespace
