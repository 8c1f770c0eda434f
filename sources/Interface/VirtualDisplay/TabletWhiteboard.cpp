// The tablet's whiteboard: strokes painted into the "Whiteboard" element's texture by a compute program, shared
// through the world state while connected, and shown on the room's screen while the tab is current.

#include <algorithm>

#include <epoxy/gl.h>

#include "Interface/MenuStates/InterfaceServices.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Render/GUI/GUIElement.h"
#include "Render/GUI/GUILoader.h"
#include "Render/Scene/QVRenderProxy.h"
#include "Render/Shader/QVShader.h"
#include "Scene/Room/RoomManager.h"
#include "Multiplayer/StateSync/StateSlotTable.h"
#include "Multiplayer/StateSync/WorldState.h"
#include "Interface/VirtualDisplay/Tablet.h"

// Gives null when the screen has no "Whiteboard" element, so each user of the texture here tests
// it before touching its size or name.
QV::TexturePtr Tablet::GetWhiteboardTexture() const
{
    QV::GUIElement* board = GetScreenElement("Whiteboard");
    return board ? board->GetRenderProxy().GetTexture() : nullptr;
}

// Maps the screen's u and v to a pixel, with v = -1 at the full height and row 0 at the top of the
// board. On a 720 x 440 board under a 600-row screen, (-1, 0) gives x = int(720 * 0.0275) = 19 and
// y = int(440 * (1 - 600 / 525 * 0.5)) = 188. Nothing is clamped: v = 1 gives y = -62, which the
// program ignores. The screen height must differ from k_whiteboardTop, the divisor being their
// difference.
glm::ivec2 Tablet::WhiteboardPoint(const glm::vec2& position, const glm::ivec2& whiteboard, int screenHeight)
{
    const float s = float(screenHeight);
    return glm::ivec2(int(float(whiteboard.x) * (0.5f + 0.4725f * position.x)),
                      int(float(whiteboard.y) * (1.0f - s / (s - float(k_whiteboardTop)) * (position.y + 1.0f) / 2.0f)));
}

// Answers Offline without a core or a client. A caller that sees Connected therefore knows that
// both exist, which is why the steps below use m_core there without testing it again.
int Tablet::ClientState() const
{
    const MultiplayerClient* client = m_core ? m_core->GetMultiplayerClient() : nullptr;
    return client ? int(client->GetState()) : int(MultiplayerClient::Offline);
}

// In a session, a paused one included, strokes take the user's avatar colour so that others can
// tell who drew; otherwise the GUI's accent colour. The stored alpha is dropped for 255:
// 0x803366CC gives (51, 102, 204, 255).
glm::ivec4 Tablet::StrokeColour() const
{
    const int state = ClientState();
    const MultiplayerClient* client = m_core ? m_core->GetMultiplayerClient() : nullptr;
    if ((client && client->IsActiveState()) || state == MultiplayerClient::Paused)
    {
        const uint32_t argb = uint32_t(ConfigManager::GetIntVariable("avatarColorARGB"));
        return glm::ivec4(int((argb >> 16) & 0xFF), int((argb >> 8) & 0xFF), int(argb & 0xFF), 255);
    }
    const glm::vec4 accent = QV::GUILoader::GetInstance()->GetColorVariable("AccentSolid");
    return glm::ivec4(glm::clamp(accent, 0.0f, 1.0f) * 255.0f);
}

// Runs the compute program once over the whole texture, either to clear it or to paint one
// segment. Without a texture of some width or a valid program it returns with the picture
// unchanged.
void Tablet::RunWhiteboardProgram(bool clear, const glm::ivec2& from, const glm::ivec2& to, const glm::ivec4& colour,
                                  float radius)
{
    const QV::TexturePtr texture = GetWhiteboardTexture();
    if (!texture || texture->m_width <= 0 || !m_whiteboardProgram || !m_whiteboardProgram->IsValid())
        return;
    glBindImageTexture(0, texture->GetName(), 0, GL_TRUE, 0, GL_READ_WRITE, GL_RGBA8);
    m_whiteboardProgram->Use();
    const auto at = [this](const char* name) { return m_whiteboardProgram->GetUniform(name).location; };
    if (clear)
    {
        if (GLint location = at("u_clear"); location >= 0)
            glUniform1i(location, 1);
    }
    else
    {
        if (GLint location = at("u_lineSegmentPoint1"); location >= 0)
            glUniform2i(location, from.x, from.y);
        if (GLint location = at("u_lineSegmentPoint2"); location >= 0)
            glUniform2i(location, to.x, to.y);
        if (GLint location = at("u_radius"); location >= 0)
            glUniform1f(location, radius);
        if (GLint location = at("u_color"); location >= 0)
            glUniform4i(location, colour.r, colour.g, colour.b, colour.a);
        // Uniforms keep their values from one dispatch to the next, so a stroke has to set this
        // back to 0, or the first one after a clear would clear again.
        if (GLint location = at("u_clear"); location >= 0)
            glUniform1i(location, 0);
    }
    // Rounded up, so that the last columns and rows of a size that is not a multiple of 4 are reached too (the
    // program ignores the pixels outside the image).
    glDispatchCompute(GLuint((texture->m_width + 3) / 4), GLuint((texture->m_height + 3) / 4), 1);
    // Several segments can be painted in one frame, each dispatch working on the same image. The
    // barrier makes the pixels of one visible to the image reads and writes of the next.
    glMemoryBarrier(GL_SHADER_IMAGE_ACCESS_BARRIER_BIT);
    QV::Shader::ResetCurrentProgram();
}

void Tablet::PaintSegment(const glm::ivec2& from, const glm::ivec2& to, const glm::ivec4& colour, float radius)
{
    RunWhiteboardProgram(false, from, to, colour, radius);
}

void Tablet::ClearWhiteboard()
{
    RunWhiteboardProgram(true, glm::ivec2(0), glm::ivec2(0), glm::ivec4(0), 0.0f);
}

// Turns one pointer position into a segment from the previous position. m_screenSize has to be set
// by then, as the mapping divides by the screen's height less the rows above the board.
void Tablet::StrokeStep(const glm::vec2& screenPosition)
{
    const QV::TexturePtr texture = GetWhiteboardTexture();
    if (!texture)
        return;
    const glm::ivec2 p =
        WhiteboardPoint(screenPosition, glm::ivec2(texture->m_width, texture->m_height), m_screenSize.y);
    // The largest int in both fields marks the start of a stroke: the first segment then begins
    // and ends at the same pixel instead of running in from far outside the board.
    const glm::ivec2 start = m_previousPoint == glm::ivec2(2147483647, 2147483647) ? p : m_previousPoint;
    const glm::ivec4 colour = StrokeColour();
    constexpr float radius = 1.0f;
    // While connected the stroke is only sent. WhiteboardFrame paints it when it appears in the
    // world state's slots, along the same path as the other users' strokes, so painting it here
    // too would do the work twice.
    if (ClientState() == MultiplayerClient::Connected)
    {
        WhiteboardStroke stroke;
        stroke.point1 = start;
        stroke.point2 = p;
        stroke.color = colour;
        stroke.radius = radius;
        m_core->GetMultiplayerClient()->UpdateWhiteboardStrokes(stroke);
    }
    else
        PaintSegment(start, p, colour, radius);
    // Kept in both cases, so that the next step joins on without a gap.
    m_previousPoint = p;
}

// One frame's work in a fixed order: shared strokes are painted, a shared clear is carried out,
// and the result is read back and shown on the room's screen.
void Tablet::WhiteboardFrame()
{
    StateSync::WorldState* world = m_core ? m_core->GetWorldState() : nullptr;
    if (ClientState() == MultiplayerClient::Connected && world)
    {
        for (const WhiteboardStroke& stroke : world->GetSlots().Get<StateSync::Slot::WhiteboardStrokes>())
            PaintSegment(stroke.point1, stroke.point2, stroke.color, stroke.radius);
        // Tested after the strokes are painted, so a clear wipes the strokes of the same frame
        // too. The flag is then sent back as false, since leaving it set would empty the board
        // again each frame.
        if (world->GetGlobalState().shouldClearWhiteboard)
        {
            ClearWhiteboard();
            m_core->GetMultiplayerClient()->UpdateShouldClearWhiteboard(false);
        }
    }
    const QV::TexturePtr texture = GetWhiteboardTexture();
    if (!texture || texture->m_width <= 0 || !m_whiteboardRaster.Valid())
        return;
    const glm::ivec3 size = m_whiteboardRaster.GetSize();
    if (size.x != texture->m_width || size.y != texture->m_height)
        return;
    texture->BindTarget(0);
    // With a pixel pack buffer bound, OpenGL would take the pointer below for an offset into that
    // buffer and not write to the raster.
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    // A row of four-byte pixels is a multiple of 4 bytes at any width, so this alignment adds no
    // padding between rows.
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    // The raster was checked above to be of the texture's size: the copy fills it exactly.
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, m_whiteboardRaster.GetScanLinePtr(0, 0));
    glBindTexture(GL_TEXTURE_2D, 0);
    if (RoomManager* room = m_core ? m_core->GetRoom() : nullptr)
    {
        room->ClearFrameBuffer();
        room->DisplayRaster(m_whiteboardRaster.MirrorY(), false);
    }
}
