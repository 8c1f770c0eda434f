#pragma once

// Reads morphology files in the HOC form (as HOCWriter writes them, or by hand in the same style) into a
// skeleton: the points of every section, chained in file order, each section's first point hung below the last
// point of its parent section. Positions and radii are taken as written (radius = half the diameter).
//
// Recognised lines, each pattern searched anywhere in the line (ECMAScript):
//   "([a-zA-Z]+).append"          sets the type of the next section by name ("swcTypes"; an unknown name gets
//                                 the next free id, for this reader only); a comment "// SWC type = N" after
//                                 it (as HOCWriter writes) gives the type number itself
//   "connect sections[a](x), sections[b](y)"   the next section's parent is section b of the same file
//   "sections[n] {" ... "}"       a block whose lines "x, y, z, d" are points (decimal numbers, exponents
//                                 allowed; positions read in double precision); a comment "SWC type = N"
//                                 after a point gives that point's own type
// The type and the parent are used by one block and then reset. Lines of other kinds are ignored, except those
// that show the file names its sections otherwise (the NEURON style: "create soma, dend[2]", "soma { ... }",
// "connect dend[0](0), soma(1)", a point outside a block): such a line fails the Read with a message naming
// it, as does a Read that finds no point at all, so that a file in another style never imports as nothing.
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

#include "Annotations/HOC/HOCSection.h"
#include "Volumes/SWCGraph.h"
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
    // Why the last Read failed (empty after a Read that succeeded).
    const std::string& GetErrorMessage() const { return m_error; }

private:
    // False, with m_error set, at a line that is not understood.
    bool ParseFile(const std::string& text, const std::string& name, int64_t& nextId);
    void RebuildGraph();

    SWCP::Graph* m_graph;
    std::map<std::string, int> m_typeIds;
    std::vector<std::shared_ptr<HOCSection>> m_sections;
    std::string m_error;
};
