// The cut-plane colours: the defaults, moving a deleted plane's colour to the end, and the stored list.

#include <gtest/gtest.h>

#include <functional>

#include "Annotations/CutPlaneManager/CutPlaneManager.h"
#include "VolumeRender/Octree/OctreeTestSupport.h"
#include "ProjectFileIO/ProjectIO.h"
#include "ProjectFileIO/ProjectTestSupport.h"
#include "Support/LogCapture.h"

namespace
{
std::vector<glm::vec4> Reordered(std::initializer_list<int> order)
{
    std::vector<glm::vec4> colours;
    for (int i : order)
        colours.push_back(CutPlaneManager::DefaultColors()[size_t(i)]);
    return colours;
}
} // namespace

TEST(CutPlaneManager, DeletedPlanesColourMovesToTheEnd)
{
    struct Case
    {
        const char* name;
        std::vector<int> moves;
        std::vector<glm::vec4> colours;
    };
    const Case cases[] = {
        {"defaults", {}, Reordered({0, 1, 2, 3, 4, 5, 6, 7, 8, 9})},
        {"first", {0}, Reordered({1, 2, 3, 4, 5, 6, 7, 8, 9, 0})},
        {"last changes nothing", {9}, Reordered({0, 1, 2, 3, 4, 5, 6, 7, 8, 9})},
        {"ten and below zero do nothing", {10, -1, 1000}, Reordered({0, 1, 2, 3, 4, 5, 6, 7, 8, 9})},
        {"two deletions", {2, 2}, Reordered({0, 1, 4, 5, 6, 7, 8, 9, 2, 3})},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CutPlaneManager manager;
        for (int index : c.moves)
            manager.MoveColorToEnd(index);
        EXPECT_EQ(manager.GetColors(), c.colours);
        EXPECT_EQ(manager.GetColor(3), c.colours[3]);
        EXPECT_EQ(manager.GetColor(10), c.colours[0]);
        EXPECT_EQ(manager.GetColor(-1), c.colours[0]);
        EXPECT_EQ(manager.GetAreMenusDirty(), std::make_pair(true, true));
    }
}

TEST(CutPlaneManager, StoredListsReplaceTheColoursTheyHold)
{
    ProjectTestSupport::ScratchFolder folder;
    ProjectIO::Project project =
        ProjectIO::OpenProject(OctreeTest::MakeValueProject(folder.Path(), "Colours", 1, 0));
    ASSERT_EQ(project.GetStatus(), ProjectIO::PS_VALID);
    ProjectIO::DBAccessor db = project.GetDBAccessor();
    const std::vector<glm::vec4> ten(10, glm::vec4(1, 2, 3, 4));
    std::vector<glm::vec4> three = {{9, 9, 9, 9}, {8, 8, 8, 8}, {7, 7, 7, 7}};
    std::vector<glm::vec4> twelve(12, glm::vec4(5));
    std::vector<glm::vec4> threeThenDefaults = three;
    for (size_t i = 3; i < 10; ++i)
        threeThenDefaults.push_back(CutPlaneManager::DefaultColors()[i]);
    struct Case
    {
        const char* name;
        std::function<void()> store;
        std::vector<glm::vec4> colours;
    };
    const Case cases[] = {
        {"nothing stored", [&] { db.Delete(CutPlaneManager::k_colourKey); },
         CutPlaneManager::DefaultColors()},
        {"ten colours", [&] { db.SetValueInExperiment(CutPlaneManager::k_colourKey, ten); }, ten},
        {"an empty list", [&] { db.SetValueInExperiment(CutPlaneManager::k_colourKey, std::vector<glm::vec4>()); },
         CutPlaneManager::DefaultColors()},
        {"three colours", [&] { db.SetValueInExperiment(CutPlaneManager::k_colourKey, three); }, threeThenDefaults},
        {"twelve colours", [&] { db.SetValueInExperiment(CutPlaneManager::k_colourKey, twelve); },
         std::vector<glm::vec4>(10, glm::vec4(5))},
        // A count of 5 with the bytes of one colour: the record cannot be read.
        {"a damaged record",
         [&] {
             std::string bytes(4 + 16, '\0');
             bytes[0] = 5;
             std::string key;
             ASSERT_TRUE(db.MakeExperimentKey(CutPlaneManager::k_colourKey, key));
             db.Put(key, bytes);
         },
         CutPlaneManager::DefaultColors()},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        c.store();
        TestSupport::LogCapture log;
        CutPlaneManager manager;
        manager.InjectDB(db);
        EXPECT_EQ(log.Contains("could not be read"), std::string(c.name) == "a damaged record");
        EXPECT_EQ(manager.GetColors(), c.colours);
        EXPECT_NE(manager.GetInjectedDB(), nullptr);
    }
}
