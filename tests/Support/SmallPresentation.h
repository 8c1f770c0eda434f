#pragma once

// A presentation file as small as plays: one narration of `seconds` seconds that places the viewer where the
// narrator stands and then steps the narrator's head forward every half second, and nothing else happens (no
// projects, no sound, no pictures), written in the current layout. The presentation manager plays it through the
// real narration player.

#include <string>

#include <boost/filesystem/path.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include "Media/Narration/NarrationTestSupport.h"
#include "Media/Presentations/PresentationFile.h"
#include "Media/Presentations/PresentationFileWriter.h"

namespace TestSupport
{
inline PresentationFile SmallPresentation(const std::string& title, int seconds)
{
    NarrationTest::Recording recording;
    for (int i = 0; i <= 2 * seconds; ++i)
    {
        NarrationTest::Records head;
        if (i == 0)
            head.bytes.Int(233).Vec3(glm::vec3(0.0f, 0.0f, 1.5f));
        head.bytes.Int(204).Int(0).Mat(glm::translate(glm::mat4(1.0f), glm::vec3(0.5f * float(i), 0.0f, 1.5f)));
        recording.Packet(0.5 * i, head);
    }
    PresentationFile::Narration narration;
    narration.narrationName = title + " walk";
    narration.narrationDurationSeconds = seconds;
    narration.narrationRecording = recording.File();
    narration.narrationThumbnail = NarrationTest::Memory(std::string());
    narration.narrationAudioTrack = NarrationTest::Memory(std::string());
    narration.narrationFormatVersion = 5;

    PresentationFile presentation;
    presentation.header.formatVersion = 5;
    presentation.header.title = title;
    presentation.header.author = "Tests";
    presentation.header.creationDateString = "2026-12-30T01:00:00Z";
    presentation.narrations.push_back(std::move(narration));
    presentation.presentationOrder.assign(1, PresentationFile::NarrationItem);
    return presentation;
}

// Writes it as "<title>.tsp" in `folder` (absolute), what a user imports into the library; the file's path.
inline boost::filesystem::path WriteSmallPresentation(const std::string& folder, const std::string& title, int seconds)
{
    const boost::filesystem::path path = boost::filesystem::path(folder) / (title + ".tsp");
    PresentationFileWriter().WriteFileWorkingDir(SmallPresentation(title, seconds), path);
    return path;
}
}  // namespace TestSupport
