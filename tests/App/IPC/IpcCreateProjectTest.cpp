// The create command over real files: a stack of 40 single-page 16-bit TIFF files made here is converted into a
// project of the library, with the replies in their order; the 8-bit flag, the voxel size and the requests that
// must leave the disk as it was.

#include <fstream>

#include <gtest/gtest.h>

#include "App/AppTestSupport.h"
#include "App/Core.h"
#include "Capture/SaveImage.h"
#include "DataLibraries/VolumeLibrary.h"
#include "Volumes/Raster.h"
#include "Volumes/TIFFWriter.h"
#include "IpcTestKit.h"
#include "ProjectFileIO/Project.h"
#include "ProjectFileIO/ProjectIO.h"
#include "Support/ScratchFolder.h"

namespace
{
using Lines = std::vector<std::string>;
namespace fs = std::filesystem;

// Each test gets a freshly written TIFF stack and its own Core, sends requests through Create, and
// compares the reply lines with the whole expected list. Replies alone are not enough: the tests
// also open the project file, read the library entry or look at the folders to see what the
// command did.
class IpcCreateProjectTest : public testing::Test
{
protected:
    // Runs once, before the first SetUp makes a Core, so that no Core of this suite starts with
    // the user's own home.
    static void SetUpTestSuite() { AppTest::UsePrivateHome("IpcCreateProjectTest"); }

    void SetUp() override
    {
        fs::create_directories(m_folder.Path() / "stack");
        // 40 planes of 24 x 16 voxels; plane z holds 1000 + z everywhere, a ramp along x on top.
        std::vector<uint16_t> plane(24 * 16);
        // One buffer serves all planes and is overwritten for each. The voxel at x = 3 in plane 5
        // is 1000 + 5 + 300 = 1305; the largest value is 1000 + 39 + 2300 = 3339, well within 16
        // bits but too large for 8.
        for (int z = 0; z < 40; ++z)
        {
            for (size_t i = 0; i < plane.size(); ++i)
                plane[i] = uint16_t(1000 + z + int(i % 24) * 100);
            char name[32];
            // The zero padding makes the order of the names the order of the planes.
            std::snprintf(name, sizeof(name), "slice_%03d.tif", z);
            const fs::path path = m_folder.Path() / "stack" / name;
            // A failed write ends SetUp with m_core still null; gtest then skips the test body, so
            // nothing uses the null pointer.
            ASSERT_EQ(WriteTiffStack(reinterpret_cast<const uint8_t*>(plane.data()), 24, 16, 1, 2, 1, 1, path.wstring()),
                      k_tiffWritten);
        }
        m_core = std::make_unique<Core>();
    }

    // Only the first slice is named in a request; the command has to find the other 39 beside it.
    std::string Reference() const { return (m_folder.Path() / "stack" / "slice_000.tif").string(); }
    std::string Output() const { return (m_folder.Path() / "out").string(); }

    // The five fields are joined by tabs, and an empty option still keeps its tab, so the request
    // has the same number of fields whether or not the options are given.
    Lines Create(const std::string& reference, const std::string& name, const std::string& eight = "",
                 const std::string& voxel = "")
    {
        return IpcTest::RunCommand(m_core.get(), 1,
                                   IpcTest::Text(reference + "\t" + Output() + "\t" + name + "\t" + eight + "\t" + voxel));
    }

    // The lines without the progress lines, which are checked apart.
    static Lines WithoutProgress(const Lines& lines)
    {
        Lines kept;
        // rfind with position 0 can match only at the start of the line, so this tests for a
        // prefix.
        for (const std::string& line : lines)
            if (line.rfind("Creating project: ", 0) != 0)
                kept.push_back(line);
        return kept;
    }

    // Declared before m_core, so it is destroyed after it: the folder object outlives the Core
    // that worked in it.
    TestSupport::ScratchFolder m_folder{"IpcCreateProjectTest"};
    std::unique_ptr<Core> m_core;
};

TEST_F(IpcCreateProjectTest, AStackOfFortyTiffFilesBecomesALibraryProject)
{
    const Lines lines = Create(Reference(), "stack", "", "0.5,0.5,2");
    EXPECT_EQ(WithoutProgress(lines), (Lines{"Found 40 file(s) from which to create the project.",
                                             "Finished creating project.", "Added project \"stack\" to library.",
                                             "Voxel size set to (0.5, 0.5, 2)."}));
    // The progress lines come between the found-files line and the finished line, and end at 100 %.
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(lines[1].rfind("Creating project: ", 0), 0u);
    EXPECT_EQ(lines[lines.size() - 4], "Creating project: 100% complete...");

    const std::string tsj = (fs::path(Output()) / "stack" / "stack.tsj").string();
    const VolumeLibrary::LibraryEntry entry = m_core->GetVolumeLibrary()->GetEntry("stack");
    EXPECT_EQ(entry.path, tsj);
    EXPECT_EQ(entry.dataType, "16-Bit");
    EXPECT_EQ(entry.type, VolumeLibrary::LibraryEntry::DENSE);
    EXPECT_EQ(entry.isSigned, VolumeLibrary::LibraryEntry::UNKNOWN);
    EXPECT_TRUE(entry.local);
    EXPECT_FALSE(entry.mandatory);

    // Another library object reads the same entry from the file: it was saved at once.
    VolumeLibrary reread;
    reread.ReloadLibrary();
    EXPECT_EQ(reread.GetEntry("stack").path, tsj);

    ProjectIO::Project project = ProjectIO::OpenProject(tsj);
    ASSERT_NE(project.GetStatus(), ProjectIO::PS_INVALID);
    EXPECT_EQ(project.GetDataType(), ProjectIO::UINT16);
    // The size without padding must be that of the stack: 24 x 16 pixels in 40 files.
    EXPECT_EQ(project.GetUnpaddedImageDimensions(), glm::ivec3(24, 16, 40));
    EXPECT_EQ(project.GetVoxelSize(), glm::vec3(0.5f, 0.5f, 2.0f));
}

TEST_F(IpcCreateProjectTest, EightBitsAndVoxelSizesAreAnsweredAsAsked)
{
    struct Case
    {
        std::string eight;
        std::string voxel;
        Lines lines;
        ProjectIO::DataType type;
    };
    // The first case asks for 8 bits and gets them. "8x" is not taken as the flag: the project
    // stays at 16 bits and no reply mentions it. A voxel size with too few parts or a part that is
    // no number is reported last, after the project has been made and added, so it does not undo
    // the creation.
    const Case cases[] = {
        {"8", "",
         {"Found 40 file(s) from which to create the project.", "Marked for downsampling to 8-bit.",
          "Finished creating project.", "Added project \"p\" to library."},
         ProjectIO::UINT8},
        {"8x", "0.5,0.5",
         {"Found 40 file(s) from which to create the project.", "Finished creating project.",
          "Added project \"p\" to library.",
          "Voxel size was not applied; not enough comma-separated dimensions were found."},
         ProjectIO::UINT16},
        {"", "0.5,x,2",
         {"Found 40 file(s) from which to create the project.", "Finished creating project.",
          "Added project \"p\" to library.", "Voxel size was not applied; the dimensions must be numbers."},
         ProjectIO::UINT16},
    };
    // Each run replaces the project of the run before.
    for (const Case& c : cases)
    {
        EXPECT_EQ(WithoutProgress(Create(Reference(), "p", c.eight, c.voxel)), c.lines) << c.eight << " " << c.voxel;
        const VolumeLibrary::LibraryEntry entry = m_core->GetVolumeLibrary()->GetEntry("p");
        // The library entry reads 16-Bit in all three cases, even the first, where the project
        // file itself holds UINT8.
        EXPECT_EQ(entry.dataType, "16-Bit");
        ProjectIO::Project project = ProjectIO::OpenProject(entry.path);
        EXPECT_EQ(project.GetDataType(), c.type) << c.eight << " " << c.voxel;
    }
}

TEST_F(IpcCreateProjectTest, RequestsThatCannotBeServedLeaveTheDiskAsItWas)
{
    // A good project has to exist first, so that the refused requests below that reuse its name
    // have something they could damage.
    ASSERT_EQ(WithoutProgress(Create(Reference(), "kept")).back(), "Added project \"kept\" to library.");
    const fs::path kept = fs::path(Output()) / "kept" / "kept.tsj";
    ASSERT_TRUE(fs::exists(kept));

    // A picture is not an input of this command; a file that is not there; names that are not one folder.
    Raster picture = Raster::ConstructEmpty(Raster::RGBA8, glm::ivec3(4, 4, 1));
    const std::vector<uint8_t> png = Raster2PNG(picture);
    const fs::path pngPath = m_folder.Path() / "picture.png";
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before a request names it.
    std::ofstream(pngPath, std::ios::binary).write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
    // A folder in the way that is not a project.
    fs::create_directories(fs::path(Output()) / "notes");
    std::ofstream(fs::path(Output()) / "notes" / "mine.txt") << "mine";

    struct Case
    {
        std::string reference;
        std::string name;
        std::string reply;
    };
    // The first two cases pair a bad input with the name of the existing project, which must
    // survive. As paths, ".." would lead to the parent of the output folder, an empty name to the
    // output folder itself, and "a/b" to a folder inside another.
    const Case cases[] = {
        {pngPath.string(), "kept", "The format of the specified files is not yet supported for project creation."},
        {(m_folder.Path() / "gone.tif").string(), "kept", "The file at \"" + (m_folder.Path() / "gone.tif").string() +
                                                             "\" could not be found."},
        {Reference(), "..", "The project name \"..\" is not a valid folder name."},
        {Reference(), "", "The project name \"\" is not a valid folder name."},
        {Reference(), "a/b", "The project name \"a/b\" is not a valid folder name."},
        {Reference(), "notes", "The folder \"" + (fs::path(Output()) / "notes").string() +
                                   "\" is in the way and is not a project; it was left as it was."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Create(c.reference, c.name), Lines{c.reply}) << c.name;
    EXPECT_TRUE(fs::exists(kept));
    EXPECT_TRUE(fs::exists(fs::path(Output()) / "notes" / "mine.txt"));
    // Two fields instead of five: the missing project name is answered with the usage text, not
    // treated as an empty name.
    EXPECT_EQ(IpcTest::RunCommand(m_core.get(), 1, IpcTest::Text(Reference() + "\t" + Output())),
              Lines{"Invalid arguments for creating a project; expected the reference file, the output folder and the "
                    "project name, separated by tabs."});
}
} // namespace
