// The landmark records as bytes: every version the reader accepts, the refused newer versions with their
// texts, damaged counts, and the small helpers of the records (selection, grid indices, Catmull-Rom).

#include <cstring>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "Annotations/LandmarkManager/LandmarkManager.h"

namespace
{

using LM = LandmarkManager;

// Bytes from a readable hexadecimal text ("03 00 ff": spaces ignored).
std::string LandmarkBytes(const std::string& hex)
{
    // Spaces are taken out before the digits are paired, so the grouping in the text carries no
    // meaning: "0300 01" gives the three bytes 03, 00 and 01.
    std::string out;
    std::string digits;
    for (char c : hex)
        if (c != ' ')
            digits += c;
    // Testing i + 1 rather than size() - 1 keeps the unsigned arithmetic from wrapping on an empty
    // text, which gives an empty string. A single digit left at the end makes no byte.
    for (size_t i = 0; i + 1 < digits.size(); i += 2)
        out += char(std::stoi(digits.substr(i, 2), nullptr, 16));
    return out;
}

QV::FileHandle LandmarkFile(const std::string& bytes)
{
    QV::FileHandle file(new MemoryFileAppenable(), boost::filesystem::path());
    file.Write(bytes.data(), bytes.size());
    // Writing leaves the position behind the last byte, and the record readers start at the
    // current position, so without this step they would find nothing to read.
    file.Seek(0);
    return file;
}

// label "A", colour (255,0,0)
const std::string k_labelAndRed = "01000000 41  ff000000 00000000 00000000";
// radius 0.5, position (1,2,3), label position (4,5,6)
const std::string k_placement = "0000003f 0000803f 00000040 00004040 00008040 0000a040 0000c040";

// Must stay in step with k_labelAndRed and k_placement: the golden bytes below are built from
// those constants and compared with the encoding of this object.
LM::PointLandmark OnePlacedLandmark()
{
    LM::PointLandmark landmark("A", {255, 0, 0}, false);
    landmark.id = 1;
    landmark.Place(0.5f, {1, 2, 3}, {4, 5, 6});
    return landmark;
}

} // namespace

TEST(LandmarkRecords, PointRecordBytesOfTheCurrentVersion)
{
    // Little-endian layout: version (2 bytes), id (8), label length (4) and characters, colour (3
    // x 4), the multi-placement flag (1), the placement count (4), then 28 bytes for each
    // placement. With a one-letter label and one placement that makes 2 + 8 + 5 + 12 + 1 + 4 + 28
    // = 60 bytes.
    const std::string golden =
        LandmarkBytes("0300 0100000000000000 " + k_labelAndRed + " 00 01000000 " + k_placement);
    EXPECT_EQ(LM::EncodePointRecord(OnePlacedLandmark()), golden);

    // Read into a fresh landmark, so the values checked below can't be left over from the object
    // that was encoded.
    LM::PointLandmark read;
    LM::ReadPointRecord(LandmarkFile(golden), read);
    EXPECT_EQ(read.version, 3);
    EXPECT_EQ(read.id, 1);
    EXPECT_EQ(read.label, "A");
    EXPECT_EQ(read.color, glm::ivec3(255, 0, 0));
    EXPECT_FALSE(read.isMultiPlacement);
    ASSERT_EQ(read.placements.size(), 1u);
    EXPECT_EQ(read.placements[0].radius, 0.5f);
    EXPECT_EQ(read.placements[0].position, glm::vec3(1, 2, 3));
    EXPECT_EQ(read.placements[0].labelPosition, glm::vec3(4, 5, 6));
    // The active index, the visibility and the label texture have no bytes in the record, so a
    // landmark that has just been read has no active placement, is visible and has its label still
    // to be rendered.
    EXPECT_EQ(read.activePlacementIndex, -1);
    EXPECT_TRUE(read.isVisible);
    EXPECT_FALSE(read.labelTexture.IsRendered());
}

TEST(LandmarkRecords, PatchRecordBytesOfTheCurrentVersion)
{
    LM::PatchLandmark patch;
    patch.id = 2;
    patch.label = "P";
    patch.color = {0, 255, 0};
    patch.extraPointsX = 1;
    patch.grid.push_back({{1, 2, 3}, {4, 5, 6}, true, false});
    patch.targetMeshName = "m";
    patch.labelPosition = {9, 9, 9}; // not stored
    // After version, id, label and colour come two 4-byte grid values, of which the first is
    // extraPointsX, then the count of grid points. Each grid point takes 26 bytes: snapPos,
    // interpPos, then one byte each for isAnchor and isLocked. The mesh name closes the record.
    const std::string golden = LandmarkBytes(
        "0100 0200000000000000 01000000 50 00000000 ff000000 00000000 01000000 00000000 01000000 "
        "0000803f 00000040 00004040 00008040 0000a040 0000c040 01 00 01000000 6d");
    EXPECT_EQ(LM::EncodePatchRecord(patch), golden);

    LM::PatchLandmark read;
    LM::ReadPatchRecord(LandmarkFile(golden), read);
    EXPECT_EQ(read.id, 2);
    EXPECT_EQ(read.label, "P");
    EXPECT_EQ(read.extraPointsX, 1);
    ASSERT_EQ(read.grid.size(), 1u);
    EXPECT_EQ(read.grid[0].snapPos, glm::vec3(1, 2, 3));
    EXPECT_EQ(read.grid[0].interpPos, glm::vec3(4, 5, 6));
    EXPECT_TRUE(read.grid[0].isAnchor);
    EXPECT_FALSE(read.grid[0].isLocked);
    EXPECT_EQ(read.targetMeshName, "m");
    EXPECT_EQ(read.labelPosition, glm::vec3(0));
    EXPECT_EQ(read.activeAnchor, -1);
}

TEST(LandmarkRecords, OlderPointVersionsAreRead)
{
    struct Case
    {
        const char* name;
        std::string bytes;
        // The version expected after reading, which can differ from the one in the bytes: a
        // version-1 record comes back as version 2.
        int version;
        int64_t id;
        size_t placements;
        bool multi;
    };
    // In version 1 the byte after the colour says whether the landmark is placed, and the
    // placement bytes follow either way. In version 2 that byte is the multi-placement flag and a
    // count follows, so the same 01 gives multi = false in one row and true in the other. Versions
    // of zero or below carry just label and colour and keep their number.
    const Case cases[] = {
        {"v1 not placed", LandmarkBytes("0100 " + k_labelAndRed + " 00 " + k_placement), 2, -1, 0, false},
        {"v1 placed", LandmarkBytes("0100 " + k_labelAndRed + " 01 " + k_placement), 2, -1, 1, false},
        {"v2 has no id", LandmarkBytes("0200 " + k_labelAndRed + " 01 01000000 " + k_placement), 2, -1, 1, true},
        {"v0 label and colour only", LandmarkBytes("0000 " + k_labelAndRed), 0, -1, 0, false},
        {"negative version", LandmarkBytes("ffff " + k_labelAndRed), -1, -1, 0, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        LM::PointLandmark read;
        LM::ReadPointRecord(LandmarkFile(c.bytes), read);
        EXPECT_EQ(read.version, c.version);
        EXPECT_EQ(read.id, c.id);
        EXPECT_EQ(read.label, "A");
        EXPECT_EQ(read.color, glm::ivec3(255, 0, 0));
        EXPECT_EQ(read.isMultiPlacement, c.multi);
        ASSERT_EQ(read.placements.size(), c.placements);
        if (c.placements)
        {
            EXPECT_EQ(read.placements[0].position, glm::vec3(1, 2, 3));
        }
    }
    // A version-1 record is written back in the version-2 layout (no id).
    LM::PointLandmark v1;
    LM::ReadPointRecord(LandmarkFile(LandmarkBytes("0100 " + k_labelAndRed + " 01 " + k_placement)), v1);
    // The 01 of the input meant "placed". In the version-2 layout that is told by the count of 1,
    // and the byte after the colour becomes the multi-placement flag, here 00.
    EXPECT_EQ(LM::EncodePointRecord(v1), LandmarkBytes("0200 " + k_labelAndRed + " 00 01000000 " + k_placement));
}

TEST(LandmarkRecords, NewerVersionsAreRefusedAfterTheWholeRecord)
{
    // Apart from the version this is the current layout, which the reader still applies to a newer
    // record before it refuses it.
    const std::string point = LandmarkBytes("0400 0100000000000000 " + k_labelAndRed + " 00 01000000 " + k_placement);
    QV::FileHandle pointFile = LandmarkFile(point);
    LM::PointLandmark landmark;
    try
    {
        LM::ReadPointRecord(pointFile, landmark);
        // FAIL() records the failure and returns from the test, so reaching it doesn't run the
        // handler below.
        FAIL() << "a version-4 point record was accepted";
    }
    catch (const std::runtime_error& error)
    {
        // The text is compared whole, its trailing number included, so it has to stay as it is
        // even when code in the header moves.
        EXPECT_STREQ(error.what(), "IO Error. Failed on Serialize(LandmarkManager::Landmark) because a newer version "
                                   "was detected in LandmarkManager.h line 344");
    }
    // A position at the end of the bytes shows that the refusal comes after the last field, not
    // right after the version.
    EXPECT_EQ(pointFile.Tell(), point.size());

    LM::PatchLandmark patch;
    // The encoder writes the version the object holds, so setting it to 2 is enough to make a
    // newer record.
    patch.version = 2;
    patch.targetMeshName = "mesh";
    const std::string patchBytes = LM::EncodePatchRecord(patch);
    QV::FileHandle patchFile = LandmarkFile(patchBytes);
    LM::PatchLandmark read;
    try
    {
        LM::ReadPatchRecord(patchFile, read);
        FAIL() << "a version-2 patch record was accepted";
    }
    catch (const std::runtime_error& error)
    {
        EXPECT_STREQ(error.what(), "IO Error. Failed on Serialize(LandmarkManager::PatchLandmark) because a newer "
                                   "version was detected in LandmarkManager.h line 380");
    }
    // The mesh name is the last field of the record, so finding it here means that everything
    // before it was read as well.
    EXPECT_EQ(read.targetMeshName, "mesh");
    EXPECT_EQ(patchFile.Tell(), patchBytes.size());
}

TEST(LandmarkRecords, DamagedRecordsFailWithoutHugeAllocations)
{
    // The first count is 2147483647; at 28 bytes a placement that would be about 60 GB, while the
    // bytes hold a single placement. The label case announces 16 characters and has one.
    const std::string cases[] = {
        // a placement count far beyond the bytes
        LandmarkBytes("0300 0100000000000000 " + k_labelAndRed + " 00 ffffff7f " + k_placement),
        // a negative count
        LandmarkBytes("0300 0100000000000000 " + k_labelAndRed + " 00 ffffffff"),
        // cut inside the placement
        LandmarkBytes("0300 0100000000000000 " + k_labelAndRed + " 00 01000000 0000003f"),
        // cut inside the label
        LandmarkBytes("0300 0100000000000000 10000000 41"),
        // nothing
        std::string(),
    };
    for (const std::string& bytes : cases)
    {
        LM::PointLandmark read;
        EXPECT_ANY_THROW(LM::ReadPointRecord(LandmarkFile(bytes), read));
    }
    LM::PatchLandmark patch;
    std::string patchBytes = LM::EncodePatchRecord(patch);
    // The offset adds up version, id, the length of an empty label, colour and the two grid
    // values, 34 bytes in all, and lands on the grid count. It holds only while the default patch
    // has an empty label.
    patchBytes.replace(2 + 8 + 4 + 12 + 8, 4, LandmarkBytes("ffffff7f"));
    EXPECT_ANY_THROW(LM::ReadPatchRecord(LandmarkFile(patchBytes), patch));
}

TEST(LandmarkRecords, SelectionGridAndActiveElements)
{
    // An empty pointer of either kind gives type 2. The getters then answer with defaults and the
    // setter does nothing, so callers need no null check of their own.
    LM::LandmarkSelection none(LM::PointLandmarkPtr{});
    EXPECT_EQ(none.type, 2);
    EXPECT_FALSE(none.GetVisible());
    none.SetVisible(true);
    EXPECT_FALSE(none.GetVisible());
    EXPECT_EQ(none.GetLabel(), "");
    EXPECT_EQ(none.GetColor(), glm::ivec3(0));
    EXPECT_EQ(LM::LandmarkSelection(LM::PatchLandmarkPtr{}).type, 2);

    auto patch = std::make_shared<LM::PatchLandmark>();
    LM::LandmarkSelection patchSelection(patch);
    EXPECT_EQ(patchSelection.type, 1);
    patchSelection.SetVisible(false);
    // The selection shares the patch instead of copying it, so a change made through the selection
    // shows in the patch itself.
    EXPECT_FALSE(patch->isVisible);

    patch->extraPointsX = 1;
    EXPECT_EQ(patch->TotalX(), 9);
    EXPECT_EQ(patch->TotalY(), 5);
    // Row by row: 4 * 9 + 8 = 44, the last index of a 9 x 5 grid.
    EXPECT_EQ(patch->XY(8, 4), 44);
    patch->activeAnchor = 3;
    // An index beyond the grid gives null. It becomes valid once the grid has four points, but a
    // pointer taken earlier must not be kept across a resize, which can move the elements.
    EXPECT_EQ(patch->ActiveAnchor(), nullptr);
    patch->grid.resize(4);
    EXPECT_EQ(patch->ActiveAnchor(), &patch->grid[3]);

    LM::PointLandmark landmark;
    EXPECT_EQ(landmark.ActivePlacement(), nullptr);
    landmark.Place(1, {}, {});
    landmark.Place(2, {}, {});
    EXPECT_EQ(landmark.activePlacementIndex, 1);
    EXPECT_EQ(landmark.ActivePlacement()->radius, 2.0f);
    // Index 2 is one past the last of the two placements, the first value that has to be refused.
    landmark.activePlacementIndex = 2;
    EXPECT_EQ(landmark.ActivePlacement(), nullptr);
}

TEST(LandmarkRecords, CatmullRomPoint)
{
    const glm::vec3 a(0, 0, 0), b(1, 0, 0), c(2, 1, 0), d(3, 1, 1);
    const glm::vec3 same(0.3f, -2.0f, 7.0f);
    // With four equal points all knot distances are zero, so the usual divisions would give NaN.
    // The point itself is expected, exactly.
    EXPECT_EQ(CatmullRomPoint(same, same, same, same, 0.4f, 0.5f), same);
    // Alpha is the exponent applied to the distances between points: 0.5 is the centripetal form,
    // 0.001 comes close to uniform spacing.
    for (float alpha : {0.001f, 0.5f})
    {
        SCOPED_TRACE(alpha);
        const glm::vec3 start = CatmullRomPoint(a, b, c, d, 0.0f, alpha);
        const glm::vec3 end = CatmullRomPoint(a, b, c, d, 1.0f, alpha);
        for (int i = 0; i < 3; ++i)
        {
            EXPECT_NEAR(start[i], b[i], 1e-5f);
            EXPECT_NEAR(end[i], c[i], 1e-5f);
        }
        // A repeated first point still starts the segment at p1 and ends it at p2.
        const glm::vec3 startRepeated = CatmullRomPoint(b, b, c, d, 0.0f, alpha);
        // Here the last point is doubled, so the interval of zero length lies after the segment
        // instead of before it.
        const glm::vec3 endRepeated = CatmullRomPoint(a, b, c, c, 1.0f, alpha);
        for (int i = 0; i < 3; ++i)
        {
            EXPECT_NEAR(startRepeated[i], b[i], 1e-5f);
            EXPECT_NEAR(endRepeated[i], c[i], 1e-5f);
        }
        // The middle of a straight, evenly spaced line is its midpoint.
        const glm::vec3 mid = CatmullRomPoint({0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}, 0.5f, alpha);
        EXPECT_NEAR(mid.x, 1.5f, 1e-4f);
        EXPECT_NEAR(mid.y, 0.0f, 1e-6f);
    }
    // Now the segment itself has no length, so every t has to give the shared point.
    EXPECT_EQ(CatmullRomPoint(a, b, b, d, 0.7f, 0.5f), b);
}
