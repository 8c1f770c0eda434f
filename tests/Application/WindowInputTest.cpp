// The key table: every GLFW key code, and GLFW's unknown key, against the engine's key numbers. A key absent
// from the table below has none.

#include <map>

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include "Application/WindowInput.h"

TEST(WindowInput, TheKeyTableGivesEachKeyItsNumber)
{
    // The numbers run from 3 to 64 without a gap. Keys left out, such as Enter, Tab, the right
    // Shift and the keypad's 0, are expected to give -1.
    const std::map<int, int> table = {
        {GLFW_KEY_W, 3},          {GLFW_KEY_A, 4},          {GLFW_KEY_S, 5},           {GLFW_KEY_D, 6},
        {GLFW_KEY_Q, 7},          {GLFW_KEY_E, 8},          {GLFW_KEY_R, 9},           {GLFW_KEY_T, 10},
        {GLFW_KEY_Y, 11},         {GLFW_KEY_U, 12},         {GLFW_KEY_I, 13},          {GLFW_KEY_O, 14},
        {GLFW_KEY_P, 15},         {GLFW_KEY_F, 16},         {GLFW_KEY_G, 17},          {GLFW_KEY_H, 18},
        {GLFW_KEY_J, 19},         {GLFW_KEY_K, 20},         {GLFW_KEY_L, 21},          {GLFW_KEY_Z, 22},
        {GLFW_KEY_X, 23},         {GLFW_KEY_C, 24},         {GLFW_KEY_V, 25},          {GLFW_KEY_B, 26},
        {GLFW_KEY_N, 27},         {GLFW_KEY_M, 28},         {GLFW_KEY_BACKSPACE, 29},  {GLFW_KEY_LEFT_SHIFT, 30},
        {GLFW_KEY_SPACE, 31},     {GLFW_KEY_LEFT, 32},      {GLFW_KEY_RIGHT, 33},      {GLFW_KEY_UP, 34},
        {GLFW_KEY_DOWN, 35},      {GLFW_KEY_LEFT_CONTROL, 36}, {GLFW_KEY_RIGHT_CONTROL, 37}, {GLFW_KEY_ESCAPE, 38},
        {GLFW_KEY_COMMA, 39},     {GLFW_KEY_PERIOD, 40},    {GLFW_KEY_GRAVE_ACCENT, 41}, {GLFW_KEY_PAGE_UP, 42},
        {GLFW_KEY_PAGE_DOWN, 43}, {GLFW_KEY_F1, 44},        {GLFW_KEY_F2, 45},         {GLFW_KEY_F3, 46},
        {GLFW_KEY_F4, 47},        {GLFW_KEY_F5, 48},        {GLFW_KEY_F6, 49},         {GLFW_KEY_F7, 50},
        {GLFW_KEY_F8, 51},        {GLFW_KEY_F9, 52},        {GLFW_KEY_F10, 53},        {GLFW_KEY_F11, 54},
        {GLFW_KEY_F12, 55},       {GLFW_KEY_KP_1, 56},      {GLFW_KEY_KP_2, 57},       {GLFW_KEY_KP_3, 58},
        {GLFW_KEY_KP_4, 59},      {GLFW_KEY_KP_5, 60},      {GLFW_KEY_KP_6, 61},       {GLFW_KEY_KP_7, 62},
        {GLFW_KEY_KP_8, 63},      {GLFW_KEY_KP_9, 64},
    };
    int numbered = 0;
    // GLFW_KEY_UNKNOWN is -1, so the loop starts below zero and passes through many integers that
    // GLFW gives to no key; KeyCodeFromGlfw has to answer -1 for those too.
    for (int key = GLFW_KEY_UNKNOWN; key <= GLFW_KEY_LAST; ++key)
    {
        const auto found = table.find(key);
        EXPECT_EQ(KeyCodeFromGlfw(key), found == table.end() ? -1 : found->second) << "GLFW key " << key;
        // The comparison adds 1 for a numbered key and 0 for the rest.
        numbered += KeyCodeFromGlfw(key) >= 0;
    }
    // 64 - 3 + 1 = 62. The count catches a key dropped from both the table and the function, which
    // the comparison in the loop would let pass.
    EXPECT_EQ(numbered, 62) << "keys 3 to 64, each once";

    // GLFW's own values are 1 for press, 0 for release and 2 for repeat, so they can't be passed
    // through unchanged: release becomes 2 and repeat becomes 4. The results are separate bits.
    EXPECT_EQ(InputPhaseFromGlfw(GLFW_PRESS), 1);
    EXPECT_EQ(InputPhaseFromGlfw(GLFW_RELEASE), 2);
    EXPECT_EQ(InputPhaseFromGlfw(GLFW_REPEAT), 4);
}
