/*
 * Adds a registry entry whose probe opens the file in full with a throwaway reader and then drops
 * it.
 */
#include "Import/Readers/ND2/ND2Format.h"

#include "Import/Readers/ND2/Nd2Reader.h"
#include "Import/Readers/ReaderRegistry.h"

bool ND2FileOpens(const std::string& path)
{
    Nd2Reader reader;
    reader.OpenFile(path);
    return reader.LastOpenFileSucceeded();
}

void RegisterND2Format(ReaderRegistry& registry)
{
    ReaderFormat format;
    format.type = InputFileType::ND2;
    format.name = "ND2";
    format.endings = {".nd2"};
    format.probe = ND2FileOpens;
    // Only the first path is opened, so the list must not be empty.
    format.open = [](const std::vector<std::string>& paths, bool) { return OpenNd2(paths.front()); };
    registry.Add(std::move(format));
}
