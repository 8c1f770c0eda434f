// Operations on render modes: the current render mode, variants chosen by options under the option rules,
// parameter lookups and uploads, the per-channel switches and the effective thresholds.

#include <algorithm>
#include <cstdio>
#include <set>

#include <json/writer.h>

#include "VolumeRender/RenderSchemes/RenderSchemes.h"
#include "Framework/QVAssert.h"

namespace
{
constexpr const char* k_colorRGB = "COLORRGB";

// The per-channel methods index four-element storage directly with the channel number, so they
// call this first and give up when it answers false.
bool ValidChannel(int channel, const char* operation)
{
    if (channel >= 0 && channel <= 3)
        return true;
    Print(1, "%s: channel %d refused (channels are 0 to 3)", operation, channel);
    return false;
}

// Looks up the display name, not the uniform, and returns the first match. The pointer leads into
// the vector and dies with any reallocation of it.
template<class Parameter> Parameter* FindByName(std::vector<Parameter>& list, const std::string& name)
{
    for (Parameter& parameter : list)
        if (parameter.name == name)
            return &parameter;
    return nullptr;
}

// Marks each parameter that feeds the uniform, not just the first, and never clears one, so a
// fresh evaluation has to start with ClearStatus.
template<class Parameter> void MarkStatus(std::vector<Parameter>& list, const std::string& uniform)
{
    for (Parameter& parameter : list)
        if (parameter.uniform == uniform)
            parameter.status = true;
}

template<class Parameter> void ClearStatus(std::vector<Parameter>& list)
{
    for (Parameter& parameter : list)
        parameter.status = false;
}

// "%.5f" per component, always with '.' whatever the process locale.
std::string FormatFixed(const float* values, int count)
{
    std::string text;
    for (int i = 0; i < count; ++i)
    {
        // The largest float has 39 digits before the point; with sign, point and five decimals
        // that is 46 characters, so the text is not cut.
        char buffer[64];
        std::snprintf(buffer, sizeof(buffer), "%.5f", static_cast<double>(values[i]));
        for (char* c = buffer; *c; ++c)
            if (*c == ',')
                *c = '.';
        if (i > 0)
            text += ' ';
        text += buffer;
    }
    return text;
}
} // namespace

// [SECTION] Current render mode

void RenderSchemes::ActivateRender(int index, bool keepState)
{
    if (index < 0 || index >= GetRenderCount())
    {
        Print(1, "ActivateRender: render mode %d refused (%d render modes)", index, GetRenderCount());
        return;
    }
    // Keeping the state means the mode returns with its own variant and values; otherwise it takes
    // over those of the mode being left.
    if (keepState)
    {
        m_currentRenderID = index;
        m_renders[index].ActivateVariant();
        return;
    }
    // The snapshot has to be taken before m_currentRenderID changes, because GetCurrentRender
    // reads that index.
    Json::Value sliders;
    std::map<std::string, bool> enabled;
    if (Render* old = GetCurrentRender())
    {
        sliders = old->Serialize();
        // Disabled options are recorded too, so that the replay below also switches off what the
        // new mode had on.
        for (const Render::Option& option : old->GetOptions())
            enabled[option.name] = old->IsOptionEnabled(option.name);
    }
    m_currentRenderID = index;
    Render& render = m_renders[index];
    render.Deserialize(sliders);
    // The map replays the options in name order with the rules applied, so a later option can
    // displace an earlier one. If A and B were both on but the new mode has only variants with
    // neither or one of them, a rule of B against A leaves B.
    for (const auto& [name, on] : enabled)
        render.EnableOption(name, on, true);
    // EnableOption returns early when an option is already as wanted, so possibly nothing has
    // refreshed the parameter statuses yet.
    render.ActivateVariant();
}

void RenderSchemes::IncreaseCurrentRender()
{
    if (m_renders.empty())
    {
        Print(1, "IncreaseCurrentRender: no render modes");
        return;
    }
    ActivateRender((m_currentRenderID + 1) % GetRenderCount(), false);
}

void RenderSchemes::DecreaseCurrentRender()
{
    if (m_renders.empty())
    {
        Print(1, "DecreaseCurrentRender: no render modes");
        return;
    }
    // Adding the count keeps the left side of the remainder from going negative: with 5 modes,
    // index 0 gives 4 % 5 = 4.
    ActivateRender((m_currentRenderID - 1 + GetRenderCount()) % GetRenderCount(), false);
}

void RenderSchemes::SetCurrentRenderID(int index)
{
    if (index < 0 || index >= GetRenderCount())
    {
        Print(1, "SetCurrentRenderID: render mode %d refused (%d render modes)", index, GetRenderCount());
        return;
    }
    // Only the index moves: no state is carried over and no parameter status refreshed, unlike in
    // ActivateRender.
    m_currentRenderID = index;
}

RenderSchemes::Render* RenderSchemes::GetCurrentRender()
{
    return GetRender(m_currentRenderID);
}

RenderSchemes::Render* RenderSchemes::GetRender(int index)
{
    if (index < 0 || index >= GetRenderCount())
        return nullptr;
    return &m_renders[index];
}

RenderSchemes::Render* RenderSchemes::GetSliceRender()
{
    // The slice mode is found by position, so the fourth place in the list must stay its own; with
    // fewer than four modes the result is null.
    return GetRender(3);
}

void RenderSchemes::ApplyCurrentRender()
{
    if (Render* render = GetCurrentRender())
        render->Apply();
}

// [SECTION] Variants and options

QV::Shader* RenderSchemes::Render::GetShader()
{
    if (m_activeVariant < 0 || m_activeVariant >= GetVariantCount())
        return nullptr;
    // The extras are worked out anew on each call, so a changed contrast or flag selects another
    // program at the next Apply without a new ActivateVariant.
    return GetShader(GetExtras());
}

QV::Shader* RenderSchemes::Render::GetShader(unsigned extras)
{
    if (m_activeVariant < 0 || m_activeVariant >= GetVariantCount())
        return nullptr;
    return m_variants[m_activeVariant].GetProgram(extras);
}

unsigned RenderSchemes::Render::GetExtras() const
{
    return (m_maskPreview ? k_maskPreviewExtra : 0u) | (UsesContrastPower() ? k_contrastPowerExtra : 0u) |
           (m_filteredVoxels ? k_filteredVoxelsExtra : 0u) | (m_rayColorMap ? k_rayColorMapExtra : 0u);
}

bool RenderSchemes::Render::UsesContrastPower() const
{
    // The uniforms the programs' contrast test reads, with the values Apply would upload.
    if (IsOptionEnabled(k_colorRGB))
    {
        // With COLORRGB on, only the per-channel contrasts count: (1, 1, 1.2, 1) needs the power,
        // while a scalar contrast of 2 beside four ones does not.
        for (const Vect4Parameter& p : m_vect4Parameters)
            if (p.uniform == "u_channelContrasts" && p.GetValue() != glm::vec4(1.0f))
                return true;
        return false;
    }
    for (const FloatParameter& p : m_floatParameters)
        if (p.uniform == "u_contrast" && p.GetValue() != 1.0f)
            return true;
    return false;
}

void RenderSchemes::Render::SetActiveVariant(int index)
{
    if (index < 0 || index >= GetVariantCount())
    {
        TS_PRINT_LOCATED(1, "Attempt to set active variant to %d ignored; only %d variants exist for current shader.",
                         index, GetVariantCount());
        return;
    }
    // The index must be set first, since ActivateVariant finds its program through it.
    m_activeVariant = index;
    ActivateVariant();
}

void RenderSchemes::Render::ActivateVariant()
{
    // Clearing comes before the shader test, so a variant without a program shows no parameter as
    // live instead of keeping the statuses of the previous one.
    ResetParametersStatus();
    const QV::Shader* shader = GetShader();
    if (!shader)
        return;
    QV::Shader::Uniform uniform;
    std::string name;
    shader->BeginUniforms();
    // Members of uniform blocks have location -1 and cannot be set by the glUniform calls in
    // Apply, so they mark nothing.
    while (shader->NextUniform(uniform, name))
        if (uniform.location != -1)
            SetParametersStatusIfName(name, static_cast<int>(uniform.type));
    // A program without the contrast's power does not read the contrast; the program that takes it reads it
    // wherever it reads the window, so the contrast stays live (and shown) with a contrast of 1 too.
    const auto live = [](const auto& parameters, const char* uniform)
    {
        return std::any_of(parameters.begin(), parameters.end(),
                           [uniform](const auto& p) { return p.status && p.uniform == uniform; });
    };
    // These two tests read the statuses set by the loop above and so must follow it.
    if (live(m_vect2Parameters, "u_select"))
        MarkStatus(m_floatParameters, "u_contrast");
    if (live(m_vect4Parameters, "u_channelWindowsLow"))
        MarkStatus(m_vect4Parameters, "u_channelContrasts");
}

void RenderSchemes::Render::SetParametersStatusIfName(const std::string& uniform, int glType)
{
    // The type picks the list, so a parameter becomes live only if its component count matches the
    // shader's declaration; samplers, integers and matrices mark nothing.
    switch (glType)
    {
    case GL_FLOAT:
        MarkStatus(m_floatParameters, uniform);
        break;
    case GL_FLOAT_VEC2:
        MarkStatus(m_vect2Parameters, uniform);
        break;
    case GL_FLOAT_VEC3:
        MarkStatus(m_vect3Parameters, uniform);
        break;
    case GL_FLOAT_VEC4:
        MarkStatus(m_vect4Parameters, uniform);
        break;
    default:
        break;
    }
}

void RenderSchemes::Render::ResetParametersStatus()
{
    ClearStatus(m_floatParameters);
    ClearStatus(m_vect2Parameters);
    ClearStatus(m_vect3Parameters);
    ClearStatus(m_vect4Parameters);
}

void RenderSchemes::Render::Apply()
{
    const QV::Shader* shader = GetShader();
    if (!shader)
        return;
    // glUniform calls write to the program in use, so it has to be bound before the first upload.
    shader->Use();
    for (const FloatParameter& p : m_floatParameters)
    {
        const GLint location = shader->GetUniform(p.uniform).location;
        if (location == -1)
            continue;
        // The local copy gives glUniform1fv an address to read from.
        const float value = p.GetValue();
        glUniform1fv(location, 1, &value);
    }
    for (const Vect2Parameter& p : m_vect2Parameters)
    {
        const GLint location = shader->GetUniform(p.uniform).location;
        if (location != -1)
            glUniform2fv(location, 1, &p.GetValue()[0]);
    }
    for (const Vect3Parameter& p : m_vect3Parameters)
    {
        const GLint location = shader->GetUniform(p.uniform).location;
        if (location != -1)
            glUniform3fv(location, 1, &p.GetValue()[0]);
    }
    for (const Vect4Parameter& p : m_vect4Parameters)
    {
        const GLint location = shader->GetUniform(p.uniform).location;
        if (location != -1)
            glUniform4fv(location, 1, &p.GetValue()[0]);
    }
}

bool RenderSchemes::Render::IsOptionEnabled(const std::string& name) const
{
    if (m_activeVariant < 0 || m_activeVariant >= GetVariantCount())
        return false;
    // The option set of the active variant is the whole option state; no flag is kept per option.
    // A combination can therefore be on only if some variant has exactly that set.
    return m_variants[m_activeVariant].options.count(name) != 0;
}

std::vector<std::string> RenderSchemes::Render::GetEnabledOptionNames() const
{
    std::vector<std::string> names;
    if (m_activeVariant < 0 || m_activeVariant >= GetVariantCount())
        return names;
    for (const auto& entry : m_variants[m_activeVariant].options)
        names.push_back(entry.first);
    return names;
}

void RenderSchemes::Render::EnableOption(const std::string& name, bool enable, bool applyRules)
{
    if (m_variants.empty())
        return;
    // The wanted set is the current one with this single option flipped; a request that changes
    // nothing returns without activating anything.
    const std::vector<std::string> current = GetEnabledOptionNames();
    std::set<std::string> wanted(current.begin(), current.end());
    if (wanted.count(name))
    {
        if (enable)
            return;
        wanted.erase(name);
    }
    else
    {
        if (!enable)
            return;
        wanted.insert(name);
    }
    for (size_t i = 0; i < m_variants.size(); ++i)
    {
        const std::map<std::string, Option>& options = m_variants[i].options;
        // Equal sizes plus every entry being wanted prove the sets equal. For a wanted {A, B}, the
        // variant {A} fails on size and {A, C} fails on C. Of several equal variants the first
        // wins.
        if (options.size() != wanted.size())
            continue;
        bool same = true;
        for (const auto& entry : options)
            same = same && wanted.count(entry.first);
        if (same)
        {
            m_activeVariant = static_cast<int>(i);
            ActivateVariant();
            return;
        }
    }
    const auto rule = m_rules.find(name);
    if (!applyRules || rule == m_rules.end())
        return;
    // A copy: the recursive calls below do not touch the rules, but keep the walk independent of them.
    const std::vector<std::string> deactivated = rule->second.deactivated;
    // Each option is switched off as a step of its own from the variant then active, so the sets
    // in between need variants too. Switching on B from {A, C}, with a rule against A and C,
    // passes through {C} and {} to {B}.
    for (const std::string& other : deactivated)
    {
        bool own = false;
        // The rules may name options this mode does not have; those are skipped.
        for (const Option& option : m_options)
            own = own || option.name == other;
        if (own && wanted.count(other))
            EnableOption(other, false, true);
    }
    // Rules are off for this retry, so it cannot recurse further. If still no variant matches when
    // switching on, the option stays off and the others that were switched off are not restored.
    EnableOption(name, true, false);
}

// [SECTION] Parameters

RenderSchemes::Render::FloatParameter* RenderSchemes::Render::FindFloatParameter(const std::string& name)
{
    return FindByName(m_floatParameters, name);
}

RenderSchemes::Render::Vect2Parameter* RenderSchemes::Render::FindVect2Parameter(const std::string& name)
{
    return FindByName(m_vect2Parameters, name);
}

RenderSchemes::Render::Vect3Parameter* RenderSchemes::Render::FindVect3Parameter(const std::string& name)
{
    return FindByName(m_vect3Parameters, name);
}

RenderSchemes::Render::Vect4Parameter* RenderSchemes::Render::FindVect4Parameter(const std::string& name)
{
    return FindByName(m_vect4Parameters, name);
}

std::map<std::string, std::string> RenderSchemes::Render::ToMap() const
{
    // Keyed by uniform, so of several parameters sharing one the last written wins. The text comes
    // from the stored value, whereas Apply uploads GetValue(). A pair (0, 0.5) becomes "0.00000
    // 0.50000".
    std::map<std::string, std::string> map;
    for (const FloatParameter& p : m_floatParameters)
        map[p.uniform] = FormatFixed(&p.value, 1);
    for (const Vect2Parameter& p : m_vect2Parameters)
        map[p.uniform] = FormatFixed(&p.value[0], 2);
    for (const Vect3Parameter& p : m_vect3Parameters)
        map[p.uniform] = FormatFixed(&p.value[0], 3);
    for (const Vect4Parameter& p : m_vect4Parameters)
        map[p.uniform] = FormatFixed(&p.value[0], 4);
    return map;
}

// [SECTION] Channels

void RenderSchemes::Render::SetSliderValue(int index, float value)
{
    if (!ValidChannel(index, "SetSliderValue"))
        return;
    m_sliderValues[index] = value;
}

float* RenderSchemes::Render::ChannelBrightness(int channel)
{
    // The channel must have been checked by the caller, as it indexes the vector below. Channel 3
    // has a scalar of its own, whose name contains two spaces; channels 1 and 2 use the vector,
    // and channel 0 uses it only with COLORRGB on, else the plain scalar. Null means the mode
    // lacks that parameter.
    if (channel >= 3)
    {
        FloatParameter* p = FindFloatParameter("Brightness  Ch. 4");
        return p ? &p->value : nullptr;
    }
    if (IsOptionEnabled(k_colorRGB) || channel != 0)
    {
        Vect3Parameter* p = FindVect3Parameter("Brightness");
        return p ? &p->value[channel] : nullptr;
    }
    FloatParameter* p = FindFloatParameter("Brightness");
    return p ? &p->value : nullptr;
}

void RenderSchemes::Render::SaveSliderValue(int channel)
{
    if (!ValidChannel(channel, "SaveSliderValue"))
        return;
    // These are the values the toggles put back, so save while the channel is on: saving while it
    // is off stores the off values, and switching on would then restore those.
    if (const float* brightness = ChannelBrightness(channel))
        m_sliderValues[channel] = *brightness;
    for (const Vect4Parameter& p : m_vect4Parameters)
    {
        if (p.name == "RGBA Threshold High")
            m_savedThresholdHigh[channel] = p.value[channel];
        else if (p.name == "RGBA Threshold Low")
            m_savedThresholdLow[channel] = p.value[channel];
    }
}

bool RenderSchemes::Render::IsChannelEnabled(int channel)
{
    if (!ValidChannel(channel, "IsChannelEnabled"))
        return false;
    // A render mode without the channel's brightness has nothing that switches it off.
    const float* brightness = ChannelBrightness(channel);
    // An exact comparison is enough, because ToggleIntensityByChannel writes this very constant.
    return !brightness || *brightness != k_channelOffBrightness;
}

void RenderSchemes::Render::ToggleIntensityByChannel(int channel, bool on, RenderServices* core)
{
    if (!ValidChannel(channel, "ToggleIntensityByChannel"))
        return;
    // Points at the live parameter, so writing through it changes what Serialize and the next
    // Apply see.
    float* brightness = ChannelBrightness(channel);
    if (!brightness)
        return;
    *brightness = on ? m_sliderValues[channel] : k_channelOffBrightness;
    const ChannelToggleHook& hook = GetChannelToggleHook();
    if (!core || !hook)
        return;
    // Serialized after the change, so the hook receives the new brightness along with the mode's
    // other state.
    Json::StreamWriterBuilder builder;
    hook(core, Json::writeString(builder, Serialize()));
}

void RenderSchemes::Render::ToggleThresholdByChannel(int channel, bool on)
{
    if (!ValidChannel(channel, "ToggleThresholdByChannel"))
        return;
    // Switching off gives both ends the same value and so collapses the range; switching on
    // restores what SaveSliderValue stored last.
    for (Vect4Parameter& p : m_vect4Parameters)
    {
        if (p.name == "RGBA Threshold High")
            p.value[channel] = on ? m_savedThresholdHigh[channel] : k_channelOffThreshold;
        else if (p.name == "RGBA Threshold Low")
            p.value[channel] = on ? m_savedThresholdLow[channel] : k_channelOffThreshold;
    }
}

// [SECTION] Thresholds

glm::vec2 RenderSchemes::Render::GetNativeThreshold(int c, bool perChannel)
{
    if (!ValidChannel(c, "GetNativeThreshold"))
        return glm::vec2(0.0f, 1.0f);
    // A missing factor counts as neutral, a missing range as the full one.
    const FloatParameter* contrast = FindFloatParameter("Contrast");
    // The scalar and the vector share the name "Contrast" but live in different lists, so both can
    // be found. Their product is the exponent: 2 overall and 0.5 for the channel give 1.
    const Vect4Parameter* contrasts = FindVect4Parameter("Contrast");
    const Vect2Parameter* threshold = FindVect2Parameter("Threshold");
    const Vect2Parameter* window = FindVect2Parameter("Window");
    const FloatParameter* brightness = FindFloatParameter("Brightness");
    const float C = (contrast ? contrast->GetValue() : 1.0f) * (contrasts ? contrasts->GetValue()[c] : 1.0f);
    const glm::vec2 T = threshold ? threshold->GetValue() : glm::vec2(0.0f, 1.0f);
    const glm::vec2 W = window ? window->GetValue() : glm::vec2(0.0f, 1.0f);
    float B = brightness ? brightness->GetValue() : 1.0f;
    float low = T.x, high = T.y, wLow = W.x, wHigh = W.y;
    if (perChannel)
    {
        auto component = [&](const char* name, float fallback) {
            const Vect4Parameter* p = FindVect4Parameter(name);
            return p ? p->GetValue()[c] : fallback;
        };
        // The overall and the channel range are intersected: (0.2, 0.8) with (0.1, 0.5) gives
        // (0.2, 0.5). If they do not overlap, as (0.6, 0.9) and (0.1, 0.4), the low end is pulled
        // down to 0.4, so the range collapses but never inverts. The window is treated the same
        // way.
        high = std::min(T.y, component("RGBA Threshold High", 1.0f));
        low = std::min(std::max(T.x, component("RGBA Threshold Low", 0.0f)), high);
        wHigh = std::min(W.y, component("RGBA Window High", 1.0f));
        wLow = std::min(std::max(W.x, component("RGBA Window Low", 0.0f)), wHigh);
        // The fourth channel has its own scalar because the brightness vector holds three
        // components; either one multiplies the overall brightness.
        if (c == 3)
        {
            const FloatParameter* fourth = FindFloatParameter("Brightness  Ch. 4");
            B *= fourth ? fourth->GetValue() : 1.0f;
        }
        else
        {
            const Vect3Parameter* channels = FindVect3Parameter("Brightness");
            B *= channels ? channels->GetValue()[c] : 1.0f;
        }
    }
    const float q = 1.0f / 65535.0f;
    // Solves B * ((v - wLow) / (wHigh - wLow))^C = q for v, the value at which the ramp reaches q.
    // With B = 1, C = 2 and a window of (0.2, 0.6), the root of q is about 0.0039 and v about
    // 0.2016. More brightness lowers v. With B = 0, a positive C and a window of some width, v is
    // infinite, and the clamp in GetNativeThresholds makes it 1.
    const float v = wLow + (wHigh - wLow) * std::pow(q / B, 1.0f / C);
    // Only the low end follows the ramp; the high end stays as the thresholds gave it.
    return glm::vec2(std::max(v, std::max(low, wLow)), high);
}

std::pair<glm::vec4, glm::vec4> RenderSchemes::Render::GetNativeThresholds(int channelCount)
{
    glm::vec4 lows(0.0f), highs(0.0f);
    if (channelCount < 1)
    {
        Print(1, "GetNativeThresholds: channel count %d refused", channelCount);
        return {lows, highs};
    }
    // A single channel ignores the RGBA thresholds and windows, and its pair is repeated in all
    // four components.
    if (channelCount == 1)
    {
        const glm::vec2 t = glm::clamp(GetNativeThreshold(0, false), 0.0f, 1.0f);
        return {glm::vec4(t.x), glm::vec4(t.y)};
    }
    // Components past the count stay 0 in both vectors, so two channels leave z and w at 0; counts
    // above 4 are handled as 4.
    for (int c = 0; c < std::min(channelCount, 4); ++c)
    {
        const glm::vec2 t = glm::clamp(GetNativeThreshold(c, true), 0.0f, 1.0f);
        lows[c] = t.x;
        highs[c] = t.y;
    }
    return {lows, highs};
}
