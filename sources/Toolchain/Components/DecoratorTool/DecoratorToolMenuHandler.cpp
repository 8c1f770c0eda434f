/*
 * Loads the decorator page and routes its actions to the tool's logic and scene components, which
 * are looked up afresh on each call. A mode choice goes to the logic, which reports the resulting
 * state back through UpdateModeRadio; a colour choice goes to the scene, with its index kept here
 * so that a rebuilt page opens on it. Clearing passes through a prompt whose answer checks the
 * current project again. m_root is borrowed from the tree BuildMenu returns and is valid only
 * while the caller keeps that tree.
 */
#include "Toolchain/Components/DecoratorTool/DecoratorToolMenuHandler.h"

#include <charconv>
#include <optional>
#include <string>
#include <vector>

#include "Toolchain/ToolServices.h"
#include "Annotations/DecoratorToolManager/DecoratorToolManager.h"
#include "Scene/Projects/VoxelProject.h"
#include "Render/GUI/GUIElement.h"
#include "Render/GUI/GUILoader.h"
#include "Render/GUI/GUIRadioButton.h"
#include "Toolchain/Components/DecoratorTool/DecoratorToolLogic.h"
#include "Toolchain/Components/DecoratorTool/DecoratorToolScene.h"
#include "SceneObjects/Notices/IToolNotices.h"
#include "Toolchain/Tool.h"
#include "Toolchain/Toolchain.h"

namespace
{
const std::vector<std::string> k_decoratorModeNames = {"Arrow", "Box"};

// The whole text must be a decimal int: "3" gives 3, while "3a", " 3" and a number too large for
// int give nothing.
std::optional<int> DecoratorArgument(const std::string& text)
{
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}
} // namespace

DecoratorToolMenuHandler::DecoratorToolMenuHandler(Tool* owner) : ToolMenuHandler(owner) {}

DecoratorToolMenuHandler::~DecoratorToolMenuHandler() = default;

std::unique_ptr<QV::GUIElement> DecoratorToolMenuHandler::BuildMenu()
{
    std::unique_ptr<QV::GUIElement> root(QV::GUILoader::GetInstance()->LoadDOC("DecoratorToolMenu.xml"));
    m_root = root.get();
    if (!m_root)
        return root;
    if (auto* colours = dynamic_cast<QV::GUIRadioButton*>(m_root->GetElement("decorator_color_radio_button")))
    {
        // The seven decoration colours: the eraser of the shared list is not one.
        std::vector<std::string> names = GetColorNames();
        std::vector<glm::vec4> values = GetColors();
        // Both lists are cut alike so that each name keeps its colour. The min matters because
        // resize alone would pad a shorter list with blank entries.
        names.resize(std::min<size_t>(names.size(), 7));
        values.resize(std::min<size_t>(values.size(), 7));
        colours->SetOptionsWithColors(glm::ivec2(4, 2), m_selectedColor, names, values);
    }
    if (auto* mode = dynamic_cast<QV::GUIRadioButton*>(m_root->GetElement("decorator_mode_radio_button")))
    {
        const DecoratorToolLogic* logic = GetOwner()->GetComponent<DecoratorToolLogic>();
        // Option 1 is the box. Without a logic component the page opens on the arrow.
        mode->SetOptions(glm::ivec2(1, 2), logic && logic->GetBoxMode() ? 1 : 0, k_decoratorModeNames,
                         QV::GUILoader::GetInstance()->GetColorVariable("AccentSolid"));
    }
    return root;
}

void DecoratorToolMenuHandler::OnGUIAction(const QV::BasicEvents::GUIAction& action)
{
    DecoratorToolLogic* logic = GetOwner()->GetComponent<DecoratorToolLogic>();
    DecoratorToolScene* scene = GetOwner()->GetComponent<DecoratorToolScene>();
    if (action.action == "select_decorator_mode")
    {
        // "1" selects the box and "0" the arrow; text that does not parse counts as 0 and so also
        // selects the arrow.
        if (logic)
            logic->SetBoxMode(DecoratorArgument(action.argument).value_or(0) > 0);
    }
    else if (action.action == "select_decorator_color")
    {
        const std::optional<int> colour = DecoratorArgument(action.argument);
        // Indices 0 to 6 match the seven options BuildMenu offers. Choosing the current colour
        // again changes nothing.
        if (colour && *colour != m_selectedColor && *colour >= 0 && *colour <= 6)
        {
            if (scene)
                scene->SetColor(*colour);
            m_selectedColor = *colour;
        }
    }
    else if (action.action == "arrows_clear")
        ConfirmClear(true);
    else if (action.action == "boxes_clear")
        ConfirmClear(false);
    else if (action.action == "wrist_selection_action")
    {
        // Reset changes only the logic's state, so the preview and the mode radio have to be
        // brought back to the arrow separately.
        if (logic)
            logic->Reset();
        if (scene)
            scene->ClearPreview();
        if (auto* mode = dynamic_cast<QV::GUIRadioButton*>(
                m_root ? m_root->GetElement("decorator_mode_radio_button") : nullptr))
            mode->SetSelected(0);
    }
}

void DecoratorToolMenuHandler::ConfirmClear(bool arrows)
{
    // The shared pointer keeps the toolchain alive while its notices are in use.
    const std::shared_ptr<Toolchain> chain = GetOwner()->GetOwner();
    IToolNotices* notices = chain ? chain->GetNotices() : nullptr;
    if (!notices)
        return;
    ToolServices* core = GetOwner()->GetCore();
    // Only the project the question was asked about, should another be current by then.
    const VoxelProject* asked = CurrentVoxelProject(core);
    // The answer arrives later, so the callback captures values and not this, and the page may be
    // gone by then. `asked` is only compared, not dereferenced, as its project may have closed. If
    // no project was current at the question it is null, and confirming deletes nothing.
    notices->ShowPrompt(arrows ? "All arrows will be deleted from the Tessaly project."
                               : "All boxes will be deleted from the Tessaly project.",
                        arrows ? "Delete all arrows?" : "Delete all boxes?", "Cancel", "Delete", "", [] {},
                        [core, asked, arrows]
                        {
                            VoxelProject* project = CurrentVoxelProject(core);
                            if (!project || project != asked)
                                return;
                            if (DecoratorToolManager* decorations = project->GetDecoratorToolManager())
                            {
                                if (arrows)
                                    decorations->ClearArrows();
                                else
                                    decorations->ClearBoxes();
                            }
                        },
                        {});
}

// The logic calls this after a mode switch. The colour is refreshed as well, because the scene's
// index may differ from the one remembered here.
void DecoratorToolMenuHandler::UpdateModeRadio(int state)
{
    if (!m_root)
        return;
    if (const DecoratorToolScene* scene = GetOwner()->GetComponent<DecoratorToolScene>())
        m_selectedColor = scene->GetColorIndex();
    if (auto* colours = dynamic_cast<QV::GUIRadioButton*>(m_root->GetElement("decorator_color_radio_button")))
        colours->SetSelected(m_selectedColor);
    // 2 and 3 are BoxIdle and BoxStarted. The delete states would show as the arrow, but
    // ToggleMode returns before reporting one.
    if (auto* mode = dynamic_cast<QV::GUIRadioButton*>(m_root->GetElement("decorator_mode_radio_button")))
        mode->SetSelected(state == 2 || state == 3 ? 1 : 0);
}
