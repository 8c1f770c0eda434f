/*
 * Checks how a UserCoordinateFrameTransformation combines a user-controlled translation, rotation
 * and scale with an intermediate frame, and how it places a bounding box in a room or on a spatial
 * display. A table pairs actions with checks, and a loop gives each pair a new object; the
 * configuration and the log outlive a single case, so they are put back or cleared. Two further
 * tests draw the dashed box into a recording renderer and read back its calls. Expected matrices
 * come from small helpers and are compared within one absolute tolerance.
 */
#include "SceneObjects/ProjectLeaves/UserCoordinateFrameTransformation.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include "Framework/ConfigSettings/ConfigManager.h"
#include "Support/LogCapture.h"
#include "Support/RecordingGeometryRenderer.h"
#include "Platform/MessageBox.h"
#include "Framework/FileSystem/QVFileSystem.h"
#include "Framework/QVAssert.h"

namespace fs = boost::filesystem;

namespace
{
// Absolute tolerance for each component, which suits the single-digit values used here.
// EXPECT_FLOAT_EQ, used for the scales, is relative to the value instead.
constexpr float k_epsilon = 1e-5f;

::testing::AssertionResult Near(const glm::vec3& actual, const glm::vec3& expected)
{
    // The comparison is strict, and a NaN component compares false, so a vector holding NaN is
    // reported as different.
    if (glm::all(glm::lessThan(glm::abs(actual - expected), glm::vec3(k_epsilon))))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "(" << actual.x << ", " << actual.y << ", " << actual.z << ") != ("
                                         << expected.x << ", " << expected.y << ", " << expected.z << ")";
}

::testing::AssertionResult Near(const glm::mat4& actual, const glm::mat4& expected)
{
    // glm stores columns first: actual[c][r] is column c, row r, so a translation sits in [3][0]
    // to [3][2]. The first element that is off ends the search and is named in the message.
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            if (std::abs(actual[c][r] - expected[c][r]) > k_epsilon)
                return ::testing::AssertionFailure() << "element [" << c << "][" << r << "] " << actual[c][r]
                                                     << " != " << expected[c][r];
    return ::testing::AssertionSuccess();
}

// glm multiplies column vectors, so in Tr(t) * RotY(a) * Sc(s) a point is scaled first, then
// turned, then moved.
glm::mat4 Tr(const glm::vec3& v)
{
    return glm::translate(glm::mat4(1.0f), v);
}

glm::mat4 Sc(float s)
{
    return glm::scale(glm::mat4(1.0f), glm::vec3(s));
}

// A positive angle turns +z towards +x: a quarter turn takes (0, 0, 1) to (1, 0, 0). Turns about
// this one axis add up, so the cases can state expected angles as plain sums.
glm::mat4 RotY(float radians)
{
    return glm::rotate(glm::mat4(1.0f), radians, glm::vec3(0, 1, 0));
}

// The configuration lives in a fresh home folder so that "srdWallMountMode" can be switched.
class PlacementTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/PlacementTest.XXXXXX";
        // A fatal failure in SetUp keeps the test body from running, so no case works on a home
        // folder that was not created.
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_home = pattern;
        ::setenv("HOME", m_home.c_str(), 1);
        // The variables are set before LoadConfig runs, and the final 1 overwrites values
        // inherited from the caller's environment. Each folder is simply named after its variable.
        for (const char* variable : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"})
            ::setenv(variable, (m_home / variable).c_str(), 1);
        fs::create_directories(m_home / "XDG_DATA_HOME" / "Tessaly");
        QV::FileSystem::AddResourcesSearchPath(TS_SOURCE_DIR "/data");
        ConfigManager::LoadConfig();
        // Drops whatever setup logged, so that a test starts with an empty log.
        m_log.Clear();
    }

    void TearDown() override
    {
        // The error_code overload does not throw, so a folder that cannot be removed does not fail
        // the test.
        boost::system::error_code ignored;
        fs::remove_all(m_home, ignored);
    }

    fs::path m_home;
    TestSupport::LogLines m_log;
};

// Each case builds a placement, acts on it, and checks the result.
struct Case
{
    const char* name;
    // May hold expectations of its own where a state in the middle of the action matters, as in
    // the case that switches the mode on twice.
    std::function<void(UserCoordinateFrameTransformation&)> act;
    std::function<void(UserCoordinateFrameTransformation&)> check;
};

// The whole table runs in one test body, so SetUp runs once for all cases. The EXPECT macros do
// not stop the loop, and a failing case leaves the later ones running.
TEST_F(PlacementTest, Placement)
{
    using T = UserCoordinateFrameTransformation;
    const std::vector<Case> cases = {
        {"new object is the identity with default scale 0.5", [](T&) {},
         [](T& t) {
             EXPECT_TRUE(Near(t.GetTransform(), glm::mat4(1.0f)));
             // The default factor is not yet applied: the transform above is still the identity,
             // with scale 1. It takes effect when the object is placed.
             EXPECT_FLOAT_EQ(t.GetDefaultScaleFactor(), 0.5f);
             EXPECT_FALSE(t.GetUseIntermediateTransform());
         }},
        {"translation round-trips whatever Ti is",
         [](T& t) {
             t.SetIntermediateTranslation(glm::vec3(4, -5, 6));
             // The setter takes the full translation and stores it less Ti: (1, 2, 3) - (4, -5, 6)
             // = (-3, 7, -3). The getter adds Ti again.
             t.SetTranslation(glm::vec3(1, 2, 3));
         },
         [](T& t) {
             EXPECT_TRUE(Near(t.GetTranslation(), glm::vec3(1, 2, 3)));
             // Without the intermediate mode Ti is not part of the transform, so only T = t - Ti moves it.
             EXPECT_TRUE(Near(glm::vec3(t.GetTransform()[3]), glm::vec3(-3, 7, -3)));
         }},
        {"rotation round-trips with an intermediate rotation",
         [](T& t) {
             t.SetIntermediateRotation(RotY(0.7f));
             t.SetRotation(RotY(0.2f));
         },
         [](T& t) {
             EXPECT_TRUE(Near(t.GetRotation(), RotY(0.2f)));
             // R itself is inv(Ri) x M, so the transform turns by M less Ri.
             EXPECT_TRUE(Near(t.GetUserControlledTransform(), RotY(-0.5f)));
         }},
        {"arcball multiplies on the right", [](T& t) {
             t.SetRotation(RotY(0.3f));
             // The arcball turn is combined with the rotation already held and does not replace
             // it: 0.3 + 0.4 = 0.7.
             t.UpdateRotationByArcball(RotY(0.4f));
         },
         [](T& t) { EXPECT_TRUE(Near(t.GetRotation(), RotY(0.7f))); }},
        {"intermediate mode on twice",
         [](T& t) {
             // A translation that is clearly out of place shows that switching the mode on
             // discards it: the check finds a pure scale in the user-controlled part.
             t.SetTranslation(glm::vec3(9, 9, 9));
             EXPECT_TRUE(t.SetUseIntermediateTransform(true));
             const glm::mat4 before = t.GetTransform();
             // The return value tells whether the mode changed. A repeated request returns false
             // and must not place the object again.
             EXPECT_FALSE(t.SetUseIntermediateTransform(true));
             EXPECT_TRUE(Near(t.GetTransform(), before));
         },
         [](T& t) {
             // A new object's box runs from -1 to 1, so its longest edge is 2 and the scale 1 / 2
             // = 0.5. The box is centred on its origin and needs no offset, which leaves the whole
             // position to Ti.
             EXPECT_TRUE(Near(t.GetUserControlledTransform(), Sc(0.5f)));
             EXPECT_TRUE(Near(t.GetIntermediateTranslation(), glm::vec3(0, 0.3f, 1.4f)));
             EXPECT_TRUE(Near(glm::vec3(t.GetTransform()[3]), glm::vec3(0, 0.3f, 1.4f)));
         }},
        {"intermediate mode off re-places without Ti",
         [](T& t) {
             t.SetUseIntermediateTransform(true);
             EXPECT_TRUE(t.SetUseIntermediateTransform(false));
         },
         [](T& t) {
             EXPECT_TRUE(Near(t.GetIntermediateTranslation(), glm::vec3(0)));
             // Without the mode the centre of the box goes to height 0.25 instead of 0.3, and the
             // position is held in the translation, as Ti is back at zero.
             EXPECT_TRUE(Near(t.GetTranslation(), glm::vec3(0, 0.25f, 1.4f)));
         }},
        {"box (0,0,0)-(2,1,1) placed in the room",
         [](T& t) {
             t.SetBoundingBox({glm::vec3(0), glm::vec3(2, 1, 1)});
             // Turned beforehand so that the check can show that placing the box also resets the
             // rotation.
             t.SetRotation(RotY(1.0f));
             t.ResetPositionInRoom(false);
         },
         [](T& t) {
             EXPECT_FLOAT_EQ(t.GetScale(), 0.5f);
             // The box centre (1, 0.5, 0.5) becomes (0.5, 0.25, 0.25) at scale 0.5. Adding (-0.5,
             // 0, 1.15) puts it at (0, 0.25, 1.4), the same spot the default box gets.
             EXPECT_TRUE(Near(t.GetTranslation(), glm::vec3(-0.5f, 0, 1.15f)));
             EXPECT_TRUE(Near(t.GetRotation(), glm::mat4(1.0f)));
         }},
        {"spatial display place",
         [](T& t) {
             t.SetBoundingBox({glm::vec3(0), glm::vec3(2, 1, 1)});
             t.ResetPositionInRoom(true);
         },
         [](T& t) {
             // On the spatial display the longest edge becomes 0.2 world units: 0.2 / 2 = 0.1. The
             // next check follows the box centre, which does not depend on how the box is turned.
             EXPECT_FLOAT_EQ(t.GetScale(), 0.1f);
             EXPECT_TRUE(Near(t.TransformPositionToWorldSpace(glm::vec3(1, 0.5f, 0.5f)), glm::vec3(0, -1.4f, 1.65f)));
         }},
        {"spatial display place on the wall",
         [](T& t) {
             ConfigManager::SetBoolVariable("srdWallMountMode", true);
             t.SetBoundingBox({glm::vec3(0), glm::vec3(2, 1, 1)});
             t.ResetPositionInRoom(true);
             // The configuration is shared by all cases, so the mode is switched off again here;
             // otherwise later spatial placements would use the wall position.
             ConfigManager::SetBoolVariable("srdWallMountMode", false);
         },
         [](T& t) {
             EXPECT_TRUE(Near(t.TransformPositionToWorldSpace(glm::vec3(1, 0.5f, 0.5f)), glm::vec3(0, -1.5f, 1.65f)));
             const glm::vec3 span = t.TransformPositionToWorldSpace(glm::vec3(2, 0, 0)) -
                                    t.TransformPositionToWorldSpace(glm::vec3(0, 0, 0));
             // Measuring the length of the transformed x edge, 2 * 0.1 = 0.2, checks the size
             // without assuming any orientation.
             EXPECT_NEAR(glm::length(span), 0.2f, k_epsilon);
         }},
        {"degenerate box gets scale 0.01",
         [](T& t) {
             // Both corners coincide, so there is no longest edge to divide by and a fixed small
             // scale is used in its place.
             t.SetBoundingBox({glm::vec3(1), glm::vec3(1)});
             t.ResetPositionInRoom(false);
         },
         [](T& t) {
             EXPECT_FLOAT_EQ(t.GetScale(), 0.01f);
             EXPECT_FLOAT_EQ(t.GetDefaultScaleFactor(), 0.01f);
         }},
        {"SetTransform decomposes translation and uniform scale",
         [](T& t) { t.SetTransform(Tr(glm::vec3(1, 2, 3)) * Sc(2.0f)); },
         [](T& t) {
             EXPECT_TRUE(Near(t.GetTranslation(), glm::vec3(1, 2, 3)));
             EXPECT_FLOAT_EQ(t.GetScale(), 2.0f);
             EXPECT_TRUE(Near(t.GetRotation(), glm::mat4(1.0f)));
         }},
        {"SetTransform goes through the intermediate frame",
         [](T& t) {
             t.SetIntermediateTranslation(glm::vec3(0, 1, 0));
             t.SetTransform(Tr(glm::vec3(1, 2, 3)) * RotY(0.5f) * Sc(3.0f));
         },
         [](T& t) {
             // SetTransform takes the complete matrix and removes Ti from it: the height 2 is
             // stored as 2 - 1 = 1. GetTranslation adds Ti back and returns 2.
             EXPECT_TRUE(Near(t.GetUserControlledTransform(), Tr(glm::vec3(1, 1, 3)) * RotY(0.5f) * Sc(3.0f)));
             EXPECT_TRUE(Near(t.GetTranslation(), glm::vec3(1, 2, 3)));
         }},
        {"SetUserControlledTransform decomposes directly",
         [](T& t) {
             t.SetIntermediateTranslation(glm::vec3(0, 1, 0));
             // Unlike SetTransform, this setter takes the user-controlled part itself, so Ti is
             // not subtracted and the height stays 2.
             t.SetUserControlledTransform(Tr(glm::vec3(1, 2, 3)) * RotY(0.5f) * Sc(3.0f));
         },
         [](T& t) { EXPECT_TRUE(Near(t.GetUserControlledTransform(), Tr(glm::vec3(1, 2, 3)) * RotY(0.5f) * Sc(3.0f))); }},
        {"conversions with Ti, Ri and a correction scale",
         [](T& t) {
             t.SetIntermediateTranslation(glm::vec3(0, 1, 0));
             t.SetIntermediateRotation(RotY(glm::half_pi<float>()));
             // The mode is already off, so this call does not place the object anew, and the Ti
             // and Ri set above stay in force for the checks.
             t.SetUseIntermediateTransform(false);
             t.SetUserControlledTransform(Tr(glm::vec3(1, 0, 0)) * Sc(2.0f));
             t.SetCorrectionScale(glm::vec3(1, 1, 0.5f));
         },
         [](T& t) {
             // The correction scale acts first: (1, 1, 2) becomes (1, 1, 1), then scale 2 gives
             // (2, 2, 2) and the translation gives (3, 2, 2).
             EXPECT_TRUE(Near(t.TransformPositionToWorldSpace(glm::vec3(1, 1, 2)), glm::vec3(3, 2, 2)));
             EXPECT_TRUE(Near(t.TransformPositionToObjectSpace(glm::vec3(3, 2, 2)), glm::vec3(1, 1, 2)));
             // Lengths are divided by the uniform scale alone, 4 / 2 = 2; the correction scale has
             // no part in it.
             EXPECT_FLOAT_EQ(t.TransformLengthToObjectSpace(4.0f), 2.0f);
             // Wi = inv(Tr(0,1,0) x RotY(90°)): world (1, 1, 0) lies on the frame's z axis at -1.
             EXPECT_TRUE(Near(t.TransformPositionToIntermediateSpace(glm::vec3(1, 1, 0)), glm::vec3(0, 0, 1)));
             ITransformation::Ray ray{glm::vec3(1, 1, 0), glm::vec3(1, 0, 0)};
             const ITransformation::Ray inFrame = t.TransformRayToIntermediateSpace(ray);
             EXPECT_TRUE(Near(inFrame.startPoint, glm::vec3(0, 0, 1)));
             // A direction is turned but not shifted. Were Ti subtracted from it as from a point,
             // it would come out as (0, -1, 1).
             EXPECT_TRUE(Near(inFrame.direction, glm::vec3(0, 0, 1)));
             EXPECT_TRUE(Near(t.GetCorrectedITransform() * t.GetCorrectedTransform(), glm::mat4(1.0f)));
             EXPECT_TRUE(Near(t.GetITransform() * t.GetTransform(), glm::mat4(1.0f)));
         }},
        {"non-finite and zero-scale matrices are refused",
         [](T& t) {
             // A known good state: each refused call below must leave it untouched.
             t.SetUserControlledTransform(Tr(glm::vec3(1, 2, 3)) * Sc(2.0f));
             glm::mat4 bad(1.0f);
             // Column 3, row 1 is the y translation, so the first bad matrix fails in its offset
             // and the next one in its scale.
             bad[3][1] = std::numeric_limits<float>::quiet_NaN();
             t.SetTransform(bad);
             bad = glm::mat4(1.0f);
             bad[0][0] = std::numeric_limits<float>::infinity();
             t.SetUserControlledTransform(bad);
             t.SetTransform(Tr(glm::vec3(5)) * Sc(0.0f));
         },
         [this](T& t) {
             EXPECT_TRUE(Near(t.GetUserControlledTransform(), Tr(glm::vec3(1, 2, 3)) * Sc(2.0f)));
             std::vector<std::string> refusals;
             // The text before the colon is the name of the setter that refused, so the list
             // checks both which calls were refused and their order.
             for (const std::string& line : m_log.Lines())
                 if (line.find("refused") != std::string::npos)
                     refusals.push_back(line.substr(0, line.find(':')));
             EXPECT_EQ(refusals, (std::vector<std::string>{"SetTransform", "SetUserControlledTransform",
                                                           "SetTransform"}));
         }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Without this, refusals logged by an earlier case would be counted in the next one.
        m_log.Clear();
        UserCoordinateFrameTransformation t;
        c.act(t);
        c.check(t);
    }
}

TEST_F(PlacementTest, DashedBox)
{
    TestSupport::RecordingGeometryRenderer renderer(10);
    const glm::ivec4 colour(1, 2, 3, 4);

    UserCoordinateFrameTransformation placed;
    placed.SetUserControlledTransform(Tr(glm::vec3(1, 0, 0)) * Sc(0.5f));
    placed.DrawDashedBox(&renderer, colour);
    ASSERT_EQ(renderer.GetCalls().size(), 1u);
    const TestSupport::RecordingGeometryRenderer::Call& call = renderer.GetCalls()[0];
    EXPECT_EQ(call.name, "DrawWireBox");
    // The corners arrive in object space with an identity matrix: neither the offset 1 nor the
    // scale 0.5 is worked into them.
    EXPECT_TRUE(Near(call.a, glm::vec3(-1)));
    EXPECT_TRUE(Near(call.b, glm::vec3(1)));
    EXPECT_TRUE(Near(call.transform, glm::mat4(1.0f)));
    // 0.1 world units at scale 0.5 are 0.2 object units.
    EXPECT_FLOAT_EQ(call.value, 0.2f);
    EXPECT_FLOAT_EQ(call.width, 0.005f);
    EXPECT_EQ(call.colour, colour);

    // Clears the first box's call, so the final check covers just the two boxes below: one 200
    // units long without height or depth, and one shrunk to a point.
    renderer.ClearCalls();
    UserCoordinateFrameTransformation huge;
    huge.SetBoundingBox({glm::vec3(-100, 0, 0), glm::vec3(100, 0, 0)});
    huge.DrawDashedBox(&renderer, colour);
    UserCoordinateFrameTransformation flat;
    flat.SetBoundingBox({glm::vec3(2), glm::vec3(2)});
    flat.DrawDashedBox(&renderer, colour);
    EXPECT_TRUE(renderer.GetCalls().empty());
}

// A scale that became NaN (the refused setters cannot produce one; SetScale can) is reported once, however
// often the box is drawn, and nothing is drawn.
TEST_F(PlacementTest, DashedBoxWithNaNsAssertsOnce)
{
    // The scripted presenter keeps the messages in a list, which lets the test count them
    // afterwards.
    auto presenter = std::make_shared<Platform::ScriptedMessageBoxPresenter>();
    auto saved = Platform::SetMessageBoxPresenter(presenter);
    TestSupport::RecordingGeometryRenderer renderer(10);
    UserCoordinateFrameTransformation broken;
    broken.SetScale(std::numeric_limits<float>::quiet_NaN());
    // The box itself is valid, which leaves the scale as the sole source of NaN.
    broken.SetBoundingBox({glm::vec3(0), glm::vec3(0.5f)});
    broken.DrawDashedBox(&renderer, glm::ivec4(255));
    broken.DrawDashedBox(&renderer, glm::ivec4(255));
    // Restored before the first ASSERT, because a fatal failure returns at once and would leave
    // the scripted presenter installed for later tests.
    Platform::SetMessageBoxPresenter(saved);

    const auto shown = presenter->GetShown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_NE(shown[0].text.find("GetCorrectedTransform returned NaNs"), std::string::npos);
    EXPECT_TRUE(renderer.GetCalls().empty());
}
}  // namespace
