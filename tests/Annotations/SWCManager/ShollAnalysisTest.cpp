// Sholl analysis: the sphere count of a step, the crossings of each sphere, the report file in the user's
// documents (whole or not at all, also when the disk is full or the writer is killed).

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <boost/filesystem.hpp>

#include "SkeletonTestSupport.h"
#include "Support/ChildProcess.h"
#include "Support/ChildTest.h"

using namespace SkeletonTest;

namespace
{
constexpr const char* k_documentsVariable = "TS_SHOLL_DOCUMENTS";

// The documents folder of the user pointed at a folder of the test's own, for one test.
class DocumentsScope
{
public:
    explicit DocumentsScope(const fs::path& folder)
    {
        if (const char* old = std::getenv("XDG_DOCUMENTS_DIR"))
            m_old = old;
        ::setenv("XDG_DOCUMENTS_DIR", folder.string().c_str(), 1);
    }
    ~DocumentsScope()
    {
        if (m_old.empty())
            ::unsetenv("XDG_DOCUMENTS_DIR");
        else
            ::setenv("XDG_DOCUMENTS_DIR", m_old.c_str(), 1);
    }

private:
    std::string m_old;
};

std::vector<fs::path> Reports(const fs::path& documents)
{
    std::vector<fs::path> files;
    const fs::path folder = documents / "Tessaly";
    if (fs::is_directory(folder))
        for (const auto& entry : fs::directory_iterator(folder))
            if (entry.path().extension() == ".csv")
                files.push_back(entry.path());
    return files;
}

std::string ReadAll(const fs::path& path)
{
    std::ifstream stream(path.string(), std::ios::binary);
    std::ostringstream text;
    text << stream.rdbuf();
    return text.str();
}

// O at 0, A at 5, B at 25 on the x axis, O-A-B, and a second component passing by the origin.
std::unique_ptr<SWCManager> Example(SkeletonStore& store)
{
    store.PutVertex(1, {0, 0, 0}, 1.0f);
    store.PutVertex(2, {5, 0, 0}, 1.0f);
    store.PutVertex(3, {25, 0, 0}, 1.0f);
    store.PutEdge(1, 2);
    store.PutEdge(2, 3);
    store.PutVertex(10, {0, 1, 0}, 1.0f);
    store.PutVertex(11, {0, 30, 0}, 1.0f);
    store.PutEdge(10, 11);
    auto manager = store.Load();
    manager->SetShollOrigin(1);
    return manager;
}

// The same chain built by editing, without a store (for a child process that leaves nothing behind).
std::unique_ptr<SWCManager> EditedExample()
{
    auto manager = std::make_unique<SWCManager>();
    const int64_t o = manager->InsertPoint(glm::vec3(0, 0, 0), 1.0f, 0);
    const int64_t a = manager->InsertPoint(glm::vec3(5, 0, 0), 1.0f, 0);
    const int64_t b = manager->InsertPoint(glm::vec3(25, 0, 0), 1.0f, 0);
    manager->InsertEdge(a, o);
    manager->InsertEdge(b, a);
    manager->SetShollOrigin(o);
    manager->SetShollRadius(0.2f);
    return manager;
}

const char* const k_example = "# Dendrite Length: 25.000000um\r\n"
                              "# Total Intersections: 2\r\n"
                              "Sphere Number, Radius (um), Intersection Count\r\n"
                              "1, 10.00, 1\r\n"
                              "2, 20.00, 1\r\n"
                              "3, 30.00, 0\r\n";
} // namespace

TEST(ShollAnalysis, TheWorkedExampleByteForByteInTheDocumentsFolder)
{
    SkeletonStore store;
    auto manager = Example(store);
    manager->SetShollRadius(10.0f);
    EXPECT_EQ(manager->GetShollSphereCount(), 3);
    EXPECT_EQ(manager->BuildShollReport("um"), k_example);

    DocumentsScope documents(store.Folder() / "docs");
    ASSERT_TRUE(manager->ComputeShollAnalysis("um", nullptr));
    const std::vector<fs::path> reports = Reports(store.Folder() / "docs");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(ReadAll(reports[0]), k_example);
    EXPECT_EQ(reports[0].filename().string().substr(0, 6), "sholl_");
    EXPECT_EQ(reports[0].filename().string().size(), std::string("sholl_2024-03-05_14-07-09.csv").size());
}

TEST(ShollAnalysis, CrossingsCountTheSpheresBetweenTheEndsWhicheverWayAnEdgeRuns)
{
    // Each case: the origin joined to a vertex at `near` (crossing nothing), that one to a vertex at `far`, the
    // edge stored either way round; step 10; the rows of the crossed spheres.
    const struct
    {
        double near, far;
        bool reversed;
        std::string rows;
    } cases[] = {
        {10, 30, false, "1, 10.00, 1\r\n2, 20.00, 1\r\n3, 30.00, 0\r\n"}, // from ring 3 down to ring 1
        {10, 30, true, "1, 10.00, 1\r\n2, 20.00, 1\r\n3, 30.00, 0\r\n"},  // from ring 1 up to ring 3
        {10, 15, false, "1, 10.00, 1\r\n2, 20.00, 0\r\n"},                 // on sphere 1 counts as inside it
        {5, 10, false, "1, 10.00, 0\r\n"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.near) + "-" + std::to_string(c.far) + (c.reversed ? " reversed" : ""));
        SkeletonStore store;
        store.PutVertex(1, {0, 0, 0}, 1.0f);
        store.PutVertex(2, {c.near, 0, 0}, 1.0f);
        store.PutVertex(3, {c.far, 0, 0}, 1.0f);
        store.PutEdge(1, 2);
        if (c.reversed)
            store.PutEdge(3, 2);
        else
            store.PutEdge(2, 3);
        auto manager = store.Load();
        manager->SetShollOrigin(1);
        manager->SetShollRadius(10.0f);
        const std::string report = manager->BuildShollReport("");
        const std::string header = "Sphere Number, Radius (units), Intersection Count\r\n";
        ASSERT_NE(report.find(header), std::string::npos) << "empty units read \"units\"";
        EXPECT_EQ(report.substr(report.find(header) + header.size()), c.rows);
        EXPECT_EQ(report.find("# Dendrite Length: "), 0u);
        EXPECT_NE(report.find("0000\r\n# Total"), std::string::npos) << "no unit after the length";
    }
}

TEST(ShollAnalysis, StepsThatNeedTooManySpheresOrNoneSwitchTheSpheresOff)
{
    SkeletonStore store;
    auto manager = Example(store);
    manager->SetShollRadius(0.2f);
    EXPECT_EQ(manager->GetShollSphereCount(), 125) << "exactly 125 stands";
    manager->SetShollRadius(0.198f);
    EXPECT_EQ(manager->GetShollSphereCount(), 0) << "127 spheres would be needed";
    EXPECT_EQ(manager->GetShollRadius(), 0.0f);
    EXPECT_EQ(manager->BuildShollReport("um"), "# Dendrite Length: 25.000000um\r\n# Total Intersections: 0\r\n"
                                                "Sphere Number, Radius (um), Intersection Count\r\n");
    for (float step : {0.0f, -10.0f})
    {
        manager->SetShollRadius(step);
        EXPECT_EQ(manager->GetShollSphereCount(), 0) << step;
        EXPECT_NE(manager->BuildShollReport("um").find("# Total Intersections: 0\r\n"), std::string::npos) << step;
    }

    // A component all at its origin has no spheres; an origin that names no vertex has no report.
    SkeletonStore single;
    single.PutVertex(4, {3, 3, 3}, 1.0f);
    auto point = single.Load();
    point->SetShollOrigin(4);
    point->SetShollRadius(1.0f);
    EXPECT_EQ(point->GetShollSphereCount(), 0);
    point->SetShollOrigin(77);
    EXPECT_EQ(point->GetShollOrigin().radius, 0.0f);
    point->SetShollRadius(1.0f);
    EXPECT_EQ(point->GetShollSphereCount(), 0);
    EXPECT_TRUE(point->BuildShollReport("um").empty());
    EXPECT_FALSE(point->ComputeShollAnalysis("um", nullptr));
}

TEST(ShollAnalysis, AFullDiskIsReportedAndLeavesNoReport)
{
    SkeletonStore store;
    auto manager = Example(store);
    manager->SetShollRadius(0.2f);
    const fs::path docs = store.Folder() / "docs";
    DocumentsScope documents(docs);
    fs::create_directories(docs / "Tessaly");
    TestSupport::RunWithFileSizeLimit(1000, [&] { EXPECT_FALSE(manager->ComputeShollAnalysis("um", nullptr)); });
    EXPECT_TRUE(Reports(docs).empty());
}

// Run by AKilledReportWriterLeavesWholeReports in a second process: writes reports until it is killed.
TEST(ShollAnalysis, ChildWritesReportsUntilKilled)
{
    const char* docs = std::getenv(k_documentsVariable);
    if (!docs)
        GTEST_SKIP() << "runs only as the child of AKilledReportWriterLeavesWholeReports";
    auto manager = EditedExample();
    DocumentsScope documents(docs);
    for (;;)
        manager->ComputeShollAnalysis("um", nullptr);
}

TEST(ShollAnalysis, AKilledReportWriterLeavesWholeReports)
{
    TestSupport::BasicScratchFolder<fs::path> folder;
    const std::string whole = EditedExample()->BuildShollReport("um");
    ASSERT_NE(whole.find("\r\n125, 25.00, "), std::string::npos);
    const fs::path docs = folder.Path() / "docs";
    // Killed at moments through its writes; the last child once it has written a report (it is then most likely
    // in the middle of its next), since on a loaded machine the earlier ones may all die before their first.
    for (int delayMs : {20, 70, 160, 300, -1})
    {
        const pid_t child = TestSupport::SpawnChildTest("ShollAnalysis.ChildWritesReportsUntilKilled",
                                                        {std::string(k_documentsVariable) + "=" + docs.string()});
        ASSERT_GT(child, 0);
        if (delayMs >= 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        else
            while (Reports(docs).empty())
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ::kill(child, SIGKILL);
        const int status = TestSupport::WaitForChild(child);
        ASSERT_TRUE(WIFSIGNALED(status)) << status;
    }
    const std::vector<fs::path> reports = Reports(docs);
    EXPECT_FALSE(reports.empty());
    for (const fs::path& report : reports)
        EXPECT_EQ(ReadAll(report), whole) << report;
}
