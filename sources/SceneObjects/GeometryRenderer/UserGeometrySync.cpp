/*
 * Shares the marks a user draws with the other users as text. On the sending side, Append turns
 * the renderer's uncommitted vertices into text closed by a tag and a colon, and SendLocal passes
 * the gathered text to the client and starts afresh. On the receiving side, ApplyRemoteUsers picks
 * user slots from the world state and ApplyText parses each text back into vertices and commits
 * them on the local renderer. Both sides depend on the same layout: eight comma-separated fields
 * and a semicolon per vertex, then the tag.
 */
#include "SceneObjects/GeometryRenderer/UserGeometrySync.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string_view>
#include <vector>

#include <glm/glm.hpp>

#include "SceneObjects/GeometryRenderer/IGeometryRenderer.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Media/Narration/NarrationPlayer.h"
#include "Framework/QVAssert.h"
#include "Multiplayer/StateSync/WorldState.h"

namespace
{
// Leading white space skipped, trailing characters after the number ignored; false when no number starts the
// field or it does not fit.
bool ToFloat(const std::string& field, float& value)
{
    const char* begin = field.c_str();
    char* end = nullptr;
    errno = 0;
    const float parsed = std::strtof(begin, &end);
    // The text "nan" or "inf" parses without a range error, so the finite test is what refuses it.
    // On failure value keeps what it held.
    if (end == begin || errno == ERANGE || !std::isfinite(parsed))
        return false;
    value = parsed;
    return true;
}

bool ToInt(const std::string& field, int& value)
{
    const char* begin = field.c_str();
    char* end = nullptr;
    errno = 0;
    const long parsed = std::strtol(begin, &end, 10);
    // Where long is 64 bits, 3000000000 parses without ERANGE, so the int limits are checked
    // separately.
    if (end == begin || errno == ERANGE || parsed < std::numeric_limits<int>::min() ||
        parsed > std::numeric_limits<int>::max())
        return false;
    value = int(parsed);
    return true;
}

// Splits at every separator, keeping empty pieces.
template<class Visit> void Split(std::string_view text, char separator, Visit&& visit)
{
    size_t start = 0;
    while (true)
    {
        const size_t found = text.find(separator, start);
        if (found == std::string_view::npos)
        {
            // The rest is visited even when empty, so visit runs at least once: "a;b;" gives "a",
            // "b" and "".
            visit(text.substr(start), true);
            return;
        }
        visit(text.substr(start, found - start), false);
        start = found + 1;
    }
}
} // namespace

UserGeometrySync::UserGeometrySync(std::function<Peers()> peers) : m_peers(std::move(peers))
{
}

// Call before the renderer's matching End call: a commit leaves no pending vertices to format. One
// pending vertex under tag "l" becomes "1.000,2.000,3.000,0.500,255,0,0,255;l:".
void UserGeometrySync::Append(const char* tag)
{
    FormatPendingVertices();
    m_text += tag;
    m_text += ':';
}

void UserGeometrySync::FormatPendingVertices()
{
    IGeometryRenderer* renderer = GetPeers().renderer;
    if (!renderer)
        return;
    char buffer[1024];
    for (const GeometryVertex& vertex : renderer->GetPendingVertices())
    {
        // Three decimals keep the text short at the cost of precision: 1.23456 is sent as 1.235.
        const int written = std::snprintf(buffer, sizeof(buffer), "%.3f,%.3f,%.3f,%.3f,%d,%d,%d,%d;",
                                          double(vertex.position.x), double(vertex.position.y),
                                          double(vertex.position.z), double(vertex.size), unsigned(vertex.colour[0]),
                                          unsigned(vertex.colour[1]), unsigned(vertex.colour[2]),
                                          unsigned(vertex.colour[3]));
        // snprintf returns the length it wanted, not what it stored, hence the cap at the buffer
        // size less the terminator.
        if (written > 0)
            m_text.append(buffer, std::min(size_t(written), sizeof(buffer) - 1));
    }
}

void UserGeometrySync::SendLocal()
{
    MultiplayerClient* client = GetPeers().client;
    if (client && client->IsActiveState())
        client->UpdateUserGeometry(m_text);
    // Cleared even when nothing was sent, so marks made while inactive don't pile up and go out
    // later.
    m_text.clear();
}

void UserGeometrySync::ApplyRemoteUsers()
{
    const Peers peers = GetPeers();
    const bool narrating = peers.narration && (peers.narration->GetState() == NarrationPlayer::Playing ||
                                               peers.narration->GetState() == NarrationPlayer::Paused);
    const int state = peers.client ? int(peers.client->GetState()) : int(MultiplayerClient::Offline);
    if (!(state == MultiplayerClient::Connected || state == MultiplayerClient::Paused || narrating))
        return;
    if (!peers.worldState)
        return;
    const StateSync::StringList texts = peers.worldState->GetSlots().Get<StateSync::Slot::UserGeometry>();
    const int self = peers.client ? peers.client->GetUserId() : -1;
    const uint32_t slots = peers.client ? peers.client->GetClientSlots() : 0u;
    // The limit of 32 matches the bits of the slot mask and keeps the shift defined. Slot 0 is
    // taken during narration whatever the mask or the own id says; other slots need their bit set
    // and must not be the user's own.
    for (int i = 0; i < 32 && size_t(i) < texts.size(); ++i)
        if ((narrating && i == 0) || (i != self && (slots >> i) & 1u))
            ApplyRemote(texts[size_t(i)]);
}

void UserGeometrySync::ApplyRemote(const std::string& text)
{
    if (IGeometryRenderer* renderer = GetPeers().renderer)
        ApplyText(text, *renderer);
}

// The renderer should have no pending vertices on entry, or the first commit here would take them
// too.
void UserGeometrySync::ApplyText(const std::string& text, IGeometryRenderer& renderer)
{
    if (text.size() > k_maxTextBytes)
    {
        Print(2, "User geometry string of %zu bytes refused.", text.size());
        return;
    }
    // A piece's vertices are read first and added only under a known tag: vertices left pending under an
    // unknown one would join whatever the renderer commits next.
    struct Vertex
    {
        glm::vec3 position;
        float size;
        int colour[4];
    };
    std::vector<Vertex> vertices;
    Split(text, ':', [&renderer, &vertices](std::string_view piece, bool)
    {
        std::vector<std::string_view> items;
        Split(piece, ';', [&items](std::string_view item, bool) { items.push_back(item); });
        // Safe to read, since Split yields at least one item. The tag follows the last semicolon,
        // so the loop below stops one item short.
        const std::string_view tag = items.back();
        vertices.clear();
        for (size_t v = 0; v + 1 < items.size(); ++v)
        {
            // Copied to strings because the number parsers need a terminating null, which a
            // string_view lacks.
            std::vector<std::string> fields;
            Split(items[v], ',', [&fields](std::string_view field, bool) { fields.emplace_back(field); });
            Vertex vertex{};
            const bool good = fields.size() == 8 && ToFloat(fields[0], vertex.position.x) &&
                              ToFloat(fields[1], vertex.position.y) && ToFloat(fields[2], vertex.position.z) &&
                              ToFloat(fields[3], vertex.size) && ToInt(fields[4], vertex.colour[0]) &&
                              ToInt(fields[5], vertex.colour[1]) && ToInt(fields[6], vertex.colour[2]) &&
                              ToInt(fields[7], vertex.colour[3]);
            if (!good)
            {
                Print(2, "Bad vertex while parsing user geometry string. (%s:%d)", __FILE__, __LINE__);
                // Drops this vertex and the rest of the piece; the vertices already read are still
                // committed under the tag.
                break;
            }
            vertices.push_back(vertex);
        }
        // The empty piece after the text's final colon also leaves here.
        if (tag != "l" && tag != "p" && tag != "c" && tag != "s")
            return;
        for (const Vertex& vertex : vertices)
            renderer.AddVertex(vertex.position, vertex.size, vertex.colour[0], vertex.colour[1], vertex.colour[2],
                               vertex.colour[3]);
        if (tag == "l")
            renderer.EndLines();
        else if (tag == "p")
            renderer.EndPoints();
        else if (tag == "c")
            renderer.EndCylinders();
        else
            renderer.EndSpheres();
    });
}
