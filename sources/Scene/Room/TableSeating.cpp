/*
 * Carries a remote user's head or hand matrix to a chair: the slot gives a seat, the seat a chair,
 * and the chair's position gives both the place and the turn about z. Head and hand share that
 * turn and differ only in how the translation is built. Nothing is stored between calls.
 */
#include "Scene/Room/TableSeating.h"

#include <cmath>

#include <glm/gtc/matrix_transform.hpp>

#include "Scene/Room/RoomManager.h"

namespace
{
constexpr int k_tableSeatChairs = 10;
constexpr float k_tableSeatHeight = 1.1f;

int TableChairOfSeat(int seat)
{
    constexpr int k_chairs[10] = {2, 8, 6, 9, 5, 7, 4, 0, 3, 1};
    return (seat >= 1 && seat <= 9) ? k_chairs[seat] : 2;
}

// The seat of a remote user and its turn about z.
glm::mat4 TableSeatTurn(int userSlot, int localUserSlot, const RoomManager* room, glm::vec3& seatPosition)
{
    // Closes the gap left by the local slot: with local slot 2, slots 0, 1, 3 and 4 take seats 0,
    // 1, 2 and 3.
    const int seat = userSlot > localUserSlot ? userSlot - 1 : userSlot;
    seatPosition = GetTableSeatPosition(seat, room);
    const glm::vec3 c = GetTableSeatingCenter();
    const float dx = c.x - seatPosition.x;
    const float dy = c.y - seatPosition.y;
    const float denominator = std::sqrt(dy * dy + dx * dx);
    // A chair at the centre itself has no direction: the base angle alone.
    const float g = denominator > 0.0f ? dx / denominator : 0.0f;
    constexpr float k_pi = 3.14159265f;
    float angle = 0.0f;
    // With g = 0.5, seat 3 turns by 180 + 33.75 degrees, seat 5 by 180 - 40.5 and seat 7 by -40.5.
    if (seat <= 4)
        angle = k_pi + 1.1780972f * g;
    else if (seat == 5)
        angle = k_pi - 1.4137166f * g;
    else
        angle = -1.4137166f * g;
    return glm::rotate(glm::mat4(1.0f), angle, glm::vec3(0.0f, 0.0f, 1.0f));
}
} // namespace

glm::vec3 GetTableSeatingCenter() { return glm::vec3(0.0f, -0.9f, 1.3f); }

glm::vec3 GetTableSeatPosition(int seat, const RoomManager* room)
{
    if (!room || room->GetChairCount() != k_tableSeatChairs)
        return glm::vec3(0.0f);
    const std::vector<glm::mat4> chairs = room->GetChairTransforms();
    const size_t index = size_t(TableChairOfSeat(seat));
    if (index >= chairs.size())
        return glm::vec3(0.0f);
    const glm::vec3 position(chairs[index][3]);
    return position + glm::vec3(0.0f, 0.0f, k_tableSeatHeight);
}

void GetTableSeatedHeadTransform(glm::mat4& head, int userSlot, int localUserSlot, const RoomManager* room)
{
    glm::vec3 seat(0.0f);
    const glm::mat4 turn = TableSeatTurn(userSlot, localUserSlot, room, seat);
    head = turn * head;
    // Replaces the translation outright, so the head's own offset is dropped and only its turned
    // axes survive.
    head[3] = glm::vec4(seat, 1.0f);
}

void GetTableSeatedHandTransform(glm::mat4& hand, int userSlot, int localUserSlot, const RoomManager* room)
{
    glm::vec3 seat(0.0f);
    const glm::mat4 turn = TableSeatTurn(userSlot, localUserSlot, room, seat);
    hand = glm::translate(glm::mat4(1.0f), seat) * turn * hand;
}
