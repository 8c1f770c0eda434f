#pragma once

// One unbranched piece of a morphology in the HOC form: points of one structure type, hung below a parent
// section (the child's 0-end on the parent's 1-end).

#include <memory>
#include <string>
#include <vector>

#include "Foundation/Voxels/SWCGraph.h"

struct HOCSection
{
    // The number the file gives the section (the reader); 0 from the writer, whose number is the position.
    int index = 0;
    int type = 0;
    std::vector<SWCP::Vertex> points;
    std::shared_ptr<HOCSection> parent;
    std::string comment;
};

// The "swcTypes" table ("id:name;id:name..."), cut at every ";" and ":". Entries without a name or whose id is
// not a number are passed over (they name nothing).
std::vector<std::pair<int, std::string>> ReadSWCTypeEntries();
