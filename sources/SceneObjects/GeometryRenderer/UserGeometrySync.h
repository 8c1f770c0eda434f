#pragma once

// What a user draws with the scene's geometry renderer for one frame (laser lines, measuring lines, points,
// spheres) as a short text, shared with the other users of a room and recorded into narrations, and the
// replay of the other users' texts into the local renderer.
//
// The text is a run of primitives; a primitive is its vertex texts "%.3f,%.3f,%.3f,%.3f,%d,%d,%d,%d;" (x, y,
// z, size, r, g, b, a), then a tag ("l" line strip, "p" points, "c" cylinder strip, "s" spheres) and ":".
// A caller adds its vertices to the renderer, calls the matching Append operation, and only then the End
// operation of the renderer (which moves the commit start past the vertices).
//
// A peer's text is outside input: a vertex without exactly eight fields, or with a field that is not a finite
// number in range, is a bad vertex (logged; the rest of that primitive's vertices are skipped and the earlier
// ones committed); texts longer than k_maxTextBytes are refused whole. Frame thread only.

#include <cstddef>
#include <functional>
#include <string>

#include "TsApi.h"

class IGeometryRenderer;
class MultiplayerClient;
class NarrationPlayer;
namespace StateSync
{
class WorldState;
}

class TS_API UserGeometrySync
{
public:
    // The objects of Core the sync works with, looked up on every use (they are made after the sync).
    struct Peers
    {
        IGeometryRenderer* renderer = nullptr;
        MultiplayerClient* client = nullptr;
        NarrationPlayer* narration = nullptr;
        StateSync::WorldState* worldState = nullptr;
    };

    // A text longer than this is not replayed (about 10,000 vertices).
    static constexpr size_t k_maxTextBytes = 1u << 20;

    // Shares nothing: formats no vertices, and its text goes with it.
    UserGeometrySync() = default;
    // The application's instance; the peers are looked up through `peers` on every use.
    explicit UserGeometrySync(std::function<Peers()> peers);

    void AppendLines() { Append("l"); }
    void AppendPoints() { Append("p"); }
    void AppendCylinders() { Append("c"); }
    void AppendSpheres() { Append("s"); }

    // Hands the text to the multiplayer client while it is connected or recording; always empties it.
    void SendLocal();
    // Replays the other users' texts (and slot 0 while a narration plays).
    void ApplyRemoteUsers();
    // Parses one text into the renderer of Core.
    void ApplyRemote(const std::string& text);
    // Parses one text into the given renderer.
    static void ApplyText(const std::string& text, IGeometryRenderer& renderer);

    const std::string& GetText() const { return m_text; }

private:
    void Append(const char* tag);
    void FormatPendingVertices();
    Peers GetPeers() const { return m_peers ? m_peers() : Peers{}; }

    std::function<Peers()> m_peers;
    std::string m_text;
};
