// Arbitrary bytes as a narration file, played by the narration player over a world state of its own: frames of
// changing length (some longer than the player takes), seeks to the snapshots, before them, between them and past
// the end, pauses and a second playback. The recording's packets, their lengths and the snapshots' offsets come
// from the file; a damaged packet may only end the playback (or its packet), never read past the recording, and
// a crash, a read past the input, an allocation beyond the input's size or a clock that runs backwards between
// seeks is a fault.
//
// Seeds: the narration files of fuzz/corpus/NarrationFiles and recordings made by the player's tests.

#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "Multiplayer/MultiplayerClient.h"
#include "Media/Narration/NarrationFile.h"
#include "Media/Narration/NarrationHost.h"
#include "Media/Narration/NarrationPlayer.h"
#include "Platform/MessageBox.h"
#include "Framework/QVAssert.h"
#include "Framework/QVFileHandle.h"
#include "Multiplayer/StateSync/WorldState.h"

namespace NarrationPlaybackFuzzLocal
{
void PlaybackFuzzCheck(bool condition)
{
    if (!condition)
        std::abort();
}

void PlaybackFuzzQuiet(const char*, va_list)
{
}

class PlaybackFuzzHost final : public NarrationHost
{
public:
    PlaybackFuzzHost(StateSync::WorldState* world, MultiplayerClient* client) : m_world(world), m_client(client) {}
    StateSync::WorldState* GetWorldState() override { return m_world; }
    MultiplayerClient* GetClient() override { return m_client; }

private:
    StateSync::WorldState* m_world;
    MultiplayerClient* m_client;
};

void PlaybackFuzzPlay(NarrationPlayer& player, NarrationFile narration, uint8_t steer)
{
    // The audio track goes to a file and a decoder: not what is tested here.
    narration.audioTrack = QV::FileHandle();
    std::vector<double> seeks{0.0, 1.5, -2.0};
    for (const auto& [time, entry] : narration.narrationIndex)
    {
        seeks.push_back(time);
        seeks.push_back(time + 0.5);
        if (seeks.size() > 16)
            break;
    }
    if (!player.PlayNarration(narration, "fuzz"))
        return;
    const float duration = player.GetPlayingNarrationDuration();
    seeks.push_back(double(duration) - 0.1);
    size_t seek = 0;
    for (int frame = 0; frame < 48 && player.GetState() != NarrationPlayer::Idle; ++frame)
    {
        const double before = player.GetElapsedSeconds();
        const float dt = 0.05f * float((steer + frame) % 13);
        player.Update(dt);
        if (player.GetState() == NarrationPlayer::Playing)
            PlaybackFuzzCheck(player.GetElapsedSeconds() >= before);
        const float done = player.GetPlaybackPercentage();
        PlaybackFuzzCheck(done >= 0.0f && done <= 1.0f);
        if (frame % 5 == 4 && seek < seeks.size())
            player.Seek(seeks[seek++]);
        if (frame == 20 && player.PausePlaying())
        {
            player.Update(0.1f);
            player.ResumePlaying();
        }
        // The narrator's constants rewritten in the recording and its snapshots, then shown at the same time.
        if (frame == 30 && (player.GetState() == NarrationPlayer::Playing || player.GetState() == NarrationPlayer::Paused))
        {
            const double at = player.GetElapsedSeconds();
            if (player.EditCurrentPlayingConstants((steer & 1) != 0, (steer & 2) != 0, "fuzz-avatar.glb", 3, 7) &&
                player.GetState() != NarrationPlayer::Idle)
                PlaybackFuzzCheck(player.GetElapsedSeconds() == at);
        }
    }
    if (player.GetState() == NarrationPlayer::Playing || player.GetState() == NarrationPlayer::Paused)
        PlaybackFuzzCheck(player.StopPlaying());
    PlaybackFuzzCheck(player.GetState() == NarrationPlayer::Idle);
}
} // namespace NarrationPlaybackFuzzLocal

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace NarrationPlaybackFuzzLocal;
    if (size == 0)
        return 0;
    // Refused records log; the log is not what is tested here.
    static const bool quiet = [] {
        LoggingFunc = &PlaybackFuzzQuiet;
        Platform::SetMessageBoxPresenter(
            std::make_shared<Platform::HeadlessMessageBoxPresenter>([](const std::string&) {}));
        return true;
    }();
    (void)quiet;
    // An exact-size copy, so that the sanitizer sees any read past the input.
    std::unique_ptr<char[]> bytes(new char[size - 1]);
    std::copy(data + 1, data + size, bytes.get());
    const QV::FileHandle file(new MemoryFileNoCopy(bytes.get(), size - 1), {});
    NarrationFile narration;
    try
    {
        QVSerialisation::ReadFromFile(file, narration);
    }
    catch (const std::runtime_error&)
    {
        return 0;
    }
    catch (const std::length_error&)
    {
        return 0;
    }
    StateSync::WorldState world;
    MultiplayerClient client(&world);
    NarrationPlayer player(std::make_unique<PlaybackFuzzHost>(&world, &client));
    PlaybackFuzzPlay(player, narration, data[0]);
    // A second playback of the same model starts over from its beginning.
    PlaybackFuzzPlay(player, narration, uint8_t(data[0] + 7));
    return 0;
}
