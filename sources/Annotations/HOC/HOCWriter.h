#pragma once

// Writes a skeleton as a morphology file in the HOC form: the skeleton is cut into unbranched sections of one
// structure type each, every section linked to the section it branches from, one "pt3dadd" per point, every
// line ending in CR LF. Each section's "append" line carries its type number in a comment ("// SWC type = 3"),
// as does a point of another type than its section's (after its "SWC ID"),
// and numbers are written in the shortest form that reads back exactly, so that HOCReader gets the skeleton
// back whatever the type table says.
//
// Sections are made by depth-first walks from the endpoints (vertices with exactly one neighbour), the largest
// id first. A walk adds vertices to the current section; a section ends at an endpoint, at a vertex where the
// type changes (that vertex is its last point) and at a branch vertex with three or more neighbours (its last
// point); the next section starts at the next vertex of the walk, with the section it came from as parent.
// Parents come before their children. Vertices that no endpoint reaches (rings) are walked afterwards, from
// the smallest id, so that every vertex with an edge is written in exactly one section; edges that name a
// missing vertex, and edges from a vertex to itself, are left out. Vertices without edges are not written.

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <boost/filesystem/path.hpp>

#include "Annotations/HOC/HOCSection.h"
#include "Volumes/SWCGraph.h"
#include "TsApi.h"

class TS_API HOCWriter
{
public:
    explicit HOCWriter(const SWCP::Graph& graph);

    // `swcIds` gives the number written after "SWC ID = " for each vertex id (-1 for an id it lacks). False
    // when the file cannot be created or written whole.
    bool Write(const boost::filesystem::path& file, const std::string& projectName,
               const std::map<int64_t, int64_t>& swcIds);
    // "Unknown" for a type without a name.
    std::string GetTypeName(int type) const;

    const std::vector<std::shared_ptr<HOCSection>>& GetSections() const { return m_sections; }

private:
    void BuildSections();
    void Walk(int64_t root, std::set<int64_t>& endpoints);

    SWCP::Graph m_graph;
    std::vector<std::shared_ptr<HOCSection>> m_sections;
    std::map<int, std::string> m_typeNames;
    std::map<int64_t, std::set<int64_t>> m_adjacency;
    std::map<int64_t, size_t> m_vertexIndex;
    std::vector<int64_t> m_endpoints;
};
