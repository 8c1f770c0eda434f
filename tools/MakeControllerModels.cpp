// Build tool: writes the hand controller models as glTF binary models under their ".bdae" names (the model file
// format is doc/model-files.md), built from boxes with tinygltf's writer.
//
//   MakeControllerModels <output folder>
//
// writes models/Controllers/<Name>.bdae below the folder for the seven names of kVariants, one per controller
// family and hand as "Toolchain.xml" names them. The controller frame: metres, x to the right, y up, the pointing
// direction along -z; the origin is the tracked point. Every model has the nodes the tool scenes look for:
//
//   body             the housing (handle and head)
//   body_highlight   the housing again, slightly larger, drawn only as the highlight
//   trigger          under the head, turning about x from its hinge
//   grip             on the handle's side, pressed inwards along x
//   thumbstick       on top of the head, moved by the first axis
//   menu_button      behind the thumbstick
//   track_pip_group1 the touch marker above the thumbstick
//   indicator        the tool's indicator lamp at the front
//   Plane001         the cut-plane marker in front of the controller ("cutplane_group1" on the ring-shaped ones)
//   display          the status screen on the back of the head, facing the user: a 2:1 quad whose texture
//                    coordinates run from (0, 0) at its lower left to (1, 1) at its upper right
//   trackpad         the plate under the thumbstick; its frame has z along the plate's normal (up), so a dial
//                    turns it about z
//   arrow            the dial's pointer in front of the thumbstick, in the same frame (y forward)
//   variant_<name>   an empty node naming the model (what tests look for)
//
// The parts hang under nodes placed at their hinges, so that their rest transforms are not the identity.

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <tiny_gltf.h>

#include "GltfModelWriter.h"

using namespace ToolModels;

namespace
{
struct Variant
{
    const char* name;
    float side;      // -1 left hand, 1 right hand, 0 both
    float length;    // of the handle, below the head
    bool ring;       // a tracking ring over the head
};

const Variant kVariants[] = {
    {"Wand", 0.0f, 0.13f, false},      {"GripLeft", -1.0f, 0.09f, false}, {"GripRight", 1.0f, 0.09f, false},
    {"PanelLeft", -1.0f, 0.10f, false}, {"PanelRight", 1.0f, 0.10f, false}, {"RingLeft", -1.0f, 0.10f, true},
    {"RingRight", 1.0f, 0.10f, true},
};

// The housing: a head box around the origin and a handle going down and back.
MeshData Housing(const Variant& v, float grow)
{
    MeshData m;
    const float g = grow;
    m.Box(-0.022f - g, -0.018f - g, -0.055f - g, 0.022f + g, 0.012f + g, 0.02f + g);
    m.Box(-0.017f - g, -0.018f - v.length - g, 0.0f - g, 0.017f + g, -0.018f + g, 0.035f + g);
    if (v.ring)
    {
        // Four bars around the head, above it.
        m.Box(-0.045f, 0.02f, -0.03f, 0.045f, 0.03f, -0.02f);
        m.Box(-0.045f, 0.02f, 0.04f, 0.045f, 0.03f, 0.05f);
        m.Box(-0.045f, 0.02f, -0.03f, -0.035f, 0.03f, 0.05f);
        m.Box(0.035f, 0.02f, -0.03f, 0.045f, 0.03f, 0.05f);
    }
    return m;
}

bool WriteController(const Variant& v, const std::string& path)
{
    ModelWriter model;
    model.AddNode("body", Housing(v, 0.0f), "ControllerBody");
    model.AddNode("body_highlight", Housing(v, 0.003f), "ControllerBody");
    // The trigger hangs from its hinge under the front of the head.
    const int trigger = model.AddNode("trigger_hinge", MeshData(), "", -1, {0.0, -0.018, -0.04});
    model.AddNode("trigger", BoxMesh(-0.008f, -0.025f, -0.004f, 0.008f, 0.0f, 0.008f), "ControllerButton", trigger,
                  {0.0, 0.0, 0.0});
    const float gripSide = v.side == 0.0f ? -1.0f : -v.side;
    model.AddNode("grip", BoxMesh(-0.003f, -0.03f, -0.01f, 0.003f, 0.0f, 0.02f), "ControllerButton", -1,
                  {double(gripSide * 0.02f), -0.04, 0.01});
    model.AddNode("thumbstick", BoxMesh(-0.007f, 0.0f, -0.007f, 0.007f, 0.008f, 0.007f), "ControllerButton", -1,
                  {0.0, 0.012, -0.02});
    model.AddNode("menu_button", BoxMesh(-0.004f, 0.0f, -0.003f, 0.004f, 0.003f, 0.003f), "ControllerButton", -1,
                  {0.0, 0.012, 0.005});
    model.AddNode("track_pip_group1", BoxMesh(-0.003f, 0.0f, -0.003f, 0.003f, 0.004f, 0.003f), "ControllerMarker",
                  -1, {0.0, 0.022, -0.02});
    model.AddNode("indicator", BoxMesh(-0.004f, -0.004f, -0.002f, 0.004f, 0.004f, 0.0f), "ControllerMarker", -1,
                  {0.0, 0.0, -0.056});
    // The cut-plane marker, under the name the family's scenes hide.
    model.AddNode(v.ring ? "cutplane_group1" : "Plane001", BoxMesh(-0.03f, -0.0005f, -0.09f, 0.03f, 0.0005f, -0.06f),
                  "ControllerMarker");
    // The screen, just off the head's back face.
    {
        MeshData screen;
        const float a[3] = {-0.02f, -0.0155f, 0.0205f}, b[3] = {0.02f, -0.0155f, 0.0205f},
                    c[3] = {0.02f, 0.0045f, 0.0205f}, d[3] = {-0.02f, 0.0045f, 0.0205f}, n[3] = {0, 0, 1};
        screen.Quad(a, b, c, d, n);
        model.AddNode("display", screen, "ControllerScreen");
    }
    // The dial's nodes hang under hinges at the thumbstick's foot turned by -90 degrees about x (local z up,
    // local y forward).
    const std::vector<double> upright = {-0.70710678, 0.0, 0.0, 0.70710678};
    const int padHinge = model.AddNode("trackpad_hinge", MeshData(), "", -1, {0.0, 0.012, -0.02}, upright);
    model.AddNode("trackpad", BoxMesh(-0.009f, -0.009f, 0.0f, 0.009f, 0.009f, 0.0004f), "ControllerButton", padHinge);
    const int arrowHinge = model.AddNode("arrow_hinge", MeshData(), "", -1, {0.0, 0.012, -0.02}, upright);
    model.AddNode("arrow", BoxMesh(-0.0015f, 0.0095f, 0.0f, 0.0015f, 0.0125f, 0.0008f), "ControllerMarker",
                  arrowHinge);
    model.AddNode(std::string("variant_") + v.name, MeshData(), "");
    return model.Write(path);
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: MakeControllerModels <output folder>\n");
        return 2;
    }
    const std::string root = argv[1];
    for (const Variant& v : kVariants)
    {
        const std::string path = root + "/models/Controllers/" + v.name + ".bdae";
        if (!WriteController(v, path))
        {
            std::fprintf(stderr, "MakeControllerModels: cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
