#pragma once

// The cut-plane tool's switch for the slab held before the viewer's eyes. It belongs to the main project (the
// one Core holds), whichever project is current, so that the slab follows the head over the volume the user
// opened; the hand that switched it on lends its slab width.

class ToolServices;
class HeadSlabManager;

// The main project's head slab; null without a main voxel project.
HeadSlabManager* MainProjectHeadSlab(const ToolServices* core);

// The page's check box: on for this hand, or off. Nothing without a main project.
void SwitchHeadSlab(const ToolServices* core, bool on, bool rightHand);

// Whether the page shows the box ticked for this hand's tool: the slab is on and uses this hand's width.
bool IsHeadSlabShownFor(const HeadSlabManager& slab, bool rightHand);
