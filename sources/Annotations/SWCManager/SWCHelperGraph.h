#pragma once

// The helper nodes' graph of SWCManager: an undirected adjacency list whose edges weigh the distance between
// their nodes. Included by the files that build it or search it, and by the one that makes and deletes it.

#include <boost/graph/adjacency_list.hpp>

#include "Annotations/SWCManager/SWCManager.h"

struct SWCManager::HelperGraph
{
    using Graph = boost::adjacency_list<boost::vecS, boost::vecS, boost::undirectedS, boost::no_property,
                                        boost::property<boost::edge_weight_t, double>, boost::no_property,
                                        boost::listS>;
    Graph graph;
};
