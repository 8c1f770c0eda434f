/*
 * Exercises a LevelDB store whose records belong to experiments: a scoped key is stored as the
 * experiment's name, "::" and the given key, while other keys are stored as given. Copies of a
 * DBAccessor share one open database and one current experiment, but an open batch belongs to the
 * handle that began it. Most tests write through one accessor and look at the raw keys or bytes
 * through another, so they pin the stored layout as well as the results. The later tests check
 * that a batch is stored whole or not at all, also when the process is killed or a write fails.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/filesystem.hpp>
#include <leveldb/db.h>

#include "Volumes/RasterSerialisation.h"
#include "ProjectFileIO/DBAccessor.h"
#include "Framework/QVRecordsSerialisation.h"
#include "Support/ChildProcess.h"

using ProjectIO::DBAccessor;

namespace
{

// Gives the four bytes of the number in the machine's own byte order, which is the form expected
// of a stored int and of the length or count in front of strings and vectors.
std::string Int32Bytes(int32_t value)
{
    std::string bytes(4, '\0');
    std::memcpy(bytes.data(), &value, 4);
    return bytes;
}

// The length comes first, then the characters with no terminator: "abc" takes 4 + 3 = 7 bytes.
std::string StringBytes(const std::string& text)
{
    return Int32Bytes(static_cast<int32_t>(text.size())) + text;
}

// Every key of the store, in order, through the bare database.
std::vector<std::string> AllKeys(const DBAccessor& db)
{
    // An empty prefix matches all keys and is not scoped to an experiment, so the result also
    // holds the "::dirs::" registrations and the global records.
    std::vector<std::string> keys;
    for (DBAccessor::PrefixIterator it(db, ""); it.Valid(); it.Next())
        keys.push_back(it.GetKey());
    return keys;
}

// Gives each test a new store, opened and with "default" registered. That registration is itself a
// record, so "::dirs::default" shows up in full key listings and the store already counts as
// written when a test starts.
class DBAccessorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The random part of the name keeps runs at the same time out of each other's folders.
        m_folder = boost::filesystem::temp_directory_path() / boost::filesystem::unique_path("dbaccessor-%%%%-%%%%");
        boost::filesystem::create_directories(m_folder);
        m_db.SetPath(m_folder / ".N_meta");
        std::string error;
        ASSERT_TRUE(m_db.Open(&error)) << error;
        ASSERT_TRUE(m_db.AddDirectory("default"));
    }

    void TearDown() override
    {
        // The store is closed before its folder goes. The error code overload keeps a failed
        // removal from throwing out of the teardown.
        m_db.Close();
        boost::system::error_code ignored;
        boost::filesystem::remove_all(m_folder, ignored);
    }

    void Reopen()
    {
        m_db.Close();
        ASSERT_TRUE(m_db.Open());
    }

    boost::filesystem::path m_folder;
    DBAccessor m_db;
};

TEST(DBAccessorClosed, EveryOperationIsHarmless)
{
    DBAccessor db;
    DBAccessor copy = db;
    EXPECT_FALSE(db.IsOpen());
    EXPECT_EQ(db.GetCurrentExperiment(), "default");
    EXPECT_EQ(db.ReadCurrentExperiment(), "default");
    // A failed Get must leave the caller's value alone, so a default put there beforehand
    // survives.
    std::string value = "untouched";
    EXPECT_FALSE(db.Get("k", value));
    EXPECT_EQ(value, "untouched");
    EXPECT_FALSE(db.Put("k", "v"));
    EXPECT_FALSE(db.Delete("k"));
    EXPECT_FALSE(db.DeleteWithPrefix("k"));
    EXPECT_FALSE(db.DeleteWithRawPrefix("k"));
    EXPECT_FALSE(db.AddDirectory("e"));
    EXPECT_FALSE(db.HasDirectory("default"));
    EXPECT_FALSE(db.SetCurrentDirectory("default"));
    EXPECT_FALSE(db.DeleteDirectory("default"));
    EXPECT_FALSE(db.CopyDirectory("a", "b"));
    EXPECT_TRUE(db.GetDirectories().empty());
    EXPECT_EQ(db.GetInt("n", 7), 7);
    EXPECT_EQ(db.GetVec3("voxelSize", glm::vec3(1.0f)), glm::vec3(1.0f));
    // Unlike Get, the list reader empties its output even when it fails, so old entries cannot
    // pass for results.
    std::vector<std::pair<std::string, std::string>> pairs{{"x", "y"}};
    EXPECT_FALSE(db.GetStringsWithPrefix("", pairs));
    EXPECT_TRUE(pairs.empty());
    EXPECT_FALSE(DBAccessor::PrefixIterator(db, "").Valid());
    EXPECT_FALSE(db.Open()); // no folder set
    EXPECT_FALSE(db.RunWithStoreClosed([](const boost::filesystem::path&) { return true; }));
    db.Compact();
    db.Close();
}

// Which accessors scope their key to the current experiment and which use it as given.
TEST_F(DBAccessorTest, KeyScopingFollowsTheAccessorsName)
{
    ASSERT_TRUE(m_db.AddDirectory("exp"));
    ASSERT_TRUE(m_db.SetCurrentDirectory("exp"));

    // Pairs one write with the full key it must produce. The check reads with Get, which takes its
    // key as given, so it does not depend on the scoping under test. With "exp" as the current
    // experiment, SetInt("k5") must land at "exp::k5" and SetFloat("k8") at "k8".
    struct Case
    {
        const char* what;
        std::function<bool(DBAccessor&)> write;
        std::string storedKey;
    };
    const Case cases[] = {
        {"Put", [](DBAccessor& d) { return d.Put("k1", "raw"); }, "k1"},
        {"SetString", [](DBAccessor& d) { return d.SetString("k2", "s"); }, "k2"},
        {"PutString", [](DBAccessor& d) { return d.PutString("k3", "s"); }, "k3"},
        {"SetStringInExperiment", [](DBAccessor& d) { return d.SetStringInExperiment("k4", "s"); }, "exp::k4"},
        {"SetInt", [](DBAccessor& d) { return d.SetInt("k5", 1); }, "exp::k5"},
        {"PutVec3", [](DBAccessor& d) { return d.PutVec3("k6", glm::vec3(1)); }, "k6"},
        {"PutExperimentVec3", [](DBAccessor& d) { return d.PutExperimentVec3("k7", glm::vec3(1)); }, "exp::k7"},
        {"SetFloat", [](DBAccessor& d) { return d.SetFloat("k8", 1.0f); }, "k8"},
        {"SetFloatInExperiment", [](DBAccessor& d) { return d.SetFloatInExperiment("k9", 1.0f); }, "exp::k9"},
        {"SetBool", [](DBAccessor& d) { return d.SetBool("k10", true); }, "k10"},
        {"SetIVec2", [](DBAccessor& d) { return d.SetIVec2("k11", glm::ivec2(1)); }, "k11"},
        {"PutInExperiment", [](DBAccessor& d) { return d.PutInExperiment("k12", glm::ivec2(1)); }, "exp::k12"},
        {"SetMat4", [](DBAccessor& d) { return d.SetMat4("k13", glm::mat4(1)); }, "k13"},
        {"SetMat4InExperiment", [](DBAccessor& d) { return d.SetMat4InExperiment("k14", glm::mat4(1)); },
         "exp::k14"},
        {"SetBlob", [](DBAccessor& d) { return d.SetBlob("k15", {}); }, "k15"},
        {"PutBlobInExperiment", [](DBAccessor& d) { return d.PutBlobInExperiment("k16", {}); }, "exp::k16"},
        {"PutIntVector", [](DBAccessor& d) { return d.PutIntVector("k17", {1}); }, "k17"},
        {"PutSerialised", [](DBAccessor& d) { return d.PutSerialised("k18", std::vector<glm::vec4>{}); }, "k18"},
        {"SetVector", [](DBAccessor& d) { return d.SetVector("k19", std::vector<std::string>{"a"}); }, "k19"},
        {"SetValueInExperiment", [](DBAccessor& d) { return d.SetValueInExperiment("k20", uint16_t(3)); },
         "exp::k20"},
    };
    for (const Case& c : cases)
    {
        ASSERT_TRUE(c.write(m_db)) << c.what;
        std::string value;
        EXPECT_TRUE(m_db.Get(c.storedKey, value)) << c.what << " did not write " << c.storedKey;
    }
    // Nothing landed in another experiment or under a half-scoped key.
    for (const std::string& key : AllKeys(m_db))
        EXPECT_TRUE(key.rfind("exp::", 0) == 0 || key.rfind("::dirs::", 0) == 0 || key == "currentExp" ||
                    key.rfind("k", 0) == 0)
            << key;

    // Readers scope the same way: the scoped forms read "exp::...", the full-key forms the key itself.
    EXPECT_EQ(m_db.GetInt("k5", -1), 1);
    EXPECT_EQ(m_db.GetStringInExperiment("k4", ""), "s");
    // The record lies at "exp::k4", so the unscoped reader finds nothing at "k4" and returns the
    // fallback.
    EXPECT_EQ(m_db.GetString("k4", "absent"), "absent");
    EXPECT_EQ(m_db.GetVec3InExperiment("k7", glm::vec3(0)), glm::vec3(1));
    EXPECT_EQ(m_db.GetVec3("k7", glm::vec3(0)), glm::vec3(0));

    // Scoped deletes reach only the current experiment.
    ASSERT_TRUE(m_db.Put("default::k5", "x"));
    // Delete scopes its key although Put does not: this removes "exp::k5" and leaves the
    // "default::k5" just written. To delete what Put stored, the key must be given without the
    // experiment's name.
    EXPECT_TRUE(m_db.Delete("k5"));
    std::string value;
    EXPECT_FALSE(m_db.Get("exp::k5", value));
    EXPECT_TRUE(m_db.Get("default::k5", value));
    // Deleting a key that does not exist counts as success.
    EXPECT_TRUE(m_db.Delete("never-written"));
}

// Pins the stored bytes as well as the values read back. A change to the serialisation that still
// round-trips would pass the second half of this test, but could no longer read existing stores.
TEST_F(DBAccessorTest, ValuesUseTheSerialisedForms)
{
    // The four bytes all differ, so a swapped or shortened number would show in the comparison.
    ASSERT_TRUE(m_db.SetInt("count", 0x01020304));
    ASSERT_TRUE(m_db.SetString("citation", "abc"));
    ASSERT_TRUE(m_db.PutVec3("voxelSize", glm::vec3(1.0f, 2.0f, 3.0f)));
    ASSERT_TRUE(m_db.SetBool("useDensityRatio", true));
    ASSERT_TRUE(m_db.SetVector("names", std::vector<std::string>{"a", "bc"}));
    ASSERT_TRUE(m_db.SetBlob("box", {1, 2, 3, 4, 5, 6}));

    std::string bytes;
    ASSERT_TRUE(m_db.Get("default::count", bytes));
    EXPECT_EQ(bytes, Int32Bytes(0x01020304));
    ASSERT_TRUE(m_db.Get("citation", bytes));
    EXPECT_EQ(bytes, StringBytes("abc"));
    ASSERT_TRUE(m_db.Get("voxelSize", bytes));
    EXPECT_EQ(bytes.size(), 12u);
    ASSERT_TRUE(m_db.Get("useDensityRatio", bytes));
    EXPECT_EQ(bytes, std::string(1, '\1'));
    ASSERT_TRUE(m_db.Get("names", bytes));
    // The count comes first, then the strings with their own lengths: 4 + (4 + 1) + (4 + 2) = 15
    // bytes.
    EXPECT_EQ(bytes, Int32Bytes(2) + StringBytes("a") + StringBytes("bc"));
    ASSERT_TRUE(m_db.Get("box", bytes));
    // Six numbers of four bytes each, with no count in front; a count would make it 28.
    EXPECT_EQ(bytes.size(), 24u);

    EXPECT_EQ(m_db.GetVec3("voxelSize", glm::vec3(0)), glm::vec3(1, 2, 3));
    EXPECT_EQ(m_db.GetVectorOrDefault("names", std::vector<std::string>{}), (std::vector<std::string>{"a", "bc"}));
    EXPECT_EQ(m_db.GetFloat("absent", 1.5f), 1.5f);
    int32_t fallback = 9;
    // The fallback is passed by pointer, and a null pointer stands for 0.
    EXPECT_EQ(m_db.GetIntOrDefault("absent", &fallback), 9);
    EXPECT_EQ(m_db.GetIntOrDefault("absent", nullptr), 0);

    // A value too short for its type is the serialisation's error, not a default.
    ASSERT_TRUE(m_db.Put("short", "ab"));
    try
    {
        m_db.GetVec3("short", glm::vec3(0));
        FAIL() << "no exception";
    }
    catch (const std::runtime_error& e)
    {
        // A search from the end that may start no later than position 0 matches just at the front,
        // so this asks whether the message begins with the text. The same idiom tests key prefixes
        // further down.
        EXPECT_EQ(std::string(e.what()).rfind("IO Error. Failed on ", 0), 0u) << e.what();
    }
}

TEST_F(DBAccessorTest, RecordsMatricesAndRastersRoundTrip)
{
    MeasuringToolManagerRecords::AngleAnchor angle;
    angle.position = glm::vec3(1, 2, 3);
    angle.angle = 42.0f;
    // Written with "2" before "1", so the listing shows that it follows key order and not the
    // order of writing. The names it returns are full keys, with "default::" in front.
    ASSERT_TRUE(m_db.PutAngleAnchorInExperiment("angles::2", angle));
    ASSERT_TRUE(m_db.PutAngleAnchorInExperiment("angles::1", angle));
    std::vector<std::pair<std::string, MeasuringToolManagerRecords::AngleAnchor>> angles;
    ASSERT_TRUE(m_db.GetAngleAnchorsInExperiment("angles::", angles));
    ASSERT_EQ(angles.size(), 2u);
    EXPECT_EQ(angles[0].first, "default::angles::1");
    EXPECT_EQ(angles[1].second.angle, 42.0f);

    glm::mat4 m(1.0f);
    m[3] = glm::vec4(5, 6, 7, 1);
    ASSERT_TRUE(m_db.SetMat4("transforms::a", m));
    std::map<std::string, glm::mat4> matrices;
    ASSERT_TRUE(m_db.GetMat4MapWithPrefix("transforms::", matrices));
    // The size is checked first because the subscript below would insert a zero matrix for a
    // missing key.
    ASSERT_EQ(matrices.size(), 1u);
    EXPECT_EQ(matrices["transforms::a"], m);
    // A record too short for a matrix fails the whole listing instead of giving a half-read matrix.
    ASSERT_TRUE(m_db.Put("transforms::b", DBAccessor::Encode(glm::vec4(2, 0, 0, 0))));
    // The record holds one vec4, 16 of the 64 bytes a matrix needs. The good record
    // "transforms::a" comes before it in key order, yet the call throws and returns no partial
    // list.
    EXPECT_THROW(m_db.GetMat4ListWithPrefix("transforms::"), std::runtime_error);
    glm::mat4 read(0.0f);
    EXPECT_TRUE(m_db.GetMat4Record("transforms::a", read));
    EXPECT_EQ(read, m);
    // A missing record, unlike a short one, is reported by the return value, and the matrix read
    // before stays in place.
    EXPECT_FALSE(m_db.GetMat4Record("transforms::none", read));
    EXPECT_EQ(read, m);

    Raster raster = Raster::ConstructEmpty(Raster::DataType(1), glm::ivec3(3, 2, 1));
    ASSERT_TRUE(m_db.SetValue("mask", raster));
    // A default-constructed raster is not valid, so Valid() tells a stored raster from the
    // fallback.
    const Raster back = m_db.GetRaster("mask", Raster());
    EXPECT_TRUE(back.Valid());
    EXPECT_FALSE(m_db.GetRaster("absent", Raster()).Valid());
}

// "labels:" sorts just before the prefix "labels::" and "labelsX" after it, so the walk must start
// and stop at the right keys. The list reader clears its output and leaves out the empty record,
// while the iterator still visits it.
TEST_F(DBAccessorTest, PrefixReadersWalkInKeyOrderAndSkipEmptyValues)
{
    ASSERT_TRUE(m_db.SetString("labels::b", "B"));
    ASSERT_TRUE(m_db.SetString("labels::a", "A"));
    ASSERT_TRUE(m_db.Put("labels::empty", ""));
    ASSERT_TRUE(m_db.SetString("labelsX", "outside"));
    ASSERT_TRUE(m_db.SetString("labels:", "before"));

    std::vector<std::pair<std::string, std::string>> pairs{{"stale", "stale"}};
    ASSERT_TRUE(m_db.GetStringsWithPrefix("labels::", pairs));
    const std::vector<std::pair<std::string, std::string>> expected{{"labels::a", "A"}, {"labels::b", "B"}};
    EXPECT_EQ(pairs, expected);

    std::vector<std::string> keys;
    for (DBAccessor::PrefixIterator it(m_db, "labels::"); it.Valid(); it.Next())
    {
        keys.push_back(it.GetKey());
        // An empty value lacks even the four length bytes of a string, so it must be skipped
        // before Read is called.
        if (!it.IsValueEmpty())
        {
            std::string text;
            QVSerialisation::Read(it.GetValue(), text);
            EXPECT_EQ(text, it.GetKey() == "labels::a" ? "A" : "B");
        }
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"labels::a", "labels::b", "labels::empty"}));

    ASSERT_TRUE(m_db.PutInExperiment("meshes::x", glm::ivec2(4, 5)));
    const auto listed = m_db.ListKeysInExperiment("meshes::");
    // The prefix was given without the experiment, but the listed key carries it:
    // "default::meshes::x".
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].first, "default::meshes::x");
    EXPECT_EQ(listed[0].second, glm::ivec2(4, 5));
}

TEST_F(DBAccessorTest, ExperimentsAreCreatedListedSwitchedAndRemembered)
{
    // Taken before the switch below, so it shows that the current experiment is shared state and
    // not copied with the handle.
    DBAccessor copy = m_db;
    ASSERT_TRUE(m_db.AddDirectory("b"));
    ASSERT_TRUE(m_db.AddDirectory("a"));
    // Listed in key order, although "b" was added before "a" and "default" before both.
    EXPECT_EQ(m_db.GetDirectories(), (std::vector<std::string>{"a", "b", "default"}));
    std::string value;
    // An experiment is registered by a record under "::dirs::" that holds its name as a serialised
    // string. Having records of its own is not enough to be listed.
    ASSERT_TRUE(m_db.Get("::dirs::a", value));
    EXPECT_EQ(value, StringBytes("a"));
    EXPECT_EQ(m_db.GetCurrentExperiment(), "default");

    // An unregistered name changes nothing.
    EXPECT_FALSE(m_db.SetCurrentDirectory("missing"));
    EXPECT_EQ(copy.GetCurrentExperiment(), "default");
    EXPECT_EQ(m_db.ReadCurrentExperiment(), "default");

    // A switch through one copy is every copy's.
    ASSERT_TRUE(m_db.SetCurrentDirectory("b"));
    EXPECT_EQ(copy.GetCurrentExperiment(), "b");
    // Written through the copy after the other handle switched, so the scoped key must be "b::n".
    ASSERT_TRUE(copy.SetInt("n", 3));
    EXPECT_TRUE(m_db.Get("b::n", value));

    Reopen();
    EXPECT_EQ(m_db.ReadCurrentExperiment(), "b");
    // The stored name is read and passed to the switch explicitly; after that, scoped reads look
    // under "b::" again.
    ASSERT_TRUE(m_db.SetCurrentDirectory(m_db.ReadCurrentExperiment()));
    EXPECT_EQ(m_db.GetInt("n", 0), 3);

    // An unreadable stored name falls back to the default experiment.
    ASSERT_TRUE(m_db.Put("currentExp", "x"));
    // One byte is too short for a string's length field. This reader answers with "default" where
    // the typed getters would throw.
    EXPECT_EQ(m_db.ReadCurrentExperiment(), "default");
}

// A name may not be empty, contain "::" or end in ":". A record of an experiment "a:" would be
// stored as "a:::rec", which starts with "a::" and so would be read and deleted with experiment
// "a". An empty name would give the prefix "::", which also covers the "::dirs::" registrations. A
// single colon at the front or inside is harmless: ":a::rec" and "a:b::rec" do not start with
// "a::".
TEST_F(DBAccessorTest, NamesThatBreakTheKeySchemeAreRefused)
{
    ASSERT_TRUE(m_db.AddDirectory("a"));
    ASSERT_TRUE(m_db.SetStringInExperiment("rec", "v"));
    const std::vector<std::string> before = AllKeys(m_db);
    for (const std::string name : {"", "::", "a::b", "x::", "a:", ":"})
    {
        EXPECT_FALSE(DBAccessor::IsValidExperimentName(name)) << name;
        EXPECT_FALSE(m_db.AddDirectory(name)) << name;
        EXPECT_FALSE(m_db.HasDirectory(name)) << name;
        EXPECT_FALSE(m_db.SetCurrentDirectory(name)) << name;
        EXPECT_FALSE(m_db.DeleteDirectory(name)) << name;
        EXPECT_FALSE(m_db.CopyDirectory("a", name)) << name;
        EXPECT_FALSE(m_db.CopyDirectory(name, "a")) << name;
        EXPECT_FALSE(m_db.CopyAnnotations("rec", name, "a")) << name;
    }
    // Comparing the full listing shows that none of the refused calls wrote or removed a key,
    // including the copies that had a valid name on one side.
    EXPECT_EQ(AllKeys(m_db), before);
    EXPECT_EQ(m_db.GetCurrentExperiment(), "default");
    for (const std::string name : {"a:b", ":a", "a b", "ab"})
        EXPECT_TRUE(DBAccessor::IsValidExperimentName(name)) << name;
}

TEST_F(DBAccessorTest, DeletingAnExperimentLeavesItsNeighbours)
{
    // All these names share characters with "a", so deleting by "a" or "a:" instead of "a::" would
    // take "ab" or "a:b" along.
    for (const std::string experiment : {"a", "ab", "a:b", ":a"})
    {
        ASSERT_TRUE(m_db.AddDirectory(experiment));
        ASSERT_TRUE(m_db.Put(experiment + "::rec", "v"));
        ASSERT_TRUE(m_db.Put(experiment + "::family::1", "v"));
    }
    ASSERT_TRUE(m_db.PutVec3("voxelSize", glm::vec3(2)));
    ASSERT_TRUE(m_db.SetString("citation", "c"));
    ASSERT_TRUE(m_db.SetCurrentDirectory("ab"));

    ASSERT_TRUE(m_db.DeleteDirectory("a"));
    // In byte order, where ":" sorts before the letters: "a:b::" comes before "ab::". "::dirs:::a"
    // is the registration of ":a", and "currentExp" was written by the switch to "ab". The global
    // records stay because they belong to no experiment.
    const std::vector<std::string> expected{
        "::dirs:::a", "::dirs::a:b", "::dirs::ab", "::dirs::default", ":a::family::1", ":a::rec",
        "a:b::family::1", "a:b::rec", "ab::family::1", "ab::rec", "citation", "currentExp", "voxelSize"};
    EXPECT_EQ(AllKeys(m_db), expected);
    EXPECT_EQ(m_db.GetCurrentExperiment(), "ab");
    EXPECT_EQ(m_db.GetDirectories(), (std::vector<std::string>{":a", "a:b", "ab", "default"}));
}

// A copy first removes the target's keys in its range and then writes the source's under the
// target's name. CopyAnnotations limits both steps to one family of keys, CopyDirectory covers the
// whole experiment. "bb" is there to catch a target prefix cut short to "b".
TEST_F(DBAccessorTest, CopiesReplaceTheTargetsKeysWithoutRegisteringIt)
{
    ASSERT_TRUE(m_db.AddDirectory("a"));
    ASSERT_TRUE(m_db.Put("a::labels::1", "L1"));
    ASSERT_TRUE(m_db.Put("a::counts::1", "C1"));
    ASSERT_TRUE(m_db.Put("b::labels::old", "gone"));
    ASSERT_TRUE(m_db.Put("b::counts::old", "stays"));
    ASSERT_TRUE(m_db.Put("bb::labels::1", "neighbour"));

    // Removes "b::labels::old" and writes "b::labels::1"; the "counts" records are outside the
    // family and stay as they were on both sides.
    ASSERT_TRUE(m_db.CopyAnnotations("labels::", "a", "b"));
    std::string value;
    EXPECT_TRUE(m_db.Get("b::labels::1", value));
    EXPECT_EQ(value, "L1");
    EXPECT_FALSE(m_db.Get("b::labels::old", value));
    EXPECT_TRUE(m_db.Get("b::counts::old", value));
    EXPECT_FALSE(m_db.Get("b::counts::1", value));

    ASSERT_TRUE(m_db.CopyDirectory("a", "b"));
    EXPECT_FALSE(m_db.Get("b::counts::old", value));
    EXPECT_TRUE(m_db.Get("b::counts::1", value));
    // "b" now holds records but has no "::dirs::" entry; registering it is left to the caller.
    EXPECT_FALSE(m_db.HasDirectory("b"));
    EXPECT_TRUE(m_db.Get("bb::labels::1", value));
    EXPECT_TRUE(m_db.Get("a::labels::1", value));

    // A copy onto itself keeps the experiment as it was.
    ASSERT_TRUE(m_db.CopyDirectory("a", "a"));
    EXPECT_TRUE(m_db.Get("a::counts::1", value));
    EXPECT_EQ(value, "C1");
}

TEST_F(DBAccessorTest, LongKeysAreRefusedNeverShortened)
{
    // "default::" takes 9 characters of the limit, so the longest name that fits is 9 shorter than
    // the longest key. The limit applies to the scoped key, not to the name the caller passes.
    const size_t room = DBAccessor::k_maxKeyLength - std::string("default::").size();
    const std::string fits(room, 'r');
    ASSERT_TRUE(m_db.SetInt(fits, 1));
    // Two names equal in their first 1,023 key bytes: the second must not overwrite the first.
    const std::string longer = fits + "X";
    EXPECT_FALSE(m_db.SetInt(longer, 2));
    EXPECT_EQ(m_db.GetInt(fits, 0), 1);
    EXPECT_EQ(m_db.GetInt(longer, -1), -1);
    EXPECT_FALSE(m_db.Put(std::string(DBAccessor::k_maxKeyLength + 1, 'k'), "v"));
    // Deleting is refused as well: a shortened key would hit the record stored under the name that
    // fits.
    EXPECT_FALSE(m_db.Delete(longer));

    // A copy that would lengthen a key past the limit writes nothing.
    ASSERT_TRUE(m_db.AddDirectory("longer-name"));
    ASSERT_TRUE(m_db.Put("longer-name::keep", "k"));
    const std::vector<std::string> before = AllKeys(m_db);
    // "longer-name::" has 13 characters and "default::" has 9, so the key that just fitted would
    // end up 4 over the limit. The target's own "keep" record must survive, which means that the
    // lengths matter before anything is removed.
    EXPECT_FALSE(m_db.CopyDirectory("default", "longer-name"));
    EXPECT_EQ(AllKeys(m_db), before);
}

TEST_F(DBAccessorTest, WrittenFlagAndRunWithStoreClosed)
{
    EXPECT_TRUE(m_db.WasWritten()); // the registration of "default"
    m_db.ClearWritten();
    std::string value;
    // A read, found or not, must not set the flag.
    m_db.Get("anything", value);
    EXPECT_FALSE(m_db.WasWritten());
    ASSERT_TRUE(m_db.SetString("citation", "c"));
    EXPECT_TRUE(m_db.WasWritten());

    DBAccessor copy = m_db;
    bool ran = false;
    // LevelDB locks its folder, so a second open would fail while the store is still held. The
    // callback's success shows that the handle had really let go.
    ASSERT_TRUE(m_db.RunWithStoreClosed([&](const boost::filesystem::path& folder) {
        ran = true;
        // The folder is free: the bare library can open it while the handle is closed.
        leveldb::DB* raw = nullptr;
        leveldb::Options options;
        EXPECT_TRUE(leveldb::DB::Open(options, folder.string(), &raw).ok());
        std::string stored;
        EXPECT_TRUE(raw && raw->Get(leveldb::ReadOptions(), "citation", &stored).ok());
        // Frees the folder's lock again before the callback returns, since the store must be
        // reopened afterwards.
        delete raw;
        return true;
    }));
    EXPECT_TRUE(ran);
    // The copy was made before the store was closed, yet it works on the reopened one and needs no
    // reopening itself. The written flag survives the round as well.
    EXPECT_TRUE(copy.IsOpen());
    EXPECT_TRUE(m_db.WasWritten());
    EXPECT_EQ(copy.GetString("citation", ""), "c");

}

// An iterator keeps what it reads from alive, so closing the handle does not end its walk. The
// database is therefore not fully released until such iterators are gone.
TEST_F(DBAccessorTest, IteratorsOutliveClose)
{
    ASSERT_TRUE(m_db.SetString("k", "v"));
    DBAccessor::PrefixIterator it(m_db, "");
    m_db.Close();
    EXPECT_FALSE(m_db.IsOpen());
    ASSERT_TRUE(it.Valid());
    EXPECT_EQ(it.GetKey(), "::dirs::default");
    it.Next();
    EXPECT_EQ(it.GetKey(), "k");
}

TEST_F(DBAccessorTest, ThreadsShareOneHandle)
{
    ASSERT_TRUE(m_db.AddDirectory("other"));
    constexpr int k_threads = 4;
    constexpr int k_records = 200;
    std::atomic<bool> switching{true};
    // One thread switches experiments back and forth while the others write scoped records: every record
    // must land whole in one of the two experiments.
    std::thread switcher([&] {
        // Keeps switching until the writers have been joined, so scoped writes can meet a switch
        // at any point. The flag is cleared after that join and before this thread's own.
        while (switching)
        {
            m_db.SetCurrentDirectory("other");
            m_db.SetCurrentDirectory("default");
        }
    });
    std::vector<std::thread> writers;
    for (int t = 0; t < k_threads; ++t)
    {
        writers.emplace_back([this, t] {
            // Each writer uses a copy of its own, made while the switching goes on; all of them
            // share the one database.
            DBAccessor mine = m_db;
            for (int i = 0; i < k_records; ++i)
            {
                const std::string name = "rec::" + std::to_string(t) + "::" + std::to_string(i);
                EXPECT_TRUE(mine.SetInt(name, i));
                EXPECT_TRUE(mine.Put("global::" + std::to_string(t) + "::" + std::to_string(i), "g"));
            }
        });
    }
    for (std::thread& w : writers)
        w.join();
    switching = false;
    switcher.join();

    size_t scoped = 0;
    for (const std::string& key : AllKeys(m_db))
    {
        // Leaves out the "global::" records and the registrations, whose keys do not contain
        // "rec::".
        if (key.find("rec::") == std::string::npos)
            continue;
        ++scoped;
        EXPECT_TRUE(key.rfind("default::rec::", 0) == 0 || key.rfind("other::rec::", 0) == 0) << key;
    }
    // 4 threads with 200 records make 800. A lost write or a key built from a half-changed name
    // would show in this count or in the check above.
    EXPECT_EQ(scoped, size_t(k_threads * k_records));
    size_t globals = 0;
    for (DBAccessor::PrefixIterator it(m_db, "global::"); it.Valid(); it.Next())
        ++globals;
    EXPECT_EQ(globals, size_t(k_threads * k_records));
}

TEST_F(DBAccessorTest, CloseWhileOtherThreadsReadIsSafe)
{
    ASSERT_TRUE(m_db.SetString("k", "v"));
    std::atomic<bool> stop{false};
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; ++t)
    {
        readers.emplace_back([this, &stop] {
            DBAccessor mine = m_db;
            while (!stop)
            {
                // A read that meets the closed store returns the fallback. Anything else, such as
                // an empty or partial string, is an error.
                const std::string v = mine.GetString("k", "closed");
                EXPECT_TRUE(v == "v" || v == "closed") << v;
            }
        });
    }
    for (int i = 0; i < 20; ++i)
    {
        m_db.Close();
        while (!m_db.Open())
            std::this_thread::yield(); // the last reader of the old database may still hold its lock
    }
    stop = true;
    for (std::thread& r : readers)
        r.join();
    EXPECT_EQ(m_db.GetString("k", ""), "v");
}

} // namespace

// [SECTION] Batches

namespace
{
// The store's keys under "default::" with their values, read through a handle of its own.
std::map<std::string, std::string> DefaultRecords(const DBAccessor& db)
{
    // Strips the 9 characters of "default::" and keeps the values as raw bytes, so records written
    // with Put and with a typed setter can be compared alike.
    std::map<std::string, std::string> records;
    for (DBAccessor::PrefixIterator it(db, "default::"); it.Valid(); it.Next())
        records[it.GetKey().substr(9)] = it.GetValueBytes();
    return records;
}
} // namespace

// What a batch holds back reaches the store at its end, all at once and in the order it was written; a batch
// that cannot be stored whole (a refused write, a discard, an exception leaving its scope) stores nothing.
TEST_F(DBAccessorTest, ABatchIsStoredWholeInTheOrderOfItsWritesOrNotAtAll)
{
    const std::map<std::string, std::string> before = {{"a", "old a"}, {"p::1", "p1"}, {"p::2", "p2"}, {"q", "q"}};
    // Describes one batch run against the records above. Where the expected end state equals the
    // starting state, the commit must return false; in the other cases it must return true.
    struct BatchCase
    {
        const char* name;
        std::function<void(DBAccessor&)> writes;
        // What the handle itself reads for "p::1" while the batch is open ("" for nothing).
        std::string seenInside;
        std::map<std::string, std::string> after;
    };
    // One character over the limit. The refused write spoils the whole batch, including the valid
    // write before it.
    const std::string tooLong(DBAccessor::k_maxKeyLength + 1, 'x');
    const BatchCase cases[] = {
        {"puts and deletes", [](DBAccessor& db) { db.SetStringInExperiment("a", "new a"); db.Delete("q"); db.Put("default::p::1", "P1"); },
         "P1", {{"a", DBAccessor::Encode(std::string("new a"))}, {"p::1", "P1"}, {"p::2", "p2"}}},
        {"the last write of a key wins", [](DBAccessor& db) { db.Put("default::p::1", "first"); db.Delete("p::1"); db.Put("default::p::1", "last"); },
         "last", {{"a", "old a"}, {"p::1", "last"}, {"p::2", "p2"}, {"q", "q"}}},
        {"a prefix delete takes what came before it", [](DBAccessor& db) { db.Put("default::p::3", "p3"); db.DeletePrefix("p::"); },
         "", {{"a", "old a"}, {"q", "q"}}},
        {"a write after a prefix delete stays", [](DBAccessor& db) { db.DeletePrefix("p::"); db.Put("default::p::1", "again"); },
         "again", {{"a", "old a"}, {"p::1", "again"}, {"q", "q"}}},
        {"ApplyBatch inside a batch", [](DBAccessor& db) { db.ApplyBatch({"default::p::"}, {"default::a"}, {{"default::b", "b"}}); },
         "", {{"b", "b"}, {"q", "q"}}},
        {"a refused write", [tooLong](DBAccessor& db) { db.Put("default::p::1", "lost"); EXPECT_FALSE(db.Put(tooLong, "v")); },
         "lost", before},
        {"a discard", [](DBAccessor& db) { db.Put("default::p::1", "lost"); db.BeginBatch(); db.Put("default::q", "lost"); db.DiscardBatch(); },
         "lost", before},
    };
    for (const BatchCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The prefix is scoped, so an empty one clears the records of "default" and leaves the
        // registrations alone.
        ASSERT_TRUE(m_db.DeletePrefix(""));
        for (const auto& [name, value] : before)
            ASSERT_TRUE(m_db.Put("default::" + name, value));
        // Taken before the batch begins, this handle sees what is really in the store. The
        // batching handle reads its own held writes first, so the two disagree until the commit.
        DBAccessor other = m_db;
        m_db.BeginBatch();
        c.writes(m_db);
        std::string inside;
        m_db.Get("default::p::1", inside);
        EXPECT_EQ(inside, c.seenInside) << "what the batching handle reads";
        EXPECT_EQ(DefaultRecords(other), before) << "nothing is in the store before the end";
        // In the discard case the inner batch is dropped and this ends the outer one, which must
        // then fail too: discarding a nested batch gives up the whole of it, though its writes can
        // still be read until here.
        EXPECT_EQ(m_db.CommitBatch(), c.after != before);
        EXPECT_FALSE(m_db.IsInBatch());
        EXPECT_EQ(DefaultRecords(other), c.after);
    }

    // Scopes nest, only the outermost writes, and an exception leaving a scope drops the whole batch.
    ASSERT_TRUE(m_db.DeletePrefix(""));
    {
        // This scope has no Commit call; its records are stored when it ends normally.
        DBAccessor::BatchScope outer(m_db);
        {
            DBAccessor::BatchScope inner(m_db);
            m_db.Put("default::n", "1");
            // An inner commit reports success but stores nothing yet, as the check through a fresh
            // copy shows.
            EXPECT_TRUE(inner.Commit());
        }
        EXPECT_TRUE(DefaultRecords(DBAccessor(m_db)).empty());
    }
    EXPECT_EQ(DefaultRecords(m_db).count("n"), 1u);
    try
    {
        DBAccessor::BatchScope scope(m_db);
        m_db.Put("default::thrown", "1");
        // The scope is destroyed while the exception passes through it, and must then discard
        // instead of store.
        throw std::runtime_error("a change stopped half-way");
    }
    catch (const std::runtime_error&)
    {
    }
    EXPECT_EQ(DefaultRecords(m_db).count("thrown"), 0u);
    EXPECT_FALSE(m_db.IsInBatch());
}

// A copy taken of a handle that holds writes back writes at once, and never adds to the batch.
TEST_F(DBAccessorTest, CopiesOfABatchingHandleWriteAtOnce)
{
    DBAccessor::BatchScope batch(m_db);
    m_db.Put("default::held", "h");
    DBAccessor copy = m_db;
    EXPECT_FALSE(copy.IsInBatch());
    ASSERT_TRUE(copy.Put("default::direct", "d"));
    std::string value;
    // Reads through another fresh handle, to show that the record is in the store itself.
    EXPECT_TRUE(DBAccessor(copy).Get("default::direct", value));
    // The held record is invisible to the copy until the batch is committed.
    EXPECT_FALSE(copy.Get("default::held", value));
    EXPECT_TRUE(batch.Commit());
    EXPECT_TRUE(copy.Get("default::held", value));
}

namespace
{
// Shared by the child that writes the records and the parent that counts them.
constexpr int k_killedBatchRecords = 3000;
}

// Run by AKilledProcessLeavesOneWholeBatch in a process of its own (this one already runs the store's compaction
// thread, which a forked copy would lack): stores batch after batch until killed, and says it has begun after the
// first.
TEST_F(DBAccessorTest, ChildStoresBatchesUntilKilled)
{
    // The parent passes the folder and the trial number in the environment. In an ordinary run
    // they are not set and the test is skipped.
    const char* folder = std::getenv("TS_DB_STORE");
    const char* trial = std::getenv("TS_DB_TRIAL");
    if (!folder || !trial)
        GTEST_SKIP() << "runs only as the child of AKilledProcessLeavesOneWholeBatch";
    // This process's own fixture store is not used, and a killed process would leave its folder behind.
    TearDown();
    DBAccessor db;
    db.SetPath(folder);
    ASSERT_TRUE(db.Open());
    // Has no end of its own: the loop stops when the process is killed or an ASSERT fails.
    for (int round = 0;; ++round)
    {
        DBAccessor::BatchScope batch(db);
        // Each round replaces all records under the same keys, with the trial and round as value,
        // such as "4/17". A mix of two rounds therefore shows as differing values, and a round cut
        // short as missing keys.
        db.DeletePrefix("r::");
        for (int i = 0; i < k_killedBatchRecords; ++i)
            db.Put("default::r::" + std::to_string(i), std::string(trial) + "/" + std::to_string(round));
        ASSERT_TRUE(batch.Commit());
        // Reported after the commit, so by then at least one whole round is in the store.
        TestSupport::ChildWorkBegun();
    }
}

// A process killed while it stores batch after batch leaves one whole batch: every record of the same round.
TEST_F(DBAccessorTest, AKilledProcessLeavesOneWholeBatch)
{
    constexpr int k_records = k_killedBatchRecords;
    const boost::filesystem::path folder = m_db.GetPath();
    // Frees the folder's lock, which the child needs to open the store.
    m_db.Close();
    // A fixed seed gives the same sequence of random numbers on every run.
    std::mt19937 random(138);
    for (int trial = 0; trial < 30; ++trial)
    {
        // Up to 20 milliseconds, so the kills fall at different points of a round.
        const std::chrono::microseconds delay(std::uniform_int_distribution<int>(0, 20000)(random));
        const int status = TestSupport::KillChildTestDuringWork(
            delay, "DBAccessorTest.ChildStoresBatchesUntilKilled",
            {"TS_DB_STORE=" + folder.string(), "TS_DB_TRIAL=" + std::to_string(trial)});
        // The child must have died from a signal. If it had ended by itself, through a failed
        // ASSERT or a skip, the trial would prove nothing.
        ASSERT_TRUE(WIFSIGNALED(status)) << "trial " << trial;
        // Lives for one trial, so the folder is free again for the next child.
        DBAccessor db;
        db.SetPath(folder);
        std::string error;
        ASSERT_TRUE(db.Open(&error)) << error;
        std::map<std::string, std::string> records;
        for (const auto& [key, value] : DefaultRecords(db))
            if (key.rfind("r::", 0) == 0)
                records[key] = value;
        ASSERT_EQ(records.size(), size_t(k_records)) << "trial " << trial;
        // The first record's value stands for the round; all others must equal it. Its trial
        // number rules out records left by an earlier trial.
        const std::string round = records.begin()->second;
        // The child had stored a first round before it was killed.
        EXPECT_EQ(round.rfind(std::to_string(trial) + "/", 0), 0u) << "trial " << trial;
        for (const auto& [key, value] : records)
            ASSERT_EQ(value, round) << "trial " << trial << ": " << key << " of another round";
    }
    ASSERT_TRUE(m_db.Open());
}

// A disk that is full when the batch is written: the commit says so and the store is as it was.
TEST_F(DBAccessorTest, ABatchOnAFullDiskFailsAndLeavesTheStore)
{
    ASSERT_TRUE(m_db.Put("default::kept", "k"));
    const boost::filesystem::path folder = m_db.GetPath();
    m_db.Close();
    // The values alone come to 1000 * 200 = 200,000 bytes, well over the limit of 65,536, so the
    // batch cannot be written.
    TestSupport::RunWithFileSizeLimit(64 * 1024, [&] {
        DBAccessor db;
        db.SetPath(folder);
        ASSERT_TRUE(db.Open());
        DBAccessor::BatchScope batch(db);
        db.DeletePrefix("kept");
        for (int i = 0; i < 1000; ++i)
            db.Put("default::big::" + std::to_string(i), std::string(200, 'b'));
        EXPECT_FALSE(batch.Commit());
    });
    ASSERT_TRUE(m_db.Open());
    // The batch also deleted "kept". Finding it here shows that the delete was dropped together
    // with the writes that did not fit.
    EXPECT_EQ(DefaultRecords(m_db), (std::map<std::string, std::string>{{"kept", "k"}}));
}
