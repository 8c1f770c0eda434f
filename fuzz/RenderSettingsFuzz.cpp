// The shared render settings: JSON text (as peers and the command channel send it) through
// RenderSchemes::Deserialize, and the same text as one render's sliders, each member's text through the
// stored-value parser of the project loads.
// Input with the palette id "transfer" is left out: applying the transfer function needs a GL context.

#include <cstddef>
#include <cstdint>
#include <string>

#include <json/value.h>

#include "VolumeRender/RenderSchemes/RenderSchemes.h"
#include "Framework/QVAssert.h"
#include "Framework/QVJson.h"

namespace RenderSettingsFuzzLocal
{
constexpr const char* k_scheme = R"(<RenderSchemes>
  <global_option name="ROI" defines="ROI"/>
  <render name="MultipurposeShader" fshader="M" vshader="V">
    <parameter type="float" name="Opacity" uniform="u_opacity" logScale="true" min="-19" max="3"/>
    <parameter type="vec2" name="Threshold" uniform="u_threshold" logScale="true" unit="true" min="-4 -4" max="0 0"/>
    <parameter type="vec3" name="Brightness" uniform="u_channelBrightness" logScale="true"/>
    <parameter type="vec4" name="RGBA Threshold Low" uniform="u_channelThresholdsLow" logScale="true" unit="true"/>
    <option name="EMISSION" defines="EMISSION"/>
    <option name="MAXPROJECTION" defines="MAXPROJECTION"/>
    <option_rule condition="EMISSION"><inactive name="MAXPROJECTION"/></option_rule>
    <option_rule condition="MAXPROJECTION"><inactive name="EMISSION"/></option_rule>
  </render>
  <render name="Slice" fshader="S" vshader="V">
    <parameter type="float" name="Opacity" uniform="u_opacity" logScale="true"/>
    <option name="COLORMAP" defines="COLORMAP"/>
  </render>
</RenderSchemes>)";

void Quiet(const char*, va_list) {}

bool Setup()
{
    LoggingFunc = &Quiet;
    std::vector<RenderSchemes::Render> renders;
    std::vector<RenderSchemes::Render::Option> globals;
    RenderSchemes::ReadSchemeText(k_scheme, renders, globals);
    // The variant files do not exist: the variants have no programs, and nothing touches GL.
    for (RenderSchemes::Render& render : renders)
        render.Reload(globals);
    RenderSchemes::GetRenderArray() = renders;
    for (int i = 0; i < 16; ++i)
        RenderSchemes::GetPaletteIndices()[i] = std::string(64, "0123456789abcdef"[i]);
    return true;
}
} // namespace RenderSettingsFuzzLocal

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace RenderSettingsFuzzLocal;
    static const bool ready = Setup();
    (void)ready;
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (text.find(RenderSchemes::k_transferFunctionPaletteID) != std::string::npos)
        return 0;
    RenderSchemes schemes;
    schemes.Deserialize(Json::Value(text));
    schemes.Serialize();

    // The same text as one render's sliders, read by the engine's JSON reader as the shared settings are.
    Json::Value value;
    if (QV::ParseJson(text, value) && value.isObject())
    {
        RenderSchemes::Render* render = schemes.GetRender(0);
        render->Deserialize(value);
        render->ToMap();
        render->GetNativeThresholds(4);
    }
    return 0;
}
