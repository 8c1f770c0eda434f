// The transformation tool's arithmetic: the landmark fit against a reference computed by numpy on the same
// points (least-squares rotation from the SVD of the cross-covariance, with and without the proper-rotation
// correction), its refusals, and the guards of the grab scale factors and of the two-hand scale-and-turn.

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <glm/gtc/matrix_transform.hpp>

#include "Support/ScratchFolder.h"
#include "Toolchain/Components/TransformationTool/TransformationMath.h"

namespace
{
using TransformationMath::PointPair;

// numpy's answers for the pairs written to `points` (one pair per line: a.x a.y a.z b.x b.y b.z): the 16
// column-major entries of the fit that keeps a reflection and scales by the RMS ratio ("keeping"), then those of
// the proper-rotation fit with the variance scale ("proper").
const char* const k_fitReference = R"(
import sys
import numpy as np
d = np.loadtxt(sys.argv[1], ndmin=2)
a, b = d[:, :3], d[:, 3:]
ca, cb = a.mean(0), b.mean(0)
A, B = a - ca, b - cb
n = len(a)

def pack(s, R, t):
    m = np.eye(4)
    m[:3, :3] = s * R
    m[:3, 3] = t
    return m.T.reshape(-1)

U, S, Vt = np.linalg.svd(B.T @ A)
R = U @ Vt
s = np.sqrt((B ** 2).sum() / (A ** 2).sum())
keeping = pack(s, R, cb - s * R @ ca)

U, D, Vt = np.linalg.svd(B.T @ A / n)
E = np.eye(3)
if np.linalg.det(U) * np.linalg.det(Vt) < 0:
    E[2, 2] = -1
R = U @ E @ Vt
c = np.trace(np.diag(D) @ E) / ((A ** 2).sum() / n)
proper = pack(c, R, cb - c * R @ ca)
with open(sys.argv[2], 'w') as f:
    f.write(' '.join('%.17g' % v for v in np.concatenate([keeping, proper])))
)";

// The fits start as zero matrices and ok starts as false, so a caller must check ok before
// comparing anything with them.
struct NumpyFits
{
    glm::mat4 keeping{0.0f};
    glm::mat4 proper{0.0f};
    bool ok = false;
};

// Hands the pairs to a Python process through text files and reads back 32 numbers. If the
// interpreter or numpy is missing, or the script fails, the exit status is non-zero and the result
// comes back with ok still false.
NumpyFits NumpyFitOf(const std::vector<PointPair>& pairs)
{
    TestSupport::ScratchFolder folder("ts-fit");
    const std::string points = (folder.Path() / "points.txt").string();
    const std::string script = (folder.Path() / "fit.py").string();
    const std::string answer = (folder.Path() / "answer.txt").string();
    {
        // The enclosing block matters: the stream is flushed and closed at its end, before the
        // script opens the points.
        std::ofstream out(points);
        // Nine significant digits carry a float through text without loss. With the default six,
        // numpy would fit slightly different points from those the tool was given.
        out.precision(9);
        for (const PointPair& p : pairs)
            out << p.first.x << ' ' << p.first.y << ' ' << p.first.z << ' ' << p.second.x << ' ' << p.second.y
                << ' ' << p.second.z << '\n';
        // The unnamed stream is destroyed at the end of this statement, which puts the whole
        // script on disk before it is run.
        std::ofstream(script) << k_fitReference;
    }
    NumpyFits fits;
    if (std::system(("/usr/bin/python3 " + script + " " + points + " " + answer).c_str()) != 0)
        return fits;
    std::ifstream in(answer);
    // The order must match the script: "keeping" first, then "proper". The script flattens the
    // transposed matrix row by row, which yields columns, so the fourth number read is [0][3] and
    // the thirteenth is [3][0], the x of the translation.
    for (glm::mat4* m : {&fits.keeping, &fits.proper})
        for (int c = 0; c < 4; ++c)
            for (int r = 0; r < 4; ++r)
                in >> (*m)[c][r];
    // A failed extraction leaves the stream failed for the reads after it, so this one test covers
    // a short or malformed answer anywhere among the numbers.
    fits.ok = bool(in);
    return fits;
}

// Compares entry by entry with an absolute tolerance, and without stopping at the first mismatch,
// so a failure shows which columns are off.
void ExpectNear(const glm::mat4& actual, const glm::mat4& expected, float tolerance, const char* what)
{
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            EXPECT_NEAR(actual[c][r], expected[c][r], tolerance) << what << " [" << c << "][" << r << "]";
}

// The w of 1 makes the translation count. The resulting w is dropped without a divide, which is
// right only for affine matrices such as those used here.
glm::vec3 Apply(const glm::mat4& m, const glm::vec3& p) { return glm::vec3(m * glm::vec4(p, 1.0f)); }

// Points spread over a few centimetres to a few decimetres, as hands place them around a project.
std::vector<glm::vec3> SpreadPoints(size_t count, std::mt19937& random)
{
    // The draws lie within 0.3 of zero and are then shifted, so x falls in about 0.2 to 0.8. The
    // centroid is therefore well away from the origin, and a fit that forgot to subtract it would
    // show.
    std::uniform_real_distribution<float> coordinate(-0.3f, 0.3f);
    std::vector<glm::vec3> points(count);
    for (glm::vec3& p : points)
        p = glm::vec3(coordinate(random), coordinate(random), coordinate(random)) + glm::vec3(0.5f, 1.2f, -0.4f);
    return points;
}

TEST(TransformationFit, AgreesWithNumpyOnExactAndOnNoisyLandmarks)
{
    // One generator with a fixed seed runs through the cases in turn, so adding or reordering a
    // case changes the points and noise of those after it.
    std::mt19937 random(115);
    // Read from the right: scale by 1.7, turn by 1.1 radians, then shift. With a uniform scale
    // this is a similarity, which the fit can recover exactly up to rounding.
    const glm::mat4 truth = glm::translate(glm::mat4(1.0f), glm::vec3(0.2f, -0.1f, 0.35f)) *
                            glm::rotate(glm::mat4(1.0f), 1.1f, glm::normalize(glm::vec3(0.3f, -0.8f, 0.5f))) *
                            glm::scale(glm::mat4(1.0f), glm::vec3(1.7f));
    std::normal_distribution<float> noise(0.0f, 0.004f);
    struct Case
    {
        const char* name;
        size_t count;
        bool noisy;
    } const cases[] = {{"four exact pairs", 4, false}, {"twenty exact pairs", 20, false},
                       {"five noisy pairs", 5, true},  {"ninety-nine noisy pairs", 99, true}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<PointPair> pairs;
        for (const glm::vec3& p : SpreadPoints(c.count, random))
        {
            glm::vec3 q = Apply(truth, p);
            // The order in which the three draws reach the axes is left to the compiler. That does
            // no harm, since the tool and numpy receive the same finished pairs.
            if (c.noisy)
                q += glm::vec3(noise(random), noise(random), noise(random));
            pairs.push_back({p, q});
        }
        const std::optional<glm::mat4> fit = TransformationMath::FitSimilarityTransform(pairs);
        // Must stop the test here, because the optional is dereferenced below.
        ASSERT_TRUE(fit.has_value());
        const NumpyFits reference = NumpyFitOf(pairs);
        ASSERT_TRUE(reference.ok) << "numpy reference failed";
        // This holds for noisy pairs too. The proper fit is left out for them because its variance
        // scale shrinks as the points correlate less well, while the RMS ratio does not.
        ExpectNear(*fit, reference.keeping, 1e-5f, "against the reflection-keeping fit");
        if (!c.noisy)
        {
            // Without noise both definitions of the scale agree, and so does the proper-rotation fit.
            ExpectNear(*fit, reference.proper, 1e-5f, "against the proper-rotation fit");
            // The tolerance is ten times wider than against numpy: numpy saw the same
            // float-rounded points, whereas the true motion did not go through that rounding.
            ExpectNear(*fit, truth, 1e-4f, "against the motion that made the points");
        }
    }
}

TEST(TransformationFit, ScaleTwoAndAQuarterTurnMapEveryFirstPointOntoItsSecond)
{
    const std::vector<glm::vec3> firsts = {{0, 0, 0}, {1, 0, 0}, {0, 2, 0}, {0, 0, 3}, {1, 1, 1}};
    // The sums are 2, 3 and 4 over five points, so the centre is (0.4, 0.6, 0.8).
    glm::vec3 centre(0.0f);
    for (const glm::vec3& p : firsts)
        centre += p / float(firsts.size());
    // Turns and scales about the centre instead of the origin. The point (1, 0, 0) is (0.6, -0.6,
    // -0.8) from the centre, doubles to (1.2, -1.2, -1.6), turns to (1.2, 1.2, -1.6) and lands on
    // (1.6, 1.8, -0.8).
    const glm::mat4 turnAndScale = glm::translate(glm::mat4(1.0f), centre) *
                                   glm::rotate(glm::mat4(1.0f), glm::radians(90.0f), glm::vec3(0, 0, 1)) *
                                   glm::scale(glm::mat4(1.0f), glm::vec3(2.0f)) *
                                   glm::translate(glm::mat4(1.0f), -centre);
    std::vector<PointPair> pairs;
    for (const glm::vec3& p : firsts)
        pairs.push_back({p, Apply(turnAndScale, p)});
    const std::optional<glm::mat4> fit = TransformationMath::FitSimilarityTransform(pairs);
    ASSERT_TRUE(fit.has_value());
    // The first column is the image of the x axis, so its length is the scale.
    EXPECT_NEAR(glm::length(glm::vec3((*fit)[0])), 2.0f, 1e-5f);
    // A uniform scale of 2 gives 2 * 2 * 2 = 8; a reflection of the same size would give -8.
    EXPECT_NEAR(glm::determinant(glm::mat3(*fit)), 8.0f, 1e-4f);
    // The x axis turns onto y.
    EXPECT_NEAR(glm::dot(glm::normalize(glm::vec3((*fit)[0])), glm::vec3(0, 1, 0)), 1.0f, 1e-6f);
    // The checks above look only at the 3x3 part; mapping the points also tests the translation.
    for (const PointPair& p : pairs)
        EXPECT_LT(glm::length(Apply(*fit, p.first) - p.second), 1e-5f);
}

TEST(TransformationFit, MirroredLandmarksGiveTheMirror)
{
    std::mt19937 random(7);
    std::vector<PointPair> pairs;
    // The mirror sends x to 0.1 - x, for example 0.5 to -0.4, and keeps y and z.
    for (const glm::vec3& p : SpreadPoints(6, random))
        pairs.push_back({p, glm::vec3(-p.x, p.y, p.z) + glm::vec3(0.1f, 0.0f, 0.0f)});
    const std::optional<glm::mat4> fit = TransformationMath::FitSimilarityTransform(pairs);
    ASSERT_TRUE(fit.has_value());
    // Size 1 with a flipped handedness. A fit forced to a proper rotation would give a positive
    // determinant and could not meet the points below.
    EXPECT_NEAR(glm::determinant(glm::mat3(*fit)), -1.0f, 1e-4f);
    for (const PointPair& p : pairs)
        EXPECT_LT(glm::length(Apply(*fit, p.first) - p.second), 1e-5f);
}

// A refusal is an empty optional. The coincident cases put the missing spread on one side at a
// time, and a single pair has none on either side, being its own centroid. The NaN sits in a
// second point and the infinity in a first, so both sides of a pair are covered.
TEST(TransformationFit, LandmarksWithoutSpreadOrWithBadCoordinatesAreRefused)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const glm::vec3 p(0.4f, 0.5f, 0.6f);
    struct Case
    {
        const char* name;
        std::vector<PointPair> pairs;
    } const cases[] = {
        {"no pairs", {}},
        {"every first point at one place", {{p, {0, 0, 0}}, {p, {1, 0, 0}}, {p, {0, 1, 0}}, {p, {0, 0, 1}}}},
        {"every second point at one place", {{{0, 0, 0}, p}, {{1, 0, 0}, p}, {{0, 1, 0}, p}, {{0, 0, 1}, p}}},
        {"a single pair", {{{0, 0, 0}, {1, 1, 1}}}},
        {"a NaN coordinate", {{{0, 0, 0}, {0, 0, 0}}, {{1, 0, 0}, {nan, 0, 0}}, {{0, 1, 0}, {0, 1, 0}}}},
        {"an infinite coordinate", {{{0, 0, 0}, {0, 0, 0}}, {{inf, 0, 0}, {1, 0, 0}}, {{0, 1, 0}, {0, 1, 0}}}},
    };
    for (const Case& c : cases)
        EXPECT_FALSE(TransformationMath::FitSimilarityTransform(c.pairs).has_value()) << c.name;
}

// [SECTION] Grab arithmetic

TEST(TransformationGrab, ScaleFactorIsTheDistanceRatioAndOneWhenTheStartDistanceIsZero)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case
    {
        // The current hand distance, the distance at the start of the grab, and the expected
        // factor. A start of 1e-9 counts as zero, where plain division would give 3e8. A current
        // distance of 0 also gives 1, since a factor of 0 would collapse the object for good.
        float now, start, k;
    } const cases[] = {{0.4f, 0.2f, 2.0f}, {0.1f, 0.2f, 0.5f}, {0.3f, 0.0f, 1.0f}, {0.0f, 0.0f, 1.0f},
                       {0.3f, 1e-9f, 1.0f}, {inf, 0.2f, 1.0f}, {nan, 0.2f, 1.0f}, {0.3f, nan, 1.0f},
                       {0.0f, 0.2f, 1.0f}};
    // Exact equality is meant: the two real ratios, 2 and 0.5, are powers of two, and the guarded
    // cases return 1 itself.
    for (const Case& c : cases)
        EXPECT_EQ(TransformationMath::GrabScaleFactor(c.now, c.start), c.k) << c.now << " / " << c.start;
}

TEST(TransformationGrab, TwoHandsPullingApartScaleAboutTheirMidpointAndTurnByTheHandLine)
{
    const glm::mat4 base = glm::translate(glm::mat4(1.0f), glm::vec3(0.3f, 1.0f, -0.2f)) *
                           glm::scale(glm::mat4(1.0f), glm::vec3(0.5f));
    // In base space: the hands start 0.2 apart along x about m0 and end 0.4 apart about m1.
    const glm::vec3 m0(0.1f, 0.0f, 0.0f), m1(0.0f, 0.2f, 0.1f);
    // The hand vectors are parallel, so no turn is expected and only the shift and scale show.
    // Their lengths have the ratio 2 that is passed as the factor.
    const glm::vec3 h0(0.2f, 0.0f, 0.0f), h1(0.4f, 0.0f, 0.0f);
    const glm::mat4 pulled = TransformationMath::TwoHandTransform(base, h0, m0, h1, m1, 2.0f);
    // The start midpoint lands on the current one, and lengths double.
    EXPECT_LT(glm::length(Apply(pulled, m0) - Apply(base, m1)), 1e-6f);
    // The base scale is 0.5, so the pulled column should be 1.0 long.
    EXPECT_NEAR(glm::length(glm::vec3(pulled[0])), 2.0f * glm::length(glm::vec3(base[0])), 1e-6f);

    // Unit hand vectors a quarter turn apart: the quaternion holds the full angle, the halfway mix half.
    const glm::mat4 turned =
        TransformationMath::TwoHandTransform(glm::mat4(1.0f), {1, 0, 0}, {0, 0, 0}, {0, 1, 0}, {0, 0, 0}, 1.0f);
    const glm::vec3 x = Apply(turned, {1, 0, 0});
    // The expected image of the x axis is about (0.707, 0.707, 0): half of the quarter turn.
    EXPECT_NEAR(std::atan2(x.y, x.x), glm::radians(45.0f), 1e-5f);
    EXPECT_NEAR(glm::length(x), 1.0f, 1e-6f);
}

TEST(TransformationGrab, CoincidentGrabPointsKeepTheScaleAndStayFinite)
{
    const glm::mat4 base = glm::translate(glm::mat4(1.0f), glm::vec3(0.3f, 1.0f, -0.2f)) *
                           glm::scale(glm::mat4(1.0f), glm::vec3(0.5f));
    const glm::vec3 at(0.05f, 0.0f, 0.02f);
    // Both hands at one place: no start distance, no hand vector.
    const float k = TransformationMath::GrabScaleFactor(0.0f, 0.0f);
    // The factor is 1 here, so with equal midpoints and zero hand vectors the result has to be the
    // base itself.
    const glm::mat4 held = TransformationMath::TwoHandTransform(base, glm::vec3(0.0f), at, glm::vec3(0.0f), at, k);
    EXPECT_TRUE(TransformationMath::IsFinite(held));
    ExpectNear(held, base, 1e-6f, "held in place");
    // Hands that then separate still give a finite transform of the same scale.
    const glm::mat4 apart = TransformationMath::TwoHandTransform(
        base, glm::vec3(0.0f), at, glm::vec3(0.1f, 0.0f, 0.0f), at, TransformationMath::GrabScaleFactor(0.1f, 0.0f));
    EXPECT_TRUE(TransformationMath::IsFinite(apart));
    // The start distance is still zero, so the factor stays 1 and the base's 0.5 is kept although
    // the hands are now 0.1 apart.
    EXPECT_NEAR(glm::length(glm::vec3(apart[0])), 0.5f, 1e-6f);
}

// The vectors are passed as they are, so their length affects the angle. At length 1 the right
// angle comes out as 90 degrees; at length 10 it must lie between 171 and 180. Callers wanting the
// true angle have to pass unit vectors.
TEST(TransformationGrab, QuaternionOfUnnormalisedVectorsGrowsTowardsTwiceTheAngle)
{
    const float quarter = glm::radians(90.0f);
    struct Case
    {
        float length;  // of both vectors
        float minAngle, maxAngle;
    } const cases[] = {{1.0f, quarter - 1e-4f, quarter + 1e-4f}, {10.0f, 1.9f * quarter, 2.0f * quarter}};
    for (const Case& c : cases)
    {
        const glm::quat q = TransformationMath::QuatBetweenVectors({c.length, 0, 0}, {0, c.length, 0});
        const float angle = glm::angle(q);
        EXPECT_GE(angle, c.minAngle) << c.length;
        EXPECT_LE(angle, c.maxAngle) << c.length;
        // The result is a unit quaternion even for long inputs, so it turns without scaling.
        EXPECT_NEAR(glm::length(q), 1.0f, 1e-6f);
    }
    // The quaternion constructor takes w first, so (1, 0, 0, 0) is the identity.
    const glm::quat none = TransformationMath::QuatBetweenVectors({1, 0, 0}, {-1, 0, 0});
    EXPECT_EQ(none, glm::quat(1, 0, 0, 0)) << "opposite unit vectors have no defined turn";
    // Zero vectors, as from two hands at one place, also give the identity and not NaN.
    EXPECT_EQ(TransformationMath::QuatBetweenVectors({0, 0, 0}, {0, 0, 0}), glm::quat(1, 0, 0, 0));
}
} // namespace
