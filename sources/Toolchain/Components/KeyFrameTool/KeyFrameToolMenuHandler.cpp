#include "Toolchain/Components/KeyFrameTool/KeyFrameToolMenuHandler.h"

#include <algorithm>

#include "Application/Core.h"
#include "KeyFrames/KeyFrameManager.h"
#include "Toolchain/Components/KeyFrameTool/KeyFrameToolLogic.h"
#include "Toolchain/Tool.h"

void KeyFrameToolMenuHandler::SeekFromTimeline(int32_t time)
{
    Tool* tool = GetOwner();
    Core* core = tool ? tool->GetCore() : nullptr;
    KeyFrameManager* manager = core ? core->GetKeyFrameManager() : nullptr;
    if (!manager)
        return;
    int32_t last = 0;
    if (const std::shared_ptr<ITrack> track = manager->GetKeyFrameTrack(KeyFrameManager::k_worldStateTrack))
    {
        const auto frames = track->GetKeyFrames();
        if (!frames.empty())
            last = frames.rbegin()->first;
    }
    const int32_t snapped = std::min(last + k_seekPastLastMs, time - time % k_seekGridMs);
    // The manager refuses a negative time and a move into a neighbour, leaving the time where it was.
    if (KeyFrameToolLogic* logic = tool->GetComponent<KeyFrameToolLogic>())
        logic->MoveTimeTo(snapped);
    Refresh();
}
