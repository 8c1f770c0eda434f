#pragma once

// The current slide of a talk on the room's screens: a picture (PNG), the picture of a capture card (".tsc") or a
// video (MP4). Slides come from the supplemental library's active folder, from the presentation playing, or from
// the room's shared state (others' slides, or those of a narration played back). The manager keeps the place of
// the current slide in the library's active list, which with one empty place after the last slide forms a ring;
// it announces what it shows to the room and to narration recordings, follows what the room announces while it
// is in a room, plays a narration or runs a learning module, and restores the view a capture card stores.
//
// A picture is shown centred on a zero canvas of aspect 3:2 (wide pictures keep their width, narrow ones their
// height). In a room a picture travels as its file, a capture card as a 640 x 360 PNG of its picture; both are
// shown once the room's state brings them back. Videos are not shared: in a room they are skipped (with a
// warning, until "Do Not Warn") and refused.
//
// Core owns the one manager and installs its host (SupplementalHost.h); the frame update calls Update. Frame
// thread only: the room's copies of a slide are prepared on a pool worker, and handed to the client on the frame
// thread. Without a host the manager only remembers what it was asked to show.
//
// The calls a project makes of it are virtual: tests watch them through a recording kind made by the scene object
// factory (Scene/Projects/SceneObjectFactory.h).

#include <cstdint>
#include <memory>
#include <string>

#include <boost/filesystem/path.hpp>

#include "Volumes/Raster.h"
#include "Framework/QVFileHandle.h"
#include "TsApi.h"

class SupplementalHost;

class TS_API SupplementalFileManager
{
public:
    // Working files at the top of the ProgramData root.
    static constexpr const char* k_imageFile = "_supplementalImage.png";
    static constexpr const char* k_videoFile = "_supplementalVideo.mp4";
    static constexpr const char* k_cardPictureFile = "_tscThumbnail.png";
    // What a capture card's picture is sent to the room as.
    static constexpr int k_sharedWidth = 640;
    static constexpr int k_sharedHeight = 360;
    // The largest picture shown or shared, in pixels: either side, and in all on its 3:2 canvas; a larger one is
    // refused before its pixels are decoded.
    static constexpr int k_maxPictureSide = 16384;
    static constexpr int64_t k_maxPicturePixels = int64_t(8192) * 8192;

    SupplementalFileManager();
    virtual ~SupplementalFileManager();
    SupplementalFileManager(const SupplementalFileManager&) = delete;
    SupplementalFileManager& operator=(const SupplementalFileManager&) = delete;

    // Installs what the manager reaches; the slide index starts after the last slide of the active list.
    void SetHost(std::unique_ptr<SupplementalHost> host);
    SupplementalHost* GetHost() const { return m_host.get(); }

    // Shows the slide at `path` (relative to the ProgramData root, or absolute); empty clears the screens. A path
    // that does not exist changes nothing.
    virtual void SetDisplayImage(const boost::filesystem::path& path);
    // Moves along the ring of the active list's slides and the empty place after them: past the end goes to the
    // first slide, below 0 to the empty place. In a room, video slides are stepped over in the direction given.
    void SetSlideIndex(int index, bool forward = true);
    int GetSlideIndex() const { return m_slideIndex; }
    // The file name of the slide on the screens, empty when none.
    std::string GetDisplayImageName() const { return m_displayImageName; }
    // Restores the view a capture card stores.
    void LaunchTSC(const boost::filesystem::path& path);
    // Follows the room's slide, and starts the ring anew when the library's active folder changed.
    void Update(float dt);

    // The path last given to SetDisplayImage, as given.
    const boost::filesystem::path& GetDisplayImage() const { return m_displayImage; }
    // The video playing on the room's screen; empty when none.
    boost::filesystem::path GetVideoPath() const { return m_videoPath; }
    // Whether skipping a video slide in a room still warns.
    bool GetWarnVideoSlides() const { return m_warnVideoSlides; }

    // A picture of w x h placed on its 3:2 canvas: the canvas size and where the picture's corner goes.
    struct Placement
    {
        int canvasWidth = 0;
        int canvasHeight = 0;
        int x = 0;
        int y = 0;
    };
    static Placement PlaceOnCanvas(int width, int height);
    // The picture (any type) centred on a zero canvas of its type.
    static Raster OnCanvas(const Raster& picture);
    // Reads the first plane of a PNG file, bottom row first; empty (logged with the reason) when it cannot be
    // read or is larger than the limits above.
    static Raster ReadPicture(const boost::filesystem::path& path);

private:
    bool Connected() const;
    bool Recording() const;
    bool PresentationState(int state) const;
    void Announce(const std::string& name, QV::FileHandle file = QV::FileHandle());
    void ClearDisplay();
    void ShowImageSlide(const boost::filesystem::path& path);
    void ShowCaptureSlide(const boost::filesystem::path& path);
    void ShowImage(const std::string& name);
    void ShowCapture(const boost::filesystem::path& path);
    void PlayVideo(const boost::filesystem::path& path);
    void ShowPictureFile(const boost::filesystem::path& path);
    // The first library file of `format` whose file name is `name`, under ProgramData; empty when none.
    boost::filesystem::path LibraryFile(int format, const std::string& name) const;
    void ShareImageFile(const boost::filesystem::path& path);
    void ShareCaptureImage(const boost::filesystem::path& path);

    std::unique_ptr<SupplementalHost> m_host;
    std::string m_lastSharedName;
    std::string m_displayImageName;
    int32_t m_slideIndex = 0;
    bool m_warnVideoSlides = true;
    boost::filesystem::path m_displayImage;
    boost::filesystem::path m_videoPath;
    // Shared with the pool's work so that a hand-over arriving after the manager went does nothing.
    std::shared_ptr<SupplementalFileManager*> m_alive;
};
