/*
 * Checks how the numbers in file names become places along a series, and how gaps in the numbering
 * read back. The first test hands number strings straight to the placing function and to the
 * helpers that write numbers as text. The second writes TIFF files with some numbers left out,
 * lets the folder description find the rest from one of them, and wraps the opened files in a
 * provider that has a place for every number. What that provider returns is compared with values
 * computed from the same layouts the files were written from. The description, the provider and
 * the expectation are reused for a second series, so each is set anew in between.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "Import/Conversion/DirectoryDescription.h"
#include "Import/Conversion/NumberedSeries.h"
#include "Volumes/ReaderConformance.h"
#include "Import/Readers/TIFF/TIFFReader.h"
#include "Import/Readers/TIFF/TIFFTestFiles.h"

namespace NumberedSeriesTestLocal
{
using namespace TIFFTestFiles;

TEST(NumberedSeriesPlaces, NumbersArePlacesInStepsOfTheirCommonDivisor)
{
    struct Case
    {
        const char* name;
        std::vector<std::string> read;
        // Further numbers that widen the range without being placed: reading 1 and 2 within a span
        // of 0 to 3 gives places 1 and 2 out of 4.
        std::vector<std::string> span;
        // Empty: no places (read one after another).
        std::vector<int> places;
        int count;
        // Holds the missing numbers as they would stand in a file name, not their places: with 10,
        // 20, 40 and 50 the gap is place 2, listed as 30.
        std::vector<uint64_t> empty;
    };
    // The step is the common divisor of the differences: 10, 20, 40 and 50 have step 10, so 40
    // goes to (40 - 10) / 10 = 3. The numbers 1, 5 and 1000 have step 1, which would leave 997 of
    // 1000 places empty, so they get none. 1 and 01 are the same number and would share a place.
    const Case cases[] = {
        {"a gap", {"000", "001", "002", "003", "004", "006", "007"}, {}, {0, 1, 2, 3, 4, 6, 7}, 8, {5}},
        {"none missing", {"3", "4", "5"}, {}, {0, 1, 2}, 3, {}},
        {"steps of ten", {"10", "20", "40", "50"}, {}, {0, 1, 3, 4}, 5, {30}},
        {"read out of order", {"2", "0", "3"}, {}, {2, 0, 3}, 4, {1}},
        {"a left-out last file", {"0", "1", "2"}, {"3"}, {0, 1, 2}, 4, {3}},
        {"other channels' numbers", {"1", "2"}, {"0", "1", "2", "3"}, {1, 2}, 4, {0, 3}},
        {"one file", {"7"}, {}, {0}, 1, {}},
        {"one file of a longer span", {"7"}, {"8"}, {0}, 2, {8}},
        {"more empty places than files", {"1", "5", "1000"}, {}, {}, 0, {}},
        {"a repeated number", {"1", "01", "2"}, {}, {}, 0, {}},
        {"a number of 19 digits", {"1", "1234567890123456789"}, {}, {}, 0, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::optional<NumberedSeries::Places> places = NumberedSeries::PlaceByNumber(c.read, c.span);
        ASSERT_EQ(places.has_value(), !c.places.empty());
        if (!places)
            continue;
        EXPECT_EQ(places->places, c.places);
        EXPECT_EQ(places->count, c.count);
        EXPECT_EQ(places->empty, c.empty);
    }
    // The second argument sets the least width, filled up with zeros; a longer number is written
    // whole.
    EXPECT_EQ(NumberedSeries::WriteNumber(5, "000"), "005");
    EXPECT_EQ(NumberedSeries::WriteNumber(1234, "00"), "1234");
    EXPECT_EQ(NumberedSeries::ListNumbers({5}), "5");
    EXPECT_EQ(NumberedSeries::ListNumbers({1, 4, 9}), "1, 4 and 9");
    EXPECT_EQ(NumberedSeries::ListNumbers({1, 2, 3, 4}, 2), "1, 2, ... (4 in all)");
}

TEST(NumberedPlanesReader, EmptyPlacesReadAsZerosAndTheOthersAsTheirFiles)
{
    // plane_0 .. plane_6 without plane_2 and plane_5, as planes; stack_0 .. stack_3 without stack_1, as
    // time points of two pages each.
    TempFolder folder;
    // Layouts exist for the missing files too, so that the index is also the number in the name.
    // Seeds differ from file to file, so a plane put in the wrong place does not match.
    std::vector<Layout> planes(7);
    for (int i = 0; i < 7; ++i)
    {
        planes[size_t(i)].pages = 1;
        planes[size_t(i)].bits = 16;
        planes[size_t(i)].seed = i + 1;
        if (i != 2 && i != 5)
            WriteTIFF(folder / ("plane_" + std::to_string(i) + ".tif"), planes[size_t(i)]);
    }
    std::vector<Layout> stacks(4);
    for (int i = 0; i < 4; ++i)
    {
        stacks[size_t(i)].pages = 2;
        stacks[size_t(i)].seed = i + 1;
        if (i != 1)
            WriteTIFF(folder / ("stack_" + std::to_string(i) + ".tif"), stacks[size_t(i)]);
    }

    DirectoryDescription description;
    description.InspectByReferenceFile(folder / "plane_0.tif");
    std::vector<std::string> notes;
    DataProvider placed =
        NumberedSeries::PlaceNumberedFiles(OpenTIFFs(description.GetFileList(), false), description, {}, notes);
    EXPECT_EQ(notes, std::vector<std::string>{"the files plane_0.tif to plane_6.tif lack plane_2.tif and plane_5.tif: "
                                              "planes 2 and 5 are left empty"});
    ReaderConformance::Expected expected;
    expected.size = glm::ivec3(5, 4, 7);
    expected.dataType = ProjectIO::UINT16;
    // Each file is one plane, so z picks the layout and the page stays 0.
    expected.reference = [&](int, glm::ivec3 v, int) {
        return v.z == 2 || v.z == 5 ? 0.0 : Expected(planes[size_t(v.z)], 0, v.x, v.y, 0);
    };
    ReaderConformance::Check(placed, expected);
    ReaderConformance::CheckRowWindows(placed, expected);
    // Rows of an empty place are written as zeros over whatever the target held.
    Raster target = Raster::ConstructEmpty(Raster::R16, glm::ivec3(5, 4, 1));
    // A filling other than zero shows which rows were written: reading rows 1 and 2 of empty plane
    // 5 clears those two and leaves rows 0 and 3 at 0x5A5A.
    std::memset(target.m_data.get(), 0x5A, target.GetDataSize());
    ASSERT_TRUE(placed.ReadPlaneRows(5, 0, 1, 2, target, glm::ivec3(0, 1, 0)));
    EXPECT_EQ(ReaderConformance::ComponentAt(target, {0, 0, 0}, 0), 0x5A5A);
    EXPECT_EQ(ReaderConformance::ComponentAt(target, {4, 1, 0}, 0), 0.0);
    EXPECT_EQ(ReaderConformance::ComponentAt(target, {4, 2, 0}, 0), 0.0);
    EXPECT_EQ(ReaderConformance::ComponentAt(target, {4, 3, 0}, 0), 0x5A5A);

    description.InspectByReferenceFile(folder / "stack_0.tif");
    // Cleared so that the comparison below sees the second series' note alone.
    notes.clear();
    placed = NumberedSeries::PlaceNumberedFiles(OpenTIFFs(description.GetFileList(), false), description, {}, notes);
    EXPECT_EQ(notes, std::vector<std::string>{"the files stack_0.tif to stack_3.tif lack stack_1.tif: time point 1 "
                                              "is left empty"});
    expected.size = glm::ivec3(5, 4, 2);
    expected.frames = 4;
    expected.dataType = ProjectIO::UINT8;
    // Here the files are time points: t picks the layout and z the page within it.
    expected.reference = [&](int t, glm::ivec3 v, int) {
        return t == 1 ? 0.0 : Expected(stacks[size_t(t)], v.z, v.x, v.y, 0);
    };
    ReaderConformance::Check(placed, expected);
}

} // namespace NumberedSeriesTestLocal
