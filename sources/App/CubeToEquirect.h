#pragma once

// The panorama sampler: maps every pixel of an equirectangular panorama onto the six 90-degree cube faces
// rendered around the viewer, and averages the faces' pixels into it.
//
// Faces: 0 bottom, 1 left, 2 front, 3 right, 4 back, 5 top. Row 0 of a panorama is the bottom (latitude
// -pi/2); column 0 looks at longitude -pi (backwards) in a 360-degree panorama. Every panorama pixel has 16
// samples, taken at (column - 0.375 + 0.25 (l mod 4), row - 0.375 + 0.25 (l div 4)) truncated toward zero.
// A sample whose face coordinate truncates to the face size or more is dropped from the average.

#include <cstdint>
#include <vector>

#include "Volumes/Raster.h"
#include "TsApi.h"

class TS_API CubeToEquirect
{
public:
    static constexpr int k_samplesPerPixel = 16;

    // One sample: its face and the face pixel it falls on (coordinates truncated toward zero, saturated to
    // the int16 range: anything that far out is dropped anyway).
    struct Sample
    {
        int8_t face;
        int16_t x;
        int16_t y;
    };

    // Face size, vertical and horizontal extent (radians). Returns the panorama width it gives (as a double),
    // and changes nothing when the face size is 0, a side would be 0 pixels, or an extent is below 0.01 or
    // above pi (vertical) or 2 pi (horizontal).
    double Configure(unsigned faceSize, double verticalExtent, double horizontalExtent);
    // The full sphere at 4 f x 2 f, set directly (not through the products of Configure, which could round a
    // side down by one).
    void ConfigureFullSphere(int faceSize);
    // Fills the table for every panorama pixel. Throws std::bad_alloc when it does not fit.
    void BuildSampleTable();
    void ReleaseSampleTable() { std::vector<Sample>().swap(m_samples); }
    // Sets the face and face coordinates of that panorama position.
    void MapPixel(int column, int row);
    // The panorama (RGB8, panorama width x height) averaged from the six face rasters (RGB8, face size
    // square), indexed by face number.
    Raster Resample(const Raster (&faces)[6]) const;

    int GetFaceSize() const { return m_faceWidth; }
    int GetPanoramaWidth() const { return m_panoramaWidth; }
    int GetPanoramaHeight() const { return m_panoramaHeight; }
    int GetFace() const { return m_face; }
    double GetFaceX() const { return m_faceX; }
    double GetFaceY() const { return m_faceY; }
    double GetTolerance() const { return m_tolerance; }
    const std::vector<Sample>& GetSamples() const { return m_samples; }

private:
    int m_faceWidth = 0;
    double m_halfFace = 0.0;
    int m_panoramaHeight = 0;
    int m_panoramaWidth = 0;
    int m_face = 2;
    double m_faceX = 0.0;
    double m_faceY = 0.0;
    double m_tolerance = 0.001;
    double m_horizontalScale = 1.0;
    double m_verticalScale = 1.0;
    std::vector<Sample> m_samples;
};
