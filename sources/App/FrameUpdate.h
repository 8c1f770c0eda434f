#pragma once

// The parts of the frame's update that decide from the shared room's data alone: which projects to open or
// close for the names the room holds, and the texts of the user list and the user labels. Kept apart from the
// frame so that they can be checked case by case.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "TsApi.h"

class BaseProject;
class MultiplayerClient;
namespace StateSync
{
class WorldState;
}

// What the frame does about the projects the room names.
struct SharedProjectChoice
{
    enum Action
    {
        Keep,             // the local projects already match
        Close,            // close the local projects, open nothing
        OpenPlaceholders, // close, then open the placeholder projects (silently: the room is not told)
        OpenEntries,      // close, then open the library's projects of those names
    };
    Action action = Keep;
    std::string mainPath;
    std::string attachedPath;
};

// The path of the library's project of that name, nothing when the library has none.
using ProjectPathLookup = std::function<std::optional<std::string>(const std::string& name)>;

// mainName and attachedName are the room's texts ("\n" for none, empty when the room names nothing);
// narrationActive: a narration plays or is paused. placeholderMain and placeholderAttached are the paths of
// "empty.tsj" and "empty2.tsj".
TS_API SharedProjectChoice ChooseSharedProjects(const std::string& mainName, const std::string& attachedName,
                                                const BaseProject* project, const BaseProject* attached,
                                                const ProjectPathLookup& lookup, bool narrationActive,
                                                const std::string& placeholderMain,
                                                const std::string& placeholderAttached);

// At most `count` UTF-8 characters (a cut never splits a character).
TS_API std::string CutToCharacters(const std::string& text, size_t count);
// The names of the room's users in slot order, as the desktop's room panel shows them: this user's own from its
// settings, marked " (you)", a user who has not shared a name yet as "user N".
TS_API std::vector<std::string> RoomUserNames(const MultiplayerClient& client, const StateSync::WorldState& world);
// One line of the room's user list: the name cut to 24 characters, escaped, in its colour (0xAARRGGBB).
TS_API std::string UserListLine(int argb, const std::string& name);
// The text of another user's label: the name in bold, then the affiliation on its own line when there is one.
TS_API std::string UserLabelText(const std::string& name, const std::string& affiliation);
// Another user gets a label when their head is at least 0.5 from the local tracked point, or in mirror mode.
TS_API bool ShouldLabelUser(const glm::vec3& head, const glm::vec3& trackedPoint, bool mirrorMode);
