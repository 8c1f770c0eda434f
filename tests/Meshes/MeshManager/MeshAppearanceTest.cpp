// The mesh manager's appearance tables as the mesh set asks for them (opacity rules, colours), the selection
// and the meshes under the hands, and what is shared with the room and taken back from it.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Framework/ConfigSettings/ConfigManager.h"
#include "Annotations/MeasuringToolManager/MeasuringTestSupport.h"
#include "Meshes/MeshManager/MeshManager.h"
#include "Meshes/MeshSet/MeshSet.h"
#include "Meshes/MeshSet/SurfaceMesh.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Multiplayer/StateSync/WorldState.h"
#include "Support/ClientRecording.h"
#include "Support/SurfaceMeshShapes.h"

namespace
{

// The name matters to the tests below: stored and creation colours are looked up by it, and the
// room's selection slot holds it. The tags are what the opacity rules look up. The mesh belongs to
// no mesh set until a test adds it to one.
std::shared_ptr<SurfaceMesh> TaggedMesh(const std::string& name, const std::vector<std::string>& tags)
{
    auto mesh = TestSupport::MakeCubeSurfaceMesh(name, glm::vec3(0.0f), 0.5f);
    mesh->SetStoredTagNames(tags);
    return mesh;
}

class MeshAppearanceTest : public ::testing::Test
{
protected:
    // The setting outlives a single test, so it is put back both before and after. A value of true
    // left behind would switch later tests from the lowest rule to the highest.
    void SetUp() override { ConfigManager::SetBoolVariable("useHighestMeshTagOpacity", false); }
    void TearDown() override { ConfigManager::SetBoolVariable("useHighestMeshTagOpacity", false); }

    MeshManager& Manager() { return *core.project->GetMeshManager(); }
    StateSync::WorldState& World() { return *core.World(); }
    // Tests write the room values they depend on again after this call, so they do not rely on
    // what the state change leaves in the world.
    void Connect()
    {
        TestSupport::EnterClientStateKeepingWorld(*core.Client(), World(), MultiplayerClient::Connected);
    }

    // gtest builds a new fixture for each test, so the project, world and store start fresh every
    // time.
    MeasuringTest::MeasuringCore core;
    MeasuringTest::ScratchStore store;
};

} // namespace

TEST_F(MeshAppearanceTest, OpacityRules)
{
    // With an unknown tag counting as 1, the expected values follow two formulas. The lowest rule
    // gives min(global, tags), the highest gives max(global, tags) capped at 1. A mesh without
    // tags takes the global opacity under either rule.
    struct Case
    {
        const char* name;
        float global;
        std::map<std::string, float> tagOpacities;
        std::vector<std::string> meshTags;
        bool highest;
        float expected;
    };
    // Worked through: global 0.5 with tags 0.2 and 0.8 gives 0.2 under the lowest rule and 0.8
    // under the highest. The unknown tag "new" gives min(0.5, 1) = 0.5 or max(0.5, 1) = 1, and 1.7
    // is cut to 1.
    const Case cases[] = {
        {"lowest tag wins", 0.5f, {{"a", 0.2f}, {"b", 0.8f}}, {"a", "b"}, false, 0.2f},
        {"highest tag wins", 0.5f, {{"a", 0.2f}, {"b", 0.8f}}, {"a", "b"}, true, 0.8f},
        {"no tags: the global opacity", 0.5f, {{"a", 0.2f}}, {}, true, 0.5f},
        {"the global opacity is the floor of the highest rule", 1.0f, {{"a", 0.2f}}, {"a"}, true, 1.0f},
        {"a tag above 1 gives at most 1", 0.5f, {{"a", 1.7f}}, {"a"}, true, 1.0f},
        {"a tag without an opacity counts as 1 (lowest)", 0.5f, {}, {"new"}, false, 0.5f},
        {"a tag without an opacity counts as 1 (highest)", 0.5f, {}, {"new"}, true, 1.0f},
        {"global 0 under the lowest rule", 0.0f, {{"a", 0.8f}}, {"a"}, false, 0.0f},
    };
    for (const Case& c : cases)
    {
        // Each row gets its own manager because asking for an opacity can add tags to the table,
        // and those entries must not reach the next row.
        MeshManager manager;
        manager.SetGlobalOpacity(c.global);
        manager.SetTagOpacities(c.tagOpacities);
        ConfigManager::SetBoolVariable("useHighestMeshTagOpacity", c.highest);
        EXPECT_FLOAT_EQ(manager.GetMeshOpacity(TaggedMesh("m", c.meshTags)), c.expected) << c.name;
        // The getter reports the rule the manager has taken up, not the setting itself. In the row
        // without tags the setting is true, yet false is expected even after the lookup.
        EXPECT_EQ(manager.GetUseHighestTagOpacity(), c.meshTags.empty() ? false : c.highest) << c.name;
        // In the two "new" rows the table starts empty, so the entry found here was made by the
        // opacity lookup.
        for (const std::string& tag : c.meshTags)
            EXPECT_TRUE(manager.GetTagOpacities().count(tag)) << c.name << ": " << tag << " is entered";
    }
    EXPECT_FLOAT_EQ(MeshManager().GetMeshOpacity(nullptr), 1.0f);
}

// While connected (or while a narration runs) the room's flag decides the rule, not the setting.
TEST_F(MeshAppearanceTest, TheRoomsHighestTagFlagDecidesWhileConnected)
{
    MeshManager& manager = Manager();
    manager.SetGlobalOpacity(0.5f);
    manager.SetTagOpacities({{"a", 0.2f}, {"b", 0.8f}});
    const auto mesh = TaggedMesh("m", {"a", "b"});
    ConfigManager::SetBoolVariable("useHighestMeshTagOpacity", false);
    // The room's flag and the setting disagree on purpose, so the result tells which one was used:
    // 0.2 is the lowest of 0.5, 0.2 and 0.8, and 0.8 is the highest.
    World().Set(StateSync::Global::UseHighestTagOpacity, true);
    EXPECT_FLOAT_EQ(manager.GetMeshOpacity(mesh), 0.2f) << "offline: the setting";
    Connect();
    World().Set(StateSync::Global::UseHighestTagOpacity, true);
    EXPECT_FLOAT_EQ(manager.GetMeshOpacity(mesh), 0.8f) << "connected: the room's flag";
    EXPECT_TRUE(manager.GetUseHighestTagOpacity());
}

TEST_F(MeshAppearanceTest, ColoursComeFromTheStoreThenCreationThenLightGrey)
{
    store.db.SetValueInExperiment("meshColors::stored", glm::vec3(10.0f, 20.0f, 30.0f));
    MeshManager manager;
    manager.InjectDB(store.db, store.Path("cell_meshes"), false);
    MeshSet set(nullptr, false);
    manager.InjectMeshes(&set, "default");
    // This creation colour competes with the stored one for the same name. Getting 10, 20, 30 back
    // below shows that the store wins.
    manager.SetNewMeshColor("stored", glm::vec3(1.0f));
    manager.SetNewMeshColor("created", glm::vec3(40.0f, 50.0f, 60.0f));

    EXPECT_EQ(manager.GetMeshColor(TaggedMesh("stored", {})), glm::vec3(10.0f, 20.0f, 30.0f));
    EXPECT_EQ(manager.GetMeshColor(TaggedMesh("created", {})), glm::vec3(40.0f, 50.0f, 60.0f));
    // Zero is what comes back for a name with no stored colour. GetMeshColor has already been
    // asked for "created" by now, so using a creation colour does not store it either.
    EXPECT_EQ(manager.GetStoredColor("created"), glm::vec3(0.0f)) << "a creation colour is not stored";
    EXPECT_EQ(manager.GetMeshColor(TaggedMesh("plain", {})), glm::vec3(0.8f));
    // GetMeshColor has a side effect here: falling back to light grey also writes it as the stored
    // colour.
    EXPECT_EQ(manager.GetStoredColor("plain"), glm::vec3(0.8f)) << "light grey becomes the stored colour";
    manager.ClearNewMeshColors();
    EXPECT_EQ(manager.GetMeshColor(TaggedMesh("created", {})), glm::vec3(0.8f));
}

// Tag opacities are stored only when asked and shared whole; the global opacity is shared, never stored.
TEST_F(MeshAppearanceTest, TagAndGlobalOpacitiesAreSharedAndStoredAsAsked)
{
    MeshManager& manager = Manager();
    manager.InjectDB(store.db, store.Path("cell_meshes"), false);
    manager.SetTagOpacity("liver", 0.25f, false);
    EXPECT_FALSE(store.Has("tagOpacities::liver"));
    manager.SetTagOpacity("kidney", 0.75f, true);
    EXPECT_FLOAT_EQ(store.db.GetValueInExperiment("tagOpacities::kidney", 0.0f), 0.75f);
    // Both tags are expected in the shared map, although only "kidney" was stored.
    const std::map<std::string, float> expected{{"kidney", 0.75f}, {"liver", 0.25f}};
    EXPECT_EQ(manager.GetTagOpacities(), expected);
    EXPECT_EQ(World().GetSlots().Get<StateSync::Slot::SurfaceTagOpacities>(), expected);

    manager.SetGlobalOpacity(0.4f);
    // Connect() is not called in this test, so the manager writes its opacities to the world while
    // offline too.
    EXPECT_FLOAT_EQ(World().Get(StateSync::Global::SurfaceGlobalOpacity), 0.4f);
    EXPECT_TRUE(store.Keys("tagOpacities::").size() == 1u) << "nothing else stored";

    // A fresh manager reads the stored opacity back for a listed tag.
    store.db.SetValueInExperiment("meshTags", std::vector<std::string>{"kidney", "liver"});
    MeshManager reopened;
    reopened.InjectDB(store.db, store.Path("cell_meshes"), false);
    EXPECT_FLOAT_EQ(reopened.GetTagOpacities()["kidney"], 0.75f);
    // The 0.25 was never stored, so the listed tag comes back at full opacity. An absent entry
    // would read as 0 through the map's index operator, so 1 also shows that the tag was entered.
    EXPECT_FLOAT_EQ(reopened.GetTagOpacities()["liver"], 1.0f);
}

TEST_F(MeshAppearanceTest, SelectionAndHandsHighlightTheRightMeshes)
{
    TestSupport::SharedChanges shared(*core.Client());
    MeshManager& manager = Manager();
    const auto a = TaggedMesh("a", {});
    const auto b = TaggedMesh("b", {});
    const auto c = TaggedMesh("c", {});

    manager.SetSelectedMesh(a);
    EXPECT_TRUE(a->IsSelected());
    EXPECT_EQ(World().GetSlots().Get<StateSync::Slot::SelectedMesh>(), "a");
    manager.SetSelectedMesh(b);
    EXPECT_FALSE(a->IsSelected());
    EXPECT_TRUE(b->IsSelected());
    EXPECT_EQ(manager.GetSelectedMesh(), b);

    // A hand pointing at the selected mesh, then away: the selection keeps its highlight.
    manager.SetHandMesh(b, 0);
    manager.SetHandMesh(c, 0);
    // IsSelected() is the highlight rather than the selection alone: it holds for the selected
    // mesh and for a mesh under a hand. Hand 0 has moved from b to c, and b stays lit only because
    // it is selected.
    EXPECT_TRUE(b->IsSelected());
    EXPECT_TRUE(c->IsSelected());
    manager.SetHandMesh(a, 1);
    EXPECT_EQ(manager.GetHandMesh(1), a);
    // The hands are 0 and 1. Reading another index gives null.
    EXPECT_EQ(manager.GetHandMesh(2), nullptr);
    manager.SetHandMesh(a, 5); // no such hand: ignored
    // The frame's end lets go of both hands.
    manager.Update();
    // Hand meshes last until the next Update(), so a pointing hand has to set its mesh again each
    // frame.
    EXPECT_EQ(manager.GetHandMesh(0), nullptr);
    EXPECT_EQ(manager.GetHandMesh(1), nullptr);
    EXPECT_FALSE(a->IsSelected());
    EXPECT_FALSE(c->IsSelected());
    EXPECT_TRUE(b->IsSelected());

    manager.SetSelectedMesh(nullptr);
    EXPECT_FALSE(b->IsSelected());
    EXPECT_EQ(World().GetSlots().Get<StateSync::Slot::SelectedMesh>(), "");
}

TEST_F(MeshAppearanceTest, PendingMeshCounter)
{
    MeshManager manager;
    EXPECT_FALSE(manager.IsLoading());
    // The calls add up to 1, 2, 1 and 0. Loading ends only at 0, so each mesh announced needs a
    // matching -1.
    manager.AddPendingMeshes(1);
    EXPECT_TRUE(manager.IsLoading());
    manager.AddPendingMeshes(1);
    manager.AddPendingMeshes(-1);
    EXPECT_TRUE(manager.IsLoading());
    manager.AddPendingMeshes(-1);
    EXPECT_FALSE(manager.IsLoading());
}

// While connected the manager follows the room's opacities, rule and selection; the bound project's set
// takes the new opacities, and the menus are told when the rule changes.
TEST_F(MeshAppearanceTest, UpdateFollowsTheRoom)
{
    auto set = std::make_shared<MeshSet>(core.Get(), false);
    core.project->SetMeshSet(set);
    const auto liver = TaggedMesh("liver", {"organ"});
    const auto bone = TaggedMesh("bone", {});
    set->AddMesh(liver);
    set->AddMesh(bone);
    MeshManager& manager = Manager();
    // The flags start cleared so that the pair read after the connected Update() shows what was
    // raised since.
    manager.SetMenusDirty(false, false);

    World().Set(StateSync::Global::SurfaceGlobalOpacity, 0.6f);
    World().GetSlots().Set<StateSync::Slot::SurfaceTagOpacities>({{"organ", 0.3f}});
    World().GetSlots().Set<StateSync::Slot::SelectedMesh>("bone");
    manager.Update();
    EXPECT_FLOAT_EQ(manager.GetGlobalOpacity(), 1.0f) << "offline: the room is not followed";
    EXPECT_EQ(manager.GetSelectedMesh(), nullptr);

    Connect();
    World().Set(StateSync::Global::SurfaceGlobalOpacity, 0.6f);
    World().Set(StateSync::Global::UseHighestTagOpacity, true);
    World().GetSlots().Set<StateSync::Slot::SurfaceTagOpacities>({{"organ", 0.9f}});
    World().GetSlots().Set<StateSync::Slot::SelectedMesh>("bone");
    manager.Update();
    EXPECT_FLOAT_EQ(manager.GetGlobalOpacity(), 0.6f);
    EXPECT_FLOAT_EQ(manager.GetTagOpacities()["organ"], 0.9f);
    EXPECT_TRUE(manager.GetUseHighestTagOpacity());
    EXPECT_EQ(manager.GetMenusDirty(), std::make_pair(true, true));
    // The lowest rule would give 0.6 here, so 0.9 shows that the room's rule and tag opacity both
    // reached the mesh. The bone has no tags and takes the global 0.6.
    EXPECT_FLOAT_EQ(liver->GetOpacity(), 0.9f) << "the highest of 0.6 and 0.9";
    EXPECT_FLOAT_EQ(bone->GetOpacity(), 0.6f);
    // The room holds only a name. Update() finds the mesh with that name in the project's set.
    EXPECT_EQ(manager.GetSelectedMesh(), bone);
    EXPECT_TRUE(bone->IsSelected());

    World().GetSlots().Set<StateSync::Slot::SelectedMesh>("nobody");
    manager.Update();
    EXPECT_EQ(manager.GetSelectedMesh(), bone) << "a name no mesh has leaves the selection";
    // An empty name means no selection and clears it, unlike the unknown name above.
    World().GetSlots().Set<StateSync::Slot::SelectedMesh>("");
    manager.Update();
    EXPECT_EQ(manager.GetSelectedMesh(), nullptr);
    EXPECT_FALSE(bone->IsSelected());
}
