/*
 * Feeds RenderStats with frame times and counts and checks when figures become visible: the frame
 * rate once more than a second has accumulated, the counts at EndFrame.
 */
#include "Framework/RenderStats.h"

#include <gtest/gtest.h>

namespace
{
TEST(RenderStatsTest, FramesPerSecondIsPublishedOncePastOneSecond)
{
    RenderStats stats;
    stats.EndFrame(0.5f);
    EXPECT_EQ(stats.GetFPS(), 0.0f);
    stats.EndFrame(0.5f);
    // 1.0 s does not exceed one second yet.
    EXPECT_EQ(stats.GetFPS(), 0.0f);
    stats.EndFrame(0.5f);
    // Three frames over 1.5 s give 2.0: the interval's real length is the divisor, not one second.
    EXPECT_EQ(stats.GetFPS(), 2.0f);

    // A new interval starts from nothing: four frames of 0.3 s give 4 / 1.2.
    for (int i = 0; i < 3; ++i)
        stats.EndFrame(0.3f);
    // Only 0.9 s have passed, so the previous rate stays visible.
    EXPECT_EQ(stats.GetFPS(), 2.0f);
    stats.EndFrame(0.3f);
    EXPECT_FLOAT_EQ(stats.GetFPS(), 4.0f / 1.2f);
}

TEST(RenderStatsTest, ReadersSeeOnlyTheLastCompleteFrame)
{
    RenderStats stats;
    stats.AddDrawCall();
    stats.AddDrawCall();
    stats.AddTriangles(100);
    stats.AddTriangles(20);
    EXPECT_EQ(stats.GetLastFrameDrawCalls(), 0);
    EXPECT_EQ(stats.GetLastFrameTriangles(), 0);

    stats.EndFrame(0.016f);
    EXPECT_EQ(stats.GetLastFrameDrawCalls(), 2);
    EXPECT_EQ(stats.GetLastFrameTriangles(), 120);

    // Counting the next frame does not disturb the figures of the last one.
    stats.AddDrawCall();
    stats.AddTriangles(7);
    EXPECT_EQ(stats.GetLastFrameDrawCalls(), 2);
    EXPECT_EQ(stats.GetLastFrameTriangles(), 120);

    stats.EndFrame(0.016f);
    EXPECT_EQ(stats.GetLastFrameDrawCalls(), 1);
    EXPECT_EQ(stats.GetLastFrameTriangles(), 7);
    stats.EndFrame(0.016f);
    EXPECT_EQ(stats.GetLastFrameDrawCalls(), 0);
    EXPECT_EQ(stats.GetLastFrameTriangles(), 0);
}

TEST(RenderStatsTest, ProcessWideInstance)
{
    RenderStats* stats = RenderStats::GetInstance();
    ASSERT_NE(stats, nullptr);
    EXPECT_EQ(stats, RenderStats::GetInstance());
    // Expecting exactly 1 below requires that nothing else in the process has counted a draw call
    // on this shared object since its last EndFrame.
    stats->AddDrawCall();
    stats->EndFrame(0.01f);
    EXPECT_EQ(RenderStats::GetInstance()->GetLastFrameDrawCalls(), 1);
}
}  // namespace
