#pragma once

// Stand-in for the manager of the supplemental images and videos shown on the room's screen, until the
// presentations are built (issue "Presentations, capture and key frames"): it keeps the path it is given.
// Its calls go to the stand-ins' journal (CallJournal), so that tests see the order a project drives it in.

#include <boost/filesystem/path.hpp>

#include "Projects/CallJournal.h"
#include "TsApi.h"

class TS_API SupplementalFileManager
{
public:
    // The MP4 video shown on the room's screen; empty when none.
    boost::filesystem::path GetVideoPath() const { return m_videoPath; }
    // An empty path clears the supplemental display.
    void SetDisplayImage(const boost::filesystem::path& path)
    {
        m_displayImage = path;
        ++m_displayImageCalls;
        CallJournal::Append("SupplementalFileManager::SetDisplayImage");
    }

    const boost::filesystem::path& GetDisplayImage() const { return m_displayImage; }
    int GetDisplayImageCallCount() const { return m_displayImageCalls; }

private:
    boost::filesystem::path m_videoPath;
    boost::filesystem::path m_displayImage;
    int m_displayImageCalls = 0;
};
