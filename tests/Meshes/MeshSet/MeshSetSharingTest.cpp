// The mesh set's frame behaviour around its owning project: appearance taken from the mesh manager, the
// room's transforms and opacities, wire boxes of meshes still loading or failed, pending meshes finishing,
// temporary meshes discarded, review colours and review-mode picking.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

#include "Annotations/MeasuringToolManager/MeasuringTestSupport.h"
#include "Meshes/MeshManager/MeshManager.h"
#include "Meshes/MeshSet/MeshSet.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Framework/ColorPalette.h"
#include "Multiplayer/StateSync/IStateProcessor.h"
#include "Multiplayer/StateSync/WorldState.h"
#include "Support/ClientRecording.h"
#include "Support/RecordingGeometryRenderer.h"
#include "Support/SurfaceMeshShapes.h"

namespace
{

std::shared_ptr<SurfaceMesh> SharingCube(const std::string& name, const glm::vec3& centre = glm::vec3(0.0f))
{
    return TestSupport::MakeCubeSurfaceMesh(name, centre, 0.5f);
}

class MeshSetSharingTest : public ::testing::Test
{
protected:
    MeshSetSharingTest()
    {
        ConfigManager::SetBoolVariable("useHighestMeshTagOpacity", false);
        core.project->SetMeshSet(set);
    }
    MeshManager& Manager() { return *core.project->GetMeshManager(); }
    StateSync::WorldState& World() { return *core.World(); }
    void Connect()
    {
        TestSupport::EnterClientStateKeepingWorld(*core.Client(), World(), MultiplayerClient::Connected);
    }

    MeasuringTest::MeasuringCore core;
    MeasuringTest::ScratchStore store;
    std::shared_ptr<MeshSet> set = std::make_shared<MeshSet>(core.Get(), false);
};

} // namespace

TEST_F(MeshSetSharingTest, AddedMeshesTakeTheirAppearanceFromTheManager)
{
    store.db.SetValueInExperiment("meshTags", std::vector<std::string>{"organ"});
    store.db.SetValueInExperiment("tagOpacities::organ", 0.3f);
    store.db.SetValueInExperiment("meshSpecificTags::liver", std::vector<std::string>{"organ"});
    Manager().InjectDB(store.db, store.Path("cell_meshes"), false);
    Manager().SetNewMeshColor("liver", glm::vec3(200.0f, 10.0f, 10.0f));

    const auto liver = SharingCube("liver");
    const auto bone = SharingCube("bone");
    set->AddMesh(liver);
    set->AddMesh(bone);
    EXPECT_EQ(liver->GetColor(), glm::vec3(200.0f, 10.0f, 10.0f));
    EXPECT_EQ(liver->GetStoredTagNames(), std::vector<std::string>{"organ"});
    EXPECT_FLOAT_EQ(liver->GetOpacity(), 0.3f);
    EXPECT_EQ(bone->GetColor(), glm::vec3(0.8f));
    EXPECT_FLOAT_EQ(bone->GetOpacity(), 1.0f);

    // A changed global opacity reaches the meshes with the next refresh; only changed values are shared.
    Manager().SetGlobalOpacity(0.5f);
    set->RefreshOpacities();
    EXPECT_FLOAT_EQ(liver->GetOpacity(), 0.3f);
    EXPECT_FLOAT_EQ(bone->GetOpacity(), 0.5f);
    const std::map<std::string, float> expected{{"bone", 0.5f}, {"liver", 0.3f}};
    EXPECT_EQ(set->GetMeshOpacities(), expected);
    EXPECT_EQ(World().GetSlots().Get<StateSync::Slot::MeshOpacities>(), expected);
}

// Set and mesh transforms are stored through the owning project's manager, the identity included; a mesh's
// opacity set by hand is kept and shared.
TEST_F(MeshSetSharingTest, TransformsAreStoredAndOpacitiesShared)
{
    Manager().InjectDB(store.db, store.Path("cell_meshes"), false);
    const glm::mat4 moved = glm::translate(glm::mat4(1.0f), glm::vec3(2.0f, 0.0f, 0.0f));
    for (const glm::mat4& m : {moved, glm::mat4(1.0f)})
    {
        set->SetTransform(m);
        EXPECT_EQ(set->GetTransform(), m);
        EXPECT_EQ(store.db.GetValueInExperiment("meshTransform", glm::mat4(0.0f)), m);
        set->SaveMeshTransform(m, "liver");
        EXPECT_EQ(store.db.GetValueInExperiment("meshTransform::liver", glm::mat4(0.0f)), m);
    }
    set->SetMeshOpacity("liver", 0.25f);
    EXPECT_FLOAT_EQ(set->GetMeshOpacities()["liver"], 0.25f);
    EXPECT_FLOAT_EQ(World().GetSlots().Get<StateSync::Slot::MeshOpacities>()["liver"], 0.25f);
}

TEST_F(MeshSetSharingTest, WireBoxesOfPendingAndFailedMeshes)
{
    TestSupport::RecordingGeometryRenderer renderer;
    set->SetOffsetTransform(glm::translate(glm::mat4(1.0f), glm::vec3(5.0f, 0.0f, 0.0f)));
    set->AddPendingMeshes({{"default::meshBoundingBoxes::loading", {glm::vec3(0.0f), glm::vec3(1.0f)}},
                           {"default::meshBoundingBoxes::broken", {glm::vec3(-2.0f), glm::vec3(-1.0f)}}});
    set->AddPendingMeshName("unboxed");
    // A load that failed, as the loading job reports it.
    set->AddFailedMeshName("broken");
    set->FinishPendingMesh("broken", false);
    set->Update(&renderer, glm::vec3(0.0f), 0.0f);

    struct Expected
    {
        glm::vec3 a, b;
        glm::ivec4 colour;
    };
    const Expected expected[] = {
        {glm::vec3(0.0f), glm::vec3(1.0f), glm::ivec4(158, 43, 17, 255)},
        {glm::vec3(-2.0f), glm::vec3(-1.0f), glm::ivec4(160, 0, 0, 255)},
    };
    const auto& calls = renderer.GetCalls();
    ASSERT_EQ(calls.size(), 2u) << "no box for a name announced without one";
    for (size_t i = 0; i < 2; ++i)
    {
        EXPECT_EQ(calls[i].name, "DrawWireBox");
        EXPECT_EQ(calls[i].a, expected[i].a);
        EXPECT_EQ(calls[i].b, expected[i].b);
        EXPECT_EQ(calls[i].colour, expected[i].colour);
        EXPECT_EQ(calls[i].transform, set->GetSetMatrix());
        EXPECT_FLOAT_EQ(calls[i].value, -1.0f);
        EXPECT_FLOAT_EQ(calls[i].width, 0.002f);
    }

    // Once handed over the box goes; the failed one stays for the life of the set.
    set->FinishPendingMesh("loading", false);
    TestSupport::RecordingGeometryRenderer next;
    set->Update(&next, glm::vec3(0.0f), 0.0f);
    ASSERT_EQ(next.GetCalls().size(), 1u);
    EXPECT_EQ(next.GetCalls()[0].colour, glm::ivec4(160, 0, 0, 255));
}

// The room's transforms and opacities are applied only while connected; a mesh missing from a non-empty
// opacity collection gets 0.
TEST_F(MeshSetSharingTest, TheRoomsTransformsAndOpacities)
{
    const auto a = SharingCube("a");
    const auto b = SharingCube("b");
    set->AddMesh(a);
    set->AddMesh(b);
    const glm::mat4 moved = glm::translate(glm::mat4(1.0f), glm::vec3(0.0f, 3.0f, 0.0f));
    const auto receive = [&] {
        World().GetSlots().Set<StateSync::Slot::MeshOpacities>({{"a", 0.4f}});
        World().GetSlots().Set<StateSync::Slot::IndependentMeshTransforms>({{"b", moved}});
        World().SetChanged(true);
    };

    receive();
    set->Update(nullptr, glm::vec3(0.0f), 0.0f);
    EXPECT_FLOAT_EQ(a->GetOpacity(), 1.0f) << "offline";
    EXPECT_EQ(b->GetTransform(), glm::mat4(1.0f)) << "offline";

    Connect();
    receive();
    set->Update(nullptr, glm::vec3(0.0f), 0.0f);
    EXPECT_FLOAT_EQ(a->GetOpacity(), 0.4f);
    EXPECT_FLOAT_EQ(b->GetOpacity(), 0.0f) << "missing from the room's collection";
    EXPECT_EQ(a->GetTransform(), glm::mat4(1.0f));
    EXPECT_EQ(b->GetTransform(), moved);
    EXPECT_FLOAT_EQ(set->GetMeshOpacities()["b"], 0.0f);
}

TEST_F(MeshSetSharingTest, PendingMeshesFinishingAndTransformsShared)
{
    TestSupport::SharedChanges shared(*core.Client());
    const auto a = SharingCube("a");
    a->SetTransform(glm::translate(glm::mat4(1.0f), glm::vec3(1.0f, 0.0f, 0.0f)));
    set->AddPendingMeshName("a");
    set->AddPendingMeshName("b");
    set->AddPendingMeshName("b");
    set->AddMesh(a);
    set->FinishPendingMesh("a", false);
    set->SyncTransformsToMultiplayer();
    EXPECT_EQ(shared.Count(IStateProcessor::IndependentMeshTransforms), 1u);
    EXPECT_TRUE(set->GetMeshOpacities().empty()) << "opacities wait for the last pending mesh";

    // "b" is listed twice: one finish removes both, and the last arrival refreshes and shares again.
    const auto b = SharingCube("b");
    set->AddMesh(b);
    set->FinishPendingMesh("b", true);
    EXPECT_TRUE(set->GetPendingMeshNames().empty());
    EXPECT_EQ(set->GetTemporaryCount(), 1u);
    EXPECT_EQ(shared.Count(IStateProcessor::IndependentMeshTransforms), 3u) << "a, then a and b";
    EXPECT_EQ(set->GetMeshOpacities(), (std::map<std::string, float>{{"a", 1.0f}, {"b", 1.0f}}));
    const auto transforms = World().GetSlots().Get<StateSync::Slot::IndependentMeshTransforms>();
    EXPECT_EQ(transforms.count("a"), 1u);
    EXPECT_EQ(transforms.count("b"), 0u) << "the identity is no entry";

    // Removing a mesh shares the identity for it.
    set->RemoveMesh("a");
    EXPECT_EQ(World().GetSlots().Get<StateSync::Slot::IndependentMeshTransforms>().count("a"), 0u);
    EXPECT_EQ(set->GetMeshByName("a"), nullptr);
}

TEST_F(MeshSetSharingTest, DiscardingTemporaryMeshes)
{
    const auto kept = SharingCube("kept");
    const auto scratch = SharingCube("scratch");
    scratch->SetTemporary(true);
    set->AddMesh(kept);
    set->AddMesh(scratch);
    set->SetTemporaryCount(1);
    Manager().SetNewMeshColor("scratch", glm::vec3(1.0f, 2.0f, 3.0f));
    set->Reload();
    ASSERT_EQ(set->GetMeshList().size(), 1u);
    EXPECT_EQ(set->GetMeshList()[0], kept);
    EXPECT_FALSE(scratch->IsTemporary());
    EXPECT_EQ(set->GetTemporaryCount(), 0u);
    EXPECT_FALSE(Manager().IsLoading());
    EXPECT_EQ(Manager().GetMeshColor(scratch), glm::vec3(0.8f)) << "the new-mesh colours are cleared";
    set->DecrementPending();
    EXPECT_EQ(set->GetTemporaryCount(), 0u);
}

// The review colour depends only on the name: the low 32 bits of its 64-bit FNV-1a hash pick the palette
// entry (as a signed index).
TEST(MeshSetReviewTest, ReviewColoursFollowTheNameHash)
{
    struct Case
    {
        const char* name;
        int paletteIndex; // (low 32 bits as int32, read without sign as 64 bits) mod 24
    };
    const Case cases[] = {{"", 13}, {"a", 4}, {"foobar", 0}, {"liver", 7}};
    for (const Case& c : cases)
        EXPECT_EQ(MeshSet::ReviewColor(c.name), GetVec3Color(c.paletteIndex) / 255.0f) << c.name;
}

// In review mode only meshes carrying the tag under review are picked, and hidden ones never.
TEST(MeshSetReviewTest, ReviewModePicksOnlyMeshesOfTheReviewedTag)
{
    auto reviewed = std::make_shared<MeshTag>();
    reviewed->name = "liver";
    auto other = std::make_shared<MeshTag>();
    other->name = "liver"; // the same name, another object: not the tag under review
    struct Case
    {
        const char* name;
        bool reviewMode;
        std::shared_ptr<MeshTag> nearTag;
        bool nearVisible;
        const char* expected;
    };
    const Case cases[] = {
        {"outside review mode the nearest", false, nullptr, true, "near"},
        {"near without the tag", true, nullptr, true, "far"},
        {"near with another tag object", true, other, true, "far"},
        {"near with the tag", true, reviewed, true, "near"},
        {"near with the tag but hidden", true, reviewed, false, "far"},
    };
    for (const Case& c : cases)
    {
        auto near = SharingCube("near", glm::vec3(0, 0, -2));
        auto far = SharingCube("far", glm::vec3(0, 0, -4));
        if (c.nearTag)
            near->SetTags({c.nearTag});
        near->SetVisible(c.nearVisible);
        far->SetTags({other, reviewed});
        near->BuildCollisionMesh();
        far->BuildCollisionMesh();
        MeshSet set(nullptr, false);
        set.SetMeshesForTest({far, near}, glm::vec3(0), glm::vec3(0));
        set.SetReviewTag(reviewed);
        set.SetReviewMode(c.reviewMode);
        const auto [t, mesh] = set.Raycast(glm::vec3(0.0f), glm::vec3(0, 0, -1));
        EXPECT_EQ(mesh ? mesh->GetName() : std::string(), c.expected) << c.name;
    }
}

// The review tool's walk goes through the meshes in the set's order (not the tags' name order): the mesh under
// review is the first that carries the tag under review, the next is the first other mesh whose tag is ungraded,
// and a grade lands on the mesh's tag. Meshes without a named tag are passed over.
TEST(MeshSetReviewTest, TheReviewWalksTheMeshesInTheirOrder)
{
    const auto tagNamed = [](const char* name) {
        auto tag = std::make_shared<MeshTag>();
        tag->name = name;
        return tag;
    };
    const auto a = tagNamed("a"), b = tagNamed("b"), c = tagNamed("c"), unnamed = tagNamed("");
    auto first = SharingCube("first", glm::vec3(0.0f));
    auto second = SharingCube("second", glm::vec3(1.0f));
    auto third = SharingCube("third", glm::vec3(2.0f));
    auto bare = SharingCube("bare", glm::vec3(3.0f));
    first->SetTags({b});
    second->SetTags({unnamed, c});
    third->SetTags({a});
    bare->SetTags({unnamed});
    MeshSet set(nullptr, false);
    set.SetMeshesForTest({bare, first, second, third}, glm::vec3(0), glm::vec3(0));
    EXPECT_EQ(set.GetCurrentMesh(), nullptr) << "no tag under review";
    set.SetReviewTag(b);
    EXPECT_EQ(set.GetCurrentMesh(), first);

    set.SetCurrentMeshGrade(1);
    EXPECT_EQ(b->grade, 1);
    ASSERT_TRUE(set.NextUnreviewedMesh());
    EXPECT_EQ(set.GetCurrentMesh(), second) << "the next mesh, though tag a comes first by name";
    EXPECT_EQ(set.GetReviewTag(), c);
    ASSERT_TRUE(set.NextUnreviewedMesh()) << "skipped: c stays ungraded";
    EXPECT_EQ(set.GetCurrentMesh(), third);
    set.SetCurrentMeshGrade(2);
    EXPECT_EQ(a->grade, 2);
    ASSERT_TRUE(set.NextUnreviewedMesh());
    EXPECT_EQ(set.GetCurrentMesh(), second);
    set.SetCurrentMeshGrade(1);
    EXPECT_FALSE(set.NextUnreviewedMesh()) << "every mesh graded";
    EXPECT_EQ(set.GetCurrentMesh(), second);

    set.SetReviewTag(tagNamed("nobody's"));
    EXPECT_EQ(set.GetCurrentMesh(), nullptr);
    set.SetCurrentMeshGrade(1);
    EXPECT_EQ(set.GetReviewTag()->grade, 0) << "no mesh under review: nothing graded";
}

// Review time accumulates while in review mode; grades go to the tag under review only when it has a name.
TEST_F(MeshSetSharingTest, ReviewTagsAreWalkedInNameOrder)
{
    store.db.SetValueInExperiment("meshTags", std::vector<std::string>{"b", "c", "a", "done"});
    Manager().InjectDB(store.db, store.Path("cell_meshes"), false);
    auto table = Manager().GetTagTable();
    table["done"]->grade = 1;

    set->SetReviewMode(true);
    EXPECT_TRUE(set->IsReviewMode());
    EXPECT_EQ(set->GetReviewTag(), table["c"]) << "the last unreviewed tag in name order";
    EXPECT_TRUE(set->NextReviewTag());
    EXPECT_EQ(set->GetReviewTag(), table["a"]);
    set->Update(nullptr, glm::vec3(0.0f), 0.25f);
    set->Update(nullptr, glm::vec3(0.0f), 0.5f);
    EXPECT_FLOAT_EQ(table["a"]->reviewTime, 0.75f);
    set->SetReviewGrade(2);
    EXPECT_EQ(table["a"]->grade, 2);
    EXPECT_TRUE(set->NextReviewTag());
    EXPECT_EQ(set->GetReviewTag(), table["b"]);
    table["b"]->grade = 1;
    table["c"]->grade = 1;
    EXPECT_FALSE(set->NextReviewTag()) << "every tag graded";

    auto unnamed = std::make_shared<MeshTag>();
    set->SetReviewTag(unnamed);
    set->SetReviewGrade(1);
    EXPECT_EQ(unnamed->grade, 0);
    set->SetReviewTag(nullptr);
    set->SetReviewGrade(1); // nothing to grade
}
