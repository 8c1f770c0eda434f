// Mesh and mask tags and the mesh review record, on a real store.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "MetaTestSupport.h"
#include "Support/DeepJson.h"

// The test files of a folder are compiled together; this one keeps its names in a namespace of its own.
namespace ProjectMetaTagsTestLocal
{

using MetaTestSupport::MetaFixture;
using MetaTestSupport::ReadFile;
using MetaTestSupport::WriteFile;
using TestSupport::LogLines;
using Tags = std::vector<std::string>;

namespace
{
// Checks the tag vocabularies, the tag lists of single meshes and masks, and the mesh review
// document. A tag has to be created in the vocabulary of its experiment before it can be attached,
// and vocabulary and attached lists are separate records that do not follow each other on
// deletion. A review enters through a JSON file, is stored as one line of text, and is counted or
// exported from there. The return values matter as much as the stored data, because similar calls
// differ in what they report for repeated or missing tags.
class ProjectMetaTagsTest : public ::testing::Test, public MetaFixture
{
};
} // namespace

// [SECTION] Mesh tags

TEST_F(ProjectMetaTagsTest, VocabularyHoldsEachTagOnceInCreationOrder)
{
    EXPECT_TRUE(Meta().CreateTag("default", "axon"));
    // Tags are compared with case, so this is a second tag and not a repeat.
    EXPECT_TRUE(Meta().CreateTag("default", "Axon"));
    EXPECT_FALSE(Meta().CreateTag("default", "axon"));
    EXPECT_EQ(Meta().GetTags("default"), (Tags{"axon", "Axon"}));
    EXPECT_TRUE(Meta().GetTags("other").empty());
}

TEST_F(ProjectMetaTagsTest, AddingToAMeshNeedsAKnownTagAndKeepsTheListFreeOfDuplicates)
{
    EXPECT_FALSE(Meta().AddTagToMesh("default", "never", "cell"));
    // The refusal must not leave an empty list behind either.
    EXPECT_EQ(Raw("default", "meshSpecificTags::cell"), "<absent>");

    ASSERT_TRUE(Meta().CreateTag("default", "soma"));
    EXPECT_TRUE(Meta().AddTagToMesh("default", "soma", "cell"));
    // Adding a tag the mesh already has reports success, yet the list still holds it once.
    EXPECT_TRUE(Meta().AddTagToMesh("default", "soma", "cell"));
    EXPECT_EQ(Meta().GetMeshTags("default", "cell"), Tags{"soma"});
}

TEST_F(ProjectMetaTagsTest, DeletingATagDropsItsOpacityButLeavesMeshLists)
{
    ASSERT_TRUE(Meta().CreateTag("default", "soma"));
    ASSERT_TRUE(Meta().AddTagToMesh("default", "soma", "cell"));
    Meta().SetTagOpacity("default", "soma", 0.25f);
    // The fallback of -1 tells a missing key from a stored opacity, and 0.25 has an exact float
    // form, so plain equality is enough.
    EXPECT_EQ(Db().GetFloat("default::tagOpacities::soma", -1.0f), 0.25f);

    EXPECT_TRUE(Meta().DeleteTag("default", "soma"));
    EXPECT_FALSE(Meta().DeleteTag("default", "soma"));
    EXPECT_EQ(Raw("default", "tagOpacities::soma"), "<absent>");
    EXPECT_TRUE(Meta().GetTags("default").empty());
    // The mesh keeps a tag that the vocabulary no longer knows, so readers of mesh lists cannot
    // assume that every entry is in GetTags().
    EXPECT_EQ(Meta().GetMeshTags("default", "cell"), Tags{"soma"});
}

TEST_F(ProjectMetaTagsTest, RemovingFromAMeshWithoutAListFails)
{
    EXPECT_FALSE(Meta().RemoveTagFromMesh("default", "soma", "cell"));
    ASSERT_TRUE(Meta().CreateTag("default", "soma"));
    ASSERT_TRUE(Meta().AddTagToMesh("default", "soma", "cell"));
    EXPECT_TRUE(Meta().RemoveTagFromMesh("default", "soma", "cell"));
    EXPECT_TRUE(Meta().GetMeshTags("default", "cell").empty());
    // Once its last tag is gone, the mesh answers like one that never had a list.
    EXPECT_FALSE(Meta().RemoveTagFromMesh("default", "soma", "cell"));
}

TEST_F(ProjectMetaTagsTest, UnregisteredExperimentFailsEveryTagOperationAndWritesNothing)
{
    TestSupport::LogLines log;
    EXPECT_FALSE(Meta().CreateTag("nope", "a"));
    EXPECT_FALSE(Meta().CreateMaskTag("nope", "a"));
    EXPECT_FALSE(Meta().AddTagsToMask("nope", {"a"}, 1));
    EXPECT_TRUE(Meta().GetTags("nope").empty());
    EXPECT_EQ(Meta().GetNumberOfReviewedMeshes("nope"), 0);
    // Queries give an empty list or 0 for an unregistered experiment, which looks the same as
    // having no data; the log tells the two apart.
    EXPECT_TRUE(log.Contains("Specified dbAccessor directory does not exist"));
    EXPECT_EQ(Raw("nope", "meshTags"), "<absent>");
    EXPECT_EQ(Raw("nope", "maskTags"), "<absent>");
}

// [SECTION] Mask tags

TEST_F(ProjectMetaTagsTest, AddingMaskTagsFailsAsAWholeOnAnUnknownTag)
{
    ASSERT_TRUE(Meta().CreateMaskTag("default", "tumour"));
    ASSERT_TRUE(Meta().CreateMaskTag("default", "vessel"));

    // "tumour" is known, but one unknown name rejects the whole request, so mask 7 gets nothing.
    // An empty request fails too.
    EXPECT_FALSE(Meta().AddTagsToMask("default", {"tumour", "unknown"}, 7));
    EXPECT_TRUE(Meta().GetMaskTagsByID("default", 7).empty());
    EXPECT_FALSE(Meta().AddTagsToMask("default", {}, 7));

    // The repeated "tumour" is dropped and the call succeeds because something new was added. The
    // next call adds nothing new and returns false, whereas AddTagToMesh() returns true for a
    // repeat.
    EXPECT_TRUE(Meta().AddTagsToMask("default", {"tumour", "vessel", "tumour"}, 7));
    EXPECT_FALSE(Meta().AddTagsToMask("default", {"vessel"}, 7));
    EXPECT_EQ(Meta().GetMaskTagsByID("default", 7), (Tags{"tumour", "vessel"}));
}

TEST_F(ProjectMetaTagsTest, MaskTagKeysCarryTheIdInDecimal)
{
    ASSERT_TRUE(Meta().CreateMaskTag("default", "t"));
    // 0 and 65535 are the ends of the unsigned short range. The id is written without padding, so
    // the keys end in "0", "7" and "65535".
    for (unsigned short id : {0, 7, 65535})
    {
        ASSERT_TRUE(Meta().AddTagsToMask("default", {"t"}, id));
        EXPECT_NE(Raw("default", "maskSpecificTags::" + std::to_string(id)), "<absent>") << id;
    }
}

TEST_F(ProjectMetaTagsTest, DeletingAndRemovingMaskTagsReportWhetherAnythingWent)
{
    ASSERT_TRUE(Meta().CreateMaskTag("default", "a"));
    ASSERT_TRUE(Meta().CreateMaskTag("default", "b"));
    ASSERT_TRUE(Meta().AddTagsToMask("default", {"a", "b"}, 3));

    const std::string before = Raw("default", "maskTags");
    // With no match the call reports false and the stored bytes stay as they were.
    EXPECT_FALSE(Meta().DeleteMaskTags("default", {"x", "y"}));
    EXPECT_EQ(Raw("default", "maskTags"), before);

    // One match is enough for success; the unknown "x" is ignored, unlike when tags are added.
    EXPECT_TRUE(Meta().DeleteMaskTags("default", {"x", "a"}));
    EXPECT_EQ(Meta().GetMaskTags("default"), Tags{"b"});
    EXPECT_EQ(Meta().GetMaskTagsByID("default", 3), (Tags{"a", "b"}));

    EXPECT_FALSE(Meta().RemoveTagsFromMask("default", {"zzz"}, 3));
    // "a" has already left the vocabulary but can still be taken off the mask, because removal
    // looks only at the mask's own list.
    EXPECT_TRUE(Meta().RemoveTagsFromMask("default", {"a", "zzz"}, 3));
    EXPECT_EQ(Meta().GetMaskTagsByID("default", 3), Tags{"b"});
}

// [SECTION] Mesh review

namespace
{
// Of the seven entries only "a" and "b" count. The others have a different grade, a grade in lower
// case, no grade, no object at all, or a number as grade; they must be passed over without an
// error. The comment line requires a parser that accepts comments.
constexpr const char* k_review = R"({
  // written by hand
  "meshReview": [
    {"label": "a", "grade": "Good"},
    {"label": "b", "grade": "Bad"},
    {"label": "c", "grade": "@Unreviewed"},
    {"label": "d", "grade": "good"},
    {"label": "e"},
    "not an entry",
    {"label": "f", "grade": 3}
  ],
  "reviewer": "x"
})";
}

TEST_F(ProjectMetaTagsTest, ReviewImportCountsOnlyGoodAndBadGrades)
{
    const auto file = Folder() / "review.json";
    WriteFile(file, k_review);
    EXPECT_TRUE(Meta().ImportMeshReviewJSON("default", file.string()));
    EXPECT_EQ(Meta().GetNumberOfReviewedMeshes("default"), 2);
    EXPECT_EQ(Meta().GetNumberOfReviewedMeshes("other"), 0);

    const std::string stored = Db().GetString("default::meshReview", "");
    EXPECT_EQ(stored.back(), '\n');
    // The first line break is also the last character, so the comment and layout of the source
    // file are gone from the stored text.
    EXPECT_EQ(stored.find('\n'), stored.size() - 1) << "compact text, one line";
    EXPECT_NE(stored.find("\"reviewer\":\"x\""), std::string::npos) << "the whole document is kept";
}

TEST_F(ProjectMetaTagsTest, ReviewImportWithoutTheMemberKeepsTheRecordAndBadJsonFails)
{
    const auto good = Folder() / "review.json";
    WriteFile(good, k_review);
    ASSERT_TRUE(Meta().ImportMeshReviewJSON("default", good.string()));
    const std::string before = Raw("default", "meshReview");

    const auto other = Folder() / "other.json";
    WriteFile(other, R"({"something": []})");
    // A valid document without "meshReview" is accepted, but it does not replace the review
    // already stored. The return value alone therefore does not say that something was imported.
    EXPECT_TRUE(Meta().ImportMeshReviewJSON("default", other.string()));
    EXPECT_EQ(Raw("default", "meshReview"), before);

    const auto broken = Folder() / "broken.json";
    WriteFile(broken, "{\"meshReview\": [");
    TestSupport::LogLines log;
    EXPECT_FALSE(Meta().ImportMeshReviewJSON("default", broken.string()));
    EXPECT_TRUE(log.Contains("Error parsing json file\nFile:sources/ProjectFileIO/ProjectMeta\nline:"));
    EXPECT_EQ(Raw("default", "meshReview"), before);

    const auto deep = Folder() / "deep.json";
    WriteFile(deep, "{\"meshReview\": " + TestSupport::DeepJsonArrays() + "}");
    EXPECT_FALSE(Meta().ImportMeshReviewJSON("default", deep.string()));
    // Too much nesting is reported as a parse error naming the file and the limit, and the earlier
    // record survives as it does for broken text.
    EXPECT_TRUE(log.Contains(deep.string() + ": arrays and objects nested deeper than 1000 levels")) << log.Text();
    EXPECT_EQ(Raw("default", "meshReview"), before);

    EXPECT_FALSE(Meta().ImportMeshReviewJSON("default", (Folder() / "missing.json").string()));
}

TEST_F(ProjectMetaTagsTest, ReviewExportWritesStyledJsonAndReportsFailures)
{
    const auto out = Folder() / "out.json";
    EXPECT_FALSE(Meta().ExportMeshReviewJSON("default", out.string()));
    EXPECT_FALSE(boost::filesystem::exists(out)) << "no review: no file";

    const auto file = Folder() / "review.json";
    WriteFile(file, k_review);
    ASSERT_TRUE(Meta().ImportMeshReviewJSON("default", file.string()));
    EXPECT_TRUE(Meta().ExportMeshReviewJSON("default", out.string()));
    const std::string text = ReadFile(out);
    // The exported layout is fixed: tabs for indentation, spaces around the colon and the array
    // starting on its own line.
    EXPECT_NE(text.find("\n\t\"meshReview\" : \n\t[\n"), std::string::npos) << text;

    // A folder that does not exist: the export reports it.
    EXPECT_FALSE(Meta().ExportMeshReviewJSON("default", (Folder() / "no/such/out.json").string()));

    // Exported text imports back to the same count.
    ASSERT_TRUE(Meta().ImportMeshReviewJSON("other", out.string()));
    EXPECT_EQ(Meta().GetNumberOfReviewedMeshes("other"), 2);

    Meta().DeleteMeshReview("default");
    EXPECT_EQ(Raw("default", "meshReview"), "<absent>");
    EXPECT_EQ(Meta().GetNumberOfReviewedMeshes("default"), 0);
}

TEST_F(ProjectMetaTagsTest, ReviewStoredAsSomethingElseThanAnObjectReadsAsNone)
{
    const std::string deep = "{\"meshReview\": " + TestSupport::DeepJsonArrays() + "}";
    // The texts go in through SetString(), past the checks of the import. They are an array, plain
    // text, a string that merely equals the member name, and nesting that is too deep; each must
    // read as no review instead of throwing.
    for (const std::string& text : {std::string("[1, 2]"), std::string("not json"), std::string("\"meshReview\""), deep})
    {
        ASSERT_TRUE(Db().SetString("default::meshReview", text));
        // The cut to 40 characters keeps the deeply nested text from flooding a failure message.
        EXPECT_EQ(Meta().GetNumberOfReviewedMeshes("default"), 0) << text.substr(0, 40);
        EXPECT_FALSE(Meta().ExportMeshReviewJSON("default", (Folder() / "x.json").string())) << text.substr(0, 40);
    }
    // Here the document is an object, but its member is a number and not an array, so there are no
    // entries to count.
    ASSERT_TRUE(Db().SetString("default::meshReview", "{\"meshReview\": 5}\n"));
    EXPECT_EQ(Meta().GetNumberOfReviewedMeshes("default"), 0);
}

} // namespace ProjectMetaTagsTestLocal
