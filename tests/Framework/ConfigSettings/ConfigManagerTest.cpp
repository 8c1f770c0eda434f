/*
 * Tests the settings store in two layers. The first tests drive VariableConfigurations directly,
 * mostly with in-memory files, and pin its XML text, its loading rules and the shipped defaults.
 * The ConfigManagerTest scenarios then run the process-wide ConfigManager inside forked children,
 * with a temporary home folder that the fixture prepares before the fork. Memory starts afresh in
 * each child while the folder on disk is shared, so a second child in one test plays the next run
 * of the program. Whether a save took place is read from the inode of config.xml, its text and the
 * captured log.
 */
#include "Framework/ConfigSettings/ConfigManager.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/filesystem.hpp>
#include <glm/gtc/type_ptr.hpp>
#include <pugixml.hpp>

#include "Framework/FileSystem/QVFileSystem.h"
#include "Framework/QVAssert.h"
#include "Support/ChildProcess.h"
#include "Support/LogCapture.h"

namespace fs = boost::filesystem;

namespace
{

// TS_SOURCE_DIR is a string literal supplied by the build and joined to the suffix at compile
// time, so the tests read the defaults straight from the source tree.
const char* const k_shippedData = TS_SOURCE_DIR "/data";

// The keys the engine itself reads, by type.
const std::vector<std::string> k_boolKeys = {
    "autoCountUseLowRes", "autoCountVROff", "cameraToolAnaglyph", "cameraToolSkipConfirmation", "childWindow",
    "colorMeshesByLabel", "componentColoring", "cutMesh", "cutplaneMaskInteraction", "cutSWC", "cylinderPreviewSWC",
    "demoMode", "dilateCurrentMask", "distanceFade", "dvrStressTest", "enablePDBInteraction", "enableSubtitles",
    "eraseCurrentMask", "eraseEntireOnionSeries", "forceIsotropicity", "FXAA", "highResCameraCapture",
    "interpolateVoxels", "isPrimaryWristHand", "lockRadiusL", "lockRadiusR", "loopControl", "maskBlank",
    "mcConnectedComponents", "mcSegmentation", "mcSimpl", "mcSingleMask", "measureLineSegments",
    "measureWithinCutplanes", "meshTexLuminanceOn", "MSAA", "overwriteExistingMaskOnly", "pdbChainColoring",
    "placeFramesWithControllerTransform", "positiveMask", "primaryFreeFly", "primaryRadialMenuTouchpadMode",
    "primarySwipeToRotate", "primaryTeleport", "rayCastOnLaunch", "renderMeshBackFaces", "renderScaleBar",
    "RenderToolsForScreenshot", "scaleBar", "scaleBarRightEdge", "secondaryFreeFly", "secondaryRadialMenuTouchpadMode",
    "secondarySwipeToRotate", "secondaryTeleport", "shinySurfaces", "showAllPlanes", "showAllProofPoints",
    "showBoundingBox", "showButtonLabels", "showCitation", "showLabels", "showLastCountResult",
    "showOnionSeriesNumbers", "showOnionTrails", "showPatchL", "showPatchR", "showPresentationsInMainMenu",
    "showProofRegionOvelap", "showSubBoundBoxs", "showThresholdedMasks", "SingleScript", "snapToAxis",
    "splitEyeDisplay", "srdClipping", "srdWallMountMode", "swcCutL", "swcCutR", "toggleFixedLocation",
    "useAutoRoomBrightness", "useColorBlindMode", "useHighDataQuality", "useHighestMeshTagOpacity", "useMSAA",
    "useProjectGridView", "useSlabClippingL", "useSlabClippingR", "useSpatialAudio", "watertight",
    // the cloud storage and machine handlers
    "awsLoopbackHttp"};
// A name belongs in the list of the type its getter asks for. The defaults test compares name and
// type together, so a key moved to another type must move here too, and a new key also changes the
// total of 212 expected below.
const std::vector<std::string> k_intKeys = {
    "assistedTracingCh.L", "assistedTracingCh.R", "autoCountChn", "avatarColorARGB", "avatarEmotion",
    "avatarGlbVersion", "bossDBRetryCount", "cameraHorizontalRes", "captureFrameRate", "captureResolution", "dilateDirLock",
    "greenScreenColorARGB", "imagingPlaneFor2DSegmentation", "localUDP", "maxBlockSide", "maxLevel",
    "onlineRequestSeconds",
    "pacsAssociationTimeLimit", "ROIBrushType", "shollRadiusInterval", "skyboxID", "sliceDistL", "sliceDistR",
    "sliceSizeL", "sliceSizeR", "stereoResolution",
    "teleprompterFontSize", "videoCaptureResolution", "volumeCacheBudgetMB", "voxel_render_target_size",
    "zarrRetryCount",
    // the cloud storage and machine handlers
    "awsRequestSeconds", "awsStallSeconds", "s3MaxDownloadMiB", "s3TransferSeconds",
    // the data catalogue and the classroom file sync
    "catalogueDownloadSeconds", "classroomDownloadSeconds", "classroomMaxDownloadMiB", "orreryUploadSeconds"};
const std::vector<std::string> k_floatKeys = {
    "autoCountKernel", "AutoTrackerLambdaTTA", "blockStop", "bossDBRetrySeconds", "cameraSmoothing", "captureBitRateMbps",
    "controllerSmoothing", "cutplaneAngleOffset", "defaultZarrCacheLimit", "globalAudioGain", "headClippingRadius",
    "mcSmoothness", "menuBrightness", "mirrorSize", "patchSizeL", "patchSizeR", "radiusMultiplier", "roomBrightness",
    "scrollSpeed", "skyboxBrightness", "slabWidthL", "slabWidthR", "slicePatchSizeL", "slicePatchSizeR",
    "surfaceCutOffset", "tsFindCellSize", "timelineZoomL", "timelineZoomR", "zarrRetrySeconds"};
const std::vector<std::string> k_stringKeys = {
    "activeSupplementalDirectory", "aeTitle", "audioEncryptionKey", "avatarAffiliation", "avatarGlbURL", "avatarName", "bossDBApiUrl", "bossDBTokenFile",
    "caBundle", "defaultAudioInput", "defaultAudioOutput", "dicomServerJsonStr", "exhibitModeKeywords", "foveatedRendering", "pacsRetrieveAddress", "presentationEncryptionKey", "swcTypes",
    "tool_0_primary", "tool_0_secondary", "tool_1_primary", "tool_1_secondary", "tool_2_primary", "tool_2_secondary",
    "videoCaptureMode",
    // the online services
    "accountServiceUrl", "backendUrl", "rememberedPrompts", "serviceEndpointUrl", "usageLogKey",
    "voiceCommandLogKey",
    // the slide service of the control channel
    "slideClientSecret", "slideServiceUrl",
    // the classroom dashboard of the survey page and the help page's online pages
    "dashboardClientSecret", "dashboardUrl", "onlineCommandsUrl", "onlineTutorialsUrl",
    // the cloud storage and machine handlers
    "ec2Endpoint", "s3Bucket", "s3Endpoint", "ssmEndpoint",
    // the streaming concierge and the data catalogue
    "conciergeUrl", "orreryUploadServiceUrl", "orreryWebUrl", "presentationCatalogueUrl", "supportEmail",
    "viewCatalogueUrl",
    // the room directory and the avatar service
    "roomDirectoryUrl", "avatarTokenUrl", "avatarClientSecret", "avatarHosts", "avatarRefusedHost",
    "avatarCopyrightMark"};
const std::vector<std::string> k_vec2Keys = {"podiumOffset"};
const std::vector<std::string> k_vec3Keys = {"lastDronePosition", "teleprompterPosition"};

// The order in which Save groups the elements. The position in this array serves as the rank of a
// type, from 0 for bool to 9 for string.
const char* const k_typeOrder[] = {"bool", "int", "float", "vec2", "vec3", "vec4", "quat", "mat3", "mat4", "string"};

// The log of the child process InFreshProcess runs.
TestSupport::LogCapture* s_log = nullptr;

// Reads bytes without newline translation, so comparisons are exact. A file that cannot be opened
// gives the same empty text as an empty file, so existence needs its own check where it matters.
std::string ReadText(const fs::path& path)
{
    std::ifstream in(path.string(), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Truncates and rewrites in place, so an existing file keeps its inode here, unlike a save by
// ConfigManager, which puts a new file in its place.
void WriteText(const fs::path& path, const std::string& text)
{
    std::ofstream out(path.string(), std::ios::binary | std::ios::trunc);
    out << text;
}

// Identifies the file behind a path, or gives 0 when stat fails. A save builds config.tmp beside
// the old file and then replaces it; both exist at once, so the new inode must differ. An
// unchanged inode therefore means that no replacement took place, even if the text would have been
// the same.
ino_t Inode(const fs::path& path)
{
    struct stat status = {};
    return ::stat(path.c_str(), &status) == 0 ? status.st_ino : 0;
}

// Runs the real Save into memory. The result is copied out by pointer and size, so it stays valid
// after the handle is gone and does not depend on a terminating zero.
std::string SaveToText(VariableConfigurations& store)
{
    QV::FileHandle file(new MemoryFileAppenable(), "memory");
    EXPECT_TRUE(store.Save(file));
    return std::string(file.GetPointerConst(), file.GetSize());
}

// Use the handle within the expression that creates it, as the calls below do. A text passed as a
// temporary lives until the end of that full expression, so its bytes are still there while the
// load reads them.
QV::FileHandle MemoryHandle(const std::string& text)
{
    return QV::FileHandle(new QV::MemoryFile(text.data(), text.size()), "memory");
}

// Every scenario gets its own home folders, so nothing reaches the real home, and runs in a child process:
// the configuration store is process-wide, and each scenario must start from the empty store of a fresh
// program. Failures inside the child are printed there; the parent checks its exit status.
class ConfigManagerTest : public testing::Test
{
protected:
    // Runs in the parent before any fork, so each child inherits the environment and the same
    // folder. config.xml itself is not created, which makes a first run the starting point unless
    // a test writes the file.
    void SetUp() override
    {
        // mkdtemp replaces the X characters in place, so the pattern has to be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/ConfigManagerTest.XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_home = pattern;
        ::setenv("HOME", m_home.c_str(), 1);
        // These variables take precedence over HOME by the XDG convention, so values inherited
        // from the real session would otherwise lead the program out of the temporary folder.
        for (const char* variable : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"})
            ::setenv(variable, (m_home / variable).c_str(), 1);
        m_folder = m_home / "XDG_DATA_HOME" / "Tessaly";
        fs::create_directories(m_folder);
        m_config = m_folder / "config.xml";
    }

    // The permissions are restored first, because a read-only test that stops early would leave a
    // folder whose entries cannot be deleted. This runs in the parent, after the children have
    // ended.
    void TearDown() override
    {
        ::chmod(m_folder.c_str(), 0755);
        // With an error code remove_all does not throw, so a failed cleanup does not turn a passed
        // test into a failed one.
        boost::system::error_code ignored;
        fs::remove_all(m_home, ignored);
    }

    // `resources`: the folder registered as the Resources root, or none.
    void InFreshProcess(const std::function<void()>& body, const fs::path& resources = k_shippedData)
    {
        // Text still in the stdio buffer would be copied by fork and printed twice, once by each
        // process.
        std::fflush(stdout);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0)
        {
            // An empty path leaves the Resources root unregistered, which is how a scenario runs
            // without shipped defaults.
            if (!resources.empty())
                QV::FileSystem::AddResourcesSearchPath(resources);
            // The capture is a local of the child, so s_log is valid only while the body runs; in
            // the parent it stays null.
            TestSupport::LogCapture log;
            s_log = &log;
            // Failures the parent recorded before the fork are not the child's.
            const testing::TestResult& result = *testing::UnitTest::GetInstance()->current_test_info()->result();
            const int inherited = result.total_part_count();
            body();
            bool failed = false;
            // A failed ASSERT in the body only returns from the lambda, so control still arrives
            // here and the recorded parts decide the exit status.
            for (int i = inherited; i < result.total_part_count(); ++i)
                failed = failed || result.GetTestPartResult(i).failed();
            // _exit flushes no stdio buffers, so the failure messages have to be flushed by hand.
            // It also skips destructors and the rest of the test run, which keeps the child from
            // running TearDown and deleting the folder the parent still uses.
            std::fflush(stdout);
            ::_exit(failed ? 1 : 0);
        }
        // A child killed by a signal has no exit status, so WIFEXITED is tested first; a crash in
        // a scenario then counts as a failure of the test.
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the scenario failed (messages above)";
    }

    // Paths of one test's temporary tree. The scenarios capture them through the fixture, and the
    // files behind them outlive each child, which is what lets a later child read an earlier one's
    // settings.
    fs::path m_home;
    fs::path m_folder;
    fs::path m_config;
};

// [SECTION] The store and the file format

TEST(VariableConfigurationsTest, SaveWritesTypesInOrderKeysAscendingAndValuesAsText)
{
    VariableConfigurations store;
    // Set in reverse type order: the output order must not depend on the order of the sets.
    store.SetString("s", "text");
    store.SetMat4("m4", glm::mat4(1.0f));
    // glm takes the three vectors as columns, and the text lists the matrix column by column, so 1
    // to 9 come out in the order given here.
    store.SetMat3("m3", glm::mat3(glm::vec3(1, 2, 3), glm::vec3(4, 5, 6), glm::vec3(7, 8, 9)));
    // The glm constructor takes w first and the text keeps that order, so 1.0 is w and the rest
    // are x, y and z.
    store.SetQuat("q", glm::quat(1.0f, 0.25f, 0.5f, 0.75f));
    store.SetVec4("v4", glm::vec4(1, 2, 3, 4));
    store.SetVec3("v3", glm::vec3(1, 2, 3));
    store.SetVec2("v2", glm::vec2(-1, 0.5f));
    // Floats are written with six decimals, so 0.5 becomes 0.500000. A value that needs more
    // digits would not come back exactly, which is why the float tests use fractions such as 0.125
    // or 0.25.
    store.SetFloat("cameraSmoothing", 0.5f);
    store.SetInt("i", -7);
    store.SetBool("b", true);

    const std::string expected =
        "<?xml version=\"1.0\"?>\n"
        "<config>\n"
        "\t<bool name=\"b\" value=\"True\" />\n"
        "\t<int name=\"i\" value=\"-7\" />\n"
        "\t<float name=\"cameraSmoothing\" value=\"0.500000\" />\n"
        "\t<vec2 name=\"v2\" value=\"-1.000000 0.500000\" />\n"
        "\t<vec3 name=\"v3\" value=\"1.000000 2.000000 3.000000\" />\n"
        "\t<vec4 name=\"v4\" value=\"1.000000 2.000000 3.000000 4.000000\" />\n"
        "\t<quat name=\"q\" value=\"1.000000 0.250000 0.500000 0.750000\" />\n"
        "\t<mat3 name=\"m3\" value=\"1.000000 2.000000 3.000000 4.000000 5.000000 6.000000 7.000000 8.000000 "
        "9.000000\" />\n"
        "\t<mat4 name=\"m4\" value=\"1.000000 0.000000 0.000000 0.000000 0.000000 1.000000 0.000000 0.000000 "
        "0.000000 0.000000 1.000000 0.000000 0.000000 0.000000 0.000000 1.000000\" />\n"
        "\t<string name=\"s\" value=\"text\" />\n"
        "</config>\n";
    // The whole text is compared, so indentation, the space before the closing slash and the
    // capital in True are part of the format too.
    EXPECT_EQ(SaveToText(store), expected);

    // Within one type: ascending unsigned key, not the order of the sets nor of the names.
    VariableConfigurations ints;
    std::vector<std::string> names = {"zeta", "alpha", "mid", "voxel_render_target_size", "a", "B", "skyboxID"};
    for (const std::string& name : names)
        ints.SetInt(name.c_str(), 1);
    // The expected order is computed with Key itself, so the test does not depend on particular
    // key values, only on the rule that Save sorts by them.
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        return VariableConfigurations::Key(a.c_str()) < VariableConfigurations::Key(b.c_str());
    });
    pugi::xml_document document;
    ASSERT_TRUE(document.load_string(SaveToText(ints).c_str()));
    std::vector<std::string> written;
    for (pugi::xml_node child : document.child("config").children())
        written.push_back(child.attribute("name").value());
    EXPECT_EQ(written, names);
}

TEST(VariableConfigurationsTest, EveryTypeRoundTripsThroughSaveAndLoad)
{
    // Each part can be lost in its own way. XML turns a raw tab or line break inside an attribute
    // into a space unless it is written as a character reference, and the literal entity text at
    // the end must come back as typed instead of being unescaped twice. The multi-byte characters
    // check that UTF-8 passes unchanged.
    const std::string awkward = "a & b < c > d \"quoted\" 'single' \t tab\nline\r\n \xc3\xa9\xe2\x82\xac &amp; ]]>";
    glm::mat4 m4;
    // Steps of a quarter from -2 to 1.75 are exact both in binary and in six decimals, and all
    // sixteen values differ, so a swapped row and column would show.
    for (int i = 0; i < 16; ++i)
        glm::value_ptr(m4)[i] = float(i) * 0.25f - 2.0f;
    const glm::mat3 m3(m4);

    VariableConfigurations source;
    source.SetBool("b", true);
    source.SetBool("f", false);
    // The lowest int is written as a difference because 2147483648 on its own does not fit an int.
    source.SetInt("i", -2147483647 - 1);
    source.SetFloat("x", -1234.5f);
    source.SetVec2("v2", glm::vec2(0.5f, -0.25f));
    source.SetVec3("v3", glm::vec3(1, -2, 3.75f));
    source.SetVec4("v4", glm::vec4(4, 3, 2, 1));
    source.SetQuat("q", glm::quat(0.5f, -0.5f, 0.5f, -0.5f));
    source.SetMat3("m3", m3);
    source.SetMat4("m4", m4);
    source.SetString("s", awkward);
    // A missing string also reads as empty text, so the getter alone cannot tell whether this one
    // was loaded. The comparison of the second save with the first one does.
    source.SetString("empty", "");

    const std::string text = SaveToText(source);
    VariableConfigurations loaded;
    EXPECT_TRUE(loaded.Load(MemoryHandle(text)));
    EXPECT_TRUE(loaded.GetBool("b"));
    EXPECT_FALSE(loaded.GetBool("f"));
    EXPECT_EQ(loaded.GetInt("i"), -2147483647 - 1);
    EXPECT_EQ(loaded.GetFloat("x"), -1234.5f);
    EXPECT_EQ(loaded.GetVec2("v2"), glm::vec2(0.5f, -0.25f));
    EXPECT_EQ(loaded.GetVec3("v3"), glm::vec3(1, -2, 3.75f));
    EXPECT_EQ(loaded.GetVec4("v4"), glm::vec4(4, 3, 2, 1));
    EXPECT_EQ(loaded.GetQuat("q"), glm::quat(0.5f, -0.5f, 0.5f, -0.5f));
    EXPECT_EQ(loaded.GetMat3("m3"), m3);
    EXPECT_EQ(loaded.GetMat4("m4"), m4);
    EXPECT_EQ(loaded.GetString("s"), awkward);
    EXPECT_EQ(loaded.GetString("empty"), "");
    // Names come back from the file, so a second save is the same text.
    EXPECT_EQ(SaveToText(loaded), text);
}

TEST(VariableConfigurationsTest, LoadSkipsWhatIsNotAVariableAndKeepsTheLaterDuplicate)
{
    // Type names are matched with their case, so double and Int are skipped. Order of attributes
    // does not matter. Only direct children of the first config element count, which drops the
    // nested, commented and second-document entries.
    const std::string text = "<?xml version=\"1.0\"?>\n"
                             "<!-- a comment -->\n"
                             "<config>\n"
                             "  loose text\n"
                             "  <double name=\"d\" value=\"1.5\" />\n"
                             "  <Int name=\"capital\" value=\"9\" />\n"
                             "  <int value=\"5\" name=\"reordered\" />\n"
                             "  <int name=\"twice\" value=\"1\" />\n"
                             "  <float name=\"twice\" value=\"2.5\" />\n"
                             "  <int name=\"twice\" value=\"3\" />\n"
                             "  <int name=\"noValue\" />\n"
                             "  <string value=\"anonymous\" />\n"
                             "  <!-- <int name=\"commented\" value=\"1\" /> -->\n"
                             "  <int name=\"x\" value=\"1\"><int name=\"nested\" value=\"1\" /></int>\n"
                             "</config>\n"
                             "<config><int name=\"second\" value=\"1\" /></config>\n";
    VariableConfigurations store;
    // Set before the load to show that Load merges into the store instead of clearing it first.
    store.SetInt("kept", 11);
    store.Load(MemoryHandle(text));
    std::string reloaded = SaveToText(store);

    pugi::xml_document document;
    ASSERT_TRUE(document.load_string(reloaded.c_str()));
    std::vector<std::string> elements;
    // Each element is reduced to one string of type, name and value, then sorted, since the saved
    // order follows the keys and would make the expected list hard to read.
    for (pugi::xml_node child : document.child("config").children())
        elements.push_back(std::string(child.name()) + ":" + child.attribute("name").value() + "=" +
                           child.attribute("value").value());
    std::sort(elements.begin(), elements.end());
    // The name twice appears under float and under int because a variable is identified by type
    // and name together; within int the later 3 replaces 1. A missing value reads as 0, and a
    // missing name is stored as the empty name.
    const std::vector<std::string> expected = {"float:twice=2.500000", "int:kept=11",     "int:noValue=0",
                                               "int:reordered=5",      "int:twice=3",     "int:x=1",
                                               "string:=anonymous"};
    EXPECT_EQ(elements, expected);
}

TEST(VariableConfigurationsTest, LoadVariableTakesTheFirstElementOfThatNameWhateverItsType)
{
    // The float comes first for v, so the int of the same name must not be loaded. The upper-case
    // V differs only in case and shows that names are matched exactly.
    const std::string text = "<config>\n"
                             "  <int name=\"other\" value=\"4\" />\n"
                             "  <float name=\"v\" value=\"1.5\" />\n"
                             "  <int name=\"v\" value=\"2\" />\n"
                             "  <int name=\"V\" value=\"3\" />\n"
                             "</config>\n";
    VariableConfigurations store;
    store.LoadVariable(MemoryHandle(text), "v");
    // A name that the file does not hold adds nothing, as the single element in the saved text
    // shows.
    store.LoadVariable(MemoryHandle(text), "missing");
    EXPECT_EQ(SaveToText(store), "<?xml version=\"1.0\"?>\n<config>\n\t<float name=\"v\" value=\"1.500000\" />\n"
                                 "</config>\n");
}

TEST(VariableConfigurationsTest, BadBoolTextAssertsAndLoadsFalse)
{
    VariableConfigurations store;
    {
        TestSupport::LogCapture log;
        // The lower-case word is not accepted and gives False after the assertion message, while 1
        // reads as true and 0 as false. The test goes on past the assertion, so here it logs
        // without ending the program.
        store.Load(MemoryHandle("<config><bool name=\"lower\" value=\"true\" /><bool name=\"one\" value=\"1\" />"
                                "<bool name=\"zero\" value=\"0\" /></config>"));
        EXPECT_EQ(log.Count("Wrong string value for Bool variable. Got true, expected \"True\" or \"False\""), 1u);
    }
    // Checked through a save and a second load, so the rejected value is also shown to be stored
    // as a proper False.
    VariableConfigurations check;
    check.Load(MemoryHandle(SaveToText(store)));
    EXPECT_FALSE(check.GetBool("lower"));
    EXPECT_TRUE(check.GetBool("one"));
    EXPECT_FALSE(check.GetBool("zero"));
}

TEST(VariableConfigurationsTest, AFileWithoutConfigOrUnusableHandleLoadsNothing)
{
    VariableConfigurations store;
    // Without a config element there is nothing to walk, so the load fails even though the
    // document itself is well formed. Empty text and a default-constructed handle fail the same
    // way.
    EXPECT_FALSE(store.Load(MemoryHandle("<settings><int name=\"a\" value=\"1\" /></settings>")));
    EXPECT_FALSE(store.Load(MemoryHandle("")));
    EXPECT_FALSE(store.Load(QV::FileHandle()));
    EXPECT_FALSE(store.Save(QV::FileHandle()));
    // An empty store still writes a complete document, whose root closes itself. This also proves
    // that the failed loads above added nothing.
    EXPECT_EQ(SaveToText(store), "<?xml version=\"1.0\"?>\n<config />\n");
    // A damaged document still delivers what precedes the damage, but the load reports it.
    EXPECT_FALSE(store.Load(MemoryHandle("<config><int name=\"a\" value=\"1\" /><int name=")));
    // Read from the saved text, which shows that elements before the damage were stored although
    // Load returned false. Callers therefore cannot take false to mean an unchanged store.
    EXPECT_NE(SaveToText(store).find("\t<int name=\"a\" value=\"1\" />\n"), std::string::npos);
}

// [SECTION] The shipped defaults

TEST(ShippedDefaultsTest, EveryCatalogueKeyIsDefinedOnceWithItsType)
{
    pugi::xml_document document;
    ASSERT_TRUE(document.load_file((fs::path(k_shippedData) / "DefaultVarConfig.xml").c_str()));
    std::vector<std::pair<std::string, std::string>> found;
    for (pugi::xml_node child : document.child("config").children())
        found.emplace_back(child.attribute("name").value(), child.name());

    std::vector<std::pair<std::string, std::string>> expected;
    const std::pair<const std::vector<std::string>*, const char*> lists[] = {
        {&k_boolKeys, "bool"}, {&k_intKeys, "int"}, {&k_floatKeys, "float"},
        {&k_vec2Keys, "vec2"}, {&k_vec3Keys, "vec3"}, {&k_stringKeys, "string"}};
    for (const auto& [keys, type] : lists)
    {
        for (const std::string& key : *keys)
            expected.emplace_back(key, type);
    }
    // Guards the lists themselves: a name dropped from both a list and the defaults file would
    // otherwise pass unnoticed.
    ASSERT_EQ(expected.size(), 212u);
    // Sorted vectors are compared instead of sets, so a key defined twice leaves one element too
    // many and fails.
    std::sort(found.begin(), found.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(found, expected);

    // Every value is in the written form of its type.
    VariableConfigurations store;
    EXPECT_TRUE(store.Load(QV::FileHandle(new QV::StdioFile(fs::path(k_shippedData) / "DefaultVarConfig.xml",
                                                             QV::IFile::FILE_READ),
                                          "defaults")));
    pugi::xml_document rewritten;
    ASSERT_TRUE(rewritten.load_string(SaveToText(store).c_str()));
    // Loading and saving puts each value in the store's own notation, so a default typed as 0.5 in
    // the file would come back as 0.500000 and fail. The defaults must be written the way Save
    // writes them.
    for (pugi::xml_node child : document.child("config").children())
    {
        const char* name = child.attribute("name").value();
        EXPECT_STREQ(rewritten.child("config").find_child_by_attribute(child.name(), "name", name).attribute("value").value(),
                     child.attribute("value").value())
            << name;
    }

    // For the constants only a well-formed document with a config root is required; their contents
    // are not examined here.
    pugi::xml_document constants;
    EXPECT_TRUE(constants.load_file((fs::path(k_shippedData) / "ConstantsConfig.xml").c_str()));
    EXPECT_TRUE(constants.child("config"));
}

// [SECTION] ConfigManager

TEST_F(ConfigManagerTest, FirstRunWritesTheDefaultsInTypeAndKeyOrder)
{
    InFreshProcess([&] {
        // Proves that the file appears through LoadConfig and not through the fixture.
        ASSERT_FALSE(fs::exists(m_config));
        ConfigManager::LoadConfig();
        ASSERT_TRUE(fs::exists(m_config));
        // The temporary file must be gone once it has taken the place of config.xml.
        EXPECT_FALSE(fs::exists(m_folder / "config.tmp"));

        // A separate store loads the same defaults and saves them to memory, which gives the
        // expected text without going through ConfigManager.
        VariableConfigurations defaults;
        defaults.Load(QV::FileHandle(
            new QV::StdioFile(fs::path(k_shippedData) / "DefaultVarConfig.xml", QV::IFile::FILE_READ), "defaults"));
        const std::string written = ReadText(m_config);
        EXPECT_EQ(written, SaveToText(defaults));

        pugi::xml_document document;
        ASSERT_TRUE(document.load_string(written.c_str()));
        // Starting at -1 lets the first element pass the order check whatever its key is, because
        // any known type ranks higher.
        int lastType = -1;
        uint32_t lastKey = 0;
        size_t count = 0;
        for (pugi::xml_node child : document.child("config").children())
        {
            // An element name outside the list makes find return the end, so its rank is 10 and
            // the ASSERT_LT below rejects it.
            const int type = int(std::find(std::begin(k_typeOrder), std::end(k_typeOrder), std::string(child.name())) -
                                 std::begin(k_typeOrder));
            const uint32_t key = VariableConfigurations::Key(child.attribute("name").value());
            ASSERT_LT(type, 10);
            // Keys are compared only within one type and start again with the next. The comparison
            // is strict, so two entries of one type with equal keys would fail as well.
            EXPECT_TRUE(type > lastType || (type == lastType && key > lastKey)) << child.attribute("name").value();
            lastType = type;
            lastKey = key;
            ++count;
        }
        EXPECT_EQ(count, 212u);

        // Every catalogue key answers its getter without a warning.
        s_log->Clear();
        // The results are dropped on purpose: a getter that misses its variable logs a warning, so
        // the empty log afterwards is what proves that each name exists with that type.
        for (const std::string& key : k_boolKeys)
            ConfigManager::GetBoolVariable(key.c_str());
        for (const std::string& key : k_intKeys)
            ConfigManager::GetIntVariable(key.c_str());
        for (const std::string& key : k_floatKeys)
            ConfigManager::GetFloatVariable(key.c_str());
        for (const std::string& key : k_stringKeys)
            ConfigManager::GetStringVariable(key.c_str());
        for (const std::string& key : k_vec2Keys)
            ConfigManager::GetVec2Variable(key.c_str());
        for (const std::string& key : k_vec3Keys)
            ConfigManager::GetVec3Variable(key.c_str());
        EXPECT_EQ(s_log->Text(), "");
        EXPECT_EQ(ConfigManager::GetStringVariable("aeTitle"), "TESSALY");
        EXPECT_EQ(ConfigManager::GetVec3Variable("teleprompterPosition"), glm::vec3(0.0f, 1.5f, -1.0f));
        // The value is 10 times 2^30, which a float holds exactly, so the equality is not at the
        // mercy of rounding.
        EXPECT_EQ(ConfigManager::GetFloatVariable("defaultZarrCacheLimit"), 10737418240.0f);
    });
}

TEST_F(ConfigManagerTest, SettersSaveEveryTypeAndALaterRunReadsItBack)
{
    const std::string awkward = "R&D <lab> \"main\" & 'east'";
    InFreshProcess([&] {
        ConfigManager::LoadConfig();
        // The callback refers to this local, so it must not be called after the body ends; Init
        // below removes it before that.
        int calls = 0;
        ConfigManager::SetVariableChangedCallback([&calls] { ++calls; });

        ConfigManager::SetBoolVariable("demoMode", true);
        // Checking after each setter shows that the listener has already run when the setter
        // returns, and exactly once per call.
        EXPECT_EQ(calls, 1);
        ConfigManager::SetIntVariable("skyboxID", 4);
        EXPECT_EQ(calls, 2);
        ConfigManager::SetFloatVariable("cameraSmoothing", 0.125f);
        EXPECT_EQ(calls, 3);
        ConfigManager::SetStringVariable("avatarName", awkward);
        EXPECT_EQ(calls, 4);
        ConfigManager::SetVec2Variable("podiumOffset", glm::vec2(0.5f, -1.5f));
        EXPECT_EQ(calls, 5);
        ConfigManager::SetVec3Variable("lastDronePosition", glm::vec3(1, 2, 3));
        EXPECT_EQ(calls, 6);
        // A variable that was only ever set keeps its name in the file.
        ConfigManager::SetIntVariable("frontEndOnlyKey", 42);
        EXPECT_EQ(calls, 7);

        // The same value again calls the listener once but leaves the file as it is: it holds those bytes.
        const ino_t before = Inode(m_config);
        // The text is kept besides the inode: the inode shows a replaced file, the text one that
        // was overwritten in place.
        const std::string held = ReadText(m_config);
        ConfigManager::SetIntVariable("skyboxID", 4);
        EXPECT_EQ(calls, 8);
        EXPECT_EQ(Inode(m_config), before);
        EXPECT_EQ(ReadText(m_config), held);
        EXPECT_FALSE(fs::exists(m_folder / "config.tmp"));

        // Init leaves no listener: setters still save but call nothing.
        ConfigManager::Init();
        ConfigManager::SetIntVariable("skyboxID", 5);
        EXPECT_EQ(calls, 8);
        EXPECT_NE(ReadText(m_config).find("<int name=\"skyboxID\" value=\"5\" />"), std::string::npos);
        EXPECT_NE(ReadText(m_config).find("<int name=\"frontEndOnlyKey\" value=\"42\" />"), std::string::npos);
        // The ampersand, the less-than sign and the double quote are escaped, while the
        // greater-than sign and the single quotes stay as they are, which XML allows inside a
        // double-quoted value.
        EXPECT_NE(ReadText(m_config).find("value=\"R&amp;D &lt;lab> &quot;main&quot; &amp; 'east'\""),
                  std::string::npos);
    });
    InFreshProcess([&] {
        // The second child has nothing in memory, so each value below can only come from the file
        // the first child saved. The quiet log shows that no getter had to fall back to the
        // defaults.
        ConfigManager::LoadConfig();
        EXPECT_TRUE(ConfigManager::GetBoolVariable("demoMode"));
        EXPECT_EQ(ConfigManager::GetIntVariable("skyboxID"), 5);
        EXPECT_EQ(ConfigManager::GetFloatVariable("cameraSmoothing"), 0.125f);
        EXPECT_EQ(ConfigManager::GetStringVariable("avatarName"), awkward);
        EXPECT_EQ(ConfigManager::GetVec2Variable("podiumOffset"), glm::vec2(0.5f, -1.5f));
        EXPECT_EQ(ConfigManager::GetVec3Variable("lastDronePosition"), glm::vec3(1, 2, 3));
        EXPECT_EQ(ConfigManager::GetIntVariable("frontEndOnlyKey"), 42);
        EXPECT_EQ(s_log->Text(), "");
    });
}

// A held value is what the getters give and never what the file holds: a save for another variable writes the
// stored one, and a process killed while it holds leaves the user's value on disk.
TEST_F(ConfigManagerTest, AHeldValueIsReadButNeverStored)
{
    InFreshProcess([&] {
        ConfigManager::LoadConfig();
        // Both stored values differ from the held ones set further down, so memory and file can be
        // told apart.
        ConfigManager::SetIntVariable("skyboxID", 3);
        ConfigManager::SetBoolVariable("scaleBar", true);
        int calls = 0;
        ConfigManager::SetVariableChangedCallback([&calls] { ++calls; });
        const ino_t before = Inode(m_config);

        ConfigManager::HoldIntVariable("skyboxID", -2);
        ConfigManager::HoldBoolVariable("scaleBar", false);
        // Holding and releasing notify the listener like a setter does, because the value that
        // getters return changes.
        EXPECT_EQ(calls, 2);
        EXPECT_EQ(ConfigManager::GetIntVariable("skyboxID"), -2);
        EXPECT_FALSE(ConfigManager::GetBoolVariable("scaleBar"));
        // Holding writes nothing.
        EXPECT_EQ(Inode(m_config), before);

        // Another variable's save writes the stored values of the held ones, and memory keeps the held ones.
        ConfigManager::SetFloatVariable("cameraSmoothing", 0.25f);
        // This save is caused by a different variable, so it has to write 3 and True from the
        // remembered values while memory still gives -2 and false.
        const std::string written = ReadText(m_config);
        EXPECT_NE(written.find("<int name=\"skyboxID\" value=\"3\" />"), std::string::npos);
        EXPECT_NE(written.find("<bool name=\"scaleBar\" value=\"True\" />"), std::string::npos);
        EXPECT_NE(written.find("<float name=\"cameraSmoothing\" value=\"0.250000\" />"), std::string::npos);
        EXPECT_EQ(ConfigManager::GetIntVariable("skyboxID"), -2);
        EXPECT_FALSE(ConfigManager::GetBoolVariable("scaleBar"));

        // Released, the stored values come back, again without a write.
        const ino_t saved = Inode(m_config);
        // The counter starts again so that the two releases are counted by themselves.
        calls = 0;
        ConfigManager::ReleaseIntVariable("skyboxID");
        ConfigManager::ReleaseBoolVariable("scaleBar");
        EXPECT_EQ(calls, 2);
        EXPECT_EQ(ConfigManager::GetIntVariable("skyboxID"), 3);
        EXPECT_TRUE(ConfigManager::GetBoolVariable("scaleBar"));
        EXPECT_EQ(Inode(m_config), saved);
        // A release without a hold changes nothing and calls no one.
        ConfigManager::ReleaseIntVariable("skyboxID");
        EXPECT_EQ(calls, 2);
        EXPECT_EQ(ConfigManager::GetIntVariable("skyboxID"), 3);

        // Held, then killed: the next run reads the user's value.
        ConfigManager::HoldIntVariable("skyboxID", -2);
        // The save happens while -2 is held, and the child then ends through _exit without a
        // release. That stands in for a killed process: the file must already hold 3.
        ConfigManager::SetBoolVariable("demoMode", true);
    });
    InFreshProcess([&] {
        ConfigManager::LoadConfig();
        EXPECT_EQ(ConfigManager::GetIntVariable("skyboxID"), 3);
        EXPECT_TRUE(ConfigManager::GetBoolVariable("demoMode"));
    });
}

// Holds of one variable nest (the last release brings the stored value back), and a setter ends every hold:
// what the user sets while a picture holds the variable is stored and kept after the picture.
TEST_F(ConfigManagerTest, HoldsNestAndASetterEndsThem)
{
    InFreshProcess([&] {
        ConfigManager::LoadConfig();
        ConfigManager::SetIntVariable("skyboxID", 3);

        // The stored 3 is remembered at the first hold. The second hold replaces the visible value
        // with -1 and must not take -2 for the stored one.
        ConfigManager::HoldIntVariable("skyboxID", -2);
        ConfigManager::HoldIntVariable("skyboxID", -1);
        EXPECT_EQ(ConfigManager::GetIntVariable("skyboxID"), -1);
        ConfigManager::ReleaseIntVariable("skyboxID");
        // The first release leaves -1 and does not go back to -2: holds are counted, and earlier
        // held values are not restored. Only the second release brings back 3.
        EXPECT_EQ(ConfigManager::GetIntVariable("skyboxID"), -1);
        ConfigManager::ReleaseIntVariable("skyboxID");
        EXPECT_EQ(ConfigManager::GetIntVariable("skyboxID"), 3);

        ConfigManager::HoldIntVariable("skyboxID", -2);
        // The setter both stores 5 and drops the hold, so the file shows 5 at once.
        ConfigManager::SetIntVariable("skyboxID", 5);
        EXPECT_NE(ReadText(m_config).find("<int name=\"skyboxID\" value=\"5\" />"), std::string::npos);
        // No hold is left, so this release is without effect. If the old 3 were still remembered,
        // it would come back here and undo the user's choice.
        ConfigManager::ReleaseIntVariable("skyboxID");
        EXPECT_EQ(ConfigManager::GetIntVariable("skyboxID"), 5);
        // A save for another variable would write the remembered value if the hold were still
        // active, so the file is checked once more.
        ConfigManager::SetBoolVariable("demoMode", true);
        EXPECT_NE(ReadText(m_config).find("<int name=\"skyboxID\" value=\"5\" />"), std::string::npos);
    });
}

TEST_F(ConfigManagerTest, AMissingVariableWarnsRestoresItsDefaultOrGivesTheNeutralValue)
{
    InFreshProcess([&] {
        ConfigManager::LoadConfig();
        const std::string reset = "W: Trying to get a variable \"noSuchKey\" that does not exist!!! Trying to reset it"
                                  "\nFile:";
        const std::string stop = "W: Reset of settings didn't help. Stopping\nFile:";

        s_log->Clear();
        // One lookup goes through the whole chain: it misses and warns, tries to restore the
        // default, looks again, warns a second time and gives the neutral value. Hence one message
        // of each kind per call.
        EXPECT_EQ(ConfigManager::GetIntVariable("noSuchKey"), 0);
        EXPECT_EQ(s_log->Count(reset), 1u);
        EXPECT_EQ(s_log->Count(stop), 1u);
        EXPECT_FALSE(ConfigManager::GetBoolVariable("noSuchKey"));
        EXPECT_EQ(ConfigManager::GetFloatVariable("noSuchKey"), 0.0f);
        EXPECT_EQ(ConfigManager::GetStringVariable("noSuchKey"), "");
        EXPECT_EQ(ConfigManager::GetVec2Variable("noSuchKey"), glm::vec2(0));
        EXPECT_EQ(ConfigManager::GetVec3Variable("noSuchKey"), glm::vec3(0));
        // The neutral quaternion is all zero and not the identity, and likewise for the matrix
        // below. Both are asked through m_variables, which shows that the warning and the reset
        // also happen on that path.
        EXPECT_EQ(ConfigManager::m_variables.GetQuat("noSuchKey"), glm::quat(0, 0, 0, 0));
        EXPECT_EQ(ConfigManager::m_variables.GetMat4("noSuchKey"), glm::mat4(0.0f));
        // The int lookup above and the seven getters after it make eight misses. The name is still
        // missing after each reset, so the chain runs again in full for each call.
        EXPECT_EQ(s_log->Count(reset), 8u);
        EXPECT_EQ(s_log->Count(stop), 8u);

        // "skyboxID" is an int in the defaults: the bool getter misses, and the reset brings the int back.
        ConfigManager::SetIntVariable("skyboxID", 9);
        const ino_t before = Inode(m_config);
        s_log->Clear();
        // The bool getter does not find an int of that name. The reset then loads the default by
        // name, whatever its type, so asking with the wrong type sets the user's 9 back to 0, in
        // memory and in the file.
        EXPECT_FALSE(ConfigManager::GetBoolVariable("skyboxID"));
        EXPECT_EQ(s_log->Count("Trying to get a variable \"skyboxID\""), 1u);
        EXPECT_EQ(s_log->Count(stop), 1u);
        EXPECT_EQ(ConfigManager::GetIntVariable("skyboxID"), 0);
        EXPECT_NE(Inode(m_config), before);
        EXPECT_NE(ReadText(m_config).find("<int name=\"skyboxID\" value=\"0\" />"), std::string::npos);

    });
}

// A getter's fallback rewrites the file only when that changes it: a program that reads a variable its
// settings lack (a build without the shipped defaults, a key newer than the file) would otherwise replace the
// file, with two syncs, every run. A change that could not be saved is still written by the next fallback.
TEST_F(ConfigManagerTest, ALookupRewritesTheFileOnlyWhenItChangesIt)
{
    // Both modes run in the same home folder, so the file of the first round is removed before the
    // second one starts.
    for (const bool shippedDefaults : {true, false})
    {
        SCOPED_TRACE(shippedDefaults ? "with the shipped defaults" : "without defaults");
        fs::remove(m_config);
        InFreshProcess(
            [&] {
                ConfigManager::LoadConfig();
                // With the defaults this is the full list, without them an empty config. In both
                // cases the missing name leaves memory equal to the file, so there is nothing to
                // write.
                const std::string loaded = ReadText(m_config);
                const ino_t before = Inode(m_config);
                EXPECT_EQ(ConfigManager::GetIntVariable("noSuchKey"), 0);
                EXPECT_EQ(Inode(m_config), before);
                EXPECT_EQ(ReadText(m_config), loaded);
                EXPECT_FALSE(fs::exists(m_folder / "config.tmp"));

                // The setter's save fails (a folder is in the way of the temporary file); the next miss writes
                // what memory holds.
                fs::create_directory(m_folder / "config.tmp");
                // Memory now holds 4 while the file still has the old text. That difference is
                // what the next fallback has to notice.
                ConfigManager::SetIntVariable("skyboxID", 4);
                fs::remove(m_folder / "config.tmp");
                EXPECT_EQ(ReadText(m_config), loaded);
                // The name looked up has nothing to do with skyboxID: the fallback compares the
                // whole configuration with the file and so also writes a change left over from a
                // failed save.
                EXPECT_EQ(ConfigManager::GetIntVariable("otherMissingKey"), 0);
                EXPECT_NE(ReadText(m_config).find("<int name=\"skyboxID\" value=\"4\" />"), std::string::npos);
            },
            shippedDefaults ? fs::path(k_shippedData) : fs::path());
        // A later run reads the file back and, missing the same keys, leaves it as it is.
        const ino_t written = Inode(m_config);
        // A new process knows of the file only what it has read, so it must recognise the loaded
        // text as its own and leave the inode alone.
        InFreshProcess(
            [&] {
                ConfigManager::LoadConfig();
                EXPECT_EQ(ConfigManager::GetIntVariable("noSuchKey"), 0);
                EXPECT_EQ(ConfigManager::GetIntVariable("skyboxID"), 4);
                EXPECT_EQ(Inode(m_config), written);
            },
            shippedDefaults ? fs::path(k_shippedData) : fs::path());
    }
}

TEST_F(ConfigManagerTest, ACorruptFileIsNeverRewrittenByALookup)
{
    // The text breaks off inside the third element, so two variables can still be read and the
    // load as a whole fails.
    const std::string corrupt = "<?xml version=\"1.0\"?>\n<config>\n\t<int name=\"skyboxID\" value=\"3\" />\n"
                                "\t<bool name=\"renderMeshBackFaces\" value=\"True\" />\n\t<bool na";
    // Written by the parent before the fork, so the child finds it as an existing user's file.
    WriteText(m_config, corrupt);
    InFreshProcess([&] {
        ConfigManager::LoadConfig();
        EXPECT_NE(s_log->Find("E: Could not read the configuration \"config.xml\""), std::string::npos);
        // What the damaged document still delivers is used; the rest comes from the defaults, in memory only.
        EXPECT_EQ(ConfigManager::GetIntVariable("skyboxID"), 3);
        EXPECT_TRUE(ConfigManager::GetBoolVariable("renderMeshBackFaces"));
        // This variable and the next are not in the damaged text, so their values show that the
        // defaults fill the gaps.
        EXPECT_TRUE(ConfigManager::GetBoolVariable("showLabels"));
        EXPECT_EQ(ConfigManager::GetFloatVariable("cameraSmoothing"), 0.5f);
        // A miss runs the fallback that may write the file. After a failed load it must not, or
        // the unread rest of the user's settings would be lost.
        EXPECT_EQ(ConfigManager::GetIntVariable("noSuchKey"), 0);
        EXPECT_EQ(ReadText(m_config), corrupt);
        EXPECT_FALSE(fs::exists(m_folder / "config.tmp"));

        // The user changing a setting replaces it with a whole file.
        ConfigManager::SetIntVariable("skyboxID", 6);
        VariableConfigurations check;
        // Load returns true only for a document without damage, so this proves that the new file
        // is complete and not a patched copy of the old one.
        EXPECT_TRUE(check.Load(QV::FileHandle(new QV::StdioFile(m_config, QV::IFile::FILE_READ), "config")));
        EXPECT_EQ(check.GetInt("skyboxID"), 6);
    });
}

TEST_F(ConfigManagerTest, NothingIsWrittenOverTheUsersFileBeforeItIsLoaded)
{
    const std::string user = "<?xml version=\"1.0\"?>\n<config>\n\t<int name=\"skyboxID\" value=\"7\" />\n</config>\n";
    // The file exists before the child starts, but the child does not load it at first. Memory
    // then lacks the user's 7, and any save would overwrite it.
    WriteText(m_config, user);
    InFreshProcess([&] {
        // The lookup restores the default in memory, the setter sets it there; neither touches the file.
        EXPECT_EQ(ConfigManager::GetIntVariable("maxLevel"), 0);
        ConfigManager::SetIntVariable("captureFrameRate", 60);
        ConfigManager::SaveConfig();
        // In memory this sets skyboxID to its default 0, which the load below has to replace with
        // the file's 7.
        ConfigManager::ResetVariable("skyboxID");
        EXPECT_EQ(ReadText(m_config), user);
        EXPECT_NE(s_log->Find("W: The configuration has not been loaded yet"), std::string::npos);

        // Loaded, the file is completed from the defaults, quietly, keeping its own value; what memory held
        // before (the setter's value) stays.
        s_log->Clear();
        ConfigManager::LoadConfig();
        // Three sources meet in this load. The file wins over memory, so 7 replaces the reset's 0;
        // memory wins over the defaults, so captureFrameRate stays 60 instead of 30; the defaults
        // supply the rest, such as 1080 for stereoResolution.
        EXPECT_EQ(ConfigManager::GetIntVariable("skyboxID"), 7);
        EXPECT_EQ(ConfigManager::GetIntVariable("stereoResolution"), 1080);
        EXPECT_EQ(ConfigManager::GetIntVariable("maxLevel"), 0);
        EXPECT_EQ(s_log->Text(), "");
        VariableConfigurations check;
        // The merged result must also have been written back, since the user's file held a single
        // variable before.
        check.Load(QV::FileHandle(new QV::StdioFile(m_config, QV::IFile::FILE_READ), "config"));
        EXPECT_EQ(check.GetInt("skyboxID"), 7);
        EXPECT_EQ(check.GetInt("stereoResolution"), 1080);
        EXPECT_EQ(check.GetInt("captureFrameRate"), 60);
    });
}

TEST_F(ConfigManagerTest, AFailedSaveLeavesTheOldFileWhole)
{
    InFreshProcess([&] {
        ConfigManager::LoadConfig();
        ConfigManager::SetIntVariable("skyboxID", 1);
        // The text with skyboxID at 1, which has to survive each failure below byte for byte.
        const std::string before = ReadText(m_config);
        int calls = 0;
        ConfigManager::SetVariableChangedCallback([&calls] { ++calls; });

        // The temporary file cannot be opened: a folder of that name is in the way.
        fs::create_directory(m_folder / "config.tmp");
        s_log->Clear();
        // Three ways to save, each of which must fail and log its own error. They also differ in
        // notification, which the counter below pins.
        ConfigManager::SetIntVariable("skyboxID", 2);
        ConfigManager::ResetVariable("skyboxID");
        ConfigManager::ResetConfig();
        EXPECT_EQ(ReadText(m_config), before);
        // The single call comes from the setter, which notifies even though its save failed,
        // because the value in memory did change. The two resets do not call the listener.
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(s_log->Count("E: Could not save the configuration"), 3u);
        fs::remove(m_folder / "config.tmp");

        // The temporary file opens but the bytes never reach the disk (a full device).
        fs::create_symlink("/dev/full", m_folder / "config.tmp");
        s_log->Clear();
        // Opening /dev/full succeeds and writing to it reports no space left, so this reaches the
        // error path after the open. The old file may be replaced only once the bytes are known to
        // be written.
        ConfigManager::SetIntVariable("skyboxID", 3);
        EXPECT_EQ(ReadText(m_config), before);
        EXPECT_EQ(s_log->Count("E: Could not save the configuration to \"config.xml\""), 1u);
        // symlink_status looks at the link itself; a plain existence check would follow it to the
        // device. The failed save must have removed the link, or the next save would write to the
        // device again.
        EXPECT_FALSE(fs::symlink_status(m_folder / "config.tmp").type() == fs::symlink_file);

        // Everything works again: the value in memory is written.
        ConfigManager::SaveConfig();
        // No value was set again, so this shows that memory kept the 3 through the failed save.
        EXPECT_NE(ReadText(m_config).find("<int name=\"skyboxID\" value=\"3\" />"), std::string::npos);
    });
}

TEST_F(ConfigManagerTest, AReadOnlyFolderFailsTheSaveAndKeepsTheOldFile)
{
    InFreshProcess([&] {
        ConfigManager::LoadConfig();
        const std::string before = ReadText(m_config);
        // File permissions do not bind the superuser, so the save runs as another user.
        TestSupport::RunAsUnprivilegedUser({m_home}, [&] {
            // Without write permission on the folder no entry can be created, renamed or removed
            // in it, so a save that goes through a temporary file fails before it touches the old
            // one.
            ASSERT_EQ(::chmod(m_folder.c_str(), 0555), 0);
            s_log->Clear();
            ConfigManager::SetIntVariable("skyboxID", 2);
            ::chmod(m_folder.c_str(), 0755);
            EXPECT_EQ(ReadText(m_config), before);
            EXPECT_NE(s_log->Find("E: Could not save the configuration"), std::string::npos) << s_log->Text();
        });
    });
}

TEST_F(ConfigManagerTest, AFullDiskFailsTheSaveAndKeepsTheOldFile)
{
    InFreshProcess([&] {
        ConfigManager::LoadConfig();
        const std::string before = ReadText(m_config);
        // The limit below is 1024 bytes, so a file above twice that size is sure to be cut off in
        // the middle of the write.
        ASSERT_GT(before.size(), 2048u);
        TestSupport::RunWithFileSizeLimit(1024, [&] {
            s_log->Clear();
            ConfigManager::SetIntVariable("skyboxID", 2);
            EXPECT_EQ(ReadText(m_config), before);
            EXPECT_EQ(s_log->Count("E: Could not save the configuration to \"config.xml\""), 1u) << s_log->Text();
            // A part of the file may have been written before the limit struck; that remainder
            // must not stay behind.
            EXPECT_FALSE(fs::exists(m_folder / "config.tmp"));
        });
        // With room again the same change is written.
        ConfigManager::SetIntVariable("skyboxID", 2);
        EXPECT_NE(ReadText(m_config).find("<int name=\"skyboxID\" value=\"2\" />"), std::string::npos);
    });
}

TEST_F(ConfigManagerTest, ResetsReplaceTheFileWithTheDefaults)
{
    InFreshProcess([&] {
        ConfigManager::LoadConfig();
        // Two variables that have defaults and one that does not, so the resets can be told apart
        // by what they leave.
        ConfigManager::SetIntVariable("skyboxID", 5);
        ConfigManager::SetIntVariable("captureFrameRate", 60);
        ConfigManager::SetIntVariable("frontEndOnlyKey", 3);

        ino_t before = Inode(m_config);
        ConfigManager::ResetVariable("skyboxID");
        EXPECT_NE(Inode(m_config), before);
        EXPECT_EQ(ConfigManager::GetIntVariable("skyboxID"), 0);
        // Resetting one variable reads a single entry from the defaults and leaves the other
        // changes alone.
        EXPECT_EQ(ConfigManager::GetIntVariable("captureFrameRate"), 60);

        // A name the defaults lack changes nothing in memory but the file is still written.
        before = Inode(m_config);
        ConfigManager::ResetVariable("frontEndOnlyKey");
        // An explicit reset saves in any case, even when the result is the same text. The fallback
        // of a getter, which skips an unchanged file, behaves differently.
        EXPECT_NE(Inode(m_config), before);
        EXPECT_EQ(ConfigManager::GetIntVariable("frontEndOnlyKey"), 3);

        before = Inode(m_config);
        // Goes through the defaults and overwrites what they name; it does not clear the store
        // first, which is why the variable without a default survives below.
        ConfigManager::ResetConfig();
        EXPECT_NE(Inode(m_config), before);
        EXPECT_FALSE(fs::exists(m_folder / "config.tmp"));
        EXPECT_EQ(ConfigManager::GetIntVariable("captureFrameRate"), 30);
        // Variables the defaults lack stay.
        EXPECT_EQ(ConfigManager::GetIntVariable("frontEndOnlyKey"), 3);
        const std::string text = ReadText(m_config);
        EXPECT_NE(text.find("<int name=\"captureFrameRate\" value=\"30\" />"), std::string::npos);
        EXPECT_NE(text.find("<int name=\"frontEndOnlyKey\" value=\"3\" />"), std::string::npos);
    });
}

TEST_F(ConfigManagerTest, TheSnapshotIsCopiedOutAndBackWithoutTouchingMemory)
{
    InFreshProcess([&] {
        ConfigManager::LoadConfig();
        ConfigManager::SetIntVariable("skyboxID", 2);
        // The snapshot lies beside config.xml under a fixed name, so a second one replaces the
        // first.
        const fs::path snapshot = ConfigManager::CreateTempConfig();
        EXPECT_EQ(snapshot, m_folder / "temp_config.xml");
        EXPECT_EQ(ReadText(snapshot), ReadText(m_config));

        // The snapshot is changed outside ConfigManager, so the value 8 exists only in that file
        // until it is copied back and loaded.
        std::string edited = ReadText(snapshot);
        const std::string from = "<int name=\"skyboxID\" value=\"2\" />";
        ASSERT_NE(edited.find(from), std::string::npos);
        edited.replace(edited.find(from), from.size(), "<int name=\"skyboxID\" value=\"8\" />");
        WriteText(snapshot, edited);

        const ino_t before = Inode(m_config);
        // Copies the bytes as they are instead of saving the store. The changed inode below shows
        // that the copy too replaces the file as a whole.
        ConfigManager::CopyTempToConfig();
        EXPECT_EQ(ReadText(m_config), edited);
        EXPECT_NE(Inode(m_config), before);
        EXPECT_FALSE(fs::exists(m_folder / "config.tmp"));
        // Memory still has the old 2. The caller has to load the configuration afterwards to make
        // the copied settings take effect.
        EXPECT_EQ(ConfigManager::GetIntVariable("skyboxID"), 2);
        ConfigManager::LoadConfig();
        EXPECT_EQ(ConfigManager::GetIntVariable("skyboxID"), 8);

        // Without a snapshot nothing happens.
        fs::remove(snapshot);
        // With the snapshot gone this must leave config.xml as it was, not replace it with an
        // empty file.
        ConfigManager::CopyTempToConfig();
        EXPECT_EQ(ReadText(m_config), edited);
    });
}

TEST_F(ConfigManagerTest, WithoutShippedDefaultsTheFileHoldsOnlyWhatWasSet)
{
    InFreshProcess(
        [&] {
            ConfigManager::LoadConfig();
            // The missing defaults are reported but do not stop the first run: it still writes a
            // valid document, only without variables.
            EXPECT_EQ(ReadText(m_config), "<?xml version=\"1.0\"?>\n<config />\n");
            EXPECT_NE(s_log->Find("W: The default configuration \"DefaultVarConfig.xml\" was not found"),
                      std::string::npos);
            s_log->Clear();
            EXPECT_FALSE(ConfigManager::GetBoolVariable("FXAA"));
            // There is no default to restore, so the lookup ends at the second warning and gives
            // false.
            EXPECT_EQ(s_log->Count("Reset of settings didn't help. Stopping"), 1u);
            ConfigManager::SetBoolVariable("FXAA", true);
            // Only the variable that was set appears. The false returned by the lookup before it
            // was not stored.
            EXPECT_EQ(ReadText(m_config),
                      "<?xml version=\"1.0\"?>\n<config>\n\t<bool name=\"FXAA\" value=\"True\" />\n</config>\n");
        },
        fs::path());
}

TEST_F(ConfigManagerTest, GettersAndSettersFromManyThreadsKeepTheFileWhole)
{
    InFreshProcess([&] {
        ConfigManager::LoadConfig();
        std::atomic<int> calls{0};
        // A default-constructed id stands for no thread, so the variable changes only if the
        // listener runs somewhere it should not. It is atomic because several threads may write
        // it.
        std::atomic<std::thread::id> wrongThread{};
        const std::thread::id none{};
        // A thread_local variable is not captured by the lambda: each thread uses its own copy.
        // The listener therefore sees true only when it runs on the very thread that is inside a
        // setter.
        thread_local bool inSetter = false;
        ConfigManager::SetVariableChangedCallback([&] {
            ++calls;
            if (!inSetter)
                wrongThread = std::this_thread::get_id();
        });

        constexpr int k_threads = 4;
        constexpr int k_rounds = 8;
        std::vector<std::thread> threads;
        for (int t = 0; t < k_threads; ++t)
        {
            // The index is captured by value, because the loop changes t while the thread is
            // already running.
            threads.emplace_back([t] {
                const std::string name = "threadKey" + std::to_string(t);
                for (int round = 0; round < k_rounds; ++round)
                {
                    inSetter = true;
                    ConfigManager::SetIntVariable(name.c_str(), round);
                    // The same name is used for an int and a string on purpose, since the two are
                    // separate variables. The text contains characters that need escaping, so each
                    // concurrent save also exercises that.
                    ConfigManager::SetStringVariable(name.c_str(), "<&\"" + std::to_string(round));
                    inSetter = false;
                    // No other thread writes this name, so the thread must read its own last value
                    // even while others save and reset.
                    EXPECT_EQ(ConfigManager::GetIntVariable(name.c_str()), round);
                    EXPECT_EQ(ConfigManager::GetIntVariable("captureFrameRate"), 30);
                    // Spreads the resets over the rounds: thread 1 resets in rounds 1, 4 and 7,
                    // thread 2 in rounds 2 and 5. Saves, resets and snapshots thus overlap in
                    // changing combinations.
                    if (round % 3 == t % 3)
                        ConfigManager::ResetVariable("skyboxID");
                    if (round % 4 == t % 4)
                        ConfigManager::CreateTempConfig();
                }
            });
        }
        for (std::thread& thread : threads)
            thread.join();

        // Four threads with eight rounds of two setters make 64 calls. The resets and snapshots in
        // between add none.
        EXPECT_EQ(calls.load(), 2 * k_threads * k_rounds);
        EXPECT_EQ(wrongThread.load(), none);
        EXPECT_FALSE(fs::exists(m_folder / "config.tmp"));
        VariableConfigurations check;
        // A successful load means that the last save left a well-formed file, and the values
        // checked below are those of the last round, 7, so no later save brought back an older
        // state.
        EXPECT_TRUE(check.Load(QV::FileHandle(new QV::StdioFile(m_config, QV::IFile::FILE_READ), "config")));
        for (int t = 0; t < k_threads; ++t)
        {
            const std::string name = "threadKey" + std::to_string(t);
            EXPECT_EQ(check.GetInt(name.c_str()), k_rounds - 1);
            EXPECT_EQ(check.GetString(name.c_str()), "<&\"" + std::to_string(k_rounds - 1));
        }
        EXPECT_EQ(check.GetInt("captureFrameRate"), 30);
    });
}

} // namespace
