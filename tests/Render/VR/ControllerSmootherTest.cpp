// The pose filter of controllers, heads and tracking references, and the pointer frame of hand controllers.

#include <cmath>
#include <fstream>
#include <iterator>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>
#include <gtest/gtest.h>

#include "App/AppTestSupport.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "Render/VR/DesktopController.h"
#include "Render/VR/QVVR.h"

namespace
{

// The least that makes IController concrete. It adds no pose code, so the tests see the inherited
// smoothing of SetPosition and SetTransform.
class Controller final : public QV::VR::IController
{
public:
    const std::vector<glm::vec2>& GetAxes() override { return m_axes; }
    const std::vector<int32_t>& GetButtons() override { return m_buttons; }

private:
    std::vector<glm::vec2> m_axes;
    std::vector<int32_t> m_buttons;
};

// Angles are counter-clockwise about +z, in degrees.
glm::mat4 RotationZ(float degrees)
{
    return glm::rotate(glm::mat4(1.0f), glm::radians(degrees), glm::vec3(0, 0, 1));
}

// Column 0 is the turned x axis, (cos, sin), so atan2 yields the angle in -180 to 180: a rotation
// by 350 reads as -10.
float AngleZ(const glm::mat4& m)
{
    return glm::degrees(std::atan2(m[0][1], m[0][0]));
}

class ControllerSmootherTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { AppTest::UsePrivateHome("ControllerSmootherTest"); }
    // The variable belongs to the process and outlasts a test, so each test sets the value it
    // needs before its first sample.
    void SetSmoothing(float value) { ConfigManager::SetFloatVariable("controllerSmoothing", value); }
};

TEST_F(ControllerSmootherTest, OneStoresSamplesUnchangedFourMovesAQuarter)
{
    SetSmoothing(1.0f);
    Controller plain;
    // The translation is applied before the rotation, so column 3 holds the turned (1, 2, 3), not
    // the vector itself.
    const glm::mat4 sample = glm::translate(RotationZ(40.0f), glm::vec3(1, 2, 3));
    plain.SetPosition(glm::vec3(1, 2, 3));
    plain.SetTransform(sample);
    EXPECT_EQ(plain.GetPosition(), glm::vec3(1, 2, 3));
    // Unsmoothed, the transform is stored whole, translation included.
    EXPECT_EQ(plain.GetTransform(), sample);

    SetSmoothing(4.0f);
    Controller smoothed;
    // The first samples snap: zero position and identity transform are "nothing yet".
    smoothed.SetPosition(glm::vec3(4, 0, 0));
    // Blending from zero would have given 1 here instead of 4.
    EXPECT_EQ(smoothed.GetPosition(), glm::vec3(4, 0, 0));
    smoothed.SetTransform(RotationZ(40.0f));
    EXPECT_NEAR(AngleZ(smoothed.GetTransform()), 40.0f, 1e-4f);
    // Then a quarter of the way per sample.
    smoothed.SetPosition(glm::vec3(8, 0, 0));
    // 4 + (8 - 4) / 4 = 5.
    EXPECT_FLOAT_EQ(smoothed.GetPosition().x, 5.0f);
    smoothed.SetTransform(RotationZ(80.0f));
    // 40 + (80 - 40) / 4 = 50 degrees.
    EXPECT_NEAR(AngleZ(smoothed.GetTransform()), 50.0f, 1e-3f);
    // The smoothed transform carries the rotation only.
    smoothed.SetTransform(glm::translate(RotationZ(80.0f), glm::vec3(7, 7, 7)));
    // The translation of 7 in the sample is gone, unlike in the unsmoothed case above.
    EXPECT_EQ(glm::vec4(smoothed.GetTransform()[3]), glm::vec4(0, 0, 0, 1));
}

TEST_F(ControllerSmootherTest, ValuesBelowOneOrNotFiniteCountAsOneAndAreLoggedOnce)
{
    struct Case
    {
        float smoothing;
        // Text that the log line must contain. For 0 it includes the name and a trailing space,
        // since a bare "0" would also match "0.5".
        const char* shown;
    };
    // 0.5 would move twice the way to the sample (overshoot), 0 would divide by zero.
    const Case cases[] = {{0.5f, "0.5"}, {0.0f, "controllerSmoothing 0 "}, {NAN, "nan"}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.shown);
        // A new capture per case, so the count below covers one value only.
        TestSupport::LogLines log;
        SetSmoothing(c.smoothing);
        Controller controller;
        controller.SetPosition(glm::vec3(1, 0, 0));
        controller.SetPosition(glm::vec3(3, 0, 0));
        // Several samples in a row check two things: the last one is stored unchanged, and the bad
        // value is not logged again for each.
        controller.SetPosition(glm::vec3(5, 0, 0));
        EXPECT_EQ(controller.GetPosition(), glm::vec3(5, 0, 0));
        controller.SetTransform(RotationZ(30.0f));
        EXPECT_NEAR(AngleZ(controller.GetTransform()), 30.0f, 1e-4f);
        // The step handed out is the corrected one, so callers may divide by it.
        EXPECT_EQ(QV::ControllerSmoother::SmoothingStep(), 1.0f);
        const std::string text = log.Text();
        size_t count = 0;
        // Counts the occurrences of the name; searching on from at + 1 finds each one once.
        for (size_t at = text.find("controllerSmoothing"); at != std::string::npos;
             at = text.find("controllerSmoothing", at + 1))
            ++count;
        EXPECT_EQ(count, 1u) << text;
        EXPECT_NE(text.find(c.shown), std::string::npos) << text;
    }
    // The key catalogue ships 1: no smoothing and no log line.
    std::ifstream catalogue(std::string(TS_SOURCE_DIR) + "/data/DefaultVarConfig.xml");
    // The extra parentheses keep this from being parsed as a function declaration.
    const std::string text((std::istreambuf_iterator<char>(catalogue)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("<float name=\"controllerSmoothing\" value=\"1.000000\" />"), std::string::npos);
    TestSupport::LogLines log;
    SetSmoothing(1.0f);
    EXPECT_EQ(QV::ControllerSmoother::SmoothingStep(), 1.0f);
    EXPECT_EQ(log.Text().find("below 1"), std::string::npos);
}

TEST_F(ControllerSmootherTest, ArcsInterpolateSafely)
{
    SetSmoothing(2.0f);
    // The shorter arc: from 10 degrees to 350 (= -10) passes through 0, not 180.
    Controller arc;
    // The first sample snaps; the second is 20 degrees away backwards, and half of that leads to
    // 10 - 10 = 0.
    arc.SetTransform(RotationZ(10.0f));
    arc.SetTransform(RotationZ(350.0f));
    EXPECT_NEAR(AngleZ(arc.GetTransform()), 0.0f, 1e-3f);

    // Equal rotations (cosine 1) blend linearly instead of dividing by a zero sine.
    Controller same;
    // The first call only snaps, so it takes the second to reach the blend of equal rotations.
    same.SetTransform(RotationZ(25.0f));
    same.SetTransform(RotationZ(25.0f));
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            ASSERT_TRUE(std::isfinite(same.GetTransform()[c][r]));
    EXPECT_NEAR(AngleZ(same.GetTransform()), 25.0f, 1e-4f);

    // A degenerate stored transform counts as the identity rotation: halfway to 60 degrees is 30.
    Controller degenerate;
    // The field is written directly to get a matrix that is neither a rotation nor the identity.
    // It must not count as "nothing yet", or the sample would snap to 60.
    degenerate.m_transform = glm::mat4(0.0f);
    degenerate.SetTransform(RotationZ(60.0f));
    EXPECT_NEAR(AngleZ(degenerate.GetTransform()), 30.0f, 1e-3f);
}

TEST_F(ControllerSmootherTest, PointerFrameIsTheTiltedRotation)
{
    SetSmoothing(1.0f);
    QV::DesktopController right(true);
    // The arguments are columns: a turn by -30 degrees about x (cosine 0.866, sine -0.5). The last
    // column is all zero, w included, so the matrix carries directions only.
    const glm::mat4 tilt(glm::vec4(1, 0, 0, 0), glm::vec4(0, 0.8660254f, -0.5f, 0),
                         glm::vec4(0, 0.5f, 0.8660254f, 0), glm::vec4(0, 0, 0, 0));
    // No sample has arrived, so the controller's rotation is the identity and the tilt is left
    // alone.
    EXPECT_EQ(right.GetPointerTransform(), tilt);
    // The pointer starts beside the controller's own position; this offset is turned by the tilt
    // as well.
    const glm::vec3 offset = glm::mat3(tilt) * glm::vec3(0.0f, -0.03804136f, 0.07037652f);
    EXPECT_EQ(right.GetPointerOrigin(), offset);

    right.SetPosition(glm::vec3(1, 2, 3));
    right.SetTransform(RotationZ(90.0f));
    const glm::mat4 pointer = right.GetPointerTransform();
    // Rotation times the tilt's zero column stays zero, so the position is found in
    // GetPointerOrigin only.
    EXPECT_EQ(pointer[3], glm::vec4(0.0f));
    const glm::vec3 origin = right.GetPointerOrigin();
    // The origin is the position plus the controller's rotation applied to the tilted offset.
    const glm::vec3 expected = glm::vec3(1, 2, 3) + glm::mat3(RotationZ(90.0f)) * offset;
    EXPECT_NEAR(glm::distance(origin, expected), 0.0f, 1e-6f);
}

TEST_F(ControllerSmootherTest, DesktopControllersHaveNoInputAndNoSmoothing)
{
    // With smoothing in force the second position below would be 2 + (6 - 2) / 4 = 3; the desktop
    // controller must store 6.
    SetSmoothing(4.0f);
    QV::DesktopController right(true), left(false);
    EXPECT_EQ(right.m_name, "right_controller");
    EXPECT_EQ(right.m_index, 1);
    EXPECT_EQ(left.m_name, "left_controller");
    EXPECT_EQ(left.m_index, 0);
    EXPECT_EQ(right.GetKind(), 2);
    EXPECT_EQ(right.GetAxes(), std::vector<glm::vec2>(2, glm::vec2(0.0f)));
    EXPECT_EQ(right.GetButtons(), std::vector<int32_t>(5, 0));
    // One process-wide vector each.
    EXPECT_EQ(&right.GetAxes(), &left.GetAxes());
    right.SetPosition(glm::vec3(2, 0, 0));
    right.SetPosition(glm::vec3(6, 0, 0));
    EXPECT_EQ(right.GetPosition(), glm::vec3(6, 0, 0));
}

} // namespace
