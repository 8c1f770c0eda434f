// The multiplayer client's local half: its states, what each setter stores and records in each state, the
// update packets and their fragments, the voice and image records, the recording stream and the frame step.
// What the client sends is seen through a recording transport; what it records, through its recording
// stream; record bytes are built here value by value.

#include "Multiplayer/MultiplayerClient.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Framework/ConfigSettings/ConfigManager.h"
#include "Multiplayer/PlainEncoding.h"
#include "Platform/Clock.h"
#include "Framework/QVFileHandle.h"
#include "Framework/QVRecordsSerialisation.h"
#include "Framework/StreamCipher.h"
#include "Multiplayer/StateSync/StateSyncTestSupport.h"
#include "Multiplayer/StateSync/WorldState.h"
#include "Support/ClientRecording.h"
#include "Support/LogCapture.h"
#include "Support/RecordingTransport.h"

namespace
{
using StateSyncTest::Bytes;
using StateSyncTest::Pattern;
using StateSyncTest::Picture;
using TestSupport::ClientRecording;
using TestSupport::EnterClientState;
using TestSupport::RecordedUpdate;
using TestSupport::RecordingTransport;
using TestSupport::SplitRecords;
using TestSupport::TransportLog;
using Id = IStateProcessor;
namespace F = StateSync::Global;
namespace S = StateSync::Slot;

// A text key of 32 characters that goes into the settings before the tests run. The voice test
// deciphers what the client sent with this same constant, and also searches the log for it, so it
// has to be a string that would not turn up in a log line by chance.
constexpr const char* k_voiceKey = "a voice key of thirty-two chars!";
constexpr uint32_t k_server = 0x0A000105; // 10.0.1.5

// Copies the header out of the datagram instead of casting the pointer, because the bytes behind
// the tag need not be aligned for the struct. The offset of 4 skips the four characters "ts01" at
// the start of a datagram; the header follows and ends at byte 34, where the records begin.
UDPPacketHeader HeaderOf(const Network::Packet& packet)
{
    UDPPacketHeader header;
    std::memcpy(&header, packet.GetData() + 4, sizeof(header));
    return header;
}

// The records of a datagram that holds whole records.
std::vector<RecordedUpdate> RecordsOf(const Network::Packet& packet)
{
    // A fragment holds only a piece of a record, so splitting it into records would give nonsense.
    // EXPECT rather than ASSERT is needed here, since ASSERT returns without a value and cannot
    // stand in a function that returns one.
    EXPECT_EQ(HeaderOf(packet).groupSize, 1);
    return SplitRecords(packet.GetData() + PacketLayout::k_headerSize,
                        packet.GetLength() - PacketLayout::k_headerSize);
}

// The fixture gives a test a world state, a client that writes into it and a log of what the
// client's transports were asked to do. Tests that need several clients, or a fresh one per case,
// build their own and use the fixture mainly for its settings.
class MultiplayerClientTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // The settings are global and outlive a single test, so they are filled once for the
        // suite. The frame step after a client gets its slot sends an avatar built from them, for
        // example the record 510 with "Ann". A test that changes one of them has to put it back
        // for the tests that follow.
        VariableConfigurations& settings = ConfigManager::m_variables;
        settings.SetString("avatarName", "Ann");
        settings.SetString("avatarAffiliation", "Lab");
        settings.SetInt("avatarColorARGB", -16711936);
        settings.SetString("avatarGlbURL", "https://example.org/ann.glb");
        settings.SetInt("avatarGlbVersion", 4);
        settings.SetInt("avatarEmotion", 0);
        settings.SetInt("localUDP", 0);
        // UpdateAudioBuffer enciphers with the key stored under this name; the voice test swaps it
        // for another key around one call and then restores it.
        settings.SetString(MultiplayerClient::k_voiceKeySetting, k_voiceKey);
    }

    // The records of every datagram sent since the last call that holds whole records.
    std::vector<RecordedUpdate> SentRecords()
    {
        std::vector<RecordedUpdate> records;
        // The position is a member and moves past skipped datagrams too. A test that clears the
        // log after calling this must also set m_seen back to 0, or the loop would start beyond
        // the new datagrams and miss them.
        for (; m_seen < m_log->datagrams.size(); ++m_seen)
        {
            const Network::Packet& packet = m_log->datagrams[m_seen];
            if (HeaderOf(packet).type == PacketType::StateUpdates && HeaderOf(packet).groupSize == 1)
                for (RecordedUpdate& record : RecordsOf(packet))
                    records.push_back(std::move(record));
        }
        return records;
    }

    // Shared with the transport factory, so the log lasts when the client drops one transport and
    // makes another. That is how transportsMade can count across Init and Deinit.
    std::shared_ptr<TransportLog> m_log = std::make_shared<TransportLog>();
    size_t m_seen = 0;
    // Declared before the client, which holds a pointer to it: members are built in this order and
    // destroyed in reverse, so the world state exists for the client's whole life.
    StateSync::WorldState m_world;
    MultiplayerClient m_client{&m_world, RecordingTransport::Factory(m_log)};
};

// The first record of `id`, if any.
std::optional<RecordedUpdate> FindRecord(const std::vector<RecordedUpdate>& records, uint32_t id)
{
    // Returns a copy, not a pointer into the vector, because callers often pass the temporary
    // result of RecordsOf, which is gone once the calling statement ends. With several records of
    // one id the earliest one wins.
    for (const RecordedUpdate& record : records)
        if (record.id == id)
            return record;
    return std::nullopt;
}

// [SECTION] Plain encoding

// A record of fixed-size fields is encoded by plain copies, fields that lie back to back in memory by one copy:
// for every such record, its bytes equal the codec's, whatever the padding between the members and the order
// of the field list. Every byte of the record holds a different value (bools 1), so a run that takes in
// padding, skips a field or starts at the wrong place shows.
template<class R> void ExpectPlainBytesEqualTheCodecs(const char* name)
{
    SCOPED_TRACE(name);
    // Both halves matter: the record must have a plain encoding, and it must be trivially
    // copyable, or filling it with memcpy below would not be allowed.
    static_assert(PlainEncoding::k_isPlain<R> && std::is_trivially_copyable_v<R>);
    R record;
    unsigned char pattern[sizeof(R)];
    // 37 is odd, so i * 37 + 11 taken modulo 256 repeats only after 256 bytes: the bytes start 11,
    // 48, 85 and so on. A record of up to 256 bytes therefore has no two equal bytes, its padding
    // included, apart from the bools set below.
    for (size_t i = 0; i < sizeof(R); ++i)
        pattern[i] = static_cast<unsigned char>(i * 37 + 11);
    std::memcpy(static_cast<void*>(&record), pattern, sizeof(R));
    // Visits the record's fields through the tuple of references that Fields returns, and sets the
    // bools to true. The pattern may have left a byte other than 0 or 1 in them, and reading such
    // a bool is undefined behaviour, so this must come before either encoder reads the record.
    std::apply(
        [](auto&... field) {
            const auto bools = [](auto& value) {
                if constexpr (std::is_same_v<std::remove_cvref_t<decltype(value)>, bool>)
                    value = true;
            };
            (bools(field), ...);
        },
        QVSerialisation::Fields(record));

    const QV::FileHandle written(new MemoryFileAppenable(), {});
    QVSerialisation::Write(written, record);
    // The buffer is eight bytes longer than the record and filled with 0x5A. Put must leave those
    // last eight as they are, which the final check reads from the returned end onwards.
    std::vector<char> plain(PlainEncoding::Plain<R>::k_size + 8, '\x5A');
    char* end = PlainEncoding::Plain<R>::Put(plain.data(), record);
    EXPECT_EQ(size_t(end - plain.data()), PlainEncoding::Plain<R>::k_size);
    ASSERT_EQ(written.GetSize(), PlainEncoding::Plain<R>::k_size);
    EXPECT_EQ(std::vector<char>(plain.data(), end),
              std::vector<char>(written.GetPointerConst(), written.GetPointerConst() + written.GetSize()));
    EXPECT_EQ(std::vector<char>(end, plain.data() + plain.size()), std::vector<char>(8, '\x5A'))
        << "nothing is written past the record";
}

// A new fixed-size record type has to be added here by hand; nothing collects the plain types on
// its own. The name passed along only labels a failure.
TEST(PlainEncodingTest, FixedSizeRecordsGiveTheCodecsBytes)
{
    ExpectPlainBytesEqualTheCodecs<DecoratorToolManagerRecords::Arrow>("arrow");
    ExpectPlainBytesEqualTheCodecs<DecoratorToolManagerRecords::Box>("box");
    ExpectPlainBytesEqualTheCodecs<CountingPointManagerRecords::ColorPoint>("colour point");
    ExpectPlainBytesEqualTheCodecs<DrawingManagerRecords::DrawingNode>("drawing node");
    ExpectPlainBytesEqualTheCodecs<MeasuringToolManagerRecords::Anchor>("anchor");
    ExpectPlainBytesEqualTheCodecs<MeasuringToolManagerRecords::AngleAnchor>("angle anchor");
    ExpectPlainBytesEqualTheCodecs<MaskStroke>("mask stroke");
    ExpectPlainBytesEqualTheCodecs<WhiteboardStroke>("whiteboard stroke");
}

// [SECTION] States

TEST_F(MultiplayerClientTest, LifeCycleMovesThroughTheStates)
{
    EXPECT_EQ(m_client.GetState(), MultiplayerClient::Offline);
    EXPECT_EQ(m_client.GetUserId(), -1);
    EXPECT_FALSE(m_client.IsActiveState());

    // Puts a value other than the default into the world state and steps a frame before Init, so
    // that the checks after it prove a reset of both the state and the client's time and not just
    // untouched defaults.
    m_world.Set(F::ShaderVariant, 9);
    m_client.Update(0.5f);
    m_client.Init();
    EXPECT_EQ(m_client.GetState(), MultiplayerClient::Initialized);
    EXPECT_EQ(m_world.Get(F::ShaderVariant), -1) << "Init resets the live world state";
    EXPECT_EQ(m_client.GetTime(), 0.0);
    EXPECT_EQ(m_log->transportsMade, 1);
    // Init on an initialised client must not make another transport; the log would count 2 if it
    // did.
    m_client.Init();
    EXPECT_EQ(m_log->transportsMade, 1) << "a second Init keeps the transport";

    ServerInfo room;
    room.address = k_server;
    room.name = "room";
    // The room has no access code, so the empty code is accepted. A successful Connect also mutes
    // the client and marks both menus dirty, which the next checks read.
    m_client.Connect(room, "");
    EXPECT_EQ(m_client.GetState(), MultiplayerClient::Connected);
    EXPECT_TRUE(m_client.GetIsMuted());
    EXPECT_EQ(m_client.GetAreMenusDirty(), std::make_pair(true, true));
    EXPECT_EQ(m_client.GetServerInfo().address, k_server);
    m_client.Pause();
    EXPECT_EQ(m_client.GetState(), MultiplayerClient::Paused);
    m_client.Unpause();
    EXPECT_EQ(m_client.GetState(), MultiplayerClient::Connected);

    // Both flags are cleared first, because Connect had already set them; otherwise the check
    // after Disconnect would hold even if Disconnect did not touch them.
    m_client.SetAreMenusDirty({false, false});
    m_client.Disconnect();
    EXPECT_EQ(m_client.GetState(), MultiplayerClient::Offline);
    EXPECT_EQ(m_client.GetUserId(), -1);
    EXPECT_FALSE(m_client.GetIsMuted());
    EXPECT_EQ(m_client.GetAreMenusDirty(), std::make_pair(true, true));
    EXPECT_EQ(m_client.GetServerInfo().address, 0u);
    EXPECT_EQ(m_log->closes, 1);
    // The transport went with the connection, so after this the next Init has to make a second
    // one. Calling Deinit on a client that is already offline is part of what is tested.
    m_client.Deinit();
    m_client.Init();
    EXPECT_EQ(m_log->transportsMade, 2);

    // Recording needs no connection. It gives the client slot 0, which is why the records of the
    // recording tests carry slot 0.
    m_client.Record(QV::FileHandle(new MemoryFileAppenable(), {}));
    EXPECT_EQ(m_client.GetState(), MultiplayerClient::Recording);
    EXPECT_EQ(m_client.GetUserId(), 0);

    const struct
    {
        MultiplayerClient::State state;
        bool active;
    } cases[] = {{MultiplayerClient::Offline, false},
                 {MultiplayerClient::Initialized, false},
                 {MultiplayerClient::Connected, true},
                 {MultiplayerClient::Recording, true},
                 {MultiplayerClient::Paused, false}};
    // One client goes through the five states in turn, starting from the recording above, so
    // EnterClientState has to cope with whatever state the client is in. Active means connected or
    // recording; a paused client counts as inactive although its connection stays open.
    for (const auto& c : cases)
    {
        EnterClientState(m_client, c.state);
        EXPECT_EQ(m_client.GetState(), c.state);
        EXPECT_EQ(m_client.IsActiveState(), c.active) << c.state;
    }
}

TEST_F(MultiplayerClientTest, AWrongAccessCodeLeavesTheConnectionAsItWas)
{
    m_client.Init();
    ServerInfo room;
    room.address = k_server;
    room.accessCode = "abc123";
    TestSupport::LogCapture log;
    // The wrong code is the right one without its last character, so a comparison that looked only
    // at the shorter length would let it through.
    m_client.Connect(room, "abc12");
    EXPECT_EQ(m_client.GetState(), MultiplayerClient::Initialized);
    EXPECT_EQ(m_client.GetServerInfo().address, 0u);
    EXPECT_TRUE(m_client.GetIsMuted()) << "the flags are set before the code is checked";
    // The whole log text is compared, so the refused attempt logs this line and nothing more. The
    // 0 agrees with the address checked above: no server was taken over.
    EXPECT_EQ(log.Text(), "I: 0\n");
    m_client.Connect(room, "abc123");
    EXPECT_EQ(m_client.GetState(), MultiplayerClient::Connected);
    // The address is logged as one decimal number: 0x0A000105 is 10 * 16777216 + 0 * 65536 + 1 *
    // 256 + 5 = 167772421.
    EXPECT_TRUE(log.Contains("I: 167772421\n"));
}

// The scene's names for the fields read the world state's defaults.
TEST(MultiplayerWorldStateTest, EveryEntryStartsAtItsDefault)
{
    // A world state that no client has touched. The scene reads these same defaults before anyone
    // has changed a setting, so changing one here changes what a new room looks like.
    StateSync::WorldState world;
    const StateSync::GlobalState& global = world.GetGlobalState();
    EXPECT_EQ(global.isRoomOn, true);
    EXPECT_EQ(global.skyboxID, -1);
    EXPECT_EQ(global.roomBrightness, 1.0f);
    EXPECT_EQ(global.useAutoBrightness, true);
    EXPECT_EQ(global.furnitureSettingID, 0);
    EXPECT_EQ(global.chairCount, 0);
    EXPECT_EQ(global.rayCasterTransform, glm::mat4(0.0f));
    EXPECT_EQ(global.isRayCasterSaved, false);
    EXPECT_EQ(global.isMirrorModeEnabled, false);
    EXPECT_EQ(global.isPassthroughModeEnabled, false);
    EXPECT_EQ(global.shouldClearWhiteboard, false);
    EXPECT_EQ(global.scatterPlotSource, 0);
    EXPECT_EQ(global.cutMeshes, false);
    // Both projects share one set of entry names and must start alike; the loop takes them by
    // pointer so one set of checks serves both.
    for (const StateSync::ProjectEntries* project : {&global.mainProject, &global.attachedProject})
    {
        EXPECT_EQ(project->timepointID, 0u);
        EXPECT_EQ(project->isMoviePlaying, false);
        EXPECT_EQ(project->frameHz, 0);
        EXPECT_EQ(project->transform, StateSync::UnsetProjectTransformation());
    }
    EXPECT_FALSE(world.GetProjectSettingsReceived(false));
    EXPECT_FALSE(world.GetProjectSettingsReceived(true));
    // The first argument is the value and the second picks the attached project. Without the
    // second argument the main project is meant, as the call below shows, and setting one flag
    // leaves the other as it was.
    world.SetProjectSettingsReceived(true, true);
    EXPECT_FALSE(world.GetProjectSettingsReceived(false));
    EXPECT_TRUE(world.GetProjectSettingsReceived(true));
    world.SetProjectSettingsReceived(true);
    EXPECT_TRUE(world.GetProjectSettingsReceived(false));
    world.Reset();
    EXPECT_FALSE(world.GetProjectSettingsReceived(true));
}

TEST(MultiplayerClientOfflineTest, MirrorModeIsStoredInTheWorldStateAndRecorded)
{
    StateSync::WorldState world;
    // Built without a transport factory. Such a client is offline, and an update made offline goes
    // straight into the world state.
    MultiplayerClient client(&world);
    client.UpdateIsMirrorModeEnabled(true);
    EXPECT_TRUE(world.IsMirrorModeEnabled());
    EXPECT_EQ(world.GetGlobalState().isMirrorModeEnabled, 1);
    // The recording starts here, so the update made before it is not in the stream: two records
    // are expected, not three. Each is five bytes, the id 262 in four and the flag in one.
    ClientRecording recording(client);
    client.UpdateIsMirrorModeEnabled(false);
    EXPECT_FALSE(world.IsMirrorModeEnabled());
    client.UpdateIsMirrorModeEnabled(true);
    const std::vector<RecordedUpdate> records = recording.Take();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].bytes, Bytes().UInt(262).Byte(0).Get());
    EXPECT_EQ(records[1].bytes, Bytes().UInt(262).Byte(1).Get());

    // Without a world state nothing is stored, and the records are written all the same.
    MultiplayerClient detached(nullptr);
    ClientRecording detachedRecording(detached);
    // With a null world state the setter has nowhere to store, but the record must still be
    // written, so the store may not be a condition for the record.
    detached.UpdateIsMirrorModeEnabled(true);
    EXPECT_EQ(detachedRecording.TakeIds(), std::vector<uint32_t>{Id::IsMirrorModeEnabled});
}

// Each project operation writes the entry of its own project and leaves the other project's at its default.
TEST(MultiplayerClientOfflineTest, ProjectUpdatesGoToTheMainOrTheAttachedEntries)
{
    // Twice the identity: different from the identity, from the all-zero mesh default and from the
    // unset project transformation, so a stored value cannot be mistaken for one that was never
    // set.
    const glm::mat4 moved = glm::mat4(2.0f);
    // Each row runs the same twelve updates with the same values, once through the main setters
    // and once through the attached ones. A new project setting needs a call in both rows, a check
    // in both halves below and a higher record count at the end. The lambdas capture nothing, so
    // they fit a plain function pointer; the matrix is passed in instead.
    const struct
    {
        const char* name;
        void (*update)(MultiplayerClient&, const glm::mat4&);
        bool attached;
    } cases[] = {
        {"main", [](MultiplayerClient& c, const glm::mat4& m) {
             c.UpdateProjectTransform(m);
             c.UpdateShaderVariant(3);
             c.UpdateColorMatrix(glm::ivec4(1, 2, 3, 4));
             c.UpdateTimepointID(7);
             c.UpdateIsMoviePlaying(true);
             c.UpdateFrameHz(5);
             c.UpdateShaderRenderID(100);
             c.UpdateShaderUniforms("{}");
             c.UpdateColorPalette(2);
             c.UpdateNewColorPalette("fire");
             c.UpdateRasterPalette(Raster::ConstructEmpty(Raster::RGBA8, {4, 1, 1}));
             c.UpdateMeshTransform(m);
         }, false},
        {"attached", [](MultiplayerClient& c, const glm::mat4& m) {
             c.UpdateAttachedProjectTransform(m);
             c.UpdateAttachedShaderVariant(3);
             c.UpdateAttachedColorMatrix(glm::ivec4(1, 2, 3, 4));
             c.UpdateAttachedTimepointID(7);
             c.UpdateIsAttachedMoviePlaying(true);
             c.UpdateAttachedFrameHz(5);
             c.UpdateAttachedShaderRenderID(100);
             c.UpdateAttachedShaderUniforms("{}");
             c.UpdateAttachedColorPalette(2);
             c.UpdateNewAttachedColorPalette("fire");
             c.UpdateAttachedRasterPalette(Raster::ConstructEmpty(Raster::RGBA8, {4, 1, 1}));
             c.UpdateAttachedMeshTransform(m);
         }, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        StateSync::WorldState world;
        MultiplayerClient client(&world);
        c.update(client, moved);
        const StateSync::GlobalState& global = world.GetGlobalState();
        // The project the row wrote to and the one it must have left alone. If an attached setter
        // wrote to the main entry, both groups of checks would fail.
        const StateSync::ProjectEntries& set = c.attached ? global.attachedProject : global.mainProject;
        const StateSync::ProjectEntries& unset = c.attached ? global.mainProject : global.attachedProject;
        EXPECT_EQ(set.transform, moved);
        EXPECT_EQ(set.shaderVariant, 3);
        EXPECT_EQ(set.colorMatrix, glm::ivec4(1, 2, 3, 4));
        EXPECT_EQ(set.timepointID, 7);
        EXPECT_EQ(set.isMoviePlaying, 1);
        EXPECT_EQ(set.frameHz, 5);
        EXPECT_EQ(set.shaderRenderID, 100);
        EXPECT_EQ(set.shaderUniforms, "{}");
        EXPECT_EQ(set.colorPalette, 2);
        EXPECT_EQ(set.colorPaletteID, "fire");
        EXPECT_TRUE(set.rasterPalette.Get().Valid());
        EXPECT_EQ(set.meshTransform, moved);
        EXPECT_EQ(unset.transform, StateSync::UnsetProjectTransformation());
        EXPECT_EQ(unset.shaderVariant, -1);
        EXPECT_EQ(unset.colorMatrix, glm::ivec4(-1));
        EXPECT_EQ(unset.timepointID, 0u);
        EXPECT_EQ(unset.isMoviePlaying, false);
        EXPECT_EQ(unset.frameHz, 0);
        EXPECT_EQ(unset.shaderRenderID, -1);
        EXPECT_TRUE(unset.shaderUniforms.Get().empty());
        EXPECT_EQ(unset.colorPalette, -1);
        EXPECT_TRUE(unset.colorPaletteID.Get().empty());
        EXPECT_FALSE(unset.rasterPalette.Get().Valid());
        EXPECT_EQ(unset.meshTransform, glm::mat4(0.0f));

        // The same operations while recording write one record each.
        StateSync::WorldState recorded;
        MultiplayerClient recorder(&recorded);
        ClientRecording recording(recorder);
        c.update(recorder, moved);
        // Twelve calls give twelve records, so no setter may drop its record or write a second
        // one. The world state used here is a new one, since a client that found equal values
        // stored could behave differently.
        EXPECT_EQ(recording.Take().size(), 12u);
    }
}

TEST(MultiplayerClientOfflineTest, GlobalUpdatesAreStored)
{
    StateSync::WorldState world;
    MultiplayerClient client(&world);
    // Ten planes, the number the world state holds. The list passed is all zeros, so it equals the
    // default that Reset is expected to restore further down.
    client.UpdateCutplanes(std::vector<glm::vec4>(10, glm::vec4(0.0f)));
    client.UpdateRayCasterTransform(glm::mat4(1.0f));
    client.UpdateIsRayCasterSaved(false);
    client.UpdateMVDSource(2);
    client.UpdateCutMeshes(true);
    client.UpdateCountingPoints({});
    // The name "\t" is not a mesh: it empties the list of mesh opacities. Here the list is empty
    // already, so this only has to be accepted.
    client.UpdateMeshOpacities({"\t", 0});
    client.UpdateTransferFunctionColors({{0.5f, glm::vec3(1.0f)}});
    client.UpdateTransferFunctionOpacity({{0.0f, 0.0f}, {1.0f, 1.0f}});
    client.UpdateSurfaceTagOpacities({{"cell", 0.5f}});
    client.UpdateSurfaceGlobalOpacity(0.25f);
    const StateSync::GlobalState& global = world.GetGlobalState();
    EXPECT_EQ(global.transferFunctionColors.Get().size(), 1u);
    EXPECT_EQ(global.transferFunctionOpacity.Get().size(), 2u);
    EXPECT_EQ(global.surfaceTagOpacities.Get().at("cell"), 0.5f);
    EXPECT_EQ(global.surfaceGlobalOpacity, 0.25f);
    EXPECT_EQ(global.cutplanes.Get().size(), 10u);
    EXPECT_EQ(global.rayCasterTransform, glm::mat4(1.0f));
    EXPECT_EQ(global.isRayCasterSaved, 0);
    EXPECT_EQ(global.scatterPlotSource, 2);
    EXPECT_EQ(global.cutMeshes, 1);

    // Reset must bring back the defaults of the variable-length values as well: the colour list
    // set above is empty again and the ten planes are zero.
    world.Reset();
    EXPECT_EQ(world.GetGlobalState().cutplanes, std::vector<glm::vec4>(10, glm::vec4(0.0f)));
    EXPECT_EQ(world.GetGlobalState().cutMeshes, false);
    EXPECT_TRUE(world.GetGlobalState().transferFunctionColors.Get().empty());
    EXPECT_EQ(world.GetGlobalState().surfaceGlobalOpacity, 0.0f);
}

// [SECTION] Setters: guard, local store and record in every state

enum class Guard
{
    // While a narration plays, A blocks a setter in whatever state the client is in, and B blocks
    // it unless the client is connected or paused. None does not block. Without a narration no
    // guard blocks. Blocked below is the rule in code.
    A,
    B,
    None
};
// Where a setter keeps its value itself. L stores while offline, recording or paused; R stores
// only while recording; None does not store. In no case does a connected client store directly: it
// sees its value when its unacknowledged packet is applied again.
enum class Store
{
    L,
    R,
    None
};

// One setter with all that the state test needs to predict its effect. The expected bytes are
// built by hand and do not come from the client's own encoder, so a change of the format shows up
// here. The length is given as a number too, so a mistake shared by the builder and the client
// does not pass unseen.
struct SetterCase
{
    const char* name;
    uint32_t id;
    Guard guard;
    Store store;
    size_t length;
    std::function<void(MultiplayerClient&)> call;
    // The record the setter writes for the user slot `slot`.
    std::function<std::vector<char>(int32_t slot)> record;
    // Whether the world state holds the value (as set by a recording client, which holds slot 0).
    std::function<bool(const StateSync::WorldState&)> stored;
};

std::vector<SetterCase> FixedSetterCases()
{
    // Three different matrices, so that a swap of the two hands, or of the head with a hand, gives
    // wrong bytes.
    const glm::mat4 head = Pattern(1.0f), first = Pattern(2.0f), second = Pattern(3.0f);
    const std::vector<glm::vec4> planes = {{1, 0, 0, 0.5f}, {0, 1, 0, -0.25f}, {0, 0, 1, 2}};
    const WhiteboardStroke stroke{{1, 2}, {300, 40}, {255, 0, 128, 255}, 2.5f};
    DrawingManagerRecords::DrawingNode node;
    node.position = {1, 2, 3};
    node.normal = {0, 0, 1};
    node.color = {255, 128, 0};
    node.size = 0.75f;
    // 513 is 2 * 256 + 1, so its two bytes differ and a swapped byte order would show.
    node.strokeId = 513;
    node.command = 2;
    node.brushType = 7;

    // The lengths follow from the fields, the four-byte id included: head 4 + 4 + 64 = 72, hands 4
    // + 4 + 2 * 64 = 136, cut planes 4 + 4 + 10 * 16 = 168, mute 4 + 4 + 1 = 9, drawing point 4 +
    // 4 + 3 * 12 + 4 + 2 + 4 + 4 = 58. Cut planes and whiteboard strokes carry no user slot, so
    // their builders ignore the argument.
    return {
        {"head", Id::HeadTransform, Guard::B, Store::L, 72,
         [=](MultiplayerClient& c) { c.UpdateHeadTransform(head); },
         [=](int32_t slot) { return Bytes().UInt(204).Int(slot).Mat(head).Get(); },
         [=](const StateSync::WorldState& w) { return w.Get(F::HeadTransform, 0) == head; }},
        {"hands", Id::HandleTransforms, Guard::B, Store::L, 136,
         [=](MultiplayerClient& c) { c.UpdateHandleTransforms(first, second); },
         [=](int32_t slot) { return Bytes().UInt(205).Int(slot).Mat(first).Mat(second).Get(); },
         [=](const StateSync::WorldState& w) {
             return w.Get(F::FirstHandTransform, 0) == first && w.Get(F::SecondHandTransform, 0) == second;
         }},
        {"cut planes", Id::Cutplanes, Guard::A, Store::L, 168,
         [=](MultiplayerClient& c) { c.UpdateCutplanes(planes); },
         [=](int32_t) {
             Bytes bytes;
             // The count written is 10 although three planes were given; the seven planes behind
             // them are zero.
             bytes.UInt(203).Int(10);
             for (int i = 0; i < 10; ++i)
                 bytes.Vec4(i < 3 ? planes[size_t(i)] : glm::vec4(0.0f));
             return bytes.Get();
         },
         [=](const StateSync::WorldState& w) {
             const StateSync::CutplaneArray stored = w.Get(F::Cutplanes);
             return std::equal(planes.begin(), planes.end(), stored.begin());
         }},
        {"mute", Id::MutedUsers, Guard::B, Store::None, 9,
         [](MultiplayerClient& c) {
             // UpdateIsMuted takes no value: it sends the flag as it stands, so the flag has to be
             // set first. SetIsMuted alone writes no record.
             c.SetIsMuted(true);
             c.UpdateIsMuted();
         },
         [](int32_t slot) { return Bytes().UInt(228).Int(slot).Byte(1).Get(); },
         [](const StateSync::WorldState& w) { return w.Get(F::MutedUsers) != 0; }},
        {"whiteboard stroke", Id::WhiteboardStrokes, Guard::B, Store::R, 40,
         [=](MultiplayerClient& c) { c.UpdateWhiteboardStrokes(stroke); },
         [=](int32_t) {
             return Bytes().UInt(512).Raw(stroke.point1).Raw(stroke.point2).Raw(stroke.color).Float(2.5f).Get();
         },
         [](const StateSync::WorldState& w) { return w.GetSlots().Get<S::WhiteboardStrokes>().size() == 1; }},
        {"drawing point", Id::DrawingPoints, Guard::A, Store::R, 58,
         [=](MultiplayerClient& c) { c.UpdateDrawingPoints(node); },
         [=](int32_t slot) {
             return Bytes()
                 .UInt(526)
                 .Int(slot)
                 .Vec3(node.position)
                 .Vec3(node.normal)
                 .Vec3(node.color)
                 .Float(node.size)
                 .UInt16(node.strokeId)
                 .Int(node.command)
                 .Int(node.brushType)
                 .Get();
         },
         [=](const StateSync::WorldState& w) {
             // This also runs for the states in which nothing is stored. Slot 0 then holds a
             // default node, and the stroke id of 513 is what tells the two apart.
             const auto stored = w.GetSlots().Get<S::DrawingPoints>().at(0);
             return stored.position == node.position && stored.strokeId == node.strokeId &&
                    stored.brushType == node.brushType;
         }},
    };
}

// The rule the client's setters are expected to follow, written out a second time for the test.
// For example, a head transform with guard B is blocked while recording under a narration but not
// while connected, and a cut plane update with guard A is blocked in both.
bool Blocked(Guard guard, MultiplayerClient::State state, bool narration)
{
    if (!narration)
        return false;
    return guard == Guard::A ||
           (guard == Guard::B && state != MultiplayerClient::Connected && state != MultiplayerClient::Paused);
}

// Initialised and connected clients appear in neither branch, so nothing is stored in those two
// states. Pausing counts as local work: a setter with store L keeps its value, one with store R
// does not.
bool StoresIn(Store store, MultiplayerClient::State state)
{
    if (store == Store::L)
        return state == MultiplayerClient::Offline || state == MultiplayerClient::Recording ||
               state == MultiplayerClient::Paused;
    return store == Store::R && state == MultiplayerClient::Recording;
}

// For every state, with and without a narration playing: what is stored locally and the exact record.
TEST_F(MultiplayerClientTest, StateGuardAndStoreGiveTheExactRecord)
{
    using State = MultiplayerClient::State;
    const State states[] = {MultiplayerClient::Offline, MultiplayerClient::Initialized, MultiplayerClient::Connected,
                            MultiplayerClient::Recording, MultiplayerClient::Paused};
    // Six setters, five states and two narration settings give sixty runs. Each gets its own log,
    // world state and client, so a packet or value left over from one run cannot reach the next.
    for (const SetterCase& c : FixedSetterCases())
        for (const State state : states)
            for (const bool narration : {false, true})
            {
                SCOPED_TRACE(::testing::Message() << c.name << " in state " << state
                                                  << (narration ? " while a narration plays" : ""));
                auto log = std::make_shared<TransportLog>();
                StateSync::WorldState world;
                MultiplayerClient client(&world, RecordingTransport::Factory(log));
                EnterClientState(client, state, k_server);
                std::unique_ptr<ClientRecording> recording;
                // A recording client's output is read from its stream, not from the transport, so
                // the helper that starts the recording and later takes its records exists only in
                // this state.
                if (state == MultiplayerClient::Recording)
                    recording = std::make_unique<ClientRecording>(client);
                // Slot 3 makes a record with the wrong slot visible. An offline or initialised
                // client has slot -1 and a recording one slot 0, so the slot is read back from the
                // client for the expected bytes.
                if (state == MultiplayerClient::Connected || state == MultiplayerClient::Paused)
                    client.SetUserId(3);
                const int32_t slot = client.GetUserId();
                client.SetIsNarrationPlaying(narration);
                // Taken after the state, slot and narration flag are set and just before the call,
                // so any difference later comes from the setter alone.
                const Picture before(world);

                c.call(client);

                const bool blocked = Blocked(c.guard, state, narration);
                const bool stores = !blocked && StoresIn(c.store, state);
                // The stored value is looked up at slot 0 even for the paused client, whose slot
                // is 3: a local store goes to slot 0 whatever the slot number is, while the record
                // carries the real one.
                EXPECT_EQ(c.stored(world), stores);
                if (!stores)
                {
                    EXPECT_TRUE(Picture(world).SameBytes(before)) << "nothing else is written either";
                }

                // Storing and recording are separate questions. An initialised client records
                // without storing, and a paused one stores without recording. The mute record is
                // the exception: it is left out while the client has no slot, so an initialised
                // client with slot -1 writes none.
                const bool sends = !blocked && state != MultiplayerClient::Offline && state != MultiplayerClient::Paused &&
                                   !(c.id == Id::MutedUsers && slot < 0);
                std::vector<RecordedUpdate> records;
                if (recording)
                    records = recording->Take();
                else
                {
                    // Records are collected in a packet and leave only with the frame step, so
                    // without this the log would be empty even for a connected client.
                    client.Update(0.0f);
                    if (state == MultiplayerClient::Initialized)
                    {
                        EXPECT_TRUE(log->datagrams.empty()) << "nothing is sent while initialised";
                        // The packet is kept: connecting sends what it holds.
                        ServerInfo room;
                        room.address = k_server;
                        client.Connect(room, "");
                        // The packet was filled before there was a server. It goes out on the
                        // first step after connecting, now with the room's address, and holds the
                        // slot that was current when the setter ran, -1.
                        client.Update(0.0f);
                    }
                    for (const Network::Packet& packet : log->datagrams)
                    {
                        EXPECT_EQ(packet.GetAddress(), k_server);
                        EXPECT_EQ(packet.GetPort(), 80);
                        if (HeaderOf(packet).type == PacketType::StateUpdates)
                            for (RecordedUpdate& record : RecordsOf(packet))
                                records.push_back(std::move(record));
                    }
                }
                // Searched by id, because the same packet can hold other records, such as the
                // local user's avatar on the first frame with a slot.
                const std::optional<RecordedUpdate> record = FindRecord(records, c.id);
                ASSERT_EQ(record.has_value(), sends);
                if (record)
                {
                    EXPECT_EQ(record->bytes.size(), c.length);
                    EXPECT_EQ(record->bytes, c.record(slot));
                }
            }
}

// A value that differs from every default, per setter; applied through the state processors to another world
// state, a recording client's records give exactly what the client stored: same ids, same fields, same bytes.
TEST_F(MultiplayerClientTest, RecordsRebuildWhatARecordingClientStores)
{
    using C = MultiplayerClient;
    const glm::mat4 m = Pattern(5.0f);
    const glm::vec3 v(1.5f, -2.0f, 3.25f);
    const glm::ivec4 i4(4, 3, 2, 1);
    std::vector<int16_t> voice(StateSync::k_audioSamplesPerFrame);
    // Runs from -4000 to 1353 * 7 - 4000 = 5471, well inside 16 bits, with both signs present.
    for (size_t i = 0; i < voice.size(); ++i)
        voice[i] = int16_t(int(i) * 7 - 4000);
    LabelManagerRecords::PlacedLeaderLabelInfo label;
    label.version = 2;
    label.text = "nucleus";
    label.scale = 1.5f;
    StateSync::TrackingGraph graph;
    graph.points[7] = {7, 2, v, 1};
    graph.links.insert({7, 8});
    StateSync::OnionSeriesMap series;
    series[3].m_framePositions[1] = v;
    series[3].m_color = {1, 2, 3};
    MaskStroke mask;
    mask.center = v;
    mask.radius = 2.0f;
    mask.flags = 0x00030002;
    DrawingManagerRecords::DrawingNode node;
    node.position = v;
    node.strokeId = 9;
    QV::FileHandle image(new MemoryFileAppenable(), {});
    image.Write("PNG bytes", 9);

    // One row per setter, with values unlike the defaults. A value equal to its default would fail
    // the check that the world state changed. Setters that come in a main and an attached form
    // mostly get different values, so a mix-up of the two would not go unseen.
    const std::vector<std::pair<const char*, std::function<void(C&)>>> setters = {
        {"ProjectTransform", [&](C& c) { c.UpdateProjectTransform(m); }},
        {"AttachedProjectTransform", [&](C& c) { c.UpdateAttachedProjectTransform(m); }},
        {"Cutplanes", [&](C& c) { c.UpdateCutplanes({glm::vec4(1, 2, 3, 4)}); }},
        {"HeadTransform", [&](C& c) { c.UpdateHeadTransform(m); }},
        {"HandleTransforms", [&](C& c) { c.UpdateHandleTransforms(m, Pattern(9.0f)); }},
        {"ShaderVariant", [&](C& c) { c.UpdateShaderVariant(3); }},
        {"AttachedShaderVariant", [&](C& c) { c.UpdateAttachedShaderVariant(4); }},
        {"ShaderRenderID", [&](C& c) { c.UpdateShaderRenderID(100); }},
        {"AttachedShaderRenderID", [&](C& c) { c.UpdateAttachedShaderRenderID(101); }},
        {"ColorMatrix", [&](C& c) { c.UpdateColorMatrix(i4); }},
        {"AttachedColorMatrix", [&](C& c) { c.UpdateAttachedColorMatrix(i4 + 1); }},
        {"ColorPalette", [&](C& c) { c.UpdateColorPalette(5); }},
        {"AttachedColorPalette", [&](C& c) { c.UpdateAttachedColorPalette(6); }},
        {"CountingPointUniqueID", [&](C& c) { c.UpdateCountingPointUniqueID(77); }},
        {"ROI", [&](C& c) { c.UpdateROI({v, v * 2.0f}, true, true); }},
        {"MeshTransform", [&](C& c) { c.UpdateMeshTransform(m); }},
        {"AttachedMeshTransform", [&](C& c) { c.UpdateAttachedMeshTransform(m); }},
        {"UserColor", [&](C& c) { c.UpdateUserColor(-65536); }},
        {"ShouldClearWhiteboard", [&](C& c) { c.UpdateShouldClearWhiteboard(true); }},
        {"AreMenusOpen", [&](C& c) { c.UpdateAreMenusOpen(0x30u, true); }},
        {"SurfaceGlobalOpacity", [&](C& c) { c.UpdateSurfaceGlobalOpacity(0.25f); }},
        {"AvatarEmotion", [&](C& c) { c.UpdateAvatarEmotion(3); }},
        {"Confetti", [&](C& c) { c.UpdateConfetti({12.5, true}); }},
        {"IsRoomOn", [&](C& c) { c.UpdateIsRoomOn(false); }},
        {"SkyboxID", [&](C& c) { c.UpdateSkyboxID(11); }},
        {"NarrationState", [&](C& c) { c.UpdateNarrationState(2); }},
        {"PartyMode", [&](C& c) { c.UpdatePartyMode(33.5); }},
        {"NarrationMenuState", [&](C& c) { c.UpdateNarrationMenuState(0x0302); }},
        {"NarrationMenuTransform", [&](C& c) { c.UpdateNarrationMenuTransform(m); }},
        {"NarrationViewerPosition", [&](C& c) { c.UpdateNarrationViewerPosition(v); }},
        {"NarrationViewerLookDirection", [&](C& c) { c.UpdateNarrationViewerLookDirection(-v); }},
        {"RoomBrightnessValue", [&](C& c) { c.UpdateRoomBrightnessValue(0.5f); }},
        {"AutoBrightness", [&](C& c) { c.UpdateAutoBrightness(false); }},
        {"MVDTransform", [&](C& c) { c.UpdateMVDTransform(m); }},
        {"MVDAxisIndex", [&](C& c) { c.UpdateMVDAxisIndex(i4); }},
        {"AreLeftRadialMenusOpen", [&](C& c) { c.UpdateAreLeftRadialMenusOpen(true); }},
        {"AreRightRadialMenusOpen", [&](C& c) { c.UpdateAreRightRadialMenusOpen(true); }},
        {"CutMeshes", [&](C& c) { c.UpdateCutMeshes(true); }},
        {"MeshCutDistance", [&](C& c) { c.UpdateMeshCutDistance(0.125f); }},
        {"TimepointID", [&](C& c) { c.UpdateTimepointID(17); }},
        {"AttachedTimepointID", [&](C& c) { c.UpdateAttachedTimepointID(18); }},
        {"IsMoviePlaying", [&](C& c) { c.UpdateIsMoviePlaying(true); }},
        {"IsAttachedMoviePlaying", [&](C& c) { c.UpdateIsAttachedMoviePlaying(true); }},
        {"FrameHz", [&](C& c) { c.UpdateFrameHz(30); }},
        {"AttachedFrameHz", [&](C& c) { c.UpdateAttachedFrameHz(31); }},
        {"MultiTrackingHash", [&](C& c) { c.UpdateMultiTrackingHash(std::string(70, 'h')); }},
        {"ConferenceTableID", [&](C& c) { c.UpdateConferenceTableID(2); }},
        {"ChairCount", [&](C& c) { c.UpdateChairCount(10); }},
        {"RayCasterTransform", [&](C& c) { c.UpdateRayCasterTransform(m); }},
        {"IsRayCasterSaved", [&](C& c) { c.UpdateIsRayCasterSaved(true); }},
        {"DroneCameraTransform", [&](C& c) { c.UpdateDroneCameraTransform(m); }},
        {"MVDSource", [&](C& c) { c.UpdateMVDSource(2); }},
        {"ShowHideMasks", [&](C& c) { c.UpdateShowHideMasks({true, false, false}); }},
        {"RightRadialSelection", [&](C& c) { c.UpdateRightRadialSelection(5); }},
        {"LeftRadialSelection", [&](C& c) { c.UpdateLeftRadialSelection(6); }},
        {"IsMirrorModeEnabled", [&](C& c) { c.UpdateIsMirrorModeEnabled(true); }},
        {"SpinData", [&](C& c) { c.UpdateSpinData(true); }},
        {"CutplaneAngleOffset", [&](C& c) { c.UpdateCutplaneAngleOffset(0.75f); }},
        {"HardwareType", [&](C& c) { c.UpdateHardwareType(3); }},
        {"UseHighestTagOpacity", [&](C& c) { c.UpdateUseHighestTagOpacity(true); }},
        {"MenuPanelVisibility", [&](C& c) { c.UpdateMenuPanelVisibility(0xF0u); }},
        {"IsPassthroughModeEnabled", [&](C& c) { c.UpdateIsPassthroughModeEnabled(true); }},
        {"AudioBuffer", [&](C& c) { c.UpdateAudioBuffer(voice.data(), voice.size() * 2, 1.5); }},
        {"OpenedProject", [&](C& c) { c.UpdateOpenedProject("cells"); }},
        {"AttachedProject", [&](C& c) { c.UpdateAttachedProject("nuclei"); }},
        {"ShaderUniforms", [&](C& c) { c.UpdateShaderUniforms("{\"gamma\":2}"); }},
        {"AttachedShaderUniforms", [&](C& c) { c.UpdateAttachedShaderUniforms("{}"); }},
        {"ToolNames", [&](C& c) { c.UpdateToolNames("pen", "ruler"); }},
        {"UserGeometry", [&](C& c) { c.UpdateUserGeometry("l 0 0 0 1 1 1"); }},
        {"CountingPoints", [&](C& c) { c.UpdateCountingPoints({{v, 3, 4}, {-v, 5, 6}}); }},
        {"CountingPointColorMap", [&](C& c) { c.UpdateCountingPointColorMap({{1, 2}, {3, 4}}); }},
        {"ArrowDecorations", [&](C& c) { c.UpdateArrowDecorations({DecoratorToolManagerRecords::Arrow{}}); }},
        {"BoxDecorations", [&](C& c) { c.UpdateBoxDecorations({DecoratorToolManagerRecords::Box{}}); }},
        {"UserAffiliation", [&](C& c) { c.UpdateUserAffiliation("Lab"); }},
        {"WhiteboardStrokes", [&](C& c) { c.UpdateWhiteboardStrokes({{1, 2}, {3, 4}, {5, 6, 7, 8}, 1.0f}); }},
        {"AngleMeasurements", [&](C& c) { c.UpdateAngleMeasurements({{v, v, -v, 45.0f}}); }},
        {"LengthMeasurements", [&](C& c) { c.UpdateLengthMeasurements({{{v, 1, 2}}, {}}); }},
        {"SurfaceTagOpacities", [&](C& c) { c.UpdateSurfaceTagOpacities({{"cell", 0.5f}}); }},
        {"RoiMask", [&](C& c) { c.UpdateRoiMask(mask); }},
        {"TransferFunctionColors", [&](C& c) { c.UpdateTransferFunctionColors({{0.5f, v}}); }},
        {"TransferFunctionOpacity", [&](C& c) { c.UpdateTransferFunctionOpacity({{0.0f, 0.1f}, {1.0f, 0.9f}}); }},
        {"MeshTransforms", [&](C& c) { c.UpdateMeshTransforms("vessel", m); }},
        {"RasterPalette", [&](C& c) { c.UpdateRasterPalette(Raster::ConstructEmpty(Raster::RGBA8, {4, 1, 1})); }},
        {"AttachedRasterPalette",
         [&](C& c) { c.UpdateAttachedRasterPalette(Raster::ConstructEmpty(Raster::RGBA8, {2, 1, 1})); }},
        {"NewColorPalette", [&](C& c) { c.UpdateNewColorPalette("fire"); }},
        {"NewAttachedColorPalette", [&](C& c) { c.UpdateNewAttachedColorPalette("ice"); }},
        {"MultiTrackingSeries", [&](C& c) { c.UpdateMultiTrackingSeries(series); }},
        {"UserAvatarInfo", [&](C& c) { c.UpdateUserAvatarInfo("https://a/b.glb", 3, false); }},
        {"DrawingPoints", [&](C& c) { c.UpdateDrawingPoints(node); }},
        {"SelectedMesh", [&](C& c) { c.UpdateSelectedMesh("vessel"); }},
        {"MaskTexelByID", [&](C& c) { c.UpdateMaskTexelByID({{1, 70000}, {2, 3}}); }},
        {"Labels", [&](C& c) { c.UpdateLabels({label}); }},
        {"ProjectMeshes", [&](C& c) { c.UpdateProjectMeshes("vessel"); }},
        {"MeshOpacities", [&](C& c) { c.UpdateMeshOpacities({"vessel", 0.5f}); }},
        {"LineageTrackingGraph", [&](C& c) { c.UpdateLineageTrackingGraph(graph); }},
        {"SupplementalImage", [&](C& c) { c.UpdateSupplementalImage("slide.png", image); }},
    };
    // Each setter runs on its own pair of world states: one is filled by the client itself, the
    // other only from the records that client wrote. If the two differ, a replayed recording would
    // show something other than what the recording user saw.
    for (const auto& [name, call] : setters)
    {
        SCOPED_TRACE(name);
        StateSync::WorldState recorded;
        MultiplayerClient client(&recorded);
        ClientRecording recording(client);
        const Picture untouched(recorded);
        call(client);
        EXPECT_FALSE(Picture(recorded).SameBytes(untouched)) << "the recording client stores the value";
        // Some setters write more than one record. The avatar information, for example, gives an
        // address record and a version record, and only both together rebuild the state, so they
        // are applied in the order written.
        const std::vector<RecordedUpdate> records = recording.Take();
        ASSERT_FALSE(records.empty());

        StateSync::WorldState applied;
        for (const RecordedUpdate& record : records)
        {
            // MemoryFileNoCopy works on the buffer it is given, so this copy has to be writable
            // and outlive the file handle below.
            std::vector<char> bytes = record.bytes;
            const QV::FileHandle file(new MemoryFileNoCopy(bytes.data(), bytes.size()), {});
            EXPECT_TRUE(StateProcessorRegister::ProcessState(&applied, file, false));
            // The processor must have read the record to its last byte. In a packet the records
            // follow each other directly, so one that read too little or too much would make the
            // next one start at the wrong place.
            EXPECT_EQ(file.Tell(), bytes.size());
        }
        const Picture local(recorded), remote(applied);
        // The fixed entries, the variable-length table and the image are compared. The voice is
        // left out on purpose: a recording holds only its mean, so the samples could not be
        // rebuilt from the records.
        EXPECT_EQ(local.global, remote.global);
        EXPECT_EQ(local.table, remote.table);
        EXPECT_EQ(local.imageName, remote.imageName);
        EXPECT_EQ(local.image, remote.image);
    }
}

TEST_F(MultiplayerClientTest, SettersWithoutAStoreChangeOnlyWhatTheyShare)
{
    // The user name and the mute flag are never stored by their setter; the rotation is stored but never sent.
    ClientRecording recording(m_client);
    const Picture before(m_world);
    m_client.UpdateUserName("Ann");
    m_client.UpdateIsMuted();
    EXPECT_TRUE(Picture(m_world).SameBytes(before));
    const std::vector<RecordedUpdate> records = recording.Take();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].bytes, Bytes().UInt(510).Int(0).String("Ann").Get());
    EXPECT_EQ(records[1].bytes, Bytes().UInt(228).Int(0).Byte(0).Get());

    const glm::vec3 direction(0, 0, 1), point(1, 2, 3);
    for (const auto state : {MultiplayerClient::Offline, MultiplayerClient::Recording, MultiplayerClient::Paused,
                             MultiplayerClient::Initialized, MultiplayerClient::Connected})
        for (const bool narration : {false, true})
        {
            SCOPED_TRACE(::testing::Message() << "state " << state << (narration ? ", narration" : ""));
            StateSync::WorldState world;
            MultiplayerClient client(&world);
            EnterClientState(client, state);
            client.SetIsNarrationPlaying(narration);
            client.UpdateRotationCount(4);
            client.UpdateRotationDirection(direction);
            client.UpdateRotationPoint(point);
            // The same rule as guard A with store L: a narration blocks in all five states, and
            // without one the value is kept while offline, recording or paused. A new client is
            // made for each combination, so a value from an earlier one cannot satisfy the check.
            const bool stores = !narration && state != MultiplayerClient::Initialized &&
                                state != MultiplayerClient::Connected;
            EXPECT_EQ(world.Get(F::RotationCount) == 4, stores);
            EXPECT_EQ(world.Get(F::RotationDirection) == direction, stores);
            EXPECT_EQ(world.Get(F::RotationPoint) == point, stores);
        }
}

// [SECTION] What the collection setters do beyond the pattern

TEST_F(MultiplayerClientTest, MergesAndTheirSentinels)
{
    // Offline: stored only.
    m_client.UpdateMeshTransforms("a", Pattern(1.0f));
    m_client.UpdateMeshTransforms("b", Pattern(2.0f));
    // An identity matrix means the mesh has no transform of its own, so the entry "a" is removed
    // instead of being stored as identity. Only "b" remains.
    m_client.UpdateMeshTransforms("a", glm::mat4(1.0f));
    EXPECT_EQ(m_world.GetSlots().Get<S::IndependentMeshTransforms>(),
              (StateSync::MeshTransformMap{{"b", Pattern(2.0f)}}));
    m_client.UpdateMeshOpacities({"a", 0.5f});
    m_client.UpdateMeshOpacities({"b", 0.25f});
    EXPECT_EQ(m_world.GetSlots().Get<S::MeshOpacities>().size(), 2u);
    // The tab is a sentinel that clears the whole map; it does not become an entry, and its
    // opacity is ignored.
    m_client.UpdateMeshOpacities({"\t", 0.0f});
    EXPECT_TRUE(m_world.GetSlots().Get<S::MeshOpacities>().empty());
    m_client.UpdateProjectMeshes("m");
    m_client.UpdateProjectMeshes("n");
    // Project meshes are a list, not a set: they keep the order in which they were added, and the
    // same sentinel empties them.
    EXPECT_EQ(m_world.GetSlots().Get<S::ProjectMeshes>(), (StateSync::StringList{"m", "n"}));
    m_client.UpdateProjectMeshes("\t");
    EXPECT_TRUE(m_world.GetSlots().Get<S::ProjectMeshes>().empty());

    // A repeated project mesh is recorded once; a connected client sends it each time.
    {
        ClientRecording recording(m_client);
        // The first call adds "m" and writes a record. The second finds it in the list and writes
        // nothing, so whether a record is written depends on the stored list. A connected client
        // does not store, so it makes no such comparison.
        m_client.UpdateProjectMeshes("m");
        m_client.UpdateProjectMeshes("m");
        EXPECT_EQ(recording.TakeIds(), std::vector<uint32_t>{Id::ProjectMeshes});
        EXPECT_EQ(m_world.GetSlots().Get<S::ProjectMeshes>(), StateSync::StringList{"m"});
    }
    EnterClientState(m_client, MultiplayerClient::Connected, k_server);
    m_client.UpdateProjectMeshes("m");
    m_client.UpdateProjectMeshes("m");
    m_client.Update(0.0f);
    std::vector<RecordedUpdate> sent = SentRecords();
    EXPECT_EQ(std::count_if(sent.begin(), sent.end(), [](const auto& r) { return r.id == Id::ProjectMeshes; }), 2);
    EXPECT_EQ(m_world.GetSlots().Get<S::ProjectMeshes>(), StateSync::StringList{"m"})
        << "not stored, but the unacknowledged record is applied again";

    // Avatar records for slot 0, whatever this user's slot.
    m_client.SetUserId(5);
    // The last argument chooses the slot: true writes both records for slot 0, false for the
    // user's own slot, here 5. Each call gives an address record followed by a version record.
    m_client.UpdateUserAvatarInfo("https://a/x.glb", 3, true);
    m_client.UpdateUserAvatarInfo("https://a/y.glb", 4, false);
    m_client.Update(0.0f);
    sent = SentRecords();
    std::vector<std::vector<char>> avatar;
    for (const RecordedUpdate& record : sent)
        if (record.id == Id::UserAvatarURLs || record.id == Id::UserAvatarVersions)
            avatar.push_back(record.bytes);
    // At least four and not exactly four: this is the first step with a slot, so the local user's
    // own avatar records may follow in the same packet. The four from the setters come first
    // because they were added before the step.
    ASSERT_GE(avatar.size(), 4u);
    EXPECT_EQ(avatar[0], Bytes().UInt(525).Int(0).String("https://a/x.glb").Get());
    EXPECT_EQ(avatar[1], Bytes().UInt(253).Int(0).Byte(3).Get());
    EXPECT_EQ(avatar[2], Bytes().UInt(525).Int(5).String("https://a/y.glb").Get());
    EXPECT_EQ(avatar[3], Bytes().UInt(253).Int(5).Byte(4).Get());
}

TEST_F(MultiplayerClientTest, RecordedProjectsAndCutPlaneCounts)
{
    ClientRecording recording(m_client);
    m_client.UpdateOpenedProject("cells");
    // A line break is not the name of a project, so it must not appear in the list of recorded
    // projects, though the setter accepts it.
    m_client.UpdateAttachedProject("\n");
    m_client.UpdateAttachedProject("nuclei");
    EXPECT_EQ(m_client.GetRecordedProjects(), (std::set<std::string>{"cells", "nuclei"}));
    EXPECT_EQ(m_world.GetAttachedProject(), "nuclei");
    m_client.Record(QV::FileHandle(new MemoryFileAppenable(), {}));
    EXPECT_TRUE(m_client.GetRecordedProjects().empty()) << "a new recording starts a new list";

    // Whatever the number of planes, the record carries ten.
    for (const size_t count : {size_t(0), size_t(3), size_t(12)})
    {
        SCOPED_TRACE(count);
        auto log = std::make_shared<TransportLog>();
        StateSync::WorldState world;
        MultiplayerClient client(&world, RecordingTransport::Factory(log));
        EnterClientState(client, MultiplayerClient::Connected);
        std::vector<glm::vec4> planes;
        // Plane i has all four components equal to i + 1, so its place in the record can be read
        // off its value.
        for (size_t i = 0; i < count; ++i)
            planes.emplace_back(float(i + 1));
        client.UpdateCutplanes(planes);
        client.Update(0.0f);
        ASSERT_FALSE(log->datagrams.empty());
        const std::optional<RecordedUpdate> record = FindRecord(RecordsOf(log->datagrams[0]), Id::Cutplanes);
        ASSERT_TRUE(record.has_value());
        Bytes expected;
        expected.UInt(203).Int(10);
        // With no planes all ten are zero, with three the last seven are, and with twelve the
        // planes 11 and 12 are dropped. The count in the record is 10 in all three cases.
        for (size_t i = 0; i < 10; ++i)
            expected.Vec4(i < count ? glm::vec4(float(i + 1)) : glm::vec4(0.0f));
        EXPECT_EQ(record->bytes, expected.Get());
    }
}

// [SECTION] Update packets and fragments

// A connected client at slot 2 with shader uniforms of `length` characters, sent in the next frame step.
std::vector<Network::Packet> SendUniforms(size_t length)
{
    // Returns the datagrams of one frame step with a collection and a small record behind it. The
    // log is copied out, so the result stays good after the client and world state are gone.
    auto log = std::make_shared<TransportLog>();
    StateSync::WorldState world;
    MultiplayerClient client(&world, RecordingTransport::Factory(log));
    EnterClientState(client, MultiplayerClient::Connected, k_server);
    client.SetUserId(2);
    // This first step sends the avatar that goes with the new slot. It is cleared from the log so
    // that only the uniforms and what surrounds them remain. It also leaves an open packet, which
    // the collection then has to close.
    client.Update(0.0f);
    log->datagrams.clear();
    client.UpdateShaderUniforms(std::string(length, 'u'));
    client.UpdateShaderVariant(7);
    client.Update(0.0f);
    return log->datagrams;
}

TEST_F(MultiplayerClientTest, ARecordThatFillsAPacketAndOneByteMoreMakesTwoFragments)
{
    // A collection sent whole: first the current packet, then its own packets, then a fresh packet for the
    // next record. 1,358 characters make a record of 4 + 4 + 1,358 = 1,366 bytes.
    const std::vector<Network::Packet> one = SendUniforms(1358);
    ASSERT_EQ(one.size(), 3u);
    EXPECT_EQ(one[0].GetLength(), 34) << "the packet the collection starts after";
    EXPECT_EQ(one[1].GetLength(), 1400);
    const UDPPacketHeader whole = HeaderOf(one[1]);
    EXPECT_EQ(whole.groupID, 0);
    EXPECT_EQ(whole.groupSize, 1);
    EXPECT_EQ(whole.type, PacketType::StateUpdates);
    // Sequence numbers follow the order in which the packets were made, so the closed packet, the
    // collection and the packet after it have three consecutive numbers.
    EXPECT_EQ(whole.sequence, HeaderOf(one[0]).sequence + 1);
    EXPECT_EQ(RecordsOf(one[1])[0].bytes, Bytes().UInt(502).String(std::string(1358, 'u')).Get());
    EXPECT_EQ(HeaderOf(one[2]).sequence, whole.sequence + 1) << "the next record starts a new packet";
    EXPECT_EQ(RecordsOf(one[2])[0].bytes, Bytes().UInt(206).Int(7).Get());

    // One character more makes a record of 1,367 bytes. Each fragment spends 4 bytes on the id and
    // has 1,362 left for the payload. The payload is 4 + 1,359 = 1,363 bytes, so the second
    // fragment holds a single byte and is 34 + 4 + 1 = 39 bytes long.
    const std::vector<Network::Packet> two = SendUniforms(1359);
    ASSERT_EQ(two.size(), 4u);
    const UDPPacketHeader a = HeaderOf(two[1]), b = HeaderOf(two[2]);
    EXPECT_EQ(two[1].GetLength(), 1400);
    EXPECT_EQ(two[2].GetLength(), 34 + 4 + 1);
    // The fragments of one record share a sequence number and differ in groupID, which counts from
    // 0. The packet after them takes the next number, so a record uses up one number however many
    // fragments it has.
    EXPECT_EQ(a.sequence, b.sequence);
    EXPECT_EQ(a.groupID, 0);
    EXPECT_EQ(b.groupID, 1);
    EXPECT_EQ(a.groupSize, 2);
    EXPECT_EQ(b.groupSize, 2);
    EXPECT_EQ(HeaderOf(two[3]).sequence, a.sequence + 1);
    // Each fragment carries the state id, then the next piece of the payload.
    std::vector<char> joined(two[1].GetData() + 34, two[1].GetData() + 1400);
    EXPECT_EQ(std::vector<char>(two[2].GetData() + 34, two[2].GetData() + 38), Bytes().UInt(502).Get());
    joined.insert(joined.end(), two[2].GetData() + 38, two[2].GetData() + two[2].GetLength());
    EXPECT_EQ(joined, Bytes().UInt(502).String(std::string(1359, 'u')).Get());
}

TEST_F(MultiplayerClientTest, LongRecordsOfTheCurrentPacketAreCutToo)
{
    // A user name of 2,000 bytes cannot share a packet: it goes in fragments instead of being cut off.
    EnterClientState(m_client, MultiplayerClient::Connected, k_server);
    m_client.SetUserId(4);
    // The record is 4 + 4 + 4 + 2,000 = 2,012 bytes. Without the id that leaves 2,008 bytes of
    // payload, which at 1,362 per fragment makes two fragments of 1,362 and 646 bytes.
    m_client.UpdateUserName(std::string(2000, 'n'));
    m_client.Update(0.0f);
    // Pointers into the log, which stay valid because nothing more is sent before they are read.
    std::vector<const Network::Packet*> fragments;
    for (const Network::Packet& packet : m_log->datagrams)
        if (HeaderOf(packet).groupSize == 2)
            fragments.push_back(&packet);
    ASSERT_EQ(fragments.size(), 2u);
    std::vector<char> joined(fragments[0]->GetData() + 34, fragments[0]->GetData() + fragments[0]->GetLength());
    joined.insert(joined.end(), fragments[1]->GetData() + 38, fragments[1]->GetData() + fragments[1]->GetLength());
    EXPECT_EQ(joined, Bytes().UInt(510).Int(4).String(std::string(2000, 'n')).Get());
    for (const Network::Packet& packet : m_log->datagrams)
        EXPECT_LE(packet.GetLength(), 1400);
}

TEST_F(MultiplayerClientTest, ARecordLongerThanTheLargestMessageIsRefused)
{
    EnterClientState(m_client, MultiplayerClient::Connected, k_server);
    m_client.SetUserId(1);
    m_client.Update(0.0f);
    m_log->datagrams.clear();
    TestSupport::LogCapture log;
    // The limit applies to the whole record. With 4 bytes of id and 4 of length in front of the
    // text, k_maxMessageSize characters give 8,388,616 bytes, 8 over the limit. The record is
    // refused whole and logged; no part of it goes out.
    m_client.UpdateShaderUniforms(std::string(MultiplayerClient::k_maxMessageSize, 'x'));
    m_client.UpdateShaderVariant(2);
    m_client.Update(0.0f);
    EXPECT_TRUE(log.Contains("E: C: Record 502 of 8388616 bytes not sent: longer than the largest message")) << log.Text();
    for (const Network::Packet& packet : m_log->datagrams)
    {
        EXPECT_EQ(HeaderOf(packet).groupSize, 1);
        for (const RecordedUpdate& record : RecordsOf(packet))
            EXPECT_NE(record.id, Id::ShaderUniforms);
    }
    EXPECT_TRUE(FindRecord(SentRecords(), Id::ShaderVariant).has_value()) << "the records after it still go";

    // The largest message that is taken: 8,388,608 bytes of record in 6,160 fragments.
    m_log->datagrams.clear();
    // The log was cleared after SentRecords had read it, so the read position starts over as well.
    m_seen = 0;
    // Eight characters fewer bring the record to exactly the limit. Its payload of 8,388,604 bytes
    // fills 6,159 fragments of 1,362 bytes and leaves 46, hence 6,160.
    m_client.UpdateShaderUniforms(std::string(MultiplayerClient::k_maxMessageSize - 8, 'x'));
    m_client.Update(0.0f);
    size_t fragments = 0;
    for (const Network::Packet& packet : m_log->datagrams)
        if (HeaderOf(packet).groupSize > 1)
        {
            ++fragments;
            EXPECT_EQ(HeaderOf(packet).groupSize, 6160);
        }
    EXPECT_EQ(fragments, 6160u);
}

TEST_F(MultiplayerClientTest, WritePendingPacketFragmentsTakesARecordWithOrWithoutItsHeader)
{
    EnterClientState(m_client, MultiplayerClient::Connected, k_server);
    const std::vector<char> record = Bytes().UInt(206).Int(42).Get();
    QV::FileHandle bare(new QV::MemoryFile(record.data(), record.size()), {});
    // The second argument says whether the file starts with the record itself. With false the file
    // begins with a 34-byte header, which is skipped; the header here is filled with the letter h
    // so that any of it leaking into the record would show.
    m_client.WritePendingPacketFragments(bare, true);
    std::vector<char> headed(34, 'h');
    headed.insert(headed.end(), record.begin(), record.end());
    QV::FileHandle withHeader(new QV::MemoryFile(headed.data(), headed.size()), {});
    m_client.WritePendingPacketFragments(withHeader, false);
    // Both records leave with this one step and must arrive as the same eight bytes, whichever
    // form they were given in.
    m_client.Update(0.0f);
    size_t found = 0;
    for (const RecordedUpdate& sent : SentRecords())
        if (sent.id == Id::ShaderVariant)
        {
            EXPECT_EQ(sent.bytes, record);
            ++found;
        }
    EXPECT_EQ(found, 2u);

    // Recorded: the entry holds the record, never the bytes before it.
    StateSync::WorldState world;
    MultiplayerClient recorder(&world);
    QV::FileHandle stream(new MemoryFileAppenable(), {});
    recorder.Record(stream);
    // The bare file was already handed to the first client, so it is put back to its start before
    // the second one reads it.
    bare.Seek(0);
    recorder.WritePendingPacketFragments(bare, true);
    recorder.WritePendingPacketFragments(withHeader, false);
    // Read without a frame step in between: these records are written to the stream at once, each
    // as an entry of its own.
    const auto entries = TestSupport::ReadRecording(stream.GetPointerConst(), stream.GetSize());
    ASSERT_EQ(entries.size(), 2u);
    for (const auto& entry : entries)
    {
        ASSERT_EQ(entry.records.size(), 1u);
        EXPECT_EQ(entry.records[0].bytes, record);
    }
}

// [SECTION] Voice

TEST_F(MultiplayerClientTest, VoiceIsEncipheredAndFragmentedAndItsKeyIsNeverLogged)
{
    std::vector<int16_t> samples(StateSync::k_audioSamplesPerFrame);
    int64_t sum = 0;
    for (size_t i = 0; i < samples.size(); ++i)
    {
        // The signs alternate, so the plain average would be close to zero. The expected mean sums
        // the absolute values instead, and the integer division drops the fraction. The values
        // stay below 9,000 and fit 16 bits.
        samples[i] = int16_t((i % 2 ? -1 : 1) * int(i * 13 % 9000));
        sum += std::abs(int(samples[i]));
    }
    const int32_t mean = int32_t(sum / 1354);
    const std::vector<char> plain(reinterpret_cast<const char*>(samples.data()),
                                  reinterpret_cast<const char*>(samples.data()) + 2708);

    for (const bool muted : {false, true})
    {
        SCOPED_TRACE(muted ? "muted" : "speaking");
        auto log = std::make_shared<TransportLog>();
        StateSync::WorldState world;
        MultiplayerClient client(&world, RecordingTransport::Factory(log));
        EnterClientState(client, MultiplayerClient::Connected, k_server);
        client.SetUserId(6);
        client.Update(0.0f);
        log->datagrams.clear();
        // Set after connecting, because Connect mutes the client; set earlier, the speaking case
        // would be muted as well.
        client.SetIsMuted(muted);
        TestSupport::LogCapture capture;
        client.UpdateAudioBuffer(samples.data(), 2708, 12.25);
        client.Update(0.0f);
        EXPECT_FALSE(capture.Contains(k_voiceKey));

        // The current packet, two full fragments of one sequence, then the packet with the mean.
        ASSERT_GE(log->datagrams.size(), 4u);
        const Network::Packet& a = log->datagrams[1];
        const Network::Packet& b = log->datagrams[2];
        EXPECT_EQ(a.GetLength(), 1400);
        EXPECT_EQ(b.GetLength(), 1400);
        EXPECT_EQ(HeaderOf(a).sequence, HeaderOf(b).sequence);
        EXPECT_EQ(HeaderOf(a).groupSize, 2);
        EXPECT_EQ(HeaderOf(b).groupID, 1);
        std::vector<char> joined(a.GetData() + 34, a.GetData() + 1400);
        joined.insert(joined.end(), b.GetData() + 38, b.GetData() + 1400);
        // The record has 20 bytes in front of the voice: id 4, slot 4, time 8 and length 4. With
        // 2,708 bytes of voice the payload behind the id is 2,724 bytes, exactly 2 * 1,362, which
        // is why both fragments are full.
        ASSERT_EQ(joined.size(), 20u + 2708u);
        EXPECT_EQ(std::vector<char>(joined.begin(), joined.begin() + 20),
                  Bytes().UInt(400).Int(6).Double(12.25).UInt(2708).Get());
        // Only the voice is enciphered. The id, slot, time and length before it were compared in
        // the clear above.
        std::vector<char> voice(joined.begin() + 20, joined.end());
        EXPECT_NE(voice, muted ? std::vector<char>(2708, 0) : plain) << "enciphered";
        // Running the cipher again with the same key undoes it. A muted client still sends a full
        // voice record, but its samples are zeros once deciphered.
        StreamCipher::CryptWithKey(voice.data(), voice.size(), k_voiceKey);
        EXPECT_EQ(voice, muted ? std::vector<char>(2708, 0) : plain);

        const std::optional<RecordedUpdate> means = FindRecord(RecordsOf(log->datagrams[3]), Id::UserAudioBufferMeans);
        ASSERT_TRUE(means.has_value());
        // The mean is the same for the muted and the speaking client, so it is taken from the
        // samples before they are replaced by silence.
        EXPECT_EQ(means->bytes, Bytes().UInt(254).Int(6).Int(mean).Get()) << "the mean of what was heard";
        EXPECT_TRUE(Picture(world).audio == std::vector<char>(StateSync::k_userAudioBlockSize, 0))
            << "a connected client keeps no voice";
    }

    // The key is a setting: another key, another cipher.
    auto log = std::make_shared<TransportLog>();
    StateSync::WorldState world;
    MultiplayerClient client(&world, RecordingTransport::Factory(log));
    EnterClientState(client, MultiplayerClient::Connected, k_server);
    client.SetIsMuted(false);
    // The setting is changed only around this one call and put back before the frame step. The
    // voice must therefore be enciphered in the call itself; if it waited for the step, it would
    // use the usual key.
    ConfigManager::m_variables.SetString(MultiplayerClient::k_voiceKeySetting, "another key");
    client.UpdateAudioBuffer(samples.data(), 2708, 1.0);
    ConfigManager::m_variables.SetString(MultiplayerClient::k_voiceKeySetting, k_voiceKey);
    client.Update(0.0f);
    ASSERT_GE(log->datagrams.size(), 3u);
    // This client has made no step yet, so there is no open packet to close and the voice is in
    // the first datagram. Its samples start at byte 34 + 20 = 54, which leaves 1,346 bytes of
    // voice in the first fragment. A stream cipher can be undone from its start without the rest.
    std::vector<char> voice(log->datagrams[0].GetData() + 54, log->datagrams[0].GetData() + 1400);
    StreamCipher::CryptWithKey(voice.data(), voice.size(), "another key");
    EXPECT_TRUE(std::equal(voice.begin(), voice.end(), plain.begin()));
}

TEST_F(MultiplayerClientTest, VoiceOfflineIsKeptAndWhileRecordingOnlyItsMeanIsRecorded)
{
    // Samples of -100 throughout give a mean of 100, so the sign is dropped here too.
    std::vector<int16_t> samples(StateSync::k_audioSamplesPerFrame, -100);
    m_client.UpdateAudioBuffer(samples.data(), 2708, 3.5);
    // A pointer into the world state's own block, at the entry of slot 0. It is read again after
    // the next update without being fetched anew.
    const char* entry = m_world.GetUserAudioBytes();
    EXPECT_EQ(std::memcmp(entry, samples.data(), 2708), 0) << "kept as heard, not enciphered";
    double time = 0.0;
    std::memcpy(&time, entry + StateSync::k_audioTimeOffset, sizeof(time));
    EXPECT_EQ(time, 3.5);
    EXPECT_EQ(m_world.Get(F::UserAudioBufferMeans, 0), 100);

    // More bytes than an entry holds are cut to the entry; the time stays where it belongs.
    std::vector<int16_t> longer(3000, 5);
    // 6,000 bytes are offered where an entry has room for far fewer. Without the cut the samples
    // would run over the time stored behind them and into the entry of slot 1.
    m_client.UpdateAudioBuffer(longer.data(), longer.size() * 2, 4.5);
    std::memcpy(&time, entry + StateSync::k_audioTimeOffset, sizeof(time));
    EXPECT_EQ(time, 4.5);
    EXPECT_EQ(std::memcmp(entry + StateSync::k_audioEntrySize, std::vector<char>(8, 0).data(), 8), 0)
        << "slot 1's entry is untouched";

    ClientRecording recording(m_client);
    m_client.UpdateAudioBuffer(samples.data(), 2708, 5.5);
    const std::vector<RecordedUpdate> records = recording.Take();
    // One record, the mean: the voice itself, record 400, is left out of a recording.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].bytes, Bytes().UInt(254).Int(0).Int(100).Get());
}

// [SECTION] The supplemental image

TEST_F(MultiplayerClientTest, TheImageGoesOverTheStreamInPiecesOrIntoTheRecordingWithoutItsBytes)
{
    std::vector<char> png(70000);
    for (size_t i = 0; i < png.size(); ++i)
        png[i] = char(i * 31);
    QV::FileHandle image(new MemoryFileAppenable(), {});
    image.Write(png.data(), png.size());

    // Offline: kept with its bytes, nothing sent.
    m_client.UpdateSupplementalImage("slide.png", image);
    EXPECT_EQ(m_world.GetSupplementalImageName(), "slide.png");
    EXPECT_EQ(m_world.GetSupplementalImage().GetSize(), png.size());

    EnterClientState(m_client, MultiplayerClient::Connected, k_server);
    m_client.UpdateSupplementalImage("slide.png", image);
    EXPECT_TRUE(m_world.GetSupplementalImageName().empty()) << "a connected client stores nothing";
    std::vector<char> message;
    // The pieces are plain cuts of one message with no header of their own, so appending them in
    // order gives the message back.
    for (const Network::Packet& piece : m_log->streamPieces)
    {
        EXPECT_LE(piece.GetLength(), 32768);
        message.insert(message.end(), piece.GetData(), piece.GetData() + piece.GetLength());
    }
    EXPECT_EQ(m_log->streamPieces.size(), 3u);
    // The length at the front counts itself: 8 for the length, 4 for the id, 4 for the name's
    // length and 8 for the image's length make 24, then 9 for the name and 70,000 for the image.
    // That is 70,033 bytes, sent as two pieces of 32,768 and one of 4,497.
    EXPECT_EQ(message, Bytes().UInt64(24 + 9 + 70000).UInt(700).String("slide.png").UInt64(70000).Append(png).Get());
    // The second number of each pair lies before the first of the three pieces and after the last,
    // so the switch brackets the whole message.
    const std::vector<std::pair<bool, size_t>> switches = {{true, 0}, {false, 3}};
    EXPECT_EQ(m_log->keepAliveSwitches, switches) << "no keep-alive between the pieces";

    // Recording: the name with an empty image, in an entry of its own.
    StateSync::WorldState world;
    MultiplayerClient client(&world);
    QV::FileHandle stream(new MemoryFileAppenable(), {});
    client.Record(stream);
    client.UpdateSupplementalImage("slide.png", image);
    EXPECT_EQ(world.GetSupplementalImageName(), "slide.png");
    // The live state of the recording client gets the empty image as well, not just the stream, so
    // it matches what a replay of the recording would build.
    EXPECT_EQ(world.GetSupplementalImage().GetSize(), 0u);
    const auto entries = TestSupport::ReadRecording(stream.GetPointerConst(), stream.GetSize());
    ASSERT_EQ(entries.size(), 1u);
    ASSERT_EQ(entries[0].records.size(), 1u);
    EXPECT_EQ(entries[0].records[0].bytes, Bytes().UInt(700).String("slide.png").UInt64(0).Get());
}

// [SECTION] The frame step

TEST_F(MultiplayerClientTest, AConnectedClientSendsEveryFrameAndKeepAlivesOnlyWithoutAPacket)
{
    // A paused client without a slot has no packet open, so the frame step sends a bare header of
    // 34 bytes as a keep-alive.
    EnterClientState(m_client, MultiplayerClient::Paused, k_server);
    m_client.Update(0.0f);
    ASSERT_EQ(m_log->datagrams.size(), 1u);
    EXPECT_EQ(m_log->datagrams[0].GetLength(), 34);
    EXPECT_EQ(HeaderOf(m_log->datagrams[0]).type, PacketType::KeepAlive);
    EXPECT_EQ(std::string(m_log->datagrams[0].GetData(), 4), "ts01");

    m_client.Unpause();
    m_client.SetUserId(2);
    m_client.Update(0.0f);
    EXPECT_EQ(HeaderOf(m_log->datagrams[1]).type, PacketType::StateUpdates) << "the local user's avatar";
    // Keep-alives and update packets draw on the same sequence counter.
    EXPECT_EQ(HeaderOf(m_log->datagrams[1]).sequence, HeaderOf(m_log->datagrams[0]).sequence + 1);
    // Name, affiliation, colour, mute flag, avatar address and version.
    std::vector<uint32_t> ids;
    for (const RecordedUpdate& record : RecordsOf(m_log->datagrams[1]))
        ids.push_back(record.id);
    // The order is part of the check: the avatar is written on the first step with a slot, and its
    // records go out in this sequence in one packet.
    EXPECT_EQ(ids, (std::vector<uint32_t>{510, 511, 218, 228, 525, 253}));
    EXPECT_EQ(FindRecord(RecordsOf(m_log->datagrams[1]), 510)->bytes, Bytes().UInt(510).Int(2).String("Ann").Get());

    // Paused: the records of the frame's setters stay home, the empty packet still goes.
    m_client.Pause();
    m_client.UpdateShaderVariant(8);
    m_client.Update(0.0f);
    ASSERT_EQ(m_log->datagrams.size(), 3u);
    EXPECT_EQ(m_log->datagrams[2].GetLength(), 34);
    EXPECT_EQ(HeaderOf(m_log->datagrams[2]).type, PacketType::StateUpdates);
    EXPECT_EQ(m_world.Get(F::ShaderVariant), 8);
}

TEST_F(MultiplayerClientTest, UnacknowledgedRecordsAreAppliedAgainExceptTheSkippedIds)
{
    EnterClientState(m_client, MultiplayerClient::Connected, k_server);
    m_client.SetUserId(3);
    m_client.UpdateShaderVariant(5);
    EXPECT_EQ(m_world.Get(F::ShaderVariant), -1) << "a connected client does not store";
    m_client.Update(0.0f);
    EXPECT_EQ(m_world.Get(F::ShaderVariant), 5) << "the first record of the kept packet";
    EXPECT_TRUE(m_world.GetChanged());
    // Puts the default back by hand, as an older value from elsewhere would. Only another pass
    // over the kept packet can bring the 5 back, since nothing in this test acknowledges it.
    m_world.Set(F::ShaderVariant, -1);
    m_client.Update(0.0f);
    EXPECT_EQ(m_world.Get(F::ShaderVariant), 5) << "again every frame until the server acknowledges it";

    // Each skipped record the first of its packet: its value never reaches the live state.
    using C = MultiplayerClient;
    using W = StateSync::WorldState;
    std::vector<int16_t> voice(StateSync::k_audioSamplesPerFrame, 300);
    // Each row has a setter and a check that would be true if its record had been applied again.
    // The client below has slot 1, so values kept per user are looked up at slot 1, where a
    // reapplied record would put them.
    const struct
    {
        uint32_t id;
        std::function<void(C&)> call;
        std::function<bool(const W&)> applied;
    } cases[] = {
        {204, [](C& c) { c.UpdateHeadTransform(Pattern(1.0f)); },
         [](const W& w) { return w.Get(F::HeadTransform, 1) == Pattern(1.0f); }},
        {205, [](C& c) { c.UpdateHandleTransforms(Pattern(1.0f), Pattern(2.0f)); },
         [](const W& w) { return w.Get(F::FirstHandTransform, 1) == Pattern(1.0f); }},
        {244, [](C& c) { c.UpdateTimepointID(3); }, [](const W& w) { return w.Get(F::TimepointID) == 3; }},
        {245, [](C& c) { c.UpdateAttachedTimepointID(3); },
         [](const W& w) { return w.Get(F::AttachedTimepointID) == 3; }},
        {246, [](C& c) { c.UpdateIsMoviePlaying(true); }, [](const W& w) { return w.Get(F::IsMoviePlaying); }},
        {247, [](C& c) { c.UpdateIsAttachedMoviePlaying(true); },
         [](const W& w) { return w.Get(F::IsAttachedMoviePlaying); }},
        {248, [](C& c) { c.UpdateFrameHz(9); }, [](const W& w) { return w.Get(F::FrameHz) == 9; }},
        {249, [](C& c) { c.UpdateAttachedFrameHz(9); }, [](const W& w) { return w.Get(F::AttachedFrameHz) == 9; }},
        {250, [](C& c) { c.UpdateMultiTrackingHash("hash"); },
         [](const W& w) { return w.Get(F::MultiTrackingHash)[0] == 'h'; }},
        {262, [](C& c) { c.UpdateIsMirrorModeEnabled(true); }, [](const W& w) { return w.IsMirrorModeEnabled(); }},
        {400, [&](C& c) { c.UpdateAudioBuffer(voice.data(), 2708, 1.0); },
         [](const W& w) { return w.GetUserAudioBytes()[StateSync::k_audioEntrySize] != 0; }},
        {502, [](C& c) { c.UpdateShaderUniforms("{}"); },
         [](const W& w) { return w.GetSlots().Get<S::ShaderUniforms>() == "{}"; }},
        {503, [](C& c) { c.UpdateAttachedShaderUniforms("{}"); },
         [](const W& w) { return w.GetSlots().Get<S::AttachedShaderUniforms>() == "{}"; }},
        {505, [](C& c) { c.UpdateUserGeometry("g"); },
         [](const W& w) { return w.GetSlots().Get<S::UserGeometry>().at(1) == "g"; }},
        {506, [](C& c) { c.UpdateCountingPoints({{{1, 1, 1}, 1, 1}}); },
         [](const W& w) { return !w.GetSlots().Get<S::CountingPoints>().empty(); }},
        {508, [](C& c) { c.UpdateArrowDecorations({{}}); },
         [](const W& w) { return !w.GetSlots().Get<S::ArrowDecorations>().empty(); }},
        {509, [](C& c) { c.UpdateBoxDecorations({{}}); },
         [](const W& w) { return !w.GetSlots().Get<S::BoxDecorations>().empty(); }},
        {524, [](C& c) { c.UpdateMultiTrackingSeries({{1, {}}}); },
         [](const W& w) { return !w.GetSlots().Get<S::MultiTrackingSeries>().empty(); }},
        {526, [](C& c) { c.UpdateDrawingPoints({{1, 2, 3}}); },
         [](const W& w) { return w.GetSlots().Get<S::DrawingPoints>().at(1).position == glm::vec3(1, 2, 3); }},
    };
    std::vector<uint32_t> ids;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.id);
        ids.push_back(c.id);
        StateSync::WorldState world;
        MultiplayerClient client(&world);
        EnterClientState(client, MultiplayerClient::Connected, k_server);
        client.SetUserId(1);
        // Called before the first frame step, so this record stands ahead of the avatar records
        // that the step adds and is the first of its packet.
        c.call(client);
        client.Update(0.0f);
        // A second step, because the kept packet is gone through again on each one; a value let
        // through only then would be missed with a single step.
        client.Update(0.0f);
        EXPECT_FALSE(c.applied(world));
    }
    // Compared with the client's own list, order included. An id added to that list without a row
    // here, or a row for an id that is not on it, fails the test.
    EXPECT_EQ(ids, MultiplayerClient::NeverReappliedIds());
}

TEST_F(MultiplayerClientTest, ReapplyingStopsAtTheFirstPacketWithoutRecords)
{
    EnterClientState(m_client, MultiplayerClient::Connected, k_server);
    m_client.SetUserId(3);
    // Sends the avatar and leaves an open packet without records behind it.
    m_client.Update(0.0f);
    // A collection sent whole closes the frame's empty packet before its own.
    m_client.UpdateShaderUniforms("{}");
    m_client.UpdateColorPalette(4);
    m_client.Update(0.0f);
    // The kept packets are the empty one, the uniforms and then the palette. The pass ends at the
    // empty packet, so the palette behind it does not reach the world state.
    EXPECT_EQ(m_world.Get(F::ColorPalette), -1);
}

TEST_F(MultiplayerClientTest, KeptPacketsAreDroppedAfter33UnlessTheirRetriesAllowAnotherSend)
{
    EnterClientState(m_client, MultiplayerClient::Connected, k_server);
    // Builds an update packet by hand: 34 bytes of tag and header, then one record. The sequence
    // number 777 makes it easy to find among the client's own packets, and the 2 in retries is the
    // number of further sends it allows.
    std::vector<char> bytes(34, 0);
    std::memcpy(bytes.data(), "ts01", 4);
    UDPPacketHeader header;
    header.type = PacketType::StateUpdates;
    header.retries = 2;
    header.sequence = 777;
    std::memcpy(bytes.data() + 4, &header, sizeof(header));
    const std::vector<char> record = Bytes().UInt(212).Int(9).Get();
    bytes.insert(bytes.end(), record.begin(), record.end());
    Network::Packet own(bytes.data(), bytes.size());
    // The packet has no address yet; the client has to fill in the server's before sending, which
    // the lambda below checks.
    m_client.PushUpdatePacket(own);
    m_client.Update(0.0f);
    std::vector<uint8_t> retries;
    // Goes through the whole log each time, so the result is the total number of sends so far. It
    // also refills the retries list, so that list is only up to date after a call.
    auto sends = [&] {
        retries.clear();
        for (const Network::Packet& packet : m_log->datagrams)
            if (HeaderOf(packet).sequence == 777)
            {
                retries.push_back(HeaderOf(packet).retries);
                EXPECT_EQ(packet.GetAddress(), k_server) << "addressed to the server";
                EXPECT_EQ(std::vector<char>(packet.GetData() + 34, packet.GetData() + 42), record);
            }
        return retries.size();
    };
    EXPECT_EQ(sends(), 1u);
    for (int frame = 0; frame < 32; ++frame)
        m_client.Update(0.0f);
    // Merely being unacknowledged does not cause another send: after 33 steps in all the packet
    // has still gone out once.
    EXPECT_EQ(sends(), 1u) << "kept while 33 packets are";
    // Given up as lost beyond 33 kept packets: sent again while its retries byte allows, one less each time.
    for (int frame = 0; frame < 100; ++frame)
        m_client.Update(0.0f);
    // The first send carries 2, the resends 1 and 0. At 0 no further send is allowed, so the
    // packet is dropped for good and the total stays at three.
    EXPECT_EQ(sends(), 3u);
    EXPECT_EQ(retries, (std::vector<uint8_t>{2, 1, 0}));
}

TEST_F(MultiplayerClientTest, AServerSilentForMoreThanFiveSecondsIsDropped)
{
    // A client in the room loses the server; one that never got a place says the server did not answer.
    const struct
    {
        int32_t slot;
        const char* line;
    } cases[] = {
        {3, "I: C: Lost connection with room (10.0.1.5)\n"},
        {-1, "I: C: Could not join room (10.0.1.5): the server did not answer\n"},
    };
    // Counts the transports the log should have seen. In the first round entering the room makes
    // number 1 and the Init at the end number 2. The second round goes on with number 2, and its
    // closing Init makes number 3.
    int transports = 1;
    for (const auto& each : cases)
    {
        Platform::ManualClockSource clock(100'000'000'000ull);
        // Installed before the client connects, so that the time of the connection is read from
        // the same clock the test moves forward.
        Platform::SetManualClockSource(&clock);
        EnterClientState(m_client, MultiplayerClient::Connected, k_server);
        ++transports;
        m_client.SetUserId(each.slot);
        const int closes = m_log->closes;
        // Exactly five seconds of silence are still allowed; the limit has to be passed, which the
        // further second below does.
        clock.AdvanceSeconds(5.0);
        m_client.Update(0.0f);
        EXPECT_EQ(m_client.GetState(), MultiplayerClient::Connected);
        // Started only now, so the captured text holds what the drop logs and not what connecting
        // logged. The comparison is exact, so one line and no second one is expected.
        TestSupport::LogCapture log;
        clock.AdvanceSeconds(1.0);
        m_client.Update(0.0f);
        // The clock is a local of this loop, so the global pointer to it has to be cleared before
        // the round ends.
        Platform::SetManualClockSource(nullptr);
        EXPECT_EQ(m_client.GetState(), MultiplayerClient::Offline);
        EXPECT_EQ(log.Text(), each.line);
        EXPECT_EQ(m_log->closes, closes + 1);
        m_client.Init();
        EXPECT_EQ(m_log->transportsMade, transports) << "the transport was released";
    }
}

TEST_F(MultiplayerClientTest, RecordingHoldsOneEntryPerFrameAndCollectionsAheadOfIt)
{
    QV::FileHandle stream(new MemoryFileAppenable(), {});
    m_client.Record(stream);
    // Nothing has been recorded yet, so no entry is written, but the time still moves on: the next
    // entry carries 0.5.
    m_client.Update(0.5f);
    EXPECT_EQ(stream.GetSize(), 0u) << "no entry before the first packet";

    m_client.UpdateShaderVariant(1);
    // The uniforms are a collection: their entry is written inside the call, ahead of the shader
    // variant that was set before them and is still waiting in the closed packet. A reader of the
    // stream therefore sees them in a different order from the calls.
    m_client.UpdateShaderUniforms("{}");
    m_client.UpdateColorPalette(2);
    // Moves the time to 0.75 and then writes the two waiting packets, so both carry the time after
    // the step.
    m_client.Update(0.25f);
    m_client.Update(0.25f);
    const auto entries = TestSupport::ReadRecording(stream.GetPointerConst(), stream.GetSize());
    ASSERT_EQ(entries.size(), 4u);
    // The collection's own entry comes at once; the packet it closed and the frame's packet at the step.
    EXPECT_EQ(entries[0].time, 0.5);
    ASSERT_EQ(entries[0].records.size(), 1u);
    EXPECT_EQ(entries[0].records[0].id, Id::ShaderUniforms);
    ASSERT_EQ(entries[1].records.size(), 1u);
    EXPECT_EQ(entries[1].records[0].id, Id::ShaderVariant);
    ASSERT_EQ(entries[2].records.size(), 1u);
    EXPECT_EQ(entries[2].records[0].id, Id::ColorPalette);
    EXPECT_EQ(entries[2].time, 0.75);
    EXPECT_TRUE(entries[3].records.empty()) << "a frame without changes";
    EXPECT_EQ(entries[3].time, 1.0);
}

// A busy frame closes several packets while recording: each becomes an entry of the frame, in order, with
// exactly its records, and the next frame's packets (in buffers the earlier ones leave behind) carry only
// their own.
TEST_F(MultiplayerClientTest, EveryPacketOfARecordedFrameIsAnEntryOfItsOwn)
{
    QV::FileHandle stream(new MemoryFileAppenable(), {});
    m_client.Record(stream);
    // Builds a node from its frame and index, so each node of the test differs from the others and
    // one that is lost, doubled or out of place is noticed.
    const auto node = [](int frame, int i) {
        DrawingManagerRecords::DrawingNode n;
        n.position = {float(frame), float(i), 0.5f};
        n.normal = {0, 1, 0};
        n.color = {float(i % 256), 0, 255};
        n.size = 0.25f * float(i + 1);
        n.strokeId = uint16_t(frame * 1000 + i);
        n.command = frame;
        n.brushType = i;
        return n;
    };
    const auto expected = [](const DrawingManagerRecords::DrawingNode& n) {
        return Bytes()
            .UInt(526)
            .Int(0)
            .Vec3(n.position)
            .Vec3(n.normal)
            .Vec3(n.color)
            .Float(n.size)
            .UInt16(n.strokeId)
            .Int(n.command)
            .Int(n.brushType)
            .Get();
    };
    // 23 records of 58 bytes fill a packet's 1,366 bytes of room.
    const struct
    {
        int nodes;
        float dt;
        std::vector<size_t> perEntry;
    } frames[] = {{50, 0.5f, {23, 23, 4}}, {30, 0.25f, {23, 7}}};
    // The stream only grows, so each round parses just the bytes added since the last one. That
    // works because an entry is complete when the frame step returns.
    size_t read = 0;
    double time = 0.0;
    for (int f = 0; f < 2; ++f)
    {
        SCOPED_TRACE(f);
        for (int i = 0; i < frames[f].nodes; ++i)
            m_client.UpdateDrawingPoints(node(f, i));
        m_client.Update(frames[f].dt);
        time += frames[f].dt;
        const auto entries = TestSupport::ReadRecording(stream.GetPointerConst() + read, stream.GetSize() - read);
        read = stream.GetSize();
        ASSERT_EQ(entries.size(), frames[f].perEntry.size());
        // Counts on across the entries of a frame, so the check also covers the order between one
        // packet and the next.
        int i = 0;
        for (size_t e = 0; e < entries.size(); ++e)
        {
            // All entries of a frame carry the same time, 0.5 for the first frame and 0.75 for the
            // second.
            EXPECT_EQ(entries[e].time, time);
            ASSERT_EQ(entries[e].records.size(), frames[f].perEntry[e]);
            for (const RecordedUpdate& record : entries[e].records)
                EXPECT_EQ(record.bytes, expected(node(f, i++))) << "node " << i - 1;
        }
    }
}

TEST_F(MultiplayerClientTest, InitTakesTheLocalPortFromTheSettings)
{
    ConfigManager::m_variables.SetInt("localUDP", 27500);
    m_client.Init();
    // Put back right after Init, which has read the setting by then; the other tests expect the 0
    // from the suite's setup.
    ConfigManager::m_variables.SetInt("localUDP", 0);
    EXPECT_EQ(m_log->localPort, 27500);
    // A client without a factory still goes through Init, a setter and a frame step.
    MultiplayerClient plain(&m_world);
    plain.Init();
    plain.UpdateShaderVariant(1);
    plain.Update(0.1f);
    EXPECT_EQ(plain.GetState(), MultiplayerClient::Initialized) << "the null transport sends nowhere";
}

} // namespace
