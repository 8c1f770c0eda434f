#include "Toolchain/Components/SWCTool/SWCToolMenuHandler.h"

#include <cerrno>
#include <cstdlib>
#include <limits>
#include <sstream>

#include "Application/Core.h"
#include "ConfigSettings/ConfigManager.h"
#include "Foundation/CountingPointManager/CountingPointManager.h"
#include "Foundation/SWCManager/SWCManager.h"
#include "Projects/VoxelProject.h"
#include "QV/QVAssert.h"
#include "Toolchain/Components/SWCTool/SWCToolLogic.h"
#include "Toolchain/IToolNotices.h"
#include "Toolchain/Tool.h"
#include "Toolchain/Toolchain.h"

SWCToolMenuHandler::SWCToolMenuHandler(Tool* owner) : ToolMenuHandler(owner) {}

SWCToolLogic* SWCToolMenuHandler::GetLogic() const
{
    return GetOwner() ? GetOwner()->GetComponent<SWCToolLogic>() : nullptr;
}

const char* SWCToolMenuHandler::HandKey(const char* right, const char* left) const
{
    return GetOwner() && GetOwner()->IsPrimary() ? right : left;
}

std::optional<int> SWCToolMenuHandler::ParseInteger(const std::string& text)
{
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (end == text.c_str() || *end != '\0' || errno == ERANGE || value < std::numeric_limits<int>::min() ||
        value > std::numeric_limits<int>::max())
        return std::nullopt;
    return int(value);
}

std::vector<SWCToolMenuHandler::SwcType> SWCToolMenuHandler::ParseSwcTypes(const std::string& text)
{
    std::vector<SwcType> types;
    std::stringstream entries(text);
    std::string entry;
    while (std::getline(entries, entry, ';'))
    {
        const size_t colon = entry.find(':');
        const std::optional<int> number = ParseInteger(entry.substr(0, colon));
        if (!number)
        {
            if (!entry.empty())
                Print(1, "Skeleton type entry \"%s\" has no type number; left out", entry.c_str());
            continue;
        }
        types.push_back({*number, colon == std::string::npos ? std::string() : entry.substr(colon + 1)});
    }
    return types;
}

void SWCToolMenuHandler::OnGUIAction(const QV::BasicEvents::GUIAction& action)
{
    SWCToolLogic* logic = GetLogic();
    Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
    VoxelProject* project = GetCurrentProject();
    BaseProject* main = core ? core->GetProject() : nullptr;
    const std::string& name = action.action;

    if (name == "manualTab")
        m_activeTab = k_manualTab;
    else if (name == "assistedTab")
        m_activeTab = k_assistedTab;
    else if (name == "wrist_selection_action")
    {
        if (logic)
            logic->ResetHelperGraph();
    }
    else if (m_activeTab == k_manualTab)
    {
        if (name == "swctool_snapping")
        {
            if (const std::optional<int> channel = ParseInteger(action.argument); channel && *channel >= 0)
                ConfigManager::SetIntVariable(HandKey("assistedTracingCh.R", "assistedTracingCh.L"), *channel);
            else
                Print(1, "Assisted tracing channel \"%s\" is not a channel number", action.argument.c_str());
        }
        else if (name == "swctool_cut")
            ConfigManager::SetBoolVariable(HandKey("swcCutR", "swcCutL"), action.checked);
        else if (name == "swc_patch_size")
            ConfigManager::SetFloatVariable(HandKey("patchSizeR", "patchSizeL"), action.value);
        else if (name == "swctool_lockRadius")
            ConfigManager::SetBoolVariable(HandKey("lockRadiusR", "lockRadiusL"), action.checked);
        else if (name == "select_swc_color")
        {
            const std::vector<SwcType> types = ParseSwcTypes(ConfigManager::GetStringVariable("swcTypes"));
            const std::optional<int> index = ParseInteger(action.argument);
            if (logic && index && *index >= 0 && size_t(*index) < types.size())
                logic->SetSwcType(types[size_t(*index)].number);
        }
        else if (name == "edit_node_type" && project && logic)
            logic->SetMode(action.checked ? SWCToolLogic::EditType : SWCToolLogic::Idle);
        else if (name == "sholl_analysis" && project && logic)
            logic->SetMode(action.checked ? SWCToolLogic::Sholl : SWCToolLogic::Idle);
    }
    else if (m_activeTab == k_assistedTab)
    {
        if (name == "linker_type" && project && logic)
            logic->SetMode(action.checked ? SWCToolLogic::Linking : SWCToolLogic::Idle);
        else if (name == "show_counting_points" && project)
        {
            if (CountingPointManager* points = project->GetCountingPointManager())
                points->SetShowCount(action.checked, {true, true});
        }
        else if (name == "calculate_nodes" && main && logic)
        {
            const int mode = logic->GetMode();
            logic->ResetHelperGraph();
            logic->StartHelperGraphJob();
            if (mode == SWCToolLogic::Linking || mode == SWCToolLogic::LinkTrace)
                logic->SetMode(SWCToolLogic::Linking);
        }
        else if (name == "set_knn_radius" && main && main->GetSWCManager())
            main->GetSWCManager()->SetHelperGraphRadius(action.value);
        else if (name == "clear_nodes")
        {
            const std::shared_ptr<Toolchain> chain = GetOwner() ? GetOwner()->GetOwner() : nullptr;
            IToolNotices* notices = chain ? chain->GetNotices() : nullptr;
            if (!notices)
                return;
            auto erase = [core, logic]
            {
                BaseProject* bound = core ? core->GetProject() : nullptr;
                if (!bound || !bound->GetSWCManager())
                    return;
                bound->GetSWCManager()->SetVisualizeHelperGraph(false);
                if (logic)
                    logic->ResetHelperGraph();
            };
            notices->ShowPrompt("All nodes will be deleted from the Tessaly project.", "Delete all nodes?", "Cancel",
                                "Delete", "", {}, erase, {});
        }
    }
}

void SWCToolMenuHandler::ReloadProjectDependent()
{
    ConfigManager::SetIntVariable("assistedTracingCh.L", 0);
    ConfigManager::SetIntVariable("assistedTracingCh.R", 0);
    if (SWCToolLogic* logic = GetLogic())
        logic->ResetHelperGraph();
}
