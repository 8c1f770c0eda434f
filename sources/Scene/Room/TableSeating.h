#pragma once

// Seating of the users of a room around the conference table while mirror mode is on: each remote user gets a
// chair (seats in slot order, the local user's slot skipped), and heads and hands are carried to it. Room
// coordinates: x and y horizontal, z up.

#include <glm/glm.hpp>

#include "TsApi.h"

class RoomManager;

// The fixed centre of the conference table.
TS_API glm::vec3 GetTableSeatingCenter();
// The seat's position: its chair's position raised by 1.1, or (0, 0, 0) unless the room has exactly 10 chairs.
TS_API glm::vec3 GetTableSeatPosition(int seat, const RoomManager* room);
// A remote user's head: turned towards the table and moved to the seat.
TS_API void GetTableSeatedHeadTransform(glm::mat4& head, int userSlot, int localUserSlot, const RoomManager* room);
// A remote user's hand or tool: turned and carried to the seat with its own offset.
TS_API void GetTableSeatedHandTransform(glm::mat4& hand, int userSlot, int localUserSlot, const RoomManager* room);
