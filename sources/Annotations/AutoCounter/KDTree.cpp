/*
 * Finds the points within a radius of a query, and separately picks the splitting bin of a
 * histogram. Build takes over the points and lets a nanoflann index refer to them in place;
 * RadiusSearch uses that index to collect candidates, then decides each one by its own distance
 * sum. The two narrower searches are views of RadiusSearch, so the rules for empty trees, short
 * queries and order are kept in one place. The index refers to the cloud and the cloud to the
 * point list, which sets the order in which they are built and dropped.
 */
#include "Annotations/AutoCounter/KDTree.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include <nanoflann.hpp>

// The adaptor nanoflann reads the points through. It only borrows the list, which must neither
// change nor move while an index exists.
struct KDTree::Cloud
{
    const std::vector<std::vector<double>>* points = nullptr;

    size_t kdtree_get_point_count() const { return points->size(); }
    double kdtree_get_pt(size_t index, size_t dimension) const { return (*points)[index][dimension]; }
    template <class Box>
    bool kdtree_get_bbox(Box&) const
    {
        // False tells nanoflann to work out the bounding box itself.
        return false;
    }
};

// The -1 leaves the dimension to be given at run time; the 10 is the largest number of points in a
// leaf.
struct KDTree::Index
    : nanoflann::KDTreeSingleIndexAdaptor<nanoflann::L2_Adaptor<double, KDTree::Cloud, double>, KDTree::Cloud, -1,
                                          size_t>
{
    Index(size_t dimension, const Cloud& cloud)
        : KDTreeSingleIndexAdaptor(int(dimension), cloud, nanoflann::KDTreeSingleIndexAdaptorParams(10))
    {
    }
};

// Constructor and destructor are defined here because the unique_ptr members need the complete
// Cloud and Index, which exist only in this file.
KDTree::KDTree() = default;
KDTree::~KDTree() = default;

void KDTree::Build(std::vector<std::vector<double>> points)
{
    // Dropped from the dependent end: the index refers to the cloud, and the cloud to the points.
    m_index.reset();
    m_cloud.reset();
    m_points.clear();
    m_dimension = 0;
    if (points.empty())
        return;
    const size_t dimension = points.front().size();
    // Checked before anything is stored, so a throw leaves the tree empty rather than half built.
    for (const std::vector<double>& point : points)
        if (point.size() != dimension)
            throw std::invalid_argument("KDTree::Build: points of different lengths");
    m_points = std::move(points);
    m_dimension = dimension;
    // Points without coordinates are kept but get no index; RadiusSearch answers for them on its
    // own.
    if (m_dimension == 0)
        return;
    m_cloud = std::make_unique<Cloud>();
    // Points at the member, not at the moved-from argument. The address holds because the class
    // cannot be copied.
    m_cloud->points = &m_points;
    m_index = std::make_unique<Index>(m_dimension, *m_cloud);
    m_index->buildIndex();
}

std::vector<std::pair<std::vector<double>, uint64_t>> KDTree::RadiusSearch(const std::vector<double>& query,
                                                                          double radius) const
{
    std::vector<std::pair<std::vector<double>, uint64_t>> found;
    if (m_points.empty())
        return found;
    if (query.size() < m_dimension)
        throw std::out_of_range("KDTree::RadiusSearch: the query is shorter than the tree's points");
    // Written as a negation so that a NaN radius also finds nothing.
    if (!(radius >= 0.0))
        return found;
    // Radius 2 gives a limit of 4 and asks nanoflann for distances below about 4 + 4e-9. Radius 0
    // still asks for those below 1e-9, so points equal to the query come through its strict
    // comparison.
    const double limit = radius * radius;
    const auto distance2 = [&](const std::vector<double>& point)
    {
        double sum = 0.0;
        for (size_t i = 0; i < m_dimension; ++i)
            sum += (point[i] - query[i]) * (point[i] - query[i]);
        return sum;
    };
    if (!m_index)
    {
        // Points of no coordinates are all at distance 0.
        for (size_t i = 0; i < m_points.size(); ++i)
            found.emplace_back(m_points[i], uint64_t(i));
        return found;
    }
    // nanoflann keeps only distances strictly below its radius and sums the squares in its own order: it is
    // asked a little further out, and the distance of each candidate decides here, summed as above.
    const double wider = limit + std::max(limit, 1.0) * 1e-9 + std::numeric_limits<double>::min();
    std::vector<std::pair<size_t, double>> matches;
    // An epsilon of 0 asks for exact rather than approximate search, and false skips sorting by
    // distance, since the matches are ordered by index below.
    m_index->radiusSearch(query.data(), wider, matches, nanoflann::SearchParams(32, 0.0f, false));
    std::vector<size_t> indices;
    indices.reserve(matches.size());
    for (const auto& [index, unused] : matches)
        if (distance2(m_points[index]) <= limit)
            indices.push_back(index);
    std::sort(indices.begin(), indices.end());
    found.reserve(indices.size());
    for (size_t index : indices)
        found.emplace_back(m_points[index], uint64_t(index));
    return found;
}

std::vector<uint64_t> KDTree::RadiusSearchIndices(const std::vector<double>& query, double radius) const
{
    std::vector<uint64_t> indices;
    for (auto& entry : RadiusSearch(query, radius))
        indices.push_back(entry.second);
    return indices;
}

std::vector<std::vector<double>> KDTree::RadiusSearchPoints(const std::vector<double>& query, double radius) const
{
    std::vector<std::vector<double>> points;
    // The entries hold copies of the tree's points, so moving them out leaves the tree intact.
    for (auto& entry : RadiusSearch(query, radius))
        points.push_back(std::move(entry.first));
    return points;
}

// Scores every split into bins 0..k and k + 1..n - 1 and keeps the best. A split gains from the
// weight of its two classes and loses by their spread around their own means.
int FindHistogramThreshold(std::vector<double> histogram)
{
    const size_t n = histogram.size();
    if (n < 2)
        return 0;
    constexpr double k_floatMax = 3.4028234663852886e38;
    constexpr double k_floatMinNormal = 1.1754943508222875e-38;
    constexpr double k_tau2 = 484.0;
    // Sums above each split accumulated from the top: differences of totals would cancel in the tails.
    std::vector<double> above(n + 1, 0.0), aboveX(n + 1, 0.0), aboveX2(n + 1, 0.0);
    for (size_t i = n; i-- > 0;)
    {
        const double x = double(i);
        above[i] = above[i + 1] + histogram[i];
        aboveX[i] = aboveX[i + 1] + x * histogram[i];
        aboveX2[i] = aboveX2[i + 1] + x * x * histogram[i];
    }
    const double total = above[0];
    const double nu = k_floatMax + total;
    const double kappa = k_floatMinNormal + total;
    int best = 0;
    double bestScore = -std::numeric_limits<double>::infinity();
    double below = 0.0, belowX = 0.0, belowX2 = 0.0;
    // Stops one bin early so that the upper class has at least one bin.
    for (size_t k = 0; k + 1 < n; ++k)
    {
        const double x = double(k);
        below += histogram[k];
        belowX += x * histogram[k];
        belowX2 += x * x * histogram[k];
        // The floor keeps an empty class from dividing by zero or taking the logarithm of zero.
        const double w0 = std::max(below, k_floatMinNormal);
        const double w1 = std::max(above[k + 1], k_floatMinNormal);
        const double p0 = w0 / (w0 + w1);
        const double p1 = w1 / (w0 + w1);
        const double mu0 = belowX / w0;
        const double mu1 = aboveX[k + 1] / w1;
        // The sum of squared deviations from the class mean: one count each in bins 1 and 3 gives
        // 10 - 2 * 2 * 2 = 2.
        const double d0 = belowX2 - w0 * mu0 * mu0;
        const double d1 = aboveX2[k + 1] - w1 * mu1 * mu1;
        // nu is so large that for a class with a fair share of the counts this comes out at
        // practically k_tau2, whatever its own spread.
        const double s0 = std::max((p0 * nu * k_tau2 + d0) / (p0 * nu + w0), k_floatMinNormal);
        const double s1 = std::max((p1 * nu * k_tau2 + d1) / (p1 * nu + w1), k_floatMinNormal);
        const double f0 = std::log(w0) * (2.0 * w0 + kappa) - (std::log(s0) * w0 + d0 / s0);
        const double f1 = std::log(w1) * (2.0 * w1 + kappa) - (std::log(s1) * w1 + d1 / s1);
        // Strictly greater, so the first of equal splits stays: {5, 0, 0, 5} scores the same for k
        // = 0, 1 and 2 and gives 0. An all-zero histogram also gives 0.
        if (f0 + f1 > bestScore)
        {
            bestScore = f0 + f1;
            best = int(k);
        }
    }
    return best;
}
