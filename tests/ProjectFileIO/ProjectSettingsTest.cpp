// The small project records and settings: their defaults on a new project, their exact stored bytes and keys,
// and that they come back after the project is closed and opened again.

#include <cstring>

#include <gtest/gtest.h>

#include "ProjectFileIO/ProjectIO.h"
#include "ProjectTestSupport.h"

// The test files of a folder are compiled together; this one keeps its names in a namespace of its own.
namespace ProjectSettingsTestLocal
{

using namespace ProjectIO;
using TestSupport::LogLines;
using ProjectTestSupport::ScratchFolder;
namespace fs = boost::filesystem;

namespace
{
// Takes ints because a braced list of char would reject a constant such as 200 where char is
// signed. Each value is cut down to one byte, so {200, 0} gives a string of two bytes, the zero
// included.
std::string Bytes(std::initializer_list<int> bytes)
{
    std::string text;
    for (int byte : bytes)
        text += static_cast<char>(byte);
    return text;
}

// The serialised form of a string: uint32 length, then the bytes.
std::string SerialisedString(const std::string& text)
{
    // The size needs a variable of its own because the next line copies the four bytes found at
    // its address.
    const uint32_t size = static_cast<uint32_t>(text.size());
    // The length is written in the byte order of the machine. On a little-endian one "abc123"
    // becomes 6, 0, 0, 0 and then its six characters, ten bytes in all.
    return std::string(reinterpret_cast<const char*>(&size), 4) + text;
}

// Gives each test a fresh project on disk and the path to it. The tests open the project
// themselves, so what they read comes from a store that was closed before.
class ProjectSettingsTest : public ::testing::Test
{
protected:
    // The handle is a local and is released when this function ends, before a test body opens the
    // same file. A failed assertion here leaves m_path unset, and GoogleTest then skips the test
    // body.
    void SetUp() override
    {
        Project project = CreateProject(m_folder.Path(), "Settings", false);
        ASSERT_EQ(project.GetStatus(), PS_VALID);
        m_path = project.GetPathToTsjFile();
    }

    // Fetches the stored bytes without decoding them, so a change of encoding shows even if the
    // getters and setters still agree with each other. A missing key fails the test with the key's
    // name, and the test goes on.
    std::string Raw(const Project& project, const std::string& key)
    {
        std::string bytes;
        EXPECT_TRUE(project.GetDBAccessor().Get(key, bytes)) << key;
        return bytes;
    }

    // A member of the fixture, so it outlives the Project handles, which are locals of the test
    // bodies.
    ScratchFolder m_folder;
    fs::path m_path;
};
} // namespace

// Nothing has been set since the project was created, so each getter has to supply its own
// fallback. Most answer zero or empty text, but the density ratio and the voxel size are 1 and the
// median filter size is 23.
TEST_F(ProjectSettingsTest, ANewProjectAnswersTheDefaults)
{
    Project project = OpenProject(m_path);
    std::shared_ptr<ProjectImplInterface> meta = project.GetImpl();
    EXPECT_EQ(project.GetGrayLevelDensityRatio(), 1.0f);
    EXPECT_EQ(project.GetMedianFilterSize(), 23);
    EXPECT_EQ(project.GetSampleWeight(), 0.0f);
    EXPECT_FALSE(project.GetUseDensityRatio());
    EXPECT_EQ(meta->GetLiveFilesPerImage(), 0);
    EXPECT_EQ(project.GetCitation(), "");
    EXPECT_EQ(project.GetBlockHash(), "");
    EXPECT_EQ(meta->GetLiveAcquisitionDirectory(), "");
    EXPECT_EQ(meta->GetAcquisitionCoordinate(), glm::vec3(0.0f));
    EXPECT_EQ(project.GetUnpaddedImageDimensions(), glm::ivec3(0));
    EXPECT_EQ(project.GetTotalGrayLevelEstimate(0), 0u);
    EXPECT_EQ(meta->GetDVIDServer("default"), "");
    EXPECT_EQ(meta->GetNumberOfMVDPoints("default"), 0);
    EXPECT_EQ(project.GetMinROIPoint("default"), glm::vec3(0.0f));
    EXPECT_EQ(project.GetMaxROIPoint("default"), glm::vec3(0.0f));
    EXPECT_EQ(project.GetVoxelSize(), glm::vec3(1.0f));
}

// Each setting is written through the handle, read back after reopening, and stored under its exact global
// key in its exact encoding.
TEST_F(ProjectSettingsTest, SettingsAreStoredUnderTheirGlobalKeysAndSurviveReopening)
{
    {
        // Both the handle and the shared pointer to its back-end live in this inner scope. If
        // either outlasted it, the second opening would happen while the first back-end was still
        // alive, and the reads below would prove less.
        Project project = OpenProject(m_path);
        std::shared_ptr<ProjectImplInterface> meta = project.GetImpl();
        meta->SetCitation("A. Author, 2024");
        meta->SetBlockHash("abc123");
        project.SetLiveAcquisitionDirectory("/data/live");
        project.SetLiveFilesPerImage(3);
        // The float values in this test, such as 1.5, 0.25 and 12.5, have exact binary forms, so
        // they can be compared for equality after the round trip.
        meta->SetAcquisitionCoordinate(glm::vec3(1.5f, -2.0f, 3.0f));
        project.SetGrayLevelDensityRatio(0.25f);
        meta->SetMedianFilterSize(5);
        meta->SetSampleWeight(12.5f);
        meta->SetUseDensityRatio(true);
        project.SetUnpaddedImageDimensions(glm::ivec3(100, 200, 30));
        // Settings are project-wide: another current experiment does not hide them.
        meta->AddExperiment("other");
        meta->SetExperiment("other");
    }
    Project project = OpenProject(m_path);
    std::shared_ptr<ProjectImplInterface> meta = project.GetImpl();
    // Must hold before the reads below mean anything: they show that settings are project-wide
    // only if the current experiment is no longer the default one.
    ASSERT_EQ(project.GetCurrentExperiment(), "other");
    EXPECT_EQ(project.GetCitation(), "A. Author, 2024");
    EXPECT_EQ(project.GetBlockHash(), "abc123");
    EXPECT_EQ(meta->GetLiveAcquisitionDirectory(), "/data/live");
    EXPECT_EQ(meta->GetLiveFilesPerImage(), 3);
    EXPECT_EQ(meta->GetAcquisitionCoordinate(), glm::vec3(1.5f, -2.0f, 3.0f));
    EXPECT_EQ(project.GetGrayLevelDensityRatio(), 0.25f);
    EXPECT_EQ(project.GetMedianFilterSize(), 5);
    EXPECT_EQ(meta->GetSampleWeight(), 12.5f);
    EXPECT_TRUE(project.GetUseDensityRatio());
    EXPECT_EQ(project.GetUnpaddedImageDimensions(), glm::ivec3(100, 200, 30));

    // The keys carry no "other::" prefix although that experiment is current, which is what makes
    // them global.
    EXPECT_EQ(Raw(project, "citation"), SerialisedString("A. Author, 2024"));
    EXPECT_EQ(Raw(project, "blockHash"), SerialisedString("abc123"));
    EXPECT_EQ(Raw(project, "liveDirectory"), SerialisedString("/data/live"));
    EXPECT_EQ(Raw(project, "liveFilesPerImage"), Bytes({3, 0, 0, 0}));
    // The filter size is stored in two bytes, while the live file count above takes four and the
    // flag below takes one. Widening a type in the setter would change the stored form and fail
    // here.
    EXPECT_EQ(Raw(project, "medianFilterSize"), Bytes({5, 0}));
    EXPECT_EQ(Raw(project, "useDensityRatio"), Bytes({1}));
    // Three 32-bit integers in the order x, y, z, low byte first: 100, 200 and 30 make twelve
    // bytes.
    EXPECT_EQ(Raw(project, "originalImageDimensions"), Bytes({100, 0, 0, 0, 200, 0, 0, 0, 30, 0, 0, 0}));
    const float ratio = 0.25f;
    EXPECT_EQ(Raw(project, "grayLevelDensityRatio"), std::string(reinterpret_cast<const char*>(&ratio), 4));
    // For this record and the next one only the length is checked, three floats and one float;
    // their values were compared through the getters above.
    EXPECT_EQ(Raw(project, "acquisitionCoordinate").size(), 12u);
    EXPECT_EQ(Raw(project, "sampleWeight").size(), 4u);
}

// The argument counts channels from zero and the key from one, so channel 0 reads
// "estimatedGrayLevelCh1" and channel 2 reads "estimatedGrayLevelCh3". The key for channel 1 is
// left out on purpose and has to answer 0.
TEST_F(ProjectSettingsTest, GrayLevelEstimatesCountChannelsFromOneInTheirKeys)
{
    Project project = OpenProject(m_path);
    DBAccessor db = project.GetDBAccessor();
    // The value is larger than 32 bits can hold, so a getter that narrowed it would return a
    // different number.
    db.SetValue<uint64_t>("estimatedGrayLevelCh1", 1234567890123ull);
    db.SetValue<uint64_t>("estimatedGrayLevelCh3", 7ull);
    EXPECT_EQ(project.GetTotalGrayLevelEstimate(0), 1234567890123ull);
    EXPECT_EQ(project.GetTotalGrayLevelEstimate(1), 0u);
    EXPECT_EQ(project.GetTotalGrayLevelEstimate(2), 7u);
    EXPECT_EQ(project.GetTotalGrayLevelEstimate(-1), 0u);
    // The largest int has no successor, so adding one to form the key must not overflow; the
    // answer is 0, as for a negative channel.
    EXPECT_EQ(project.GetTotalGrayLevelEstimate(2147483647), 0u);
}

TEST_F(ProjectSettingsTest, DvidFieldsAreRecordsOfTheNamedExperiment)
{
    Project project = OpenProject(m_path);
    std::shared_ptr<ProjectImplInterface> meta = project.GetImpl();
    DBAccessor db = project.GetDBAccessor();
    meta->AddExperiment("remote");

    EXPECT_TRUE(project.SetDVIDFields("remote", "http://server:8000", "a1b2", "uint8blk"));
    // After the call the named experiment is the current one.
    EXPECT_EQ(project.GetCurrentExperiment(), "remote");
    EXPECT_EQ(db.GetString("remote::dvid_server", ""), "http://server:8000");
    EXPECT_EQ(db.GetString("remote::dvid_uuid", ""), "a1b2");
    EXPECT_EQ(db.GetString("remote::dvid_datatypename", ""), "uint8blk");

    // With the default experiment current again, the getters must go by the name they are given:
    // "default" stays empty while "remote" still answers.
    meta->SetExperiment("default");
    EXPECT_EQ(meta->GetDVIDServer("default"), "");
    EXPECT_EQ(meta->GetDVIDServer("remote"), "http://server:8000");
    EXPECT_EQ(meta->GetDVIDUUID("remote"), "a1b2");
    EXPECT_EQ(meta->GetDVIDDataTypeName("remote"), "uint8blk");

    TestSupport::LogLines log;
    EXPECT_FALSE(project.SetDVIDFields("unknown", "s", "u", "t"));
    EXPECT_EQ(meta->GetDVIDServer("unknown"), "");
    // The fallback is a word rather than empty text, so a record stored with an empty value would
    // be told apart from no record at all.
    EXPECT_EQ(db.GetString("unknown::dvid_server", "absent"), "absent");
}

TEST_F(ProjectSettingsTest, RegionBoundsComeFromTheRegionRecordOfTheMaskId)
{
    Project project = OpenProject(m_path);
    DBAccessor db = project.GetDBAccessor();
    project.GetImpl()->AddExperiment("rois");
    using Region = std::pair<int32_t, std::pair<glm::vec3, glm::vec3>>;
    // The key is made of the experiment, "roiMeta" and the mask id. The value holds the id again,
    // then the minimum corner, then the maximum corner.
    db.SetValue("rois::roiMeta::1", Region(1, {glm::vec3(-1, -2, -3), glm::vec3(4, 5, 6)}));
    db.SetValue("rois::roiMeta::7", Region(7, {glm::vec3(10, 11, 12), glm::vec3(20, 21, 22)}));

    // Without a mask id the record of id 1 is read.
    EXPECT_EQ(project.GetMinROIPoint("rois"), glm::vec3(-1, -2, -3));
    EXPECT_EQ(project.GetMaxROIPoint("rois"), glm::vec3(4, 5, 6));
    EXPECT_EQ(project.GetMinROIPoint("rois", 7), glm::vec3(10, 11, 12));
    EXPECT_EQ(project.GetMaxROIPoint("rois", 7), glm::vec3(20, 21, 22));
    // An id without a record gives zeros, not an error; only a record that exists but cannot be
    // decoded throws, as below.
    EXPECT_EQ(project.GetMaxROIPoint("rois", 2), glm::vec3(0.0f));
    EXPECT_EQ(project.GetMinROIPoint("default"), glm::vec3(0.0f));

    // A record cut short is a damaged store: the serialisation's error reaches the caller.
    db.Put("rois::roiMeta::3", std::string(10, '\0'));
    // The id and the two corners hold 28 bytes of values, so ten bytes cannot make a whole record.
    EXPECT_THROW(project.GetMinROIPoint("rois", 3), std::runtime_error);
}

TEST_F(ProjectSettingsTest, DeletingMultivariateDataRemovesOnlyItsRecords)
{
    Project project = OpenProject(m_path);
    std::shared_ptr<ProjectImplInterface> meta = project.GetImpl();
    DBAccessor db = project.GetDBAccessor();
    meta->AddExperiment("mvd");
    meta->AddExperiment("kept");
    // Both experiments get the same five records, so a deletion that ignored the experiment's name
    // would show in "kept".
    for (const char* experiment : {"mvd", "kept"})
    {
        const std::string prefix = std::string(experiment) + "::";
        db.Put(prefix + "mvdCount", Bytes({42, 0, 0, 0}));
        db.SetString(prefix + "mvdName", "cells");
        db.SetString(prefix + "multivariateData::0", "row 0");
        db.SetString(prefix + "multivariateData::1", "row 1");
        // This key begins with the same letters as the rows but lacks the "::" after them.
        // Deleting by the shorter prefix "multivariateData" would take it as well.
        db.SetString(prefix + "multivariateDataNote", "not of the family");
    }
    EXPECT_EQ(meta->GetNumberOfMVDPoints("mvd"), 42);

    meta->DeleteMultivariateData("mvd");
    // With the count record gone the getter falls back to 0, as on a new project.
    EXPECT_EQ(meta->GetNumberOfMVDPoints("mvd"), 0);
    std::vector<std::pair<std::string, std::string>> left;
    db.GetStringsWithPrefix("mvd::", left);
    // An assertion that ends the test, because the next line reads the first element. Of the five
    // records the count, the name and both rows must be gone.
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].first, "mvd::multivariateDataNote");
    EXPECT_EQ(meta->GetNumberOfMVDPoints("kept"), 42);
    EXPECT_EQ(db.GetString("kept::multivariateData::1", ""), "row 1");
}

} // namespace ProjectSettingsTestLocal
