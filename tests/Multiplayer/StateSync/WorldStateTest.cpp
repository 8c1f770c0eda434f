// The world state: its defaults, what copies share, and its stored form (written field group by field group as
// the block's version selects, read back with later defaults, newer versions refused).

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "StateSyncTestSupport.h"
#include "Multiplayer/StateSync/WorldState.h"

// The test files of a folder are compiled together; this one keeps its names in a namespace of its own.
namespace WorldStateTestLocal
{

namespace
{
using namespace StateSyncTest;
using StateSync::WorldState;
namespace Global = StateSync::Global;

// The copy goes through memcpy because many fields sit at unaligned offsets, such as the int at
// 7366, where dereferencing a cast pointer would be undefined behaviour. Nothing checks the range:
// offset + sizeof(T) must stay within bytes, and T must be trivially copyable.
template<class T> T At(const std::vector<char>& bytes, size_t offset)
{
    T value;
    std::memcpy(&value, bytes.data() + offset, sizeof(T));
    return value;
}

// The stored groups of the global block as (offset, bytes), transcribed from the format's table.
const std::vector<std::vector<std::pair<int, int>>>& StoredGroups()
{
    // Index i holds group i + 1, and the pairs stand in the order they are written, which is not
    // offset order: the first group writes the 4 bytes at 132 before the 64 at 4. Reordering pairs
    // changes the expected stream even though the same bytes are covered.
    static const std::vector<std::vector<std::pair<int, int>>> groups = []
    {
        std::vector<std::vector<std::pair<int, int>>> g{
            {{0, 4}, {132, 4}, {4, 64}, {68, 64}, {136, 160}, {296, 2048}, {2344, 2048}, {4392, 2048}, {6440, 60},
             {6500, 24}, {6524, 4}, {6528, 24}, {6552, 4}},
            {{6556, 64}, {6620, 64}},
            {{6684, 128}},
            {{6812, 1}, {6813, 4}},
            {{6817, 4}},
            {{6821, 32}},
            {},
            {{7365, 1}, {7366, 4}},
            {{7370, 1}, {7371, 32}},
            {{7403, 4}, {7407, 8}},
            {{7415, 1}, {7416, 2}, {7418, 64}},
            {{7482, 24}},
            {{7506, 4}, {7510, 1}},
            {{7512, 64}, {7576, 16}},
            {{7592, 4}, {7596, 4}, {7600, 1}},
            {{7733, 1}, {7734, 4}},
            {{7738, 4}, {7742, 4}, {7746, 1}, {7747, 1}, {7748, 1}, {7749, 1}},
            {{7750, 65}},
            {{7815, 1}},
            {{7816, 1}},
            {{7817, 32}},
            {{7849, 1}},
            {{7850, 128}},
            {{7978, 64}, {8042, 1}},
            {{8043, 64}},
            {{7511, 1}},
            {{8107, 32}, {8139, 32}, {7601, 4}, {8171, 1}},
            {{7605, 128}, {8172, 32}},
            {{8205, 4}},
            {{8209, 1}},
        };
        // Fills the seventh group, left empty in the list above. Each of its 32 entries takes 16
        // bytes in the block but stores 9: entry 0 stores 6853 to 6861 and skips 6862 to 6868.
        // Entry 31 ends at 7364, just before the next field at 7365.
        for (int s = 0; s < 32; ++s)
        {
            g[6].push_back({6853 + 16 * s, 8});
            g[6].push_back({6861 + 16 * s, 1});
        }
        return g;
    }();
    return groups;
}

// Offsets of the bytes that hold a bool. A pattern byte such as 3 there would be read back as 1,
// so a round trip could not return the block it started from.
const std::vector<int>& BoolOffsets()
{
    static const std::vector<int> offsets = []
    {
        std::vector<int> o{6812, 7365, 7415, 7510, 7600, 7733, 7746, 7747, 7849, 8042, 8171, 8204, 8209};
        for (int s = 0; s < 32; ++s)
        {
            o.push_back(6861 + 16 * s);
            o.push_back(7371 + s);
        }
        return o;
    }();
    return offsets;
}

// A block in which every byte differs from its neighbours and from the defaults: bools 0 or 1, the version
// `version`.
std::vector<char> PatternBlock(int32_t version)
{
    std::vector<char> block(StateSync::k_globalBlockSize);
    // Neighbouring bytes differ by 7 modulo 256, so a field copied from a slightly wrong offset
    // shows up. The sequence starts 3, 10, 17 and repeats after 256 bytes, so a shift by exactly
    // 256 would go unnoticed.
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = char((i * 7 + 3) & 0xFF);
    // An odd offset gives 1 and an even one 0: 7365 becomes 1 and 7746 becomes 0.
    for (int offset : BoolOffsets())
        block[size_t(offset)] = char(offset % 2);
    // Must come after the fill, which also wrote pattern bytes over the version; that value
    // decides which groups are stored.
    std::memcpy(block.data() + Global::Version.offset, &version, 4);
    return block;
}

// The stored form of `block` with the groups its version selects, by the table above.
std::vector<char> StoredBlock(const std::vector<char>& block)
{
    // The version comes from the block itself, so the block must hold a sensible one before this
    // call.
    const int32_t version = At<int32_t>(block, Global::Version.offset);
    std::vector<char> stored;
    // The index is one less than the group's number, hence the + 1: version 25 takes indices 0 to
    // 24, which is 7,750 bytes. The first group is taken whatever the version, and from version 30
    // on all of them are.
    for (size_t group = 0; group < StoredGroups().size(); ++group)
        if (group == 0 || version >= int32_t(group + 1))
            for (const auto& [offset, size] : StoredGroups()[group])
                stored.insert(stored.end(), block.begin() + offset, block.begin() + offset + size);
    return stored;
}

// Overwrites the block in place, version included, and leaves the slot table, image and voice
// alone. The length is taken from `block`, so it must not exceed k_globalBlockSize.
void SetBlock(WorldState& world, const std::vector<char>& block)
{
    std::memcpy(world.GetGlobalBytes(), block.data(), block.size());
}

// Returns a copy, so a block taken earlier keeps its bytes when the world state changes
// afterwards.
std::vector<char> Block(const WorldState& world)
{
    return std::vector<char>(world.GetGlobalBytes(), world.GetGlobalBytes() + StateSync::k_globalBlockSize);
}

// Reads into a fresh world state, so whatever the stored form leaves out keeps its default. A
// refused form throws out of here; tests that expect a refusal use ReadError.
WorldState ReadBack(const std::vector<char>& stored)
{
    WorldState world;
    QVSerialisation::Read(Over(stored), world);
    return world;
}

// An empty result means the read succeeded. The caller passes the world state in so that it can
// look at what was filled before a failure. Only std::runtime_error is turned into text; another
// exception type escapes and fails the test.
std::string ReadError(const std::vector<char>& stored, WorldState& world)
{
    try
    {
        QVSerialisation::Read(Over(stored), world);
    }
    catch (const std::runtime_error& error)
    {
        return error.what();
    }
    return "";
}

// [SECTION] Defaults

TEST(WorldStateTest, ResetGivesEveryDefault)
{
    WorldState world;
    // Dirty the block, the changed flag and the image first; otherwise the checks would pass even
    // if Reset did nothing.
    world.GetGlobalState().skyboxID = 4;
    world.SetChanged(true);
    world.SetSupplementalImage("slide.png", Over({'x'}));
    world.Reset();

    const Picture picture(world);
    ASSERT_EQ(picture.global.size(), 8210u);
    EXPECT_EQ(At<int32_t>(picture.global, 6552), 31);
    EXPECT_EQ(At<int32_t>(picture.global, 7601), 60);
    for (size_t i = 8172; i < 8204; ++i)
        EXPECT_EQ(picture.global[i], 6) << i;
    // The same four bytes read as signed and as unsigned: 0xFFDDDDDD is -2236963 as an int32. Only
    // the first of the 32 entries is non-zero.
    EXPECT_EQ(At<int32_t>(picture.global, 6684), -2236963);
    EXPECT_EQ(At<uint32_t>(picture.global, 6684), 0xFFDDDDDDu);
    for (size_t s = 1; s < 32; ++s)
        EXPECT_EQ(At<int32_t>(picture.global, 6684 + 4 * s), 0) << s;
    // An identity matrix except for its last float, 60 bytes in (column 3, row 3). The matrices at
    // 4 and 68 start with this value, while the one at 8043 starts as a plain identity.
    glm::mat4 unset(1.0f);
    unset[3][3] = 1.2f;
    EXPECT_EQ(At<float>(picture.global, 68 + 60), 1.2f);
    EXPECT_EQ(At<glm::mat4>(picture.global, 4), unset);
    EXPECT_EQ(At<glm::mat4>(picture.global, 68), unset);
    EXPECT_EQ(At<glm::mat4>(picture.global, 8043), glm::mat4(1.0f));
    // Together with the two ivec4 below, these cover 6440 to 6495 without a gap, plus the int at
    // 7366. The last 4 bytes of the stored run at 6440 default to 0.
    for (size_t offset : {6440, 6444, 6464, 6468, 6472, 6492, 7366})
        EXPECT_EQ(At<int32_t>(picture.global, offset), -1) << offset;
    EXPECT_EQ(At<glm::ivec4>(picture.global, 6448), glm::ivec4(-1));
    EXPECT_EQ(At<glm::ivec4>(picture.global, 6476), glm::ivec4(-1));
    EXPECT_EQ(picture.global[7365], 1);
    EXPECT_EQ(At<float>(picture.global, 7506), 1.0f);
    EXPECT_EQ(picture.global[7510], 1);

    // Every other byte is 0.
    std::vector<char> others = picture.global;
    // Blanks the ranges checked above so that the rest can be compared with zeros in one step. {4,
    // 128} spans both matrices and {7365, 5} a bool with the int after it. A new non-zero default
    // needs its own check and a range here, or the comparison fails.
    for (auto [offset, size] : std::vector<std::pair<size_t, size_t>>{
             {4, 128}, {6440, 56}, {6552, 4}, {6684, 4}, {7365, 5}, {7506, 5}, {7601, 4}, {8043, 64}, {8172, 32}})
        std::memset(others.data() + offset, 0, size);
    EXPECT_EQ(others, std::vector<char>(8210, 0));

    EXPECT_EQ(picture.audio, std::vector<char>(87048, 0));
    EXPECT_TRUE(picture.imageName.empty());
    EXPECT_TRUE(picture.image.empty());
    EXPECT_FALSE(picture.changed);
    EXPECT_EQ(world.GetSlots().GetDataSize(), 2544u);
}

TEST(WorldStateTest, ADefaultMadeWorldStateIsAlreadyReset)
{
    WorldState made;
    WorldState reset;
    reset.GetGlobalState().chairCount = 3;
    reset.Reset();
    EXPECT_TRUE(Picture(made).SameBytes(Picture(reset)));
}

// [SECTION] Copies

TEST(WorldStateTest, ACopySharesTheBlocksButNotTheSlotTable)
{
    WorldState source;
    // The copy is taken before the source changes, so seeing the 5 afterwards can only come from a
    // shared block.
    WorldState copy(source);
    source.Set(Global::SkyboxID, 5);
    source.SetOpenedProject("cells");
    EXPECT_EQ(copy.Get(Global::SkyboxID), 5) << "the global block is shared";
    EXPECT_EQ(copy.GetOpenedProject(), "") << "the slot table is not";
    EXPECT_EQ(copy.GetUserAudioBytes(), source.GetUserAudioBytes());
}

TEST(WorldStateTest, AnAssignedWorldStateSharesTheSlotTableToo)
{
    WorldState source;
    source.SetSupplementalImage("slide", Over({'a', 'b'}));
    source.SetChanged(true);
    // Declared first and assigned on the next line on purpose: `WorldState assigned = source;`
    // would run the copy constructor, which does not share the slot table.
    WorldState assigned;
    assigned = source;
    source.Set(Global::SkyboxID, 5);
    source.GetSlots().Set<StateSync::Slot::SelectedMesh>("nucleus");
    EXPECT_EQ(assigned.Get(Global::SkyboxID), 5);
    // Equal addresses after a Set through the source show that both still use one buffer, not two
    // with equal contents.
    EXPECT_EQ(assigned.GetSlots().GetData().GetPointerConst(), source.GetSlots().GetData().GetPointerConst());
    EXPECT_EQ(assigned.GetSupplementalImageName(), "slide");
    EXPECT_TRUE(assigned.GetChanged());

    // Reset gives new files: the other world state keeps the old ones.
    source.Reset();
    EXPECT_EQ(assigned.Get(Global::SkyboxID), 5);
    EXPECT_EQ(source.Get(Global::SkyboxID), -1);
}

TEST(WorldStateTest, ACloneIsASnapshot)
{
    WorldState source;
    source.Set(Global::ChairCount, uint8_t(7));
    source.SetOpenedProject("cells");
    source.SetSupplementalImage("slide", Over({'a'}));
    source.GetUserAudioBytes()[10] = 9;
    const WorldState clone = source.Clone();
    source.Set(Global::ChairCount, uint8_t(8));
    source.SetOpenedProject("other");
    EXPECT_EQ(clone.Get(Global::ChairCount), 7);
    EXPECT_EQ(clone.GetOpenedProject(), "cells");
    EXPECT_EQ(clone.GetSupplementalImageName(), "slide");
    // The image buffer is shared with the clone by address, unlike the block and the table, whose
    // later changes do not reach it.
    EXPECT_EQ(clone.GetSupplementalImage().GetPointerConst(), source.GetSupplementalImage().GetPointerConst());
    EXPECT_EQ(clone.GetUserAudioBytes()[10], 0) << "voice is not part of a snapshot";
}

// [SECTION] Stored form

TEST(WorldStateTest, AFreshWorldStateIsStoredInItsExactLayout)
{
    const WorldState world;
    const std::vector<char> stored = Serialised(world);
    // 7,985 bytes of block fields, the 2,840-byte table, an empty name and an empty image.
    ASSERT_EQ(stored.size(), 7985u + 2840u + 4u + 8u);
    // The block has 8,210 bytes, of which 225 are not stored: the one at 8204 and 7 in each of the
    // 32 entries of the seventh group. The expected bytes come from the table at the top, so the
    // writer is not checked against itself.
    EXPECT_EQ(std::vector<char>(stored.begin(), stored.begin() + 7985), StoredBlock(Block(world)));
    EXPECT_EQ(std::vector<char>(stored.begin() + 7985, stored.begin() + 7985 + 2840), Serialised(world.GetSlots()));
}

TEST(WorldStateTest, WriteThenReadRestoresEveryStoredByte)
{
    WorldState world;
    const std::vector<char> block = PatternBlock(31);
    SetBlock(world, block);
    world.GetSlots().Set<StateSync::Slot::UserNames>(StateSync::StringList(32, "user"));
    world.GetSlots().Set<StateSync::Slot::MeshOpacities>({{"a", 0.5f}, {"b", 1.0f}});
    // The zero byte inside the image shows that its length comes from the count written before it
    // and not from a terminator.
    world.SetSupplementalImage("slide.png", Over({'\x89', 'P', 'N', 'G', '\0', '\1'}));
    world.GetUserAudioBytes()[5] = 1;

    const std::vector<char> stored = Serialised(world);
    Bytes expected;
    expected.Append(StoredBlock(block)).Append(Serialised(world.GetSlots())).String("slide.png").UInt64(6);
    expected.Append({'\x89', 'P', 'N', 'G', '\0', '\1'});
    ASSERT_EQ(stored, expected.Get());

    const WorldState back = ReadBack(stored);
    std::vector<char> restorable = block;
    // Never stored: UseHighestTagOpacity and the unused bytes of the confetti entries.
    restorable[8204] = 0;
    // Entry 0 clears 6862 to 6868 and entry 31 clears 7358 to 7364. The pattern filled these
    // bytes, but the reader leaves them at the default 0.
    for (size_t s = 0; s < 32; ++s)
        std::memset(restorable.data() + 6862 + 16 * s, 0, 7);
    EXPECT_EQ(Block(back), restorable);
    EXPECT_EQ(Serialised(back.GetSlots()), Serialised(world.GetSlots()));
    EXPECT_EQ(back.GetSupplementalImageName(), "slide.png");
    EXPECT_EQ(Picture(back).image, Picture(world).image);
    EXPECT_EQ(back.GetUserAudioBytes()[5], 0) << "voice is not stored";
    EXPECT_FALSE(back.GetChanged());
    EXPECT_EQ(Serialised(back), stored);
}

TEST(WorldStateTest, AStoredBoolOtherThanZeroOrOneReadsAsOne)
{
    WorldState world;
    std::vector<char> stored = Serialised(world);
    // IsRoomOn is the first byte of group 8, after groups 1 to 7.
    const size_t isRoomOn = 6556 + 128 + 128 + 5 + 4 + 32 + 288;
    // Confirms that the computed position, 7141, hits a byte that is 1 by default before it is
    // altered. In memory the field is at 7365; the difference of 224 is the 32 times 7 bytes the
    // stored form skips.
    ASSERT_EQ(stored[isRoomOn], 1);
    stored[isRoomOn] = 7;
    EXPECT_EQ(ReadBack(stored).GetGlobalBytes()[7365], 1);
    stored[isRoomOn] = 0;
    EXPECT_EQ(ReadBack(stored).GetGlobalBytes()[7365], 0);
}

TEST(WorldStateTest, AnOlderVersionKeepsTheLaterDefaultsAndIsWrittenBackInItsOwnLayout)
{
    WorldState world;
    const std::vector<char> block = PatternBlock(25);
    SetBlock(world, block);
    world.SetSupplementalImage("not stored before 31", Over({'a'}));
    const std::vector<char> stored = Serialised(world);
    // Below version 31 not even the empty name's 4 bytes and the empty image's 8 are written.
    ASSERT_EQ(stored.size(), 7750u + 2840u) << "groups 1 to 25 and the table, no image";
    ASSERT_EQ(std::vector<char>(stored.begin(), stored.begin() + 7750), StoredBlock(block));

    const WorldState back = ReadBack(stored);
    // Reading does not raise the version to 31. That is why the state is written again in the
    // layout it came from, as the last check shows.
    EXPECT_EQ(back.GetVersion(), 25);
    EXPECT_EQ(back.Get(Global::MVDSource), 0);
    EXPECT_EQ(back.Get(Global::IsShowingMasks), 60);
    // The source block held pattern bytes here, 119 at offset 8172 for instance, so a 6 can only
    // be the default of the state that was read into.
    for (size_t s = 0; s < 32; ++s)
        EXPECT_EQ(back.Get(Global::HardwareType, s), 6) << s;
    EXPECT_EQ(back.Get(Global::MenuPanelVisibility), 0u);
    EXPECT_FALSE(back.Get(Global::IsPassthroughModeEnabled));
    EXPECT_EQ(back.Get(Global::DroneCameraTransform), At<glm::mat4>(block, 8043)) << "group 25 is read";
    EXPECT_EQ(back.GetSupplementalImageName(), "");
    EXPECT_EQ(Serialised(back), stored);
}

// Exercises and narrations carry world states and are saved again: whatever a state reads as, it is written in
// a form that reads back the same. Each seed of the world-state fuzz target is read as a world state and as a
// slot table alone, and a state whose one-slot table has spare bytes after its value is among them.
TEST(WorldStateTest, EveryStateThatReadsIsWrittenInAFormThatReadsBackTheSame)
{
    std::vector<std::pair<std::string, std::vector<char>>> inputs;
    for (const auto& entry : std::filesystem::directory_iterator(TS_SOURCE_DIR "/fuzz/corpus/WorldState"))
    {
        std::ifstream in(entry.path(), std::ios::binary);
        inputs.emplace_back(entry.path().filename().string(),
                            std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
    }
    // Without a minimum, an empty folder would let the loop below pass without checking anything.
    ASSERT_GE(inputs.size(), 4u);
    {
        const WorldState fresh;
        std::vector<char> stored = Serialised(fresh);
        const std::vector<char> table = Serialised(fresh.GetSlots());
        // Finds the table by its bytes, so this splice does not depend on the size of the block
        // fields before it.
        const auto at = std::search(stored.begin(), stored.end(), table.begin(), table.end());
        ASSERT_NE(at, stored.end());
        Bytes shortTable;
        // One slot, its value at offset 0, then 36 bytes of data: the 4-byte value and 32 spare
        // bytes of 0x7f that belong to no slot.
        shortTable.UInt64(1).UInt64(0).UInt64(4 + 32).Int(0).Append(std::vector<char>(32, '\x7f'));
        const std::vector<char> replacement = shortTable.Get();
        // Taken before the erase, which invalidates `at`; the insertion point is rebuilt from this
        // number.
        const size_t offset = size_t(at - stored.begin());
        stored.erase(at, at + long(table.size()));
        stored.insert(stored.begin() + long(offset), replacement.begin(), replacement.end());
        inputs.emplace_back("a one-slot table with 32 spare bytes", stored);
    }

    size_t worldStates = 0;
    for (const auto& [name, bytes] : inputs)
    {
        SCOPED_TRACE(name);
        WorldState world;
        // An input that is refused is no failure here; it is only left out of the count checked at
        // the end.
        if (ReadError(bytes, world).empty())
        {
            ++worldStates;
            const std::vector<char> written = Serialised(world);
            WorldState back;
            ASSERT_EQ(ReadError(written, back), "");
            // Compared with the first rewriting and not with the input, since reading may
            // normalise: a bool stored as 7 is written as 1.
            EXPECT_EQ(Serialised(back), written);
            EXPECT_EQ(back.GetOpenedProject(), world.GetOpenedProject());
        }
        // The same bytes are tried again from their start as a bare table, whether or not they
        // were read as a world state.
        StateSync::StateSlotTable table;
        bool readsAsTable = true;
        try
        {
            QVSerialisation::Read(Over(bytes), table);
        }
        catch (const std::runtime_error&)
        {
            readsAsTable = false;
        }
        if (readsAsTable)
        {
            const std::vector<char> written = Serialised(table);
            StateSync::StateSlotTable back;
            ASSERT_NO_THROW(QVSerialisation::Read(Over(written), back));
            EXPECT_EQ(Serialised(back), written);
        }
    }
    // Guards against a reader that refuses everything, which would otherwise skip the world-state
    // checks unnoticed.
    EXPECT_GE(worldStates, 4u) << "the seeds that are world states, and the one made here";
}

TEST(WorldStateTest, ANewerVersionIsReadWholeThenRefused)
{
    WorldState world;
    std::vector<char> block = PatternBlock(32);
    SetBlock(world, block);
    const std::vector<char> stored = Serialised(world);

    WorldState target;
    EXPECT_EQ(ReadError(stored, target), "Cannot read this WorldState, which is from a newer version of Tessaly");
    // A refused read is not rolled back: the target keeps the newer version and the fields already
    // read, so it is not a default state afterwards.
    EXPECT_EQ(target.GetVersion(), 32);
    // Offset 8209 is odd, so the pattern holds 1 there while the default is false; a true value
    // proves that the last group was reached.
    EXPECT_EQ(target.Get(Global::IsPassthroughModeEnabled), bool(block[8209])) << "group 30 was read";
    EXPECT_EQ(target.GetOpenedProject(), "") << "the table is not read";
}

TEST(WorldStateTest, AStoredFormThatEndsEarlyFailsWithTheIOErrorOfItsField)
{
    const std::vector<char> stored = Serialised(WorldState());
    const struct
    {
        // Each length cuts the form inside or just before a known field: 8 is past the two leading
        // uints, at the first matrix float; 6553 is one byte into the version at 6552; 6812 is the
        // bool that opens the fourth group; one byte short of the end falls in the image's 8-byte
        // length.
        size_t length;
        const char* message;
    } cases[] = {
        {0, "IO Error. Failed on ReadUInt in QVSerialisation.h line 199"},
        {2, "IO Error. Failed on ReadUInt in QVSerialisation.h line 199"},
        {8, "IO Error. Failed on ReadFloat in QVSerialisation.h line 239"},
        {6553, "IO Error. Failed on ReadInt in QVSerialisation.h line 191"},
        {6556 + 128 + 128, "IO Error. Failed on ReadBool in QVSerialisation.h line 255"},
        {7985, "IO Error. Failed on ReadUInt64 in QVSerialisation.h line 231"},
        {stored.size() - 1, "IO Error. Failed on ReadUInt64 in QVSerialisation.h line 231"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.length);
        // A new target for each case, because a failed read leaves part of the fields filled.
        WorldState target;
        EXPECT_EQ(ReadError(std::vector<char>(stored.begin(), stored.begin() + long(c.length)), target), c.message);
    }
}

// [SECTION] Named access

TEST(WorldStateTest, TheScenesNamesReadAndWriteTheBlockAndTheTable)
{
    WorldState world;
    // Taken once and used again after the Reset below, which replaces the blocks; a view that kept
    // a pointer to the old block would still show 7 there.
    StateSync::GlobalState& global = world.GetGlobalState();
    global.attachedProject.frameHz = 7;
    global.mainProject.transform = Pattern(2.0f);
    global.attachedProject.shaderUniforms = "{\"a\":1}";
    global.cutplanes = {glm::vec4(1, 2, 3, 4)};
    world.GetUserSlots().userNames[3] = "Ann";
    world.GetUserSlots().hardwareType[31] = 2;
    // One past the last of the 32 entries. Written through, it would land on 8172 + 32 = 8204, the
    // byte of another field; the write has no effect on the entries, and reading index 32 gives 0.
    world.GetUserSlots().hardwareType[32] = 9;

    EXPECT_EQ(uint8_t(world.GetGlobalBytes()[7749]), 7);
    EXPECT_EQ(At<glm::mat4>(Block(world), 4), Pattern(2.0f));
    EXPECT_EQ(world.GetSlots().Get<StateSync::Slot::AttachedShaderUniforms>(), "{\"a\":1}");
    EXPECT_EQ(world.Get(Global::Cutplanes)[0], glm::vec4(1, 2, 3, 4));
    // Assigning a list of one plane leaves the second entry at zero.
    EXPECT_EQ(world.Get(Global::Cutplanes)[1], glm::vec4(0.0f));
    EXPECT_EQ(world.GetSlots().Get<StateSync::Slot::UserNames>()[3], "Ann");
    EXPECT_EQ(world.Get(Global::HardwareType, 31), 2);
    EXPECT_EQ(world.GetUserSlots().hardwareType[32], 0) << "no slot 32";
    EXPECT_EQ(Block(world)[8203], 2) << "slot 31 is the last entry";
    // A view follows the world state's current blocks, also after a reset.
    world.Reset();
    EXPECT_EQ(global.attachedProject.frameHz, 0);
}
} // namespace

} // namespace WorldStateTestLocal
