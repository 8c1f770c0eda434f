#pragma once

// Points of any one dimension (as doubles) and the radius query over them, plus the automatic threshold of a
// histogram. The tree's searching is nanoflann's; this class keeps the engine's answer: every point whose
// squared Euclidean distance to the query is at most radius², points equal to the query included at any
// radius, indices in ascending order (the position of each point in the list the tree was built from).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "TsApi.h"

class TS_API KDTree
{
public:
    KDTree();
    ~KDTree();
    KDTree(const KDTree&) = delete;
    KDTree& operator=(const KDTree&) = delete;

    // Replaces what the tree held. Every point must have the length of the first; std::invalid_argument when
    // one does not (the tree is then empty).
    void Build(std::vector<std::vector<double>> points);

    // std::out_of_range for a query shorter than the points; components beyond their length are ignored. A
    // negative radius finds nothing.
    std::vector<uint64_t> RadiusSearchIndices(const std::vector<double>& query, double radius) const;
    std::vector<std::vector<double>> RadiusSearchPoints(const std::vector<double>& query, double radius) const;
    // Both: (point, index) entries, by ascending index.
    std::vector<std::pair<std::vector<double>, uint64_t>> RadiusSearch(const std::vector<double>& query,
                                                                      double radius) const;

    size_t GetSize() const { return m_points.size(); }
    size_t GetDimension() const { return m_dimension; }

    // The tree's point data as nanoflann reads it.
    struct Cloud;

private:
    struct Index;

    std::vector<std::vector<double>> m_points;
    size_t m_dimension = 0;
    std::unique_ptr<Cloud> m_cloud;
    std::unique_ptr<Index> m_index;
};

// Generalized histogram thresholding: the bin k after which the histogram splits into background and objects
// (the threshold lies between bin k and bin k + 1). 0 for a histogram of one or two bins; the first k wins a
// tie. An empty histogram gives 0.
TS_API int FindHistogramThreshold(std::vector<double> histogram);
