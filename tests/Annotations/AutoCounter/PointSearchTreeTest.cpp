// The point search tree against a brute-force search of the same points (random clouds of several dimensions,
// with duplicates, points on the query's split planes and queries exactly at the radius), its bad inputs, and
// the histogram threshold on histograms whose split is known.

#include <algorithm>
#include <cmath>
#include <random>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "Annotations/AutoCounter/KDTree.h"

namespace
{

std::vector<uint64_t> BruteForceWithin(const std::vector<std::vector<double>>& points, const std::vector<double>& q,
                                       double radius)
{
    std::vector<uint64_t> found;
    for (size_t i = 0; i < points.size(); ++i)
    {
        double d2 = 0.0;
        for (size_t a = 0; a < points[i].size(); ++a)
            d2 += (points[i][a] - q[a]) * (points[i][a] - q[a]);
        if (d2 <= radius * radius)
            found.push_back(i);
    }
    return found;
}

TEST(PointSearchTreeTest, FindsExactlyThePointsWithinTheRadiusThatABruteForceSearchFinds)
{
    struct Case
    {
        size_t dimension;
        size_t count;
        // Coordinates on a grid of this step: many equal coordinates and exact distances.
        double grid;
    };
    const Case cases[] = {{1, 200, 0.0}, {2, 500, 0.25}, {3, 2000, 0.0}, {3, 800, 0.5}, {5, 400, 0.0}};
    std::mt19937 random(7);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.dimension << "-D, " << c.count << " points, grid " << c.grid);
        std::uniform_real_distribution<double> coordinate(-4.0, 4.0);
        std::vector<std::vector<double>> points(c.count, std::vector<double>(c.dimension));
        for (auto& p : points)
            for (double& v : p)
                v = c.grid > 0.0 ? std::round(coordinate(random) / c.grid) * c.grid : coordinate(random);
        // Duplicates of some points.
        for (size_t i = 0; i < c.count / 10; ++i)
            points.push_back(points[i * 3]);
        KDTree tree;
        tree.Build(points);
        ASSERT_EQ(tree.GetSize(), points.size());
        std::vector<std::vector<double>> queries(points.begin(), points.begin() + 40);
        for (int i = 0; i < 40; ++i)
        {
            std::vector<double> q(c.dimension);
            for (double& v : q)
                v = coordinate(random);
            queries.push_back(q);
        }
        for (const auto& q : queries)
            for (double radius : {0.0, 0.25, 0.5, 1.0, 2.5, 20.0})
            {
                const std::vector<uint64_t> found = tree.RadiusSearchIndices(q, radius);
                ASSERT_EQ(found, BruteForceWithin(points, q, radius)) << "radius " << radius;
                const std::vector<std::vector<double>> copies = tree.RadiusSearchPoints(q, radius);
                ASSERT_EQ(copies.size(), found.size());
                for (size_t k = 0; k < found.size(); ++k)
                    EXPECT_EQ(copies[k], points[found[k]]);
            }
    }
}

TEST(PointSearchTreeTest, EdgesOfTheQueryAndBadInputs)
{
    KDTree empty;
    empty.Build({});
    EXPECT_TRUE(empty.RadiusSearchIndices({0.0, 0.0}, 100.0).empty());

    // One point: found at exactly the radius, not just beyond it; a negative radius finds nothing.
    KDTree one;
    one.Build({{3.0, 4.0}});
    EXPECT_EQ(one.RadiusSearchIndices({0.0, 0.0}, 5.0), (std::vector<uint64_t>{0}));
    EXPECT_TRUE(one.RadiusSearchIndices({0.0, 0.0}, std::nextafter(5.0, 0.0)).empty());
    EXPECT_TRUE(one.RadiusSearchIndices({3.0, 4.0}, -1.0).empty());

    // Equal points on a split plane: every copy is found at radius 0, whichever side the build put it on.
    KDTree equal;
    equal.Build({{1.0, 0.0}, {1.0, 0.0}, {1.0, 0.0}, {0.0, 0.0}, {2.0, 0.0}});
    EXPECT_EQ(equal.RadiusSearchIndices({1.0, 0.0}, 0.0), (std::vector<uint64_t>{0, 1, 2}));

    // A longer query reads only the points' own length; a shorter one is refused.
    EXPECT_EQ(one.RadiusSearchIndices({3.0, 4.0, 100.0}, 0.0), (std::vector<uint64_t>{0}));
    EXPECT_THROW(one.RadiusSearchIndices({3.0}, 1.0), std::out_of_range);

    // Points of different lengths are refused and leave the tree empty.
    KDTree mixed;
    EXPECT_THROW(mixed.Build({{1.0, 2.0}, {1.0}}), std::invalid_argument);
    EXPECT_EQ(mixed.GetSize(), 0u);
    EXPECT_TRUE(mixed.RadiusSearchIndices({1.0, 2.0}, 1.0).empty());
}

TEST(HistogramThresholdTest, SplitsBetweenTheModesOfTheHistogram)
{
    EXPECT_EQ(FindHistogramThreshold({}), 0);
    EXPECT_EQ(FindHistogramThreshold({5.0}), 0);
    EXPECT_EQ(FindHistogramThreshold({3.0, 9.0}), 0);

    // Two Gaussian modes of 255 bins: the threshold lies between them, nearer the gap than either mode.
    struct Case
    {
        double low, high, width, lowWeight;
    };
    const Case cases[] = {{40, 200, 8, 1.0}, {30, 120, 5, 5.0}, {100, 220, 10, 0.2}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.low << " / " << c.high);
        std::vector<double> histogram(255);
        for (size_t i = 0; i < histogram.size(); ++i)
        {
            const double x = double(i);
            histogram[i] = 1000.0 * c.lowWeight * std::exp(-(x - c.low) * (x - c.low) / (2 * c.width * c.width)) +
                           1000.0 * std::exp(-(x - c.high) * (x - c.high) / (2 * c.width * c.width));
        }
        const int k = FindHistogramThreshold(histogram);
        EXPECT_GT(k, c.low + 2 * c.width);
        EXPECT_LT(k, c.high - 2 * c.width);
    }
}

} // namespace
