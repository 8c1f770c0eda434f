#pragma once

// How the exercise and question libraries read and replace their file. A library rewrites its whole file from what it
// holds; when the file held something it could not read (damaged text, another version, an entry of the wrong
// kind), that file is first renamed aside to "<file>.bak" (or "<file>.bak2", ...), once, so that the first save
// does not destroy what this program did not understand.

#include <fstream>
#include <iterator>
#include <string>

#include <boost/filesystem/operations.hpp>
#include <boost/filesystem/path.hpp>
#include <json/value.h>

#include "Framework/FileSystem/AtomicFile.h"
#include "Framework/QVAssert.h"
#include "Framework/QVJson.h"

namespace ExerciseLibraryFiles
{

// Reads the library file at `path` into `root`: false without a file (nothing to read), and false with
// `setAside` set, after a log line naming the `kind` of library, for text that does not parse or is not an object
// of "Version" "1.0". Text after the document (a stray closing brace in a hand-edited file, and everything after
// it) is logged and sets `setAside`: the document is read, and the rest would be lost by the next save.
inline bool ReadLibraryDocument(const boost::filesystem::path& path, const char* kind, Json::Value& root,
                                bool& setAside)
{
    std::ifstream stream(path.string(), std::ios::binary);
    if (!stream)
        return false;
    const std::string text((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
    std::string error;
    if (!QV::ParseJson(text, root, &error, path.string()))
    {
        Print(2, "Failed to parse %s library: %s", kind, error.c_str());
        setAside = true;
        return false;
    }
    if (!root.isObject() || !root["Version"].isString() || root["Version"].asString() != "1.0")
    {
        Print(2, "%s is not a %s library of version 1.0; it is not read", path.string().c_str(), kind);
        setAside = true;
        return false;
    }
    QV::JsonReadOptions whole;
    whole.refuseTrailingText = true;
    Json::Value again;
    if (!QV::ParseJson(text, again, &error, path.string(), whole))
    {
        Print(2, "The %s library holds text after its end: %s", kind, error.c_str());
        setAside = true;
    }
    return true;
}

// True when the new text is in place. `setAside` is cleared once the old file is out of the way.
inline bool ReplaceLibraryFile(const boost::filesystem::path& path, const std::string& text, bool& setAside)
{
    boost::system::error_code error;
    boost::filesystem::create_directories(path.parent_path(), error);
    if (setAside && boost::filesystem::exists(path, error))
    {
        boost::filesystem::path aside = path.string() + ".bak";
        for (int n = 2; boost::filesystem::exists(aside, error); ++n)
            aside = path.string() + ".bak" + std::to_string(n);
        boost::filesystem::rename(path, aside, error);
        if (error)
        {
            Print(2, "%s holds entries that were not read and cannot be moved aside (%s); it is not replaced",
                  path.string().c_str(), error.message().c_str());
            return false;
        }
        Print(1, "%s held entries that were not read; it was kept as %s", path.string().c_str(),
              aside.string().c_str());
    }
    setAside = false;
    return WriteFileAtomically(path, text);
}

} // namespace ExerciseLibraryFiles
