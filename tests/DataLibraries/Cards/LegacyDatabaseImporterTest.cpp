// The one-time import of the legacy local database, from a database and pictures made by Python (sqlite3, PIL).

#include <memory>

#include <gtest/gtest.h>
#include <stb_image.h>

#include "../LibraryTestSupport.h"
#include "../../ProjectFileIO/ProjectTestSupport.h"
#include "DataLibraries/Cards/CardManager.h"
#include "DataLibraries/Cards/LegacyDatabaseImporter.h"
#include "Framework/Base64.h"

using namespace LibraryTest;

namespace
{
class LegacyDatabaseImporterTest : public ::testing::Test
{
protected:
    fs::path Database() const { return m_home.Data() / "localdb.sqlite"; }
    fs::path Media() const { return m_home.Data() / "media"; }

    void MakeDatabase()
    {
        fs::create_directories(Media());
        // Card T1 has a real 64x32 picture, T2 names a file that is not there, T3 names one that
        // is no picture, and T4's name climbs out of the media folder. T3 also points at
        // attachment 9, which has no row. The paths are pasted between single quotes in the
        // script, so they must not hold a quote themselves.
        const std::string script = R"PY(
import sqlite3
from PIL import Image
media = ')PY" + Media().string() + R"PY('
Image.new('RGBA', (64, 32), (10, 200, 30, 255)).save(media + '/p1.png')
open(media + '/bad.png', 'wb').write(b'not a picture at all')
db = sqlite3.connect(')PY" + Database().string() + R"PY(')
db.execute('CREATE TABLE QuorixNotebookBackend_volumeattachment (id INTEGER, project TEXT, renderer TEXT, '
           'scene_pose TEXT, options TEXT, frame INTEGER)')
db.execute('CREATE TABLE QuorixNotebookBackend_slidertable (id INTEGER, name TEXT, value REAL, attachment INTEGER)')
db.execute('CREATE TABLE QuorixNotebookBackend_card (c0, title TEXT, picture TEXT, description TEXT, c4, c5, c6, '
           'pose TEXT, c8, c9, card_id TEXT, c11, attachment INTEGER)')
db.execute("INSERT INTO QuorixNotebookBackend_volumeattachment VALUES (1, 'Brain', 'c', "
           "'{\"position\": {\"X\": 1, \"Y\": 2, \"Z\": 3}, \"scale\": {\"X\": 2, \"Y\": 2, \"Z\": 2}}', ',opt1,opt2', 5)")
db.execute("INSERT INTO QuorixNotebookBackend_volumeattachment VALUES (2, 'Heart', 's', 'not json', 'a,b', 0)")
for row in [(1, 'intensityR', 1.0, 1), (2, 'intensityG', 0.5, 1), (3, 'gamma', 2.0, 1)]:
    db.execute('INSERT INTO QuorixNotebookBackend_slidertable VALUES (?, ?, ?, ?)', row)
cards = [('T1', 'p1.png', 'D1', '{"position": {"X": 4, "Y": 5, "Z": 6}}', 'id1', 1),
         ('T2', 'gone.png', 'D2', 'nonsense', 'id2', 2),
         ('T3', 'bad.png', 'D3', '{}', 'id3', 9),
         ('T4', '../escape.png', 'D4', '{}', 'id4', 1)]
for t, p, d, pose, i, a in cards:
    db.execute('INSERT INTO QuorixNotebookBackend_card VALUES (0, ?, ?, ?, 0, 0, 0, ?, 0, 0, ?, 0, ?)',
               (t, p, d, pose, i, a))
db.commit()
)PY";
        // RunPython mixes error output into its result and puts <failed> in front on a non-zero
        // exit, so an empty string means the script finished and printed nothing.
        ASSERT_EQ(RunPython(script, m_home.Root()), "");
    }

    PrivateHome m_home;
    TestSupport::LogLines m_log;
};

TEST_F(LegacyDatabaseImporterTest, EveryCardIsStoredThenTheDatabaseGoes)
{
    MakeDatabase();
    {
        // The constructor does the whole import, so the results can be asked for at once. The
        // block ends the importer's life before CardManager is created.
        LegacyDatabaseImporter importer;
        EXPECT_EQ(importer.GetImportedCount(), 4);
        EXPECT_TRUE(importer.GetRemovedDatabase());
    }
    EXPECT_FALSE(fs::exists(Database()));
    EXPECT_FALSE(fs::exists(Media()));

    CardManager cards;
    // A card is found by project name and card id. The project, frame, scene pose and render
    // settings come from the attachment row the card points at, the user pose from the card's own
    // row.
    const CardRecord c = cards.GetCard("Brain", "id1");
    EXPECT_EQ(c.m_title, "T1");
    EXPECT_EQ(c.m_description, "D1");
    EXPECT_EQ(c.m_imageFilename, "p1.png");
    EXPECT_EQ(c.m_currentFrame, 5);
    EXPECT_TRUE(c.m_hasPose);
    EXPECT_EQ(c.m_user_position, glm::vec3(4, 5, 6));
    EXPECT_EQ(c.m_scene_position, glm::vec3(1, 2, 3));
    EXPECT_EQ(c.m_scene_scale, glm::vec3(2));
    // Renderer 'c' becomes Cinematic, and the empty piece before the first comma of ',opt1,opt2'
    // is dropped. intensityR and intensityG join into one text, which ends in a space as there is
    // no intensityB; gamma stays a number of its own.
    EXPECT_EQ(c.m_shaderSettings, R"({"ActiveRenderer":"Cinematic","Renders":{"Cinematic":{"EnabledOptions":)"
                                  R"(["opt1","opt2"],"Sliders":{"u_gamma":2.0,"u_intensity_rgb":"1.000000 0.500000 "}}}})");
    EXPECT_EQ(Base64Decode(c.m_imageDataFull).substr(1, 3), "PNG");
    const std::string thumbnail = Base64Decode(c.m_imageDataThumbnail);
    int w = 0, h = 0, n = 0;
    // Four channels are asked for, but n receives the count stored in the file, so n == 4 below
    // shows that the thumbnail kept its alpha. The picture is one flat colour, which scaling
    // leaves at green 200 in byte 1.
    std::unique_ptr<stbi_uc, void (*)(void*)> pixels(
        stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(thumbnail.data()), int(thumbnail.size()), &w, &h, &n, 4),
        stbi_image_free);
    ASSERT_TRUE(pixels);
    EXPECT_EQ(w, 16);
    EXPECT_EQ(h, 8);
    EXPECT_EQ(n, 4);
    EXPECT_EQ(pixels.get()[1], 200);

    // Missing, undecodable and unsafe pictures: the card is kept, without what could not be read.
    const CardRecord missing = cards.GetCard("Heart", "id2");
    EXPECT_EQ(missing.m_title, "T2");
    EXPECT_EQ(missing.m_imageDataFull, "");
    EXPECT_EQ(missing.m_shaderSettings,
              R"({"ActiveRenderer":"Surface","Renders":{"Surface":{"EnabledOptions":["b"],"Sliders":{"u_intensity_rgb":""}}}})");
    // Attachment 9 does not exist, so the card is filed under an empty project name. Its picture
    // bytes are kept as they were and only the thumbnail stays empty.
    const CardRecord undecodable = cards.GetCard("", "id3");
    EXPECT_EQ(undecodable.m_title, "T3");
    EXPECT_EQ(Base64Decode(undecodable.m_imageDataFull), "not a picture at all");
    EXPECT_EQ(undecodable.m_imageDataThumbnail, "");
    EXPECT_EQ(cards.GetCard("Brain", "id4").m_imageDataFull, "");
    EXPECT_TRUE(m_log.Contains("missing"));

    // The next start finds nothing to import.
    EXPECT_EQ(LegacyDatabaseImporter().GetImportedCount(), 0);
}

TEST_F(LegacyDatabaseImporterTest, StoreThatDoesNotOpenKeepsTheDatabase)
{
    MakeDatabase();
    // A plain file takes the store's path, so the store cannot open. The old database is then the
    // only copy of the cards and must stay.
    WriteFile(m_home.Data() / CardManager::k_storeName, "in the way");
    LegacyDatabaseImporter importer;
    EXPECT_EQ(importer.GetImportedCount(), 0);
    EXPECT_FALSE(importer.GetRemovedDatabase());
    EXPECT_TRUE(fs::exists(Database()));
    EXPECT_TRUE(fs::exists(Media() / "p1.png"));
}

TEST_F(LegacyDatabaseImporterTest, RenderSettingsText)
{
    struct Case
    {
        const char* renderer;
        const char* options;
        std::vector<LegacyDatabaseImporter::SliderRow> sliders;
        const char* expected;
    };
    // The text before the first comma of the options is dropped, later empty pieces are kept:
    // 'a,,b' gives "" and "b". Renderer 'x' ends up with the same shader as 'm'. A red or green
    // value is followed by a space, a blue one is not, so blue alone gives "0.250000".
    const Case cases[] = {
        {"m", "", {}, R"({"ActiveRenderer":"MultipurposeShader","Renders":{"MultipurposeShader":{"EnabledOptions":[],"Sliders":{"u_intensity_rgb":""}}}})"},
        {"x", "a,,b", {{0, "intensityB", 0.25f, 0}}, R"({"ActiveRenderer":"MultipurposeShader","Renders":{"MultipurposeShader":{"EnabledOptions":["","b"],"Sliders":{"u_intensity_rgb":"0.250000"}}}})"},
        {"c", ",x", {{0, "intensityR", 1.0f, 0}, {0, "intensityG", 0.5f, 0}, {0, "intensityB", 0.25f, 0}},
         R"({"ActiveRenderer":"Cinematic","Renders":{"Cinematic":{"EnabledOptions":["x"],"Sliders":{"u_intensity_rgb":"1.000000 0.500000 0.250000"}}}})"},
    };
    for (const Case& c : cases)
    {
        LegacyDatabaseImporter::VolumeAttachmentRow row;
        row.rendererName = LegacyDatabaseImporter::RendererName(c.renderer);
        row.enabledOptions = c.options;
        EXPECT_EQ(LegacyDatabaseImporter::BuildRenderSettings(row, c.sliders), c.expected);
    }
}

} // namespace
