#pragma once

// One unbranched piece of a morphology in the HOC form: points of one structure type, hung below a parent
// section (the child's 0-end on the parent's 1-end).

#include <memory>
#include <string>
#include <vector>

#include "Volumes/SWCGraph.h"

struct HOCSection
{
    HOCSection() = default;
    HOCSection(const HOCSection&) = delete;
    HOCSection& operator=(const HOCSection&) = delete;
    // A chain of sections, each the only owner of its parent, is released link by link: the default release
    // would recurse once per section and exhaust the stack on a deep file.
    ~HOCSection()
    {
        std::shared_ptr<HOCSection> next = std::move(parent);
        while (next && next.use_count() == 1)
            next = std::move(next->parent);
    }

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
