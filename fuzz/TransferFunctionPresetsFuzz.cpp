// Feeds arbitrary text as a transfer-function preset file: whatever parses is read preset by preset into anchors,
// which must be finite, within [0, 1] and within the caps. No input may throw or crash.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include <json/value.h>

#include "Interface/MenuStates/TransferFunctionMenuState.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    Json::Value document;
    if (!TransferFunctionMenuState::ParsePresetText(text, document))
        return 0;
    std::vector<ColorAnchor> colors;
    std::vector<OpacityAnchor> opacities;
    const auto inside = [](float value) { return std::isfinite(value) && value >= 0.0f && value <= 1.0f; };
    std::vector<std::string> names = document.getMemberNames();
    names.push_back("not a preset");
    for (const std::string& name : names)
    {
        TransferFunctionMenuState::ReadPresetAnchors(document, name, colors, opacities);
        if (colors.size() > TransferFunctionMenuState::k_maxColorAnchors ||
            opacities.size() > TransferFunctionMenuState::k_maxOpacityAnchors)
            __builtin_trap();
        for (const ColorAnchor& anchor : colors)
            if (!inside(anchor.first) || !inside(anchor.second.r) || !inside(anchor.second.g) ||
                !inside(anchor.second.b))
                __builtin_trap();
        for (const OpacityAnchor& anchor : opacities)
            if (!inside(anchor.first) || !inside(anchor.second))
                __builtin_trap();
    }
    return 0;
}
