#pragma once

#include "TsApi.h"

namespace QV
{

// The roots a path is resolved against. The values are published as integers to the front end and scripts.
// Every named root (all but Resources and WorkingDir) puts the application's files into the product folder
// "Tessaly" inside the root folder.
class TS_API Location
{
public:
    enum Type
    {
        Resources = 0,      // the registered archives, then the registered search paths
        RoamingAppData = 1, // $XDG_CONFIG_HOME
        LocalAppData = 2,   // $XDG_DATA_HOME
        UserPictures = 3,   // XDG pictures folder
        UserVideos = 4,     // XDG videos folder
        ProgramData = 5,    // $XDG_STATE_HOME (per user)
        ProgramFiles = 6,   // install prefix of libtessaly.so
        Documents = 7,      // XDG documents folder
        Temp = 8,           // $TMPDIR, else /tmp
        WorkingDir = 9,     // the path as given, relative paths against the working directory
        UserMusic = 10,     // XDG music folder
        User = 11,          // $HOME
        InstallationDir = 12, // the folder above the one that holds libtessaly.so
    };
};

} // namespace QV
