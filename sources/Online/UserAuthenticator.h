#pragma once

// Stand-in for the user sign-in until the online services are built (the issue on the online, cloud and
// image-archive services): nobody is signed in, so both identifiers are empty.

#include <string>

#include "TsApi.h"

class TS_API UserAuthenticator final
{
public:
    // The signed-in user's identifier, empty when nobody is signed in.
    std::string GetUserID() const { return std::string(); }
    std::string GetAdminID() const { return std::string(); }
};
