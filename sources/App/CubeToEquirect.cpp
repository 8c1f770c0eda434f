/*
 * Works in two stages: a table of sample positions is computed for one panorama size, then any
 * number of face sets can be averaged through it. Configure or ConfigureFullSphere sets sizes and
 * scales, BuildSampleTable runs MapPixel over the panorama, and Resample only reads the result.
 * Neither configuring call touches the table, so it must be rebuilt after a change of size and
 * before Resample, which indexes it by the current size unchecked.
 */
#include "App/CubeToEquirect.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
constexpr double k_pi = 3.14159265358979323846;
// A face of a pixels covers pi/2 radians, so an extent takes extent * 2/pi * a pixels.
constexpr double k_twoOverPi = 0.6366197723675814;

int16_t Saturate16(double value)
{
    const double truncated = std::trunc(value);
    // Negated so that NaN lands here too: converting NaN or an out-of-range double to int16_t is
    // undefined.
    if (!(truncated >= double(std::numeric_limits<int16_t>::min())))
        return std::numeric_limits<int16_t>::min();
    if (truncated > double(std::numeric_limits<int16_t>::max()))
        return std::numeric_limits<int16_t>::max();
    return static_cast<int16_t>(truncated);
}
} // namespace

double CubeToEquirect::Configure(unsigned faceSize, double verticalExtent, double horizontalExtent)
{
    const double a = double(faceSize);
    const double width = horizontalExtent * k_twoOverPi * a;
    // Every check comes before the first assignment, so a refusal keeps the previous setup. The
    // width is returned either way and does not tell the two apart. Face size 512 with extents pi
    // and 2 pi gives about 2048 x 1024.
    if (faceSize == 0 || int(width) == 0 || int(verticalExtent * k_twoOverPi * a) == 0 || verticalExtent < 0.01 ||
        verticalExtent > k_pi || horizontalExtent < 0.01 || horizontalExtent > 2.0 * k_pi)
        return width;
    m_faceWidth = int(faceSize);
    m_panoramaWidth = int(width);
    m_panoramaHeight = int(verticalExtent * k_twoOverPi * a);
    // One twentieth of a face pixel's average angle, (pi/2) / a.
    m_tolerance = 0.07853981633974483 / a;
    m_halfFace = a * 0.5;
    // The extents as fractions of the full sphere: a horizontal extent of pi gives 0.5, so
    // longitudes run from -pi/2 to pi/2.
    m_verticalScale = verticalExtent * 0.3183098861837907;
    m_horizontalScale = horizontalExtent * 0.15915494309189535;
    return width;
}

void CubeToEquirect::ConfigureFullSphere(int faceSize)
{
    if (faceSize <= 0)
        return;
    m_faceWidth = faceSize;
    m_halfFace = double(faceSize / 2);
    m_panoramaWidth = int(4.0 * faceSize);
    m_panoramaHeight = int(2.0 * faceSize);
    m_tolerance = 0.07853981633974483 / faceSize;
    m_horizontalScale = m_verticalScale = 1.0;
}

void CubeToEquirect::MapPixel(int column, int row)
{
    const double u = (double(column) * 2.0 / double(m_panoramaWidth) - 1.0) * m_horizontalScale;
    const double v = (double(row) * 2.0 / double(m_panoramaHeight) - 1.0) * m_verticalScale;
    const double theta = u * k_pi;
    const double latitude = v * k_pi / 2.0;
    // x points to the front, y up and z to the right. In a full sphere of 2048 x 1024, column
    // 1024, row 512 gives (1, 0, 0), the centre of the front face.
    const double x = std::cos(latitude) * std::cos(theta);
    const double y = std::sin(latitude);
    const double z = std::sin(theta) * std::cos(latitude);

    const double e = m_tolerance;
    double rotatedLongitude = 0.0;
    // Shifting the bounds down by the tolerance puts a longitude on an edge on the next face,
    // where its coordinate is about 0. At pi/4 the right face gives 0, while the front one would
    // give the full face size, which Resample drops.
    if (theta > -k_pi / 4 - e && theta <= k_pi / 4 - e)
    {
        m_face = 2;
        rotatedLongitude = theta;
    }
    else if (theta > -3 * k_pi / 4 - e && theta <= -k_pi / 4 - e)
    {
        m_face = 1;
        rotatedLongitude = theta + k_pi / 2;
    }
    else if (theta > k_pi / 4 - e && theta <= 3 * k_pi / 4 - e)
    {
        m_face = 3;
        rotatedLongitude = theta - k_pi / 2;
    }
    else
    {
        m_face = 4;
        rotatedLongitude = theta > 0 ? theta - k_pi : theta + k_pi;
    }
    // The latitude where the side face ends, atan(cos(rotatedLongitude)): 45 degrees at the face's
    // centre, about 35.3 at its vertical edges. Beyond it the top or bottom face takes over.
    const double latitudeLimit = std::atan2(1.0, 1.0 / std::cos(rotatedLongitude));
    if (latitude > latitudeLimit)
        m_face = 5;
    else if (latitude < -latitudeLimit)
        m_face = 0;

    // Each divisor is the component along the face's axis, the largest one, so the quotients stay
    // within about -1 to 1 and the coordinates within 0 to twice the half size. The signs vary
    // because the divisor is negative on faces 0, 1 and 4.
    const double hf = m_halfFace;
    switch (m_face)
    {
    case 0:
        m_faceX = hf - hf * z / y;
        m_faceY = hf - hf * x / y;
        break;
    case 1:
        m_faceX = hf - hf * x / z;
        m_faceY = hf - hf * y / z;
        break;
    case 2:
        m_faceX = hf + hf * z / x;
        m_faceY = hf + hf * y / x;
        break;
    case 3:
        m_faceX = hf - hf * x / z;
        m_faceY = hf + hf * y / z;
        break;
    case 4:
        m_faceX = hf + hf * z / x;
        m_faceY = hf - hf * y / x;
        break;
    default:
        m_faceX = hf + hf * z / y;
        m_faceY = hf - hf * x / y;
        break;
    }
}

void CubeToEquirect::BuildSampleTable()
{
    // Freed before the resize, so the old and new tables never occupy memory together.
    ReleaseSampleTable();
    m_samples.resize(size_t(m_panoramaWidth) * size_t(m_panoramaHeight) * k_samplesPerPixel);
    // A sample's position truncates to a whole panorama position (single precision, as the sample positions
    // always were): the 16 samples of a pixel fall on at most four of them, its own and those below and left of
    // it. Each position is mapped once, a column at a time, and the two latest columns are kept.
    const size_t height = size_t(m_panoramaHeight);
    std::vector<Sample> columns[2] = {std::vector<Sample>(height), std::vector<Sample>(height)};
    int mapped[2] = {-1, -1};
    int next = 0;
    const auto column = [&](int c) -> const std::vector<Sample>&
    {
        for (int i = 0; i < 2; ++i)
            if (mapped[i] == c)
                return columns[i];
        // Overwrites the slot filled longer ago. Pixel column 5 samples columns 4, 4, 5 and 5, and
        // 4 is still held from the pixel column before.
        const int slot = next;
        next = 1 - next;
        for (int row = 0; row < m_panoramaHeight; ++row)
        {
            MapPixel(c, row);
            columns[slot][size_t(row)] = {int8_t(m_face), Saturate16(m_faceX), Saturate16(m_faceY)};
        }
        mapped[slot] = c;
        return columns[slot];
    };
    for (int j = 0; j < m_panoramaWidth; ++j)
    {
        int sampleColumns[4];
        for (int l = 0; l < 4; ++l)
            sampleColumns[l] = int(float(j) - 0.375f + 0.25f * float(l));
        for (int k = 0; k < m_panoramaHeight; ++k)
        {
            Sample* pixel = &m_samples[(size_t(j) * height + size_t(k)) * k_samplesPerPixel];
            for (int l = 0; l < k_samplesPerPixel; ++l)
            {
                const int row = int(float(k) - 0.375f + 0.25f * float(l / 4));
                pixel[l] = column(sampleColumns[l % 4])[size_t(row)];
            }
        }
    }
    // The last position mapped stays the state of MapPixel, as when every sample was mapped in turn.
    if (m_panoramaWidth > 0 && m_panoramaHeight > 0)
        MapPixel(int(float(m_panoramaWidth - 1) + 0.375f), int(float(m_panoramaHeight - 1) + 0.375f));
}

Raster CubeToEquirect::Resample(const Raster (&faces)[6]) const
{
    Raster panorama = Raster::ConstructEmpty(Raster::RGB8, glm::ivec3(m_panoramaWidth, m_panoramaHeight, 1));
    const int f = m_faceWidth;
    for (int i = 0; i < m_panoramaWidth; ++i)
        for (int r = 0; r < m_panoramaHeight; ++r)
        {
            int sum[3] = {0, 0, 0};
            int valid = 0;
            // Same order as BuildSampleTable writes: column by column, rows within a column, 16
            // samples each.
            const Sample* samples = &m_samples[(size_t(i) * size_t(m_panoramaHeight) + size_t(r)) * k_samplesPerPixel];
            for (int l = 0; l < k_samplesPerPixel; ++l)
            {
                const Sample& s = samples[l];
                const Raster& face = faces[s.face];
                // Negative coordinates truncate to 0 as they always did; the far edge is dropped.
                if (s.x >= f || s.y >= f || !face.Valid())
                    continue;
                const uint8_t* pixel = face.GetScanLinePtr(std::max<int>(s.y, 0), 0) + 3 * std::max<int>(s.x, 0);
                for (int c = 0; c < 3; ++c)
                    sum[c] += pixel[c];
                ++valid;
            }
            uint8_t* out = panorama.GetScanLinePtr(r, 0) + 3 * i;
            // The average counts only the samples kept and rounds down: a sum of 100 over 3 gives
            // 33. With none kept the pixel is black.
            for (int c = 0; c < 3; ++c)
                out[c] = valid ? uint8_t(sum[c] / valid) : 0;
        }
    return panorama;
}
