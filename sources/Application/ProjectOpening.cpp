#include "Application/tsApplication.h"

#include "QV/QVAssert.h"

// Opening by path needs the project library and the card manager, which come with the project-opening work;
// until then nothing opens and the caller is told so.
bool tsApplication::OpenProjectByPath(std::string path, std::string attachedPath, bool)
{
    Print(1, "Opening projects by path is not available: %s %s", path.c_str(), attachedPath.c_str());
    return false;
}
