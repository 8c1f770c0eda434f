#pragma once

// The classroom commands of tessaly-host, the front end's part of the classroom dashboard and the classroom
// file sync: listing the classes this machine is enrolled in, fetching the teachers' shared files, and joining a
// class for the time a window runs (`view ... --class CODE`).

#include <functional>
#include <string>
#include <vector>

class Core;

namespace HostClassroom
{

// `tessaly-host classroom ARGS...`: prints one JSON object; 0 when done, 1 when refused or failed (the
// object's "error" says why), 2 for a usage error. The settings (the services' addresses) are loaded first.
int Classroom(const std::vector<std::string>& args, const std::function<void()>& loadSettings);

// The usage lines of the classroom commands.
extern const char* const k_usage;

// Joins the window's machine to the class `code` on the dashboard and turns on the dashboard's reports and
// commands for it; false (the reason on standard error) when the dashboard does not take the code.
bool JoinClass(Core* core, const std::string& code);
// Leaves the class again, at the window's end.
void LeaveClass(Core* core);

} // namespace HostClassroom
