// The scale from stored voxel values to the data's own terms, from what the readers record.

#include <gtest/gtest.h>

#include "ProjectFileIO/ValueScale.h"

using ProjectIO::ValueScale;

TEST(ValueScaleTest, TheRecordMapsStoredValuesBackToTheDataAndAbsentRecordsChangeNothing)
{
    // The stored and data values of a case must map onto each other in both directions.
    struct Case
    {
        const char* name;
        glm::vec4 record;  // intercept, slope, bits, shift
        double stored;
        double data;
    };
    // Data is (stored / widening + shift) * slope + intercept. For the CT case, (32768 - 32768) *
    // 1 - 1024 = -1024. The 12-bit factor is 65535 / 4095 rounded to single precision; the
    // unrounded quotient would miss 2047 by about 0.0002, far more than the tolerance.
    const Case cases[] = {
        {"nothing recorded", glm::vec4(0.0f), 63580.0, 63580.0},
        {"int16 shifted by half the range", glm::vec4(0.0f, 1.0f, 16.0f, -32768.0f), 30812.0, -1956.0},
        {"int16, the lowest value", glm::vec4(0.0f, 1.0f, 16.0f, -32768.0f), 0.0, -32768.0},
        {"int8 shifted", glm::vec4(0.0f, 1.0f, 8.0f, -128.0f), 255.0, 127.0},
        {"CT with a rescale intercept", glm::vec4(-1024.0f, 1.0f, 16.0f, -32768.0f), 32768.0, -1024.0},
        {"a rescale slope", glm::vec4(-1000.0f, 0.5f, 16.0f, 0.0f), 4000.0, 1000.0},
        {"a slope of 0 counts as 1", glm::vec4(10.0f, 0.0f, 16.0f, 0.0f), 5.0, 15.0},
        {"12-bit samples widened to 16 bits", glm::vec4(0.0f, 1.0f, 12.0f, -2048.0f), 4095.0 * 16.003662109375,
         2047.0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const ValueScale scale = ValueScale::FromBiasAndScale(c.record);
        EXPECT_NEAR(scale.ToData(c.stored), c.data, 1e-9);
        EXPECT_NEAR(scale.ToStored(c.data), c.stored, 1e-6);
    }
    EXPECT_TRUE(ValueScale::FromBiasAndScale(glm::vec4(0.0f)).IsIdentity());
    // A width takes only the size of the factor, |-2| * 3 = 6; the offset 5 plays no part and the
    // sign is dropped.
    EXPECT_EQ(ValueScale(-2.0, 5.0).WidthToData(3.0), 6.0);
}
