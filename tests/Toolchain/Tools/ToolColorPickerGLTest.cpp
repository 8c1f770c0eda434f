// The colour picker's square as the menu panel draws it: the hue the picker gives it at its right edge, white at
// its left edge and black along its bottom, blended in between as the picker blends the picked colour. The
// picture is written to <build>/menu-pictures/color-picker.png.

#include <memory>

#include <gtest/gtest.h>

#include "Render/GUI/GUIElement.h"
#include "Render/GUI/GUILoader.h"
#include "Support/MenuPagePicture.h"
#include "Support/ToolKitGLTest.h"

namespace
{
class ToolColorPickerGLTest : public TestSupport::ToolKitGLTest
{
protected:
    static void SetUpTestSuite() { SetUpToolSuite("ToolColorPickerGLTest"); }
};

TEST_F(ToolColorPickerGLTest, TheSquareShowsTheHueFadingToWhiteAcrossAndToBlackDown)
{
    QV::GUILoader::GetInstance()->SetResourcePath("Menus/");
    std::unique_ptr<QV::GUIElement> prompt(QV::GUILoader::GetInstance()->LoadDOC("ColorPickerPrompt.xml"));
    QV::GUILoader::GetInstance()->SetResourcePath("");
    ASSERT_NE(prompt, nullptr);
    QV::GUIElement* square = prompt->GetElement("ColorPicker");
    ASSERT_NE(square, nullptr);
    // As the picker's "slide_hue" to a half sets it (the element's colour: it has no material).
    square->SetColor(glm::vec4(0, 1, 1, 1));
    if (QV::GUIElement* cursor = prompt->GetElement("ColorPickerCursor"))
        cursor->SetVisible(false);
    const TestSupport::Picture picture = TestSupport::DrawMenuPage(*prompt, "color-picker");
    ASSERT_GT(picture.width, 0);
    const glm::vec2 low = square->GetLayoutCentre() - square->GetLayoutHalfSize();
    const glm::vec2 high = square->GetLayoutCentre() + square->GetLayoutHalfSize();
    // A point of the square (fractions across and down) and its pixel.
    const auto at = [&](float across, float down)
    {
        const glm::vec2 view(low.x + across * (high.x - low.x), high.y - down * (high.y - low.y));
        const glm::ivec2 pixel = TestSupport::MenuPagePixel(view);
        const unsigned char* p = picture.At(pixel.x, pixel.y);
        return glm::ivec3(p[0], p[1], p[2]);
    };
    const auto near = [](glm::ivec3 a, glm::ivec3 b) { return glm::all(glm::lessThanEqual(glm::abs(a - b), glm::ivec3(6))); };
    EXPECT_TRUE(near(at(0.99f, 0.01f), {0, 255, 255})) << "the hue at the top right";
    EXPECT_TRUE(near(at(0.01f, 0.01f), {255, 255, 255})) << "white at the top left";
    EXPECT_TRUE(near(at(0.5f, 0.99f), {0, 0, 0})) << "black at the bottom";
    // Halfway across the top the hue is mixed with white: full green and blue, some red.
    const glm::ivec3 mixed = at(0.5f, 0.01f);
    EXPECT_GT(mixed.r, 40);
    EXPECT_LT(mixed.r, 230);
    EXPECT_GT(mixed.g, 240);
    EXPECT_GT(mixed.b, 240);
    // Halfway down the right edge the hue is darkened: no red, green and blue alike and dimmer.
    const glm::ivec3 darker = at(0.99f, 0.5f);
    EXPECT_LT(darker.r, 10);
    EXPECT_GT(darker.g, 20);
    EXPECT_LT(darker.g, 235);
    EXPECT_NEAR(darker.g, darker.b, 4);
}
} // namespace
