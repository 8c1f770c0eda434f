#pragma once

// Stand-in for the manager of the supplemental images and videos shown on the room's screen, until the
// presentations are built (issue "Presentations, capture and key frames"): it keeps the path it is given.
// The calls a project makes of it are virtual: the real class keeps them, and tests watch them through a
// recording kind made by the scene object factory (Projects/SceneObjectFactory.h).

#include <boost/filesystem/path.hpp>

#include "TsApi.h"

class TS_API SupplementalFileManager
{
public:
    virtual ~SupplementalFileManager() = default;
    // The MP4 video shown on the room's screen; empty when none.
    boost::filesystem::path GetVideoPath() const { return m_videoPath; }
    // An empty path clears the supplemental display.
    virtual void SetDisplayImage(const boost::filesystem::path& path)
    {
        m_displayImage = path;
        ++m_displayImageCalls;
    }

    const boost::filesystem::path& GetDisplayImage() const { return m_displayImage; }
    int GetDisplayImageCallCount() const { return m_displayImageCalls; }

private:
    boost::filesystem::path m_videoPath;
    boost::filesystem::path m_displayImage;
    int m_displayImageCalls = 0;
};
