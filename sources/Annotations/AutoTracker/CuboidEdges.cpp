/*
 * Defines the edge table from which a box edge gets its two corners.
 */
#include "Annotations/AutoTracker/CuboidEdges.h"

const std::map<int, std::pair<int, int>> k_cuboidEdges{
    {0, {0, 1}}, {1, {0, 2}}, {2, {0, 4}}, {3, {7, 6}},  {4, {7, 5}},  {5, {7, 3}},
    {6, {4, 5}}, {7, {4, 6}}, {8, {3, 1}}, {9, {3, 2}}, {10, {1, 5}}, {11, {2, 6}},
};
