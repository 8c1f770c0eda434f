#pragma once

// SWCP::Graph: the plain record in which a neuron skeleton travels between readers, the project store and
// the skeleton tools: a forest of samples with radius and structure type, joined by parent-child edges.
// It has no behaviour beyond construction and copying; whoever fills or reads one decides what its ids,
// roots and units mean. Kept header-only and this low so that both the readers and the store can use it.

#include <cstdint>
#include <string>
#include <vector>

namespace SWCP
{
class Vertex
{
public:
    // Sets nothing, like the record it mirrors.
    Vertex() = default;
    Vertex(int64_t id_, int32_t type_, double x_, double y_, double z_, float radius_)
        : id(id_), x(x_), y(y_), z(z_), radius(radius_), type(type_), visited(false)
    {
    }

    int64_t id;
    double x;
    double y;
    double z;
    float radius;
    int32_t type;
    bool visited;
};

class Edge
{
public:
    Edge() = default;
    Edge(int64_t idParent_, int64_t idChild_) : idParent(idParent_), idChild(idChild_) {}

    int64_t idParent;
    int64_t idChild;
};

class Graph
{
public:
    std::vector<int64_t> rootIDs;
    std::vector<Vertex> vertices;
    std::vector<Edge> edges;
    std::vector<std::string> meta;
};
}
