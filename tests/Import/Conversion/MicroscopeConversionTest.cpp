// Microscope files take the whole import road: classified by their folder description, opened through the
// reader registry and converted into a project.

#include <gtest/gtest.h>

#include <cstdlib>

#include "ConversionTestSupport.h"
#include "Import/Conversion/ConversionDriver.h"
#include "Import/Conversion/DirectoryDescription.h"
#include "Import/Readers/MicroscopeTestSupport.h"
#include "Import/Readers/ReaderRegistry.h"
#include "ProjectFileIO/ProjectIO.h"

namespace
{
// One file to generate and convert: script is a path below tests/Import/Readers, file is what it
// leaves in the temporary folder, and type and size are what the folder description and the opened
// reader have to report.
struct Case
{
    const char* script;
    const char* file;
    InputFileType type;
    glm::ivec3 size;
};

TEST(MicroscopeConversion, TestFilesConvertIntoProjects)
{
    const Case cases[] = {
        {"HDF5/make_ims_files.py", "main.ims", InputFileType::Imaris, {37, 29, 11}},
        {"TCF/make_tcf_files.py", "ri-only.tcf", InputFileType::TCF, {11, 7, 5}},
        {"CZI/make_czi_files.py", "mosaic.czi", InputFileType::CZI, {80, 40, 3}},
        {"LIF/make_lif_files.py", "two-channels.lif", InputFileType::LIF, {9, 7, 3}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.file);
        MicroscopeTest::TempFolder files;
        const std::string command = std::string("/usr/bin/python3 " TS_SOURCE_DIR "/tests/Import/Readers/") +
                                    c.script + " " + (files / "") + " 2>&1";
        // A script that fails, or a missing interpreter, ends the whole test here, so the later
        // cases do not run either.
        ASSERT_EQ(std::system(command.c_str()), 0);
        const std::string path = files / c.file;

        DirectoryDescription description;
        description.InspectByReferenceFile(path);
        // Compared before opening, because the registry is asked for c.type and not for the type
        // the description found.
        ASSERT_EQ(description.GetFileType(), c.type);
        DataProvider input = ReaderRegistry::Get().Open(c.type, {path}, false);
        ASSERT_TRUE(input.Valid());
        ASSERT_EQ(input.GetSize(), c.size);

        ConversionTest::ScratchFolder folder;
        ProjectIO::Project project = ProjectIO::CreateProject(folder.Path(), "microscope", false);
        ConversionDriver driver;
        driver.SetInput(input);
        driver.SetOutput(project);
        driver.Start();
        // The percentage also ends at 100 when a run is refused, so the empty error text is what
        // tells a finished conversion from a failed one.
        EXPECT_EQ(driver.GetError(), "");
        EXPECT_EQ(driver.GetPercentage(), 100.0f);
        EXPECT_EQ(project.GetFrameCount(), input.GetFrameCount());
    }
}
}
