// The shader setting library between real project stores: snapshots of the render settings taken in one
// experiment and applied to another, records of every layout version, positions, damaged records files and a
// full disk.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Framework/FileSystem/AtomicFile.h"
#include "DataLibraries/ShaderSettingLibrary.h"
#include "LibraryTestSupport.h"
#include "ProjectFileIO/DBAccessor.h"
#include "Framework/QVSerialisation.h"
#include "Support/ChildProcess.h"

namespace ShaderSettingLibraryTestLocal
{
using namespace LibraryTest;
using ShaderRecord = ShaderSettingLibrary::ShaderSettingRecord;

// Lowest byte first, as the records file and the palette key hold a number: 7 gives 07 00 00 00
// and -2 gives fe ff ff ff. The cast to unsigned makes the shift of a negative value well defined.
std::string Int32Bytes(int32_t value)
{
    std::string bytes;
    for (int shift = 0; shift < 32; shift += 8)
        bytes += char((uint32_t(value) >> shift) & 0xff);
    return bytes;
}

// Snapshots go from m_source, whose current experiment is "default", through m_library into
// m_target, whose current experiment is "exp2". The two different names make visible that loading
// rewrites the experiment part of a key.
class ShaderSettingLibraryTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_source = ProjectIO::OpenProject(MakeProject(m_home.Root() / "projects", "Source"));
        m_target = ProjectIO::OpenProject(MakeProject(m_home.Root() / "projects", "Target"));
        // The tests write their source keys with the prefix "default::", which a snapshot finds
        // only while this is the current experiment.
        ASSERT_EQ(m_source.GetDBAccessor().GetCurrentExperiment(), "default");
        ProjectIO::DBAccessor target = m_target.GetDBAccessor();
        // The experiment has to exist before it can be made the current one.
        ASSERT_TRUE(target.AddDirectory("exp2"));
        ASSERT_TRUE(target.SetCurrentDirectory("exp2"));
        m_library.ReloadLibrary();
    }
    void TearDown() override
    {
        // Cleared first, so that no step is made to fail while the projects close.
        SetAtomicWriteFaultHook(nullptr);
        m_source.Close();
        m_target.Close();
    }
    std::string Records() const { return ReadFile(ShaderSettingLibrary::RecordsFile()); }
    // The fallback text tells a missing key from a key that holds an empty string; one test
    // expects exactly that empty string.
    std::string TargetString(const std::string& key) const { return m_target.GetDBAccessor().GetString(key, "<none>"); }
    bool TargetHas(const std::string& key) const
    {
        std::string value;
        return m_target.GetDBAccessor().Get(key, value);
    }

    // Declared first and therefore destroyed last, after the projects and the library that keep
    // files in it.
    PrivateHome m_home;
    ProjectIO::Project m_source;
    ProjectIO::Project m_target;
    ShaderSettingLibrary m_library;
};

TEST_F(ShaderSettingLibraryTest, ASnapshotTakenInDefaultAppliesToTheCurrentExperimentOfAnother)
{
    ProjectIO::DBAccessor source = m_source.GetDBAccessor();
    // With both renderer keys present the snapshot takes the "_v2" one and notes the renderer
    // version 2; "Surface" is passed over.
    ASSERT_TRUE(source.SetString("default::activeRenderer_v2", "Cinematic"));
    ASSERT_TRUE(source.SetString("default::activeRenderer", "Surface"));
    // The palette is stored as four raw bytes, hence Put and not SetString.
    ASSERT_TRUE(source.Put("default::palette", Int32Bytes(7)));
    ASSERT_TRUE(source.SetString("default::renders::MultipurposeShader::u_contrast", "0.5"));
    ASSERT_TRUE(source.SetString("default::renders::Cinematic::u_gamma", "2.2"));
    ASSERT_TRUE(source.SetVector<int32_t>("default::colorSwitch::", {1, 0, 1}));
    // Another experiment's settings are no part of the snapshot.
    ASSERT_TRUE(source.SetString("other::renders::Cinematic::u_gamma", "9"));
    ASSERT_TRUE(m_library.AddShaderSetting("warm", m_source));

    // The record is taken by reference from position 0 next, so an empty list must stop the test
    // here.
    ASSERT_EQ(m_library.GetRecords().size(), 1u);
    const ShaderRecord& record = m_library.GetRecords()[0];
    EXPECT_EQ(record.version, 3u);
    EXPECT_EQ(record.activeRenderer, "Cinematic");
    EXPECT_EQ(record.activeRendererVersion, 2u);
    EXPECT_EQ(record.palette, 7);
    // The pairs come in key order, not in the order they were written, and keep the full key with
    // the experiment they were taken from.
    EXPECT_EQ(record.renders, (std::vector<std::pair<std::string, std::string>>{
                                  {"default::renders::Cinematic::u_gamma", "2.2"},
                                  {"default::renders::MultipurposeShader::u_contrast", "0.5"}}));
    EXPECT_EQ(record.colorSwitch, (std::vector<int32_t>{1, 0, 1}));
    // Adding has already saved: the file holds the same bytes as the list in memory.
    EXPECT_EQ(Records(), ShaderSettingLibrary::SerialiseRecords(m_library.GetRecords()));

    ProjectIO::DBAccessor target = m_target.GetDBAccessor();
    // These are the names without "_v2". Applying a snapshot of renderer version 2 has to remove
    // them, so that the target is not left with two answers to which renderer is active.
    for (const char* stale : {"exp2::activeRenderer", "exp2::activeRenderer1", "exp2::activeRenderer2"})
        ASSERT_TRUE(target.SetString(stale, "old"));
    ASSERT_TRUE(target.SetString("exp2::renders::Surface::u_keep", "kept"));
    // The experiment prefix is exchanged on the way: "default::renders::Cinematic::u_gamma"
    // arrives as "exp2::renders::Cinematic::u_gamma".
    ASSERT_TRUE(m_library.LoadShaderSetting("warm", m_target));
    EXPECT_EQ(TargetString("exp2::activeRenderer_v2"), "Cinematic");
    for (const char* stale : {"exp2::activeRenderer", "exp2::activeRenderer1", "exp2::activeRenderer2"})
        EXPECT_FALSE(TargetHas(stale)) << stale;
    std::string palette;
    ASSERT_TRUE(target.Get("exp2::palette", palette));
    EXPECT_EQ(palette, Int32Bytes(7));
    EXPECT_EQ(TargetString("exp2::renders::MultipurposeShader::u_contrast"), "0.5");
    EXPECT_EQ(TargetString("exp2::renders::Cinematic::u_gamma"), "2.2");
    EXPECT_EQ(TargetString("exp2::renders::Surface::u_keep"), "kept") << "keys the snapshot does not name stay";
    // Nothing may arrive under the experiment name of the source.
    EXPECT_FALSE(TargetHas("default::renders::MultipurposeShader::u_contrast"));
    EXPECT_EQ(target.GetVectorOrDefault<int32_t>("exp2::colorSwitch::", {}), (std::vector<int32_t>{1, 0, 1}));

    // The library reads back what it wrote.
    ShaderSettingLibrary again;
    again.ReloadLibrary();
    EXPECT_EQ(ShaderSettingLibrary::SerialiseRecords(again.GetRecords()), Records());
}

TEST_F(ShaderSettingLibraryTest, AProjectWithoutSettingsGivesTheDefaultsAndTheirKeys)
{
    // No setting has been written to the source, so the record shows what stands in for a missing
    // key: an empty renderer name of version 1, palette 0 and two empty lists.
    ASSERT_TRUE(m_library.AddShaderSetting("plain", m_source));
    const ShaderRecord& record = m_library.GetRecords()[0];
    EXPECT_EQ(record.activeRenderer, "");
    EXPECT_EQ(record.activeRendererVersion, 1u);
    EXPECT_EQ(record.palette, 0);
    EXPECT_TRUE(record.renders.empty());
    EXPECT_TRUE(record.colorSwitch.empty());

    ProjectIO::DBAccessor target = m_target.GetDBAccessor();
    // The reverse of the case above: a snapshot of renderer version 1 writes the plain key and
    // removes the three "_v2" names.
    for (const char* stale : {"exp2::activeRenderer_v2", "exp2::activeRenderer1_v2", "exp2::activeRenderer2_v2"})
        ASSERT_TRUE(target.SetString(stale, "old"));
    ASSERT_TRUE(m_library.LoadShaderSetting("plain", m_target));
    EXPECT_EQ(TargetString("exp2::activeRenderer"), "");
    for (const char* stale : {"exp2::activeRenderer_v2", "exp2::activeRenderer1_v2", "exp2::activeRenderer2_v2"})
        EXPECT_FALSE(TargetHas(stale)) << stale;
    std::string palette;
    ASSERT_TRUE(target.Get("exp2::palette", palette));
    // Palette 0 is stored as four zero bytes. The string is built from a count because a literal
    // of zeros would give an empty one.
    EXPECT_EQ(palette, std::string(4, '\0'));
    // An unknown name is answered with false, not with an exception.
    EXPECT_FALSE(m_library.LoadShaderSetting("not held", m_target));
}

TEST_F(ShaderSettingLibraryTest, RecordsOfEveryLayoutReadAndWriteBackInTheirOwn)
{
    // The three records carry the same values, also in fields their layout does not store. What is
    // missing after reading back therefore shows what each layout leaves out: version 1 the colour
    // switches and the renderer version, version 2 the renderer version alone.
    ShaderRecord v1;
    v1.version = 1;
    v1.name = "old";
    v1.activeRenderer = "Surface";
    v1.palette = -2;
    v1.renders = {{"default::renders::Surface::u_x", "1"}};
    v1.colorSwitch = {5}; // not in the layout: read back empty
    v1.activeRendererVersion = 2;
    ShaderRecord v2 = v1;
    v2.version = 2;
    v2.name = "middle";
    ShaderRecord v3 = v1;
    v3.version = 3;
    v3.name = "new";
    const std::string bytes = ShaderSettingLibrary::SerialiseRecords({v1, v2, v3});
    // The version-1 layout: version, two strings, palette, one pair; nothing after it.
    const std::string v1Bytes = std::string("\x01\0\0\0", 4) + Int32Bytes(3) + "old" + Int32Bytes(7) + "Surface" +
                                Int32Bytes(-2) + Int32Bytes(1) + Int32Bytes(30) + "default::renders::Surface::u_x" +
                                Int32Bytes(1) + "1";
    // The first 4 bytes are the record count. The first record follows with 69 bytes, and the
    // number 30 in it is the length of the key.
    EXPECT_EQ(bytes.substr(4, v1Bytes.size()), v1Bytes);

    fs::create_directories(ShaderSettingLibrary::Folder());
    WriteFile(ShaderSettingLibrary::RecordsFile(), bytes);
    m_library.ReloadLibrary();
    // Three right names also show that each record ended where the next one begins, though their
    // layouts differ in length.
    ASSERT_EQ(m_library.GetShaderSettingNames(), (std::vector<std::string>{"old", "middle", "new"}));
    const std::vector<ShaderRecord>& records = m_library.GetRecords();
    EXPECT_TRUE(records[0].colorSwitch.empty());
    EXPECT_EQ(records[0].activeRendererVersion, 1u) << "version 1 stores no renderer version";
    EXPECT_EQ(records[1].colorSwitch, std::vector<int32_t>{5});
    EXPECT_EQ(records[1].activeRendererVersion, 1u);
    EXPECT_EQ(records[2].activeRendererVersion, 2u);

    // A version-1 record leaves the colour switches of the project alone.
    ProjectIO::DBAccessor target = m_target.GetDBAccessor();
    // A value that differs from the 5 given to the record, so that an overwrite would show.
    ASSERT_TRUE(target.SetVector<int32_t>("exp2::colorSwitch::", {9}));
    ASSERT_TRUE(m_library.LoadShaderSetting("old", m_target));
    EXPECT_EQ(target.GetVectorOrDefault<int32_t>("exp2::colorSwitch::", {}), std::vector<int32_t>{9});
    // The record was read back with renderer version 1, so the name goes to the plain key although
    // 2 was set before saving.
    EXPECT_EQ(TargetString("exp2::activeRenderer"), "Surface");

    // Saving writes each in its own layout: removing the last one leaves the first two as they were.
    m_library.RemoveShaderSetting("new");
    // Copied after the removal, so it holds the two records left: the reference taken above refers
    // to the library's own list.
    std::vector<ShaderRecord> expected = records;
    EXPECT_EQ(Records(), ShaderSettingLibrary::SerialiseRecords(expected));
    EXPECT_EQ(Records().substr(4, v1Bytes.size()), v1Bytes);
}

TEST_F(ShaderSettingLibraryTest, DuplicatesPositionsAndDamagedFiles)
{
    ASSERT_TRUE(m_library.AddShaderSetting("a", m_source));
    // Changed between the snapshots: the first "a" holds palette 0, while "b" and the second "a"
    // hold 3. The palette thus tells the two records named "a" apart.
    ASSERT_TRUE(m_source.GetDBAccessor().Put("default::palette", Int32Bytes(3)));
    ASSERT_TRUE(m_library.AddShaderSetting("b", m_source));
    ASSERT_TRUE(m_library.AddShaderSetting("a", m_source));
    EXPECT_EQ(m_library.GetShaderSettingNames(), (std::vector<std::string>{"a", "b", "a"}));
    // The first "a" has palette 0.
    ASSERT_TRUE(m_library.LoadShaderSetting("a", m_target));
    std::string palette;
    ASSERT_TRUE(m_target.GetDBAccessor().Get("exp2::palette", palette));
    // Loading takes the first record of the name; the second would have given 3.
    EXPECT_EQ(palette, Int32Bytes(0));

    const std::string before = Records();
    // Of two equal names the first is moved: a, b, a becomes b, a, a. The next two calls change
    // nothing, as "b" already stands first and "nothing" is not held.
    m_library.IncreasePosition("a");
    EXPECT_EQ(m_library.GetShaderSettingNames(), (std::vector<std::string>{"b", "a", "a"}));
    m_library.DecreasePosition("b");
    m_library.IncreasePosition("nothing");
    EXPECT_NE(Records(), before);
    // The first "a" goes from position 1 to 0, which brings back a, b, a.
    m_library.DecreasePosition("a");
    EXPECT_EQ(m_library.GetShaderSettingNames(), (std::vector<std::string>{"a", "b", "a"}));
    m_library.RemoveShaderSetting("a");
    EXPECT_EQ(m_library.GetShaderSettingNames(), (std::vector<std::string>{"b", "a"}));
    // Palette 3 alone would fit both records left; together with the name it shows that "b" moved
    // up with its own values.
    EXPECT_EQ(m_library.GetRecords()[0].palette, 3);

    const std::string good = Records();
    struct Case
    {
        const char* what;
        std::string bytes;
        size_t kept;
    };
    // Two bytes short, the second record is incomplete and the first is kept. The count 1 << 30
    // drops even the whole records behind it. The last case is a version 3 record with two empty
    // strings, palette 0 and 1 << 28 pairs announced, with no byte following.
    const std::vector<Case> cases = {
        {"the count 0", Int32Bytes(0), 0},
        {"cut inside the second record", good.substr(0, good.size() - 2), 1},
        {"a count past the end", Int32Bytes(1 << 30) + good.substr(4), 0},
        {"a pair count past the end", Int32Bytes(1) + Int32Bytes(3) + Int32Bytes(0) + Int32Bytes(0) + Int32Bytes(0) +
                                          Int32Bytes(1 << 28), 0},
    };
    for (const Case& c : cases)
    {
        WriteFile(ShaderSettingLibrary::RecordsFile(), c.bytes);
        // A new object for each case, so that no list from the case before can be counted.
        ShaderSettingLibrary library;
        library.ReloadLibrary();
        EXPECT_EQ(library.GetRecords().size(), c.kept) << c.what;
    }
}

TEST_F(ShaderSettingLibraryTest, AFullDiskOrAFailedStepThrowsAndLeavesTheRecordsFileAsItWas)
{
    // The long value makes each record larger than 8 KB. Even with "a" removed, the file to be
    // written is then far above the limit of 1024 bytes used below.
    ASSERT_TRUE(m_source.GetDBAccessor().SetString("default::renders::Surface::u_long", std::string(8192, 'v')));
    ASSERT_TRUE(m_library.AddShaderSetting("a", m_source));
    ASSERT_TRUE(m_library.AddShaderSetting("b", m_source));
    const std::string records = Records();
    // The child touches no project store (whose threads a forked copy lacks): removing writes the file alone.
    TestSupport::RunWithFileSizeLimit(1024, [&] { EXPECT_THROW(m_library.RemoveShaderSetting("a"), std::runtime_error); });
    EXPECT_EQ(Records(), records);
    for (AtomicWriteStep step : {AtomicWriteStep::Open, AtomicWriteStep::Write, AtomicWriteStep::Rename})
    {
        SetAtomicWriteFaultHook([step](AtomicWriteStep s) { return s == step; });
        // The hook is set just around this call: the snapshot has to be read from the source
        // first, and then the save fails at the chosen step.
        EXPECT_THROW(m_library.AddShaderSetting("c", m_source), std::runtime_error) << int(step);
        SetAtomicWriteFaultHook(nullptr);
        EXPECT_EQ(Records(), records) << int(step);
        // Goes back to the two stored records, so that a "c" left in memory by the failed call is
        // not carried into the next round.
        m_library.ReloadLibrary();
    }
}
} // namespace ShaderSettingLibraryTestLocal
