#pragma once

// Reads morphology files in the HOC form (as HOCWriter writes them, or by hand in the same style) into a
// skeleton: the points of every section, chained in file order, each section's first point hung below the last
// point of its parent section. Positions and radii are taken as written (radius = half the diameter).
//
// Recognised lines, each pattern searched anywhere in the line (ECMAScript):
//   "([a-zA-Z]+).append"          sets the type of the next section by name ("swcTypes"; an unknown name gets
//                                 the next free id, for this reader only)
//   "connect sections[a](x), sections[b](y)"   the next section's parent is section b of the same file
//   "sections[n] {" ... "}"       a block whose lines "x, y, z, d" (numbers of digits, "-" and ".") are points
// Everything else is ignored. The type and the parent are used by one block and then reset.
//
// Vertex ids are a running number over all files of one Read, so that the points of several files never
// share an id. A number the conversions refuse (a point field "-") fails the whole Read, and the graph is left
// as it was. Lines longer than k_maxLineLength are ignored: no morphology line comes near it, and the regular
// expressions would need stack in proportion to the line.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <boost/filesystem/path.hpp>

#include "Foundation/HOC/HOCSection.h"
#include "Foundation/Voxels/SWCGraph.h"
#include "TsApi.h"

class TS_API HOCReader
{
public:
    static constexpr size_t k_maxLineLength = 1024;

    // `graph` is not owned; the type table is read from "swcTypes" now.
    explicit HOCReader(SWCP::Graph* graph);

    // Parses every file in order (a file that cannot be opened adds nothing), then replaces the vertices and
    // edges of the graph. False, with the graph unchanged, when a number in a file cannot be converted.
    bool Read(const std::vector<boost::filesystem::path>& files);
    // Vertex id to the number of the section that holds it, over everything the last Read took.
    std::map<int64_t, int32_t> GetSectionMapping() const;

private:
    void ParseFile(const std::string& text, int64_t& nextId);
    void RebuildGraph();

    SWCP::Graph* m_graph;
    std::map<std::string, int> m_typeIds;
    std::vector<std::shared_ptr<HOCSection>> m_sections;
};
