/*
 * Adds the SlideBook entry to the registry; its opener takes the first path alone, so the list
 * must not be empty.
 */
#include "Import/Readers/SlideBook/SlideBookFormat.h"

#include "Import/Readers/ReaderRegistry.h"
#include "Import/Readers/SlideBook/IIIReader.h"

void RegisterSlideBookFormat(ReaderRegistry& registry)
{
    ReaderFormat format;
    format.type = InputFileType::SLD;
    format.name = "SLD";
    format.endings = {".sld", ".sldy"};
    format.open = [](const std::vector<std::string>& paths, bool) { return Open3i(paths.front()); };
    registry.Add(std::move(format));
}
