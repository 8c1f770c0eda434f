/*
 * Edits the current project's transfer function on a menu page with a histogram, a colour bar and
 * presets. OnEnter loads the page, builds the knobs and uploads the histogram; from then on
 * OnGUIAction turns each action into a change of the function, and ApplyTransferFunction carries
 * the result to the shaders and to ShareAnchors. GetTransferFunction guards this work: it returns
 * null once the state has exited or its project is no longer the current one. Colour knob n, its
 * name and colour anchor n must stay in step, and removed knobs are deleted in OnTick, not at
 * once.
 */
#include "Interface/MenuStates/TransferFunctionMenuState.h"

#include <algorithm>
#include <cmath>

#include <epoxy/gl.h>

#include "Interface/MenuStates/InterfaceServices.h"
#include "VolumeRender/Octree/DenseVoxelRenderer.h"
#include "VolumeRender/Octree/OctreeDriver.h"
#include "Scene/KeyFrames/KeyFrameManager.h"
#include "Interface/MenuStates/IMenuDisplay.h"
#include "Interface/MenuStates/MenuStateMachine.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Media/Narration/NarrationPlayer.h"
#include "Scene/Projects/VoxelProject.h"
#include "Render/GUI/GUIElement.h"
#include "Render/GUI/GUILoader.h"
#include "Render/GUI/GUIMultiSlider.h"
#include "Render/Materials/QVMaterial.h"
#include "Render/Shader/QVShader.h"
#include "Render/Shader/QVShaderManager.h"
#include "Framework/QVAssert.h"
#include "SceneObjects/Notices/IToolNotices.h"

namespace
{
constexpr const char* k_transferMenuFile = "TransferFunctionMenu.xml";

// The program of an element's material, or null.
QV::Shader* TransferMenuProgram(const QV::GUIElement* element)
{
    if (!element)
        return nullptr;
    const QV::MaterialPtr& material = element->GetRenderProxy().GetMaterial();
    QV::Shader* shader = material ? material->GetShader() : nullptr;
    // An invalid shader is treated like a missing one, so callers need a single null test before
    // uploading uniforms.
    return shader && shader->IsValid() ? shader : nullptr;
}

// Makes `shader` current. Not through the current-program cache: a program another pass made current
// without telling the cache would take these uploads.
void TransferMenuUse(QV::Shader* shader)
{
    if (!shader)
        return;
    glUseProgram(shader->GetProgram());
    // Tells the cache which program is now current, so that code going through the cache does not
    // skip a switch it needs.
    QV::Shader::SetCurrentProgram(GLint(shader->GetProgram()));
}

// Builds a material from the given fragment shader and the vertex shader common to the page's
// three drawn elements. Null means that the shader or the definition failed; the element then
// keeps the material it has.
QV::MaterialPtr TransferMenuMaterial(const char* name, const char* fragment)
{
    QV::Shader* shader = QV::ShaderManager::GetInstance().GetShader(fragment, "TransferFunctionQuad.vs");
    if (!shader || !shader->IsValid())
        return nullptr;
    QV::MaterialDefinitionPtr definition = QV::MaterialManager::GetInstance().CreateMaterialDefinition(name, shader);
    return definition ? definition->CreateInstance(name) : nullptr;
}
}  // namespace

TransferFunctionMenuState::TransferFunctionMenuState(MenuStateMachine* owner) : MenuState(owner)
{
    m_knobTemplate.reset(QV::GUILoader::GetInstance()->LoadDOC("MultiSliderAnchorTemplate.xml"));
    m_presetButtonTemplate.reset(QV::GUILoader::GetInstance()->LoadDOC("PresetMenuButtonTemplate.xml"));
    // The project is fixed here for the life of the state. Later calls compare it with the current
    // project instead of following a change.
    m_project = GetCurrentProject();
    if (m_project)
    {
        // A weak reference that tells whether the project still exists without touching m_project.
        // The flag is needed because a project without a DVR gives an empty reference, which
        // reports expired from the start.
        m_projectLife = m_project->GetDVR();
        m_projectHasLife = !m_projectLife.expired();
    }
}

TransferFunctionMenuState::~TransferFunctionMenuState()
{
    // The elements waiting to be detached are still in the tree, which the base deletes.
    m_pendingDetach.clear();
    // Covers a state destroyed without OnExit, which clears the flag itself. Otherwise the event
    // manager would keep a pointer to a deleted listener.
    if (m_subscribed)
        if (QV::EventManager* events = MenuState::GetEventManager())
            events->UnsubscribeGUIActionListener(this);
}

TransferFunction* TransferFunctionMenuState::GetTransferFunction() const
{
    // A state that left the stack is never entered again: it has no business with any function.
    if (m_exited || !m_project || (m_projectHasLife && m_projectLife.expired()))
        return nullptr;
    // Just compares pointers, before m_project is dereferenced. It also covers a project whose
    // lifetime could not be tracked by the weak reference.
    if (MenuCurrentProject(GetServices()) != m_project)
        return nullptr;
    RenderSchemes* schemes = m_project->GetRenderSchemes();
    return schemes ? schemes->GetTransferFunction() : nullptr;
}

// [SECTION] MenuState

void TransferFunctionMenuState::OnEnter()
{
    // Without a function to edit, no page is loaded and nothing is subscribed.
    if (!GetTransferFunction())
        return;
    if (QV::EventManager* events = MenuState::GetEventManager())
    {
        events->SubscribeGUIActionListener(this, QV::k_allEventsMask);
        m_subscribed = true;
    }
    // Entering again replaces the page, so the tree from an earlier entry is freed first.
    delete m_guiRoot;
    m_guiRoot = QV::GUILoader::GetInstance()->LoadDOC(k_transferMenuFile);
    if (!m_guiRoot)
        return;
    SetVisible("RemoveOpacityAnchorLabel", m_removalMode);
    LoadPresets();
    RebuildColorSliders();
    ShowPresetPage(0);
    // Comes after the knobs are built, because it also switches on the button of each knob
    // present.
    SetColorMenuOpen(false, false);
    SetPresetMenuOpen(false);
    ShowPresetOptions(!m_selectedPreset.empty());
    // Must come before the uploads below: they find their program through the material of the
    // element, and that material is set here.
    InstallMaterials();

    std::vector<glm::vec4> bins = ProjectHistogram();
    if (bins.empty())
    {
        // No histogram yet: a single zero bin stands in for it, the project is asked to create
        // one, and OnTick looks for the result each frame.
        m_histogramPending = true;
        bins.assign(1, glm::vec4(0.0f));
        m_project->CreateHistogram();
    }
    UploadHistogram(bins);
    if (QV::Shader* program = TransferMenuProgram(Find("TransferFunctionHistogram")))
    {
        const glm::vec4 accent = ColorVariable("AccentSolid");
        TransferMenuUse(program);
        if (const QV::Shader::Uniform uniform = program->GetUniform("u_opacityColor"); uniform.location >= 0)
            glUniform4fv(uniform.location, 1, &accent.x);
        // The accent is set on the program and on the material, so both hold the same value.
        m_histogramMaterial->SetVec4Parameter("u_opacityColor", accent);
    }
    ApplyTransferFunction(true);
}

void TransferFunctionMenuState::OnExit()
{
    // The project still stands here (closing it pops this state first): give its function free and the views
    // back now, not when the machine deletes the state.
    if (TransferFunction* function = GetTransferFunction())
        function->SetLocked(false);
    // An exit in the middle of a drag would otherwise leave the navigation bar and the right tool
    // menu hidden.
    if (m_focused)
        SetEditFocus(false);
    // Set after the unlock above, since GetTransferFunction returns null from here on and the
    // function would stay locked.
    m_exited = true;
    if (m_subscribed)
    {
        if (QV::EventManager* events = MenuState::GetEventManager())
            events->UnsubscribeGUIActionListener(this);
        m_subscribed = false;
    }
}

void TransferFunctionMenuState::OnTick(float)
{
    // Removed knobs are deleted here and not by the action that removed them, so the elements stay
    // valid until that action has returned.
    FlushDetached();
    if (m_histogramPending && GetTransferFunction())
    {
        const std::vector<glm::vec4> bins = ProjectHistogram();
        if (!bins.empty())
        {
            // Cleared once bins have arrived, so the histogram is uploaded a single time and the
            // polling ends.
            m_histogramPending = false;
            UploadHistogram(bins);
            ApplyTransferFunction(true);
        }
    }
}

void TransferFunctionMenuState::OnBack()
{
    // The templates go with the state; a second back in the same frame must not pop the menu beneath.
    if (m_exited || m_leaving)
        return;
    // Set before the pop, so that a further call returns at the check above even if the state has
    // not left the stack yet.
    m_leaving = true;
    m_owner->PopState();
}

// [SECTION] Actions

void TransferFunctionMenuState::OnGUIAction(const QV::BasicEvents::GUIAction& event)
{
    // The subscription covers all pointers and lasts while other states lie on top, so actions are
    // dropped unless this state is active.
    if (!IsActive())
        return;
    const std::string& action = event.action;
    // May be null. Branches that use it directly test it first; the others rely on the methods
    // they call.
    TransferFunction* function = GetTransferFunction();
    if (action == "transferFunction_exit")
    {
        // Acts as one step back. The main menu is hidden while the colour sub-menu is open, and
        // then the sub-menus close; with the main menu visible the page itself is left.
        const QV::GUIElement* main = Find("TransferFunctionMenu");
        if (main && main->IsVisible())
            OnBack();
        else
        {
            SetColorMenuOpen(false, false);
            SetPresetMenuOpen(false);
        }
    }
    else if (action == "dragHistogram")
    {
        const QV::GUIElement* histogram = Find("TransferFunctionHistogram");
        if (!histogram || !function)
            return;
        const glm::vec2 c = histogram->GetLayoutCentre();
        const glm::vec2 s = histogram->GetLayoutHalfSize();
        if (!(s.x > 0.0f) || !(s.y > 0.0f))
            return;
        // Converts page coordinates to 0..1 across the histogram. With centre 100 and half size
        // 200, a value of 200 gives (200 - 100 + 200) / 400 = 0.75. Points outside give values
        // beyond the range, which DragHistogram clamps.
        const glm::vec2 at((event.value - c.x + s.x) / (2.0f * s.x), (event.value2 - c.y + s.y) / (2.0f * s.y));
        DragHistogram(at, event.adjusting);
        // The function stays locked as long as the pointer adjusts; the event that ends the drag
        // unlocks it.
        function->SetLocked(event.adjusting);
        if (QV::GUIElement* window = Find("PresetWindow"))
            window->SetActive(false);
    }
    else if (action == "removeOpacityAnchor")
    {
        // With no anchor to remove, the mode cannot be switched.
        if (function && !function->GetOpacityAnchors().empty())
        {
            m_removalMode = !m_removalMode;
            SetVisible("RemoveOpacityAnchorLabel", m_removalMode);
        }
    }
    else if (action == "closeMenu")
    {
        SetColorMenuOpen(false, false);
        SetPresetMenuOpen(false);
    }
    else if (action == "openColorMenu")
        SetColorMenuOpen(true, false);
    else if (action == "openEditColorMenu")
    {
        int index = -1;
        try
        {
            // The argument is the knob's name. std::stoi throws on text that is no number or too
            // large, and both end as -1, which the range check refuses.
            index = std::stoi(event.argument);
        }
        catch (...)
        {
            index = -1;
        }
        if (index < 0 || index >= m_colorKnobCount)
            return;
        m_editIndex = index;
        SetColorMenuOpen(true, true);
    }
    else if (action == "addColor")
    {
        SetColorMenuOpen(false, false);
        if (!function)
            return;
        if (function->GetColorAnchors().size() >= k_maxColorAnchors)
        {
            ShowMessage("No more colour anchors can be added.");
            return;
        }
        // The picked colour is a displayed one; the power of 2.2 converts it for the function, so
        // 0.5 is stored as about 0.22. The knob below keeps the unconverted colour, since it is
        // drawn on the page.
        function->AddColorAnchor(glm::pow(m_pickedColor, glm::vec3(2.2f)));
        // The new knob takes the next index and sits at the far end of the slider. This relies on
        // the function putting its new anchor last.
        AddColorSliderButton(m_pickedColor, 1.0f);
        ApplyTransferFunction(true);
    }
    else if (action == "editColor")
    {
        SetColorMenuOpen(false, false);
        if (!function || m_editIndex < 0 || m_editIndex >= m_colorKnobCount)
            return;
        function->SetColorAnchorColor(m_editIndex, glm::pow(m_pickedColor, glm::vec3(2.2f)));
        // Finds the knob by name, which works because the name is kept equal to the index.
        if (QV::GUIMultiSlider* slider = ColorSlider())
            if (QV::GUIElement* knob = slider->GetElement(std::to_string(m_editIndex)))
                if (QV::GUIElement* background = knob->GetElement("SliderButtonBackground"))
                    background->SetColor(glm::vec4(m_pickedColor, 1.0f));
        ApplyTransferFunction(true);
    }
    else if (action == "removeColor")
        OnRemoveColor();
    else if (action == "colorSliderChange")
    {
        int index = -1;
        try
        {
            index = std::stoi(event.argument);
        }
        catch (...)
        {
            return;
        }
        if (!function)
            return;
        // While a knob is dragged, the rest of the page is hidden; the final event has `adjusting`
        // false and brings it back.
        SetEditFocus(event.adjusting);
        function->SetColorAnchorPosition(index, std::clamp(event.value, 0.0f, 1.0f));
        // Publishes at each step of the drag, unlike the opacity anchors, which are published on
        // release.
        ApplyTransferFunction(true);
    }
    else if (action == "slide_hue")
        OnSlideHue(event.value);
    else if (action == "dragColor")
        OnDragColor(event);
    else if (action == "openPresetMenu")
        SetPresetMenuOpen(true);
    else if (action == "applyPreset")
    {
        ApplyPreset(event.argument, false);
        m_selectedPreset = event.argument;
        // The knobs are read back from the function, so the preset has to be applied before this.
        RebuildColorSliders();
        ApplyTransferFunction(true);
        SetPresetMenuOpen(false);
        ShowPresetOptions(true);
    }
    else if (action == "applyDefaultPreset")
    {
        // Reapplies the selected preset with the second argument true; the selection and the open
        // menus stay as they are.
        ApplyPreset(m_selectedPreset, true);
        RebuildColorSliders();
        ApplyTransferFunction(true);
    }
    else if (action == "savePreset")
        SavePreset(m_selectedPreset);
    else if (action == "clearPreset")
    {
        m_selectedPreset.clear();
        // Empties both anchor lists; the rebuild that follows then leaves the slider without
        // knobs.
        if (function)
            function->SetAnchors({}, {});
        RebuildColorSliders();
        ApplyTransferFunction(true);
        ShowPresetOptions(false);
    }
    else if (action == "previousPresetPage")
    {
        if (m_presetPage >= 1)
            ShowPresetPage(--m_presetPage);
    }
    else if (action == "nextPresetPage")
    {
        const int count = int(GetPresetNames().size());
        // Index of the last page, counted from 0. If a page held 9 presets, 18 would give 1 and 19
        // would give 2. With no presets the result is not above 0, so the page does not advance.
        const int last = (count - 1) / k_presetsPerPage;
        if (m_presetPage < last)
            ShowPresetPage(++m_presetPage);
    }
}

// [SECTION] The histogram

void TransferFunctionMenuState::DragHistogram(glm::vec2 position, bool held)
{
    // Handles one pointer event on the histogram, `held` being true until the release. Near an
    // anchor it moves or removes that anchor; away from all of them a fresh press adds one.
    TransferFunction* function = GetTransferFunction();
    if (!function)
        return;
    const float x = std::isfinite(position.x) ? std::clamp(position.x, 0.0f, 1.0f) : 0.0f;
    const float y = std::isfinite(position.y) ? std::clamp(position.y, 0.0f, 1.0f) : 0.0f;
    // A copy, so the indices and positions compared here do not change while the function is
    // edited below.
    const std::vector<OpacityAnchor> anchors = function->GetOpacityAnchors();
    // Far above the diagonal of the unit square (about 1.41), so the first anchor in it becomes
    // the nearest. With no anchors `nearest` stays -1.
    double best = 1000.0;
    int nearest = -1;
    for (size_t i = 0; i < anchors.size(); ++i)
    {
        const double dx = double(anchors[i].first) - double(x);
        const double dy = double(anchors[i].second) - double(y);
        // Measured in histogram fractions, not pixels. For a pointer at (0.5, 0.4), anchors at
        // (0.2, 0.5) and (0.6, 0.5) are 0.32 and 0.14 away, so the second is taken.
        const double distance = std::sqrt(dx * dx + dy * dy);
        if (distance < best)
        {
            best = distance;
            nearest = int(i);
        }
    }
    if (best < k_anchorReach)
    {
        if (!m_removalMode)
        {
            SetEditFocus(held);
            function->SetOpacityAnchorPosition(nearest, x);
            function->SetOpacityAnchorValue(nearest, y);
            // The shaders follow each step, but the change is published on release, which keeps a
            // drag from flooding the other participants.
            ApplyTransferFunction(!held);
        }
        else if (!held)
        {
            // Removal waits for the release and ends the mode, so one click takes away one anchor.
            function->RemoveOpacityAnchor(nearest);
            m_removalMode = false;
            SetVisible("RemoveOpacityAnchorLabel", false);
            ApplyTransferFunction(true);
        }
        else
        {
            ApplyTransferFunction(false);
        }
    }
    else if (held)
    {
        if (m_held)
        {
            // The pointer outran its anchor: it keeps moving that one.
            SetEditFocus(true);
            if (nearest >= 0)
            {
                function->SetOpacityAnchorPosition(nearest, x);
                function->SetOpacityAnchorValue(nearest, y);
            }
        }
        else if (!m_removalMode)
        {
            if (anchors.size() >= k_maxOpacityAnchors)
                ShowMessage("No more opacity anchors can be added.");
            else
                function->AddOpacityAnchor(y, x);
        }
    }
    // Stored last, since the tests above need the state of the previous event. It lets a press add
    // one anchor and the held events after it move an anchor instead of adding more.
    m_held = held;
}

// Reduces the page to the histogram and colour slider during a drag, or restores it. It works from
// the outside in, through "Background", "body" and "TransferFunctionMenu", because a child shows
// only if its parents do.
void TransferFunctionMenuState::SetEditFocus(bool focused)
{
    m_focused = focused;
    const glm::vec4 background = ColorVariable("Background");
    const glm::vec4 clear(0.0f);
    if (QV::GUIElement* outer = Find("Background"))
        outer->ShowOnlyChild("body", focused, background);
    if (QV::GUIElement* body = Find("body"))
    {
        body->ShowOnlyChild("TransferFunctionMenu", focused, clear);
        // Hidden in both cases, so that the end of a drag leads back to the main menu and not to a
        // sub-menu.
        SetVisible("TransferFunctionColorMenu", false);
        SetVisible("TransferFunctionPresetMenu", false);
        SetChildrenVisible("PresetOptions", !m_selectedPreset.empty());
    }
    if (QV::GUIElement* main = Find("TransferFunctionMenu"))
    {
        main->ShowOnlyChild("TransferFunctionHistogram", focused, clear);
        const QV::GUIElement* histogram = Find("TransferFunctionHistogram");
        // The slider shares the histogram's visibility; it lies beside it and would otherwise
        // vanish while one of its own knobs is dragged.
        SetVisible("ColorSlider", histogram && histogram->IsVisible());
    }
    SetVisible("RemoveOpacityAnchorLabel", m_removalMode);
    if (IMenuDisplay* display = m_owner->GetMenuDisplay())
    {
        display->SetViewVisible(MenuStateMachine::k_navigationBarView, !focused);
        display->SetViewVisible(MenuStateMachine::k_rightToolmenuView, !focused);
    }
}

// [SECTION] Uploads and sharing

void TransferFunctionMenuState::InstallMaterials()
{
    InterfaceServices* core = GetServices();
    if (!core || !core->HasGraphics())
        return;
    // Each row ties a page element to its material name, its fragment shader and the member that
    // keeps the material for later parameter changes.
    const struct
    {
        const char* element;
        const char* name;
        const char* fragment;
        QV::MaterialPtr* material;
    } installs[] = {
        {"TransferFunctionHistogram", "TransferFunctionHistogram", "TransferFunctionHistogram.fs",
         &m_histogramMaterial},
        {"ColorSlider", "TransferFunctionColorBar", "TransferFunctionColorBar.fs", &m_colorSliderMaterial},
        {"ColorPicker", "TransferFunctionColorPicker", "TransferFunctionColorPicker.fs", &m_pickerMaterial},
    };
    for (const auto& install : installs)
    {
        QV::GUIElement* element = Find(install.element);
        if (!element)
            continue;
        *install.material = TransferMenuMaterial(install.name, install.fragment);
        if (*install.material)
            element->GetRenderProxy().SetMaterial(*install.material);
    }
    // The same red that SetColorMenuOpen starts from, so the picker has a defined hue before it is
    // first opened.
    if (m_pickerMaterial)
        m_pickerMaterial->SetVec3Parameter("u_hueColor", glm::vec3(1.0f, 0.0f, 0.0f));
}

std::vector<glm::vec4> TransferFunctionMenuState::ProjectHistogram() const
{
    // GetTransferFunction serves as a test here: m_project is not dereferenced unless it is still
    // the current project. An empty result means that there is no octree or no histogram yet.
    OctreeDriver* octree = m_project && GetTransferFunction() ? m_project->GetOctree() : nullptr;
    return octree ? octree->GetHistogram() : std::vector<glm::vec4>();
}

void TransferFunctionMenuState::UploadHistogram(const std::vector<glm::vec4>& bins)
{
    QV::Shader* program = TransferMenuProgram(Find("TransferFunctionHistogram"));
    if (!program || bins.empty())
        return;
    // glUniform calls write to the current program, so it has to be made current before any of
    // them.
    TransferMenuUse(program);
    if (const QV::Shader::Uniform uniform = program->GetUniform("u_histogram"); uniform.location >= 0)
    {
        // The program's array holds k_maxHistogramBins; more bins than that are not sent.
        const GLint count = GLint(std::min(bins.size(), k_maxHistogramBins));
        glUniform4fv(uniform.location, count, &bins[0].x);
        // The program scales the bars by the largest count of a bin (all channels together).
        float largest = 0.0f;
        // Covers just the bins that were sent, so the scale matches the bars shown. A bin of (1,
        // 2, 3, 4) counts as 10.
        for (GLint i = 0; i < count; ++i)
            largest = std::max(largest, bins[size_t(i)].r + bins[size_t(i)].g + bins[size_t(i)].b + bins[size_t(i)].a);
        m_histogramMaterial->SetIntParameter("u_histogramBins", count);
        m_histogramMaterial->SetFloatParameter("u_histogramMax", largest);
    }
    // This setter takes one vec4, while the whole array went to the program above. The material
    // receives the first element, the same value the program already holds there.
    m_histogramMaterial->SetVec4Parameter("u_histogram", bins[0]);
}

// Brings everything that depends on the function up to date after an edit: the key frame, the
// colour table and anchors in both shaders, and then the other participants. `publish` matters to
// the last step alone.
void TransferFunctionMenuState::ApplyTransferFunction(bool publish)
{
    TransferFunction* function = GetTransferFunction();
    if (!function)
        return;
    if (InterfaceServices* core = GetServices())
        if (KeyFrameManager* keyFrames = core->GetKeyFrameManager())
            keyFrames->RefreshWorldStateKeyFrame();

    const Raster table = function->GetTable();
    for (int k = 0; k < TransferFunction::k_tableRows; ++k)
    {
        // Rows are read from the last to the first, so entry 0 comes from the bottom row of the
        // table. Bytes become fractions: 255 turns into 1 and 51 into 0.2.
        const uint8_t* texel = table.GetScanLinePtr(TransferFunction::k_tableRows - 1 - k, 0);
        m_colorBuffer[size_t(k)] = glm::vec4(texel[0], texel[1], texel[2], texel[3]) * (1.0f / 255.0f);
    }
    // The last entry repeats the one before it, whatever the loop left there.
    m_colorBuffer[255] = m_colorBuffer[254];
    const std::vector<OpacityAnchor> anchors = function->GetOpacityAnchors();
    std::vector<glm::vec2> pairs;
    pairs.reserve(anchors.size());
    for (const OpacityAnchor& anchor : anchors)
        pairs.emplace_back(anchor.first, anchor.second);
    // Limited to the size the shader's list is given, so surplus anchors are not sent.
    const GLint count = GLint(std::min(pairs.size(), k_maxOpacityAnchors));

    if (QV::Shader* program = TransferMenuProgram(Find("TransferFunctionHistogram")))
    {
        TransferMenuUse(program);
        if (const QV::Shader::Uniform colors = program->GetUniform("u_colors"); colors.location >= 0)
            glUniform4fv(colors.location, k_colorBufferSize, &m_colorBuffer[0].x);
        // Sent even when it is 0, so that the shader stops drawing anchors that were removed.
        if (const QV::Shader::Uniform number = program->GetUniform("u_numOpacityAnchors"); number.location >= 0)
            glUniform1i(number.location, count);
        // With no anchors pairs[0] does not exist, hence the test of the count here and below.
        if (const QV::Shader::Uniform list = program->GetUniform("u_opacityAnchors"); list.location >= 0 && count > 0)
            glUniform2fv(list.location, count, &pairs[0].x);
        m_histogramMaterial->SetVec4Parameter("u_colors", m_colorBuffer[0]);
        m_histogramMaterial->SetIntParameter("u_numOpacityAnchors", count);
        if (count > 0)
            m_histogramMaterial->SetVec2Parameter("u_opacityAnchors", pairs[0]);
    }
    if (QV::Shader* program = TransferMenuProgram(Find("ColorSlider")))
    {
        TransferMenuUse(program);
        if (const QV::Shader::Uniform colors = program->GetUniform("u_colors"); colors.location >= 0)
            glUniform4fv(colors.location, k_colorBufferSize, &m_colorBuffer[0].x);
        m_colorSliderMaterial->SetVec4Parameter("u_colors", m_colorBuffer[0]);
    }
    // Runs whether or not a shader was available, so sharing does not depend on graphics.
    ShareAnchors(publish);
}

void TransferFunctionMenuState::ShareAnchors(bool publish)
{
    InterfaceServices* core = GetServices();
    TransferFunction* function = GetTransferFunction();
    MultiplayerClient* client = core ? core->GetMultiplayerClient() : nullptr;
    if (!client || !function)
        return;
    const NarrationPlayer* player = core->GetNarrationPlayer();
    const int32_t narration = player ? int32_t(player->GetState()) : 0;
    const bool recording = narration == NarrationPlayer::Recording;
    const bool playing = narration == NarrationPlayer::Playing || narration == NarrationPlayer::Paused;
    // A recording takes every change, even the steps of a drag with `publish` false. Otherwise a
    // change goes out when it is to be published, the client is connected and no narration is
    // playing or paused, so a playback is not mixed with local edits.
    if (!recording && !(publish && client->GetState() == MultiplayerClient::Connected && !playing))
        return;
    // Both complete lists are sent each time, not just the anchor that changed.
    client->UpdateTransferFunctionColors(function->GetColorAnchors());
    client->UpdateTransferFunctionOpacity(function->GetOpacityAnchors());
}

// [SECTION] Helpers

QV::GUIElement* TransferFunctionMenuState::Find(const std::string& name) const
{
    // Null before the page is loaded and for unknown names; the helpers below then do nothing, so
    // a page may lack an element.
    return m_guiRoot ? m_guiRoot->GetElement(name) : nullptr;
}

QV::GUIMultiSlider* TransferFunctionMenuState::ColorSlider() const
{
    // Also null when the element exists but is not a multi-slider.
    return dynamic_cast<QV::GUIMultiSlider*>(Find("ColorSlider"));
}

glm::vec4 TransferFunctionMenuState::ColorVariable(const std::string& name) const
{
    return QV::GUILoader::GetInstance()->GetColorVariable(name);
}

void TransferFunctionMenuState::SetVisible(const std::string& name, bool visible)
{
    if (QV::GUIElement* element = Find(name))
        element->SetVisible(visible);
}

void TransferFunctionMenuState::SetChildrenActive(const std::string& name, bool active)
{
    // Reaches the direct children; the element's own state is left alone.
    if (QV::GUIElement* element = Find(name))
        for (QV::GUIElement* child : element->GetChildren())
            child->SetActive(active);
}

void TransferFunctionMenuState::SetChildrenVisible(const std::string& name, bool visible)
{
    if (QV::GUIElement* element = Find(name))
        for (QV::GUIElement* child : element->GetChildren())
            child->SetVisible(visible);
}

void TransferFunctionMenuState::ShowPresetOptions(bool shown)
{
    SetVisible("PresetOptions", shown);
    SetChildrenVisible("PresetOptions", shown);
    // Hidden options are made inactive too, so that they cannot be pressed while out of sight.
    SetChildrenActive("PresetOptions", shown);
}

void TransferFunctionMenuState::DetachLater(QV::GUIElement* element)
{
    // An element queued twice would be deleted twice by FlushDetached.
    if (!element || std::find(m_pendingDetach.begin(), m_pendingDetach.end(), element) != m_pendingDetach.end())
        return;
    // Out of sight and out of the name lookups until it goes.
    element->SetName(std::string());
    element->SetVisible(false);
    element->SetActive(false);
    m_pendingDetach.push_back(element);
}

void TransferFunctionMenuState::FlushDetached()
{
    std::vector<QV::GUIElement*> pending;
    // The list is emptied before any deletion, so an element queued meanwhile waits for the next
    // tick and is not added to a vector being walked.
    pending.swap(m_pendingDetach);
    for (QV::GUIElement* element : pending)
    {
        QV::GUIElement* parent = element->GetParent();
        // An element without a parent is no longer in a tree and is left to whoever holds it.
        if (!parent)
            continue;
        // Unregistered while it still exists, so that the event system is not left with a pointer
        // to a deleted element.
        element->UnregisterEvents();
        delete parent->RemoveChild(element);
    }
}

void TransferFunctionMenuState::ShowMessage(const std::string& text)
{
    InterfaceServices* core = GetServices();
    // Without the services or the notices the message is dropped; the action that called this
    // carries on.
    if (IToolNotices* notices = core ? core->GetToolNotices() : nullptr)
        notices->ShowMessage(text, 2000, true);
}
