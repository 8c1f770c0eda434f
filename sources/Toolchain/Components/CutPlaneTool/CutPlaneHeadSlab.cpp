/*
 * Switches the slab of the core's project on or off for one hand; a single hand flag sits beside
 * the enabled flag, so the slab counts as shown for one hand at a time.
 */
#include "Toolchain/Components/CutPlaneTool/CutPlaneHeadSlab.h"

#include "Toolchain/ToolServices.h"
#include "Tables/MultivariateData/HeadSlabManager.h"
#include "Scene/Projects/VoxelProject.h"

HeadSlabManager* MainProjectHeadSlab(const ToolServices* core)
{
    VoxelProject* main = core ? BaseProject::ToVoxelProject(core->GetProject()) : nullptr;
    // Null when there is no core or no voxel project, which SwitchHeadSlab treats as nothing to
    // do.
    return main ? main->GetSlabManager() : nullptr;
}

void SwitchHeadSlab(const ToolServices* core, bool on, bool rightHand)
{
    HeadSlabManager* slab = MainProjectHeadSlab(core);
    if (!slab)
        return;
    slab->SetEnabled(on);
    slab->SetRightHand(rightHand);
}

bool IsHeadSlabShownFor(const HeadSlabManager& slab, bool rightHand)
{
    return slab.IsEnabled() && slab.IsRightHand() == rightHand;
}
