// Arbitrary bytes as "ControllerConstants.xml": every section is read and the texts are measured; every tool of the
// panel section carries the standard entries afterwards, whatever the file said. No input may crash.
#include <cstddef>
#include <cstdint>
#include <string>

#include <pugixml.hpp>

#include "Framework/QVAssert.h"
#include "Toolchain/ControllerLabelManager.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    LoggingFunc = nullptr;
    const std::string text(reinterpret_cast<const char*>(data), size);
    ControllerLabelManager labels(nullptr);
    labels.LoadConstantsFromText(text);

    pugi::xml_document document;
    if (!document.load_buffer(text.data(), text.size()))
        return 0;
    for (const pugi::xml_node& tool : document.child("constants").child("newStrings").children("tool"))
    {
        const std::string name = tool.attribute("name").value();
        const std::pair<std::string, std::string> menu = labels.GetActionString(name + "menu_str_00");
        if (menu.first != "Press" || menu.second != "Menu" || labels.GetActionString(name + "mic_str0").first != "Hold")
            __builtin_trap();
    }
    return 0;
}
