// The voxel project's shader presets in its store, and the render settings it shares with and receives from
// the other users of a room: what is stored under which key, what is sent in which order, and what of a peer's
// values is applied.

#include <climits>
#include <cstring>
#include <memory>
#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <json/reader.h>
#include <stb_image.h>

#include "Capture/CaptureManager.h"
#include "Capture/CaptureReciever.h"
#include "DataLibraries/VolumeLibrary.h"
#include "Media/LearningModules/LearningModuleState.h"
#include "Meshes/MeshSet/MeshSet.h"
#include "Tables/MultivariateData/Visualization.h"
#include "Annotations/ROIManager/ROIManager.h"
#include "VolumeRender/Octree/DenseVoxelRenderer.h"
#include "VolumeRender/Octree/OctreeDriver.h"
#include "Scene/KeyFrames/KeyFrameManager.h"
#include "Interface/MenuStates/MenuStateMachine.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Media/Narration/NarrationPlayer.h"
#include "ProjectFileIO/JsonText.h"
#include "Scene/Projects/SharedProjectSettings.h"
#include "SceneObjects/ProjectLeaves/VoxelProjectReaders.h"
#include "Framework/Base64.h"
#include "Multiplayer/StateSync/WorldState.h"
#include "Framework/TaskManager/TaskManager.h"
#include "Support/LogCapture.h"
#include "VoxelProjectTestSupport.h"

namespace
{
// Each test opens small generated projects, changes a store record, a project setting or an entry
// of the shared world state, and then checks the other sides. Saving tests go from project to
// store and back. Sharing tests clear the record of sent messages, let the project send, and
// compare the ids and the world entries. Receiving tests write a peer's values into the world,
// call Receive, and look at the project, the menu calls and whatever was sent back. Main and
// attached projects use separate entries of one world state, so loops over both reset that state
// first.
class VoxelProjectPresetsGLTest : public VoxelProjectTest::Fixture
{
protected:
    static ProjectIO::DBAccessor Store(VoxelProject& project) { return project.GetProjectFile().GetDBAccessor(); }

    // The raw bytes under a record name of the current experiment; "<absent>" when there are none.
    static std::string Raw(VoxelProject& project, const std::string& name)
    {
        // Both steps have to succeed: the key is built for the current experiment, then read.
        // Failure of either gives the marker text, which stays distinct from a record that exists
        // but holds only zero bytes.
        ProjectIO::DBAccessor db = Store(project);
        std::string key, bytes;
        if (!db.MakeExperimentKey(name, key) || !db.Get(key, bytes))
            return "<absent>";
        return bytes;
    }

    // The locked pointer is used without a check, so the project must be open and still own its
    // renderer when this is called.
    static bool UseV2(VoxelProject& project) { return project.GetDVR().lock()->GetUseV2Preset(); }


    TestSupport::RecordingMenuStateMachine* Menus() { return TestSupport::Recorded(m_core->GetMenuStateMachine()); }

    // Raises the received flag, empties the menu call list and only then lets the project read the
    // world. Because of that order, GetCalls afterwards describes this one receive. The world
    // entries under test have to be written before the call.
    void Receive(VoxelProject& project)
    {
        m_core->GetWorldState()->SetProjectSettingsReceived(true);
        Menus()->ClearCalls();
        project.ReceiveSharedProjectSettings();
    }

    // The same compact text the project shares, built from the render's present values. Tests use
    // it both as the expected sent text and as a received text that should change nothing.
    static std::string Uniforms(VoxelProject& project)
    {
        return ProjectIO::CompactJson(project.GetRenderSchemes()->GetCurrentRender()->Serialize());
    }
};

// The menu calls are compared as whole ordered lists, so an additional, repeated or swapped call
// fails a test just as a lacking one does.
const std::vector<std::string> k_regenerate{"SetShouldRegenerateNarratorMenu"};
const std::vector<std::string> k_regenerateAndRefresh{"SetShouldRegenerateNarratorMenu",
                                                      "DenseVoxelActionMenuState::Refresh"};

// [SECTION] Presets in the store

TEST_F(VoxelProjectPresetsGLTest, HasShaderPresetReadsTheVersionTwoKeyFirst)
{
    struct Case
    {
        // Names the row in the failure trace; expected[i] below is the answer for preset i.
        const char* what;
        std::vector<std::pair<std::string, int32_t>> stored;
        bool expected[3];
    };
    // INT_MAX counts as "no value" and lets the lookup go on to the version 1 key: with INT_MAX
    // under "activeRenderer1_v2" and 3 under "activeRenderer1", preset 1 is found. With INT_MAX
    // under both it is not. Other values count as stored, including 0 and -1. Preset 0 has no
    // digit in its key.
    const Case cases[] = {
        {"nothing stored", {}, {false, false, false}},
        {"version 2 of preset 0", {{"activeRenderer_v2", 2}}, {true, false, false}},
        {"version 1 of preset 2 alone", {{"activeRenderer2", 0}}, {false, false, true}},
        {"version 2 holds the default", {{"activeRenderer1_v2", INT_MAX}, {"activeRenderer1", 3}}, {false, true, false}},
        {"only the default stored", {{"activeRenderer1_v2", INT_MAX}, {"activeRenderer1", INT_MAX}},
         {false, false, false}},
        {"every preset", {{"activeRenderer_v2", -1}, {"activeRenderer1", 1}, {"activeRenderer2_v2", 0}},
         {true, true, true}},
    };
    int n = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Records stay in a project's store, so every row gets its own project; the counter keeps
        // the names apart.
        std::unique_ptr<VoxelProject> project = Open(MakeProject("has" + std::to_string(n++), 1));
        ProjectIO::DBAccessor db = Store(*project);
        for (const auto& [name, value] : c.stored)
            ASSERT_TRUE(db.SetInt(name, value));
        for (int preset = 0; preset < 3; ++preset)
            EXPECT_EQ(project->HasShaderPreset(preset), c.expected[preset]) << preset;
        // No keys exist for other numbers.
        EXPECT_FALSE(project->HasShaderPreset(3));
        EXPECT_FALSE(project->HasShaderPreset(-1));
    }

    // A record too short for a number still is a stored preset, and reading it throws nothing.
    std::unique_ptr<VoxelProject> project = Open(MakeProject("short", 1));
    ProjectIO::DBAccessor db = Store(*project);
    std::string key;
    ASSERT_TRUE(db.MakeExperimentKey("activeRenderer1_v2", key));
    // Two bytes cannot fill a 32-bit number. The record goes in with Put because SetInt would
    // write a complete one.
    ASSERT_TRUE(db.Put(key, "ab"));
    EXPECT_TRUE(project->HasShaderPreset(1));
    EXPECT_FALSE(project->HasShaderPreset(0));
}

TEST_F(VoxelProjectPresetsGLTest, SetShaderPresetLoadsThePresetsOwnKeys)
{
    // Two frames, so that the project has a movie whose rate can be told apart before and after
    // the preset change.
    std::unique_ptr<VoxelProject> project = Open(MakeProject("select", 2));
    ProjectIO::DBAccessor db = Store(*project);
    const int32_t rate = project->GetFrameHzIndex();

    // Without a stored preset only the preset number and the version-2 flag change.
    project->GetDVR().lock()->SetUseV2Preset(false);
    // Cleared after the flag was changed by hand, so the emptiness check below covers
    // SetShaderPreset alone.
    Shared().Clear();
    project->SetShaderPreset(1);
    EXPECT_EQ(project->GetShaderPreset(), 1);
    EXPECT_TRUE(UseV2(*project)) << "no render key stored: new presets are version 2";
    EXPECT_EQ(project->GetFrameHzIndex(), rate);
    EXPECT_EQ(project->GetRenderSchemes()->GetCurrentRenderID(), 0);
    EXPECT_TRUE(Shared().Empty());

    // Preset 2 keeps its rate under "aybackHz" and its colours under "lorSwitch::"; the other presets' keys
    // hold other values so that a wrong key shows.
    auto putRate = [&](const std::string& name, int32_t index) {
        // Writes the rate as the four bytes of the integer, the form SaveShaderSettings produces.
        // ASSERT inside a lambda leaves only the lambda, not the test.
        std::string key;
        ASSERT_TRUE(db.MakeExperimentKey(name, key));
        ASSERT_TRUE(db.Put(key, std::string(reinterpret_cast<const char*>(&index), 4)));
    };
    // The rate and colour keys lose one leading letter per preset number: "playbackHz" for 0,
    // "laybackHz" for 1, "aybackHz" for 2. The render key instead carries the number at its end.
    // Rates 1, 2 and 7 all differ, so the 7 expected below can come only from preset 2's record.
    putRate("playbackHz", 1);
    putRate("laybackHz", 2);
    putRate("aybackHz", 7);
    ASSERT_TRUE(db.SetValueInExperiment("colorSwitch::", std::vector<int32_t>{0, 0, 0, 0}));
    ASSERT_TRUE(db.SetValueInExperiment("olorSwitch::", std::vector<int32_t>{9, 9, 9, 9}));
    ASSERT_TRUE(db.SetValueInExperiment("lorSwitch::", std::vector<int32_t>{1, 2, 3, 4}));
    // Here the render is stored by name rather than by number, and the check below compares the
    // name of the render that became current.
    ASSERT_TRUE(db.SetValueInExperiment("activeRenderer2", std::string("Cinematic")));

    Shared().Clear();
    project->SetShaderPreset(2);
    EXPECT_EQ(project->GetShaderPreset(), 2);
    EXPECT_EQ(project->GetFrameHzIndex(), 7);
    for (int channel = 0; channel < 4; ++channel)
        EXPECT_EQ(project->GetColorIdForChannel(channel), channel + 1);
    EXPECT_EQ(project->GetRenderSchemes()->GetCurrentRender()->GetName(), "Cinematic");
    // Only "activeRenderer2" exists, without the "_v2" key, so the flag that the first
    // SetShaderPreset raised is lowered again.
    EXPECT_FALSE(UseV2(*project)) << "a version-1 key is stored";
    // The loaded preset is shared.
    EXPECT_EQ(World().mainProject.shaderRenderID, 2);
    EXPECT_EQ(World().mainProject.colorMatrix, glm::ivec4(1, 2, 3, 4));

    // Other numbers are refused whole.
    TestSupport::LogCapture log;
    Shared().Clear();
    // One number just past the last preset, one just below the first, and the smallest integer.
    // Each refusal logs once, which makes the three lines counted below, and leaves preset 2 in
    // place.
    for (int preset : {3, -1, INT_MIN})
    {
        project->SetShaderPreset(preset);
        EXPECT_EQ(project->GetShaderPreset(), 2);
    }
    EXPECT_EQ(log.Count("SetShaderPreset: preset"), 3u);
    EXPECT_TRUE(Shared().Empty());
}

TEST_F(VoxelProjectPresetsGLTest, SaveShaderSettingsWritesTheRateAsFourRawBytes)
{
    struct Case
    {
        int preset;
        const char* rateKey;
        const char* colorKey;
        int32_t rate;
    };
    // Rate 0 is included because its record is four zero bytes: it must be written like the others
    // and not be taken for an absent one.
    const Case cases[] = {{0, "playbackHz", "colorSwitch::", 8}, {1, "laybackHz", "olorSwitch::", 0},
                          {2, "aybackHz", "lorSwitch::", 3}};
    // The last three names carry the preset number as a suffix. They are listed to prove that no
    // record is written under such a name.
    const char* const rateKeys[] = {"playbackHz", "laybackHz", "aybackHz", "playbackHz0", "playbackHz1",
                                    "playbackHz2"};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.preset);
        std::unique_ptr<VoxelProject> project = Open(MakeProject("save" + std::to_string(c.preset), 2));
        project->SetShaderPreset(c.preset);
        project->SetFrameHzIndex(c.rate, false);
        project->SetColorIdForChannel(0, VoxelProject::Orange);
        project->SetColorIdForChannel(3, VoxelProject::Black);
        EXPECT_FALSE(project->HasShaderPreset(c.preset));

        project->SaveShaderSettings();
        // Exactly one key may exist. For rate 8 it holds the bytes 8, 0, 0, 0, low byte first. The
        // expected string is built from a list of characters because a C string would end at the
        // first zero.
        for (const char* key : rateKeys)
            EXPECT_EQ(Raw(*project, key),
                      std::string(key) == c.rateKey ? std::string({char(c.rate), 0, 0, 0}) : "<absent>")
                << key;
        // Channels 1 and 2 were not touched, so their Green and Blue are the colours the project
        // opened with; all four channels are saved together.
        EXPECT_EQ(VoxelProjectReaders::ReadColorIds(Store(*project), c.preset),
                  (std::vector<int32_t>{VoxelProject::Orange, VoxelProject::Green, VoxelProject::Blue,
                                        VoxelProject::Black}));
        EXPECT_NE(Raw(*project, c.colorKey), "<absent>");
        EXPECT_TRUE(project->HasShaderPreset(c.preset));
        for (int other = 0; other < 3; ++other)
            EXPECT_EQ(project->HasShaderPreset(other), other == c.preset) << other;

        // Read back as a preset by a project opened anew.
        const std::string path = project->GetPathToProjectFile().string();
        // The path is copied into a string first, since the project it came from is destroyed
        // here. Closing it before the reopening means the values below come from the file and not
        // from a project still in memory.
        project.reset();
        std::unique_ptr<VoxelProject> reopened = Open(path);
        reopened->SetShaderPreset(c.preset);
        EXPECT_EQ(reopened->GetFrameHzIndex(), c.rate);
        EXPECT_EQ(reopened->GetColorIdForChannel(0), VoxelProject::Orange);
    }
}

TEST_F(VoxelProjectPresetsGLTest, SavingWithoutALibraryThumbnailCapturesOne)
{
    // Must precede SaveShaderSettings, which hands its request for a picture to the core's capture
    // manager.
    CoreTestAccess::InstallCaptureServices(*m_core, new CaptureManager(), nullptr);
    CaptureManager* capture = m_core->GetCaptureManager();
    VolumeLibrary* library = m_core->GetVolumeLibrary();
    ASSERT_NE(library, nullptr);
    std::unique_ptr<VoxelProject> project = Open(MakeProject("thumbnail", 1));
    VolumeLibrary::LibraryEntry entry;
    entry.name = project->GetProjectName();
    entry.path = project->GetPathToProjectFile().string();
    // The entry goes in without a thumbnail, which is what makes the save ask for a capture. It is
    // found again by the project's name further down.
    library->PutEntry(entry, "", false);

    project->SaveShaderSettings();
    const std::shared_ptr<CaptureReciever> receiver = capture->GetCaptureReceiver();
    ASSERT_TRUE(receiver);
    EXPECT_EQ(receiver->GetSize(), glm::tvec2<int>(135, 135));
    EXPECT_TRUE(capture->GetIsThumbnailCapture());

    // The frame arrives (bigger than the thumbnail, one colour): the flag drops at once, the entry takes the
    // picture once the worker and the frame's completions have run.
    Raster frame = Raster::ConstructEmpty(Raster::RGB8, glm::ivec3(270, 200, 1));
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 270; ++x)
            std::memcpy(frame.GetScanLinePtr(y, 0) + 3 * x, "\x30\x90\xe0", 3);
    // Delivering the frame ends the capture on the calling thread, but the library entry is not
    // yet changed at this point.
    receiver->PushFrame(frame);
    EXPECT_FALSE(capture->GetIsThumbnailCapture());
    // The order matters: WaitAll lets the worker finish and queue its completion, and Update then
    // runs that completion on this thread. The other way round, Update could find nothing to run
    // and the thumbnail would still be empty.
    TaskManager::GetInstance()->WaitAll();
    TaskManager::GetInstance()->Update();
    const std::string png = Base64Decode(library->GetEntry(entry.name).thumbnail);
    int w = 0, h = 0, n = 0;
    // The decoder's buffer has to go back through stbi_image_free, hence the custom deleter. Three
    // channels are requested, so the pixels are packed RGB whatever channel count n reports for
    // the image itself.
    std::unique_ptr<stbi_uc, void (*)(void*)> pixels(
        stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(png.data()), int(png.size()), &w, &h, &n, 3),
        stbi_image_free);
    ASSERT_TRUE(pixels);
    EXPECT_EQ(w, 135);
    EXPECT_EQ(h, 135);
    // The centre pixel: row 67, column 67 of 135, at byte 3 * (67 * 135 + 67) = 27336. The frame
    // has one colour throughout, so scaling or cropping leaves this value as it was.
    EXPECT_EQ(std::memcmp(pixels.get() + 3 * (67 * 135 + 67), "\x30\x90\xe0", 3), 0);

    // With a thumbnail in the library no capture is asked for.
    capture->SetReciever(nullptr);
    // The receiver was removed just before, so one found after this save could only come from a
    // new request.
    project->SaveShaderSettings();
    EXPECT_FALSE(capture->GetCaptureReceiver());
}

// The thumbnail is written back on the frame thread's completion list, which outlives every core and library: a
// library gone before that list runs is not reached, nor is the one that took its place.
TEST_F(VoxelProjectPresetsGLTest, TheThumbnailReachesOnlyTheLibraryItWasTakenFor)
{
    CoreTestAccess::InstallCaptureServices(*m_core, new CaptureManager(), nullptr);
    CaptureManager* capture = m_core->GetCaptureManager();
    std::unique_ptr<VoxelProject> project = Open(MakeProject("thumbnail", 1));
    VolumeLibrary::LibraryEntry entry;
    entry.name = project->GetProjectName();
    entry.path = project->GetPathToProjectFile().string();
    struct Case
    {
        bool libraryReplaced;
        bool thumbnailWritten;
    };
    // The first row shows that the picture does arrive when the library stays. Without it, the
    // second row's empty thumbnail would prove little.
    for (const Case c : {Case{false, true}, Case{true, false}})
    {
        m_core->GetVolumeLibrary()->PutEntry(entry, "", false);
        project->SaveShaderSettings();
        const std::shared_ptr<CaptureReciever> receiver = capture->GetCaptureReceiver();
        ASSERT_TRUE(receiver);
        receiver->PushFrame(Raster::ConstructEmpty(Raster::RGB8, glm::ivec3(135, 135, 1)));
        capture->SetReciever(nullptr);
        TaskManager::GetInstance()->WaitAll();
        // The swap happens after the worker is done and before Update runs the completion, the
        // interval in which the library can vanish under a finished thumbnail.
        if (c.libraryReplaced)
        {
            CoreTestAccess::ReplaceVolumeLibrary(*m_core);
            // The new library gets an entry of the same name, so a completion that merely looked
            // the name up again would write here and be noticed.
            m_core->GetVolumeLibrary()->PutEntry(entry, "", false);
        }
        TaskManager::GetInstance()->Update();
        EXPECT_EQ(!m_core->GetVolumeLibrary()->GetEntry(entry.name).thumbnail.empty(), c.thumbnailWritten)
            << "library replaced: " << c.libraryReplaced;
        m_core->GetVolumeLibrary()->PutEntry(entry, "", false); // no thumbnail again, so the next save asks for one
    }
}

TEST_F(VoxelProjectPresetsGLTest, SaveSettingsAlsoStoresTheCutPlanes)
{
    std::unique_ptr<VoxelProject> project = Open(MakeProject("settings", 1));
    // A normal along z and an offset of 0.2. ReadCutPlanes is expected to return this one plane
    // only, while the colour list is stored with ten entries however few planes are set.
    const glm::vec4 plane(0.0f, 0.0f, 1.0f, 0.2f);
    project->SetCutPlaneObject(plane);
    project->SaveSettings();
    EXPECT_TRUE(project->HasShaderPreset(0));
    EXPECT_EQ(VoxelProjectReaders::ReadCutPlanes(Store(*project)), std::vector<glm::vec4>{plane});
    EXPECT_EQ(Store(*project).GetVectorInExperiment<glm::vec4>("cutPlanesColorList", {}).size(), 10u);
}

// The project's own scatter plot keeps its axis choice in the store: read when the project opens, written back by
// saving the settings only while that plot is the one shown (the mask plots have no stored axes).
TEST_F(VoxelProjectPresetsGLTest, TheScatterPlotsAxisChoiceIsStoredOnlyWhileItIsShown)
{
    // Two distinct choices: `chosen` is what the plot holds after opening, `other` is put in the
    // store before each save to show whether the save wrote over it.
    const glm::ivec4 chosen(2, 0, 3, 1), other(1, 1, 1, 1);
    const std::string path = MakeChannelsProject("scatter", 1, 1, [&](ProjectIO::DBAccessor& db)
    {
        // A table "cells" of four integer columns of two rows, as the multivariate loader reads it.
        std::string record;
        // The record has no field names, so the order of these calls is the format. Numbers take
        // four bytes and a string is its length followed by its characters: "Area" becomes 4 and
        // then four letters.
        const auto putInt = [&](int32_t v) { record.append(reinterpret_cast<const char*>(&v), 4); };
        const auto putFloat = [&](float v) { record.append(reinterpret_cast<const char*>(&v), 4); };
        const auto putString = [&](const std::string& text)
        {
            putInt(int32_t(text.size()));
            record += text;
        };
        putInt(4);
        putString("cells");
        putInt(4);
        for (int c = 0; c < 4; ++c)
            putInt(1);
        // Every column repeats the same layout: its name, the row count 2, the values 3 and 7,
        // then two floats and a closing integer. A change to the row count needs as many values
        // after it.
        for (const char* column : {"Area", "Depth", "Width", "Count"})
        {
            putString(column);
            putInt(2);
            putInt(3);
            putInt(7);
            putFloat(7.0f);
            putFloat(3.0f);
            putInt(0);
        }
        std::string key;
        // The part after "multivariateData::" has to equal the name stored under "mvdName", which
        // selects the table to load.
        ASSERT_TRUE(db.MakeExperimentKey("multivariateData::cells", key));
        ASSERT_TRUE(db.Put(key, record));
        ASSERT_TRUE(db.SetValueInExperiment<std::string>("mvdName", "cells"));
        ASSERT_TRUE(db.SetValueInExperiment("mvdAxisIndex", chosen));
    });
    std::unique_ptr<VoxelProject> project = Open(path);
    // The map's at() throws if the project has no imported plot, which ends the test here rather
    // than with a null pointer later.
    const std::shared_ptr<MVD::Visualization> plot = project->GetMultivariateDataMap().at(MVD::Imported);
    ASSERT_EQ(plot->GetTable().GetColumns().size(), 4u) << "the stored table is loaded";
    EXPECT_EQ(plot->GetAxisIndex(), chosen) << "read on opening";

    const struct
    {
        const char* name;
        MVD::DataSource shown;
        glm::ivec4 stored;
    } cases[] = {
        {"the project's plot shown", MVD::Imported, chosen},
        {"the mask statistics shown", MVD::MaskStatistics, other},
        {"no plot shown", MVD::None, other},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Reset on every turn: the first row's save leaves (2, 0, 3, 1) in the store, which would
        // otherwise still be there for the rows that expect no writing.
        ASSERT_TRUE(Store(*project).SetValueInExperiment("mvdAxisIndex", other));
        World().scatterPlotSource = uint8_t(c.shown);
        project->SaveSettings();
        // The fallback of -1 equals neither choice, so a deleted record would fail the test too.
        EXPECT_EQ(Store(*project).GetValueInExperiment("mvdAxisIndex", glm::ivec4(-1)), c.stored);
    }
}

// [SECTION] Sharing

TEST_F(VoxelProjectPresetsGLTest, ShareProjectSettingsSendsInOrder)
{
    // In the order of the recording: the collections sent whole as they come, then the frame's other records.
    using Id = IStateProcessor;
    // The lineage graph goes whole with the collections; its hash with the frame's records.
    const std::vector<uint32_t> mainOrder{
        Id::ShaderUniforms, Id::PaletteHash, Id::PaletteRaster, Id::SurfaceTagOpacities, Id::TransferFunctionColors,
        Id::TransferFunctionOpacity, Id::LineageTrackingGraph, Id::ShaderRenderID, Id::ShaderVariant,
        Id::ColorMatrix, Id::Cutplanes, Id::SurfaceGlobalOpacity, Id::MeshTransformation, Id::MultiTrackingHash};
    // The attached order has 13 entries against 14: it names the palette by hash but sends no
    // palette pixels. Tag opacities, transfer function, lineage graph, cut planes, global surface
    // opacity and the tracking hash use the same ids for both kinds of project.
    const std::vector<uint32_t> attachedOrder{
        Id::AttachedShaderUniforms, Id::AttachedPaletteHash, Id::SurfaceTagOpacities, Id::TransferFunctionColors,
        Id::TransferFunctionOpacity, Id::LineageTrackingGraph, Id::AttachedShaderRenderID, Id::AttachedShaderVariant,
        Id::AttachedColorMatrix, Id::Cutplanes, Id::SurfaceGlobalOpacity, Id::AttachedMeshTransformation,
        Id::MultiTrackingHash};
    for (bool attached : {false, true})
    {
        SCOPED_TRACE(attached ? "attached" : "main");
        m_core->GetWorldState()->Reset();
        std::unique_ptr<VoxelProject> project = Open(MakeProject(attached ? "sa" : "sm", 1), attached);
        // References into the world state, so they show each later share without being fetched
        // again.
        const StateSync::ProjectEntries& own = attached ? World().attachedProject : World().mainProject;
        const StateSync::ProjectEntries& other = attached ? World().mainProject : World().attachedProject;

        // Opening with a new placement shared them already.
        EXPECT_EQ(own.shaderUniforms, Uniforms(*project));
        EXPECT_EQ(own.shaderRenderID, 100);

        Shared().Clear();
        project->ShareProjectSettings();
        EXPECT_EQ(Shared().Ids(), attached ? attachedOrder : mainOrder);
        // Render 0 of a version-2 preset travels as 100.
        ASSERT_TRUE(UseV2(*project));
        EXPECT_EQ(own.shaderRenderID, 100);
        // Still the unset value after the reset: a project writes only to the entries of its own
        // kind.
        EXPECT_EQ(other.shaderRenderID, -1);
        EXPECT_EQ(own.shaderVariant, project->GetRenderSchemes()->GetCurrentRender()->GetActiveVariant());
        // Compact JSON: one line, no blanks between names and values.
        const std::string& uniforms = own.shaderUniforms;
        EXPECT_EQ(uniforms, Uniforms(*project));
        EXPECT_EQ(uniforms.find('\n'), std::string::npos);
        EXPECT_EQ(uniforms.find("\": "), std::string::npos);
        EXPECT_EQ(uniforms.find("{\"u_"), 0u) << uniforms;
        Json::Value parsed;
        std::istringstream in(uniforms);
        // The text searches above check only its shape. Parsing it and comparing with Serialize
        // shows that no value was lost in the compact form.
        EXPECT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &parsed, nullptr));
        EXPECT_EQ(parsed, project->GetRenderSchemes()->GetCurrentRender()->Serialize());

        // Another render, or render 0 without the flag, travels as its own number.
        project->GetRenderSchemes()->ActivateRender(2, false);
        project->ShareProjectSettings();
        EXPECT_EQ(own.shaderRenderID, 2);
        project->GetRenderSchemes()->ActivateRender(0, false);
        // With the flag lowered render 0 travels as 0, while with the flag it was 100 above. A
        // peer can therefore tell the two apart from the number alone.
        project->GetDVR().lock()->SetUseV2Preset(false);
        project->ShareProjectSettings();
        EXPECT_EQ(own.shaderRenderID, 0);
    }
}

TEST_F(VoxelProjectPresetsGLTest, ShareProjectSettingsIsSilentDuringNarrationOrALearningModule)
{
    std::unique_ptr<VoxelProject> project = Open(MakeProject("quiet", 1));
    NarrationPlayer* narration = m_core->GetNarrationPlayer();
    LearningModuleState* learning = m_core->GetLearningModuleState();
    struct Case
    {
        int32_t narrationState;
        bool learningModule;
        bool sends;
    };
    // Either condition silences the project by itself. A paused narration does not: only the
    // Playing state counts.
    const Case cases[] = {{NarrationPlayer::Playing, false, false}, {NarrationPlayer::Idle, true, false},
                          {NarrationPlayer::Playing, true, false},  {NarrationPlayer::Idle, false, true},
                          {NarrationPlayer::Paused, false, true}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.narrationState << " " << c.learningModule);
        narration->SetStateForTest(c.narrationState);
        learning->SetIsRunningForTest(c.learningModule);
        Shared().Clear();
        project->ShareProjectSettings();
        EXPECT_EQ(Shared().Empty(), !c.sends);
    }
}

// A channel switched off or on in the render mode reaches the room as the render mode's uniforms (the switched
// channel's brightness at -19 while off), except while a narration plays.
TEST_F(VoxelProjectPresetsGLTest, ChannelSwitchesReachTheRoom)
{
    std::unique_ptr<VoxelProject> project = Open(MakeProject("channels", 2));
    RenderSchemes::Render* render = project->GetRenderSchemes()->GetCurrentRender();
    NarrationPlayer* narration = m_core->GetNarrationPlayer();
    render->SaveSliderValue(1);
    struct Case
    {
        bool on;
        int32_t narrationState;
        bool sends;
    };
    // The rows build on each other: channel 1 goes off, on, and off again. In the last row the
    // switch still takes effect locally, but nothing is sent.
    const Case cases[] = {{false, NarrationPlayer::Idle, true},
                          {true, NarrationPlayer::Idle, true},
                          {false, NarrationPlayer::Playing, false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.on << " " << c.narrationState);
        narration->SetStateForTest(c.narrationState);
        Shared().Clear();
        render->ToggleIntensityByChannel(1, c.on, m_core.get());
        EXPECT_EQ(render->IsChannelEnabled(1), c.on);
        if (!c.sends)
        {
            EXPECT_TRUE(Shared().Empty());
            continue;
        }
        ASSERT_EQ(Shared().Ids(), std::vector<uint32_t>{IStateProcessor::ShaderUniforms});
        // The recording client keeps what it shares in its own world state.
        Json::Value sent;
        const std::string text = World().mainProject.shaderUniforms;
        const std::vector<char>& bytes = Shared().Records().front().bytes;
        // Guards the next line, which steps back from the end of the record by the length of the
        // text. The JSON is compared with the tail because other bytes may stand before it.
        ASSERT_GE(bytes.size(), text.size());
        EXPECT_EQ(std::string(bytes.end() - static_cast<std::ptrdiff_t>(text.size()), bytes.end()), text);
        std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
        ASSERT_TRUE(reader->parse(text.data(), text.data() + text.size(), &sent, nullptr)) << text;
        EXPECT_EQ(sent, render->Serialize());
        // The brightness of all channels is one string, so the test looks for "-19" inside it:
        // present exactly when the channel is off.
        EXPECT_EQ(sent["u_channelBrightness"].asString().find("-19") != std::string::npos, !c.on)
            << sent.toStyledString();
    }
    narration->SetStateForTest(NarrationPlayer::Idle);
}

// [SECTION] Receiving

TEST_F(VoxelProjectPresetsGLTest, ReceivedRenderIds)
{
    std::unique_ptr<VoxelProject> project = Open(MakeProject("render", 1));
    RenderSchemes* schemes = project->GetRenderSchemes();
    // With this state in front, the expected calls include the volume menu's refresh; the end of
    // the test uses another type to show the difference.
    Menus()->SetFrontStateTypeForTest(3);
    struct Case
    {
        int32_t shared;
        int current;
        bool v2Before;
        int expectedRender;
        bool expectedV2;
        bool regenerates;
    };
    // The render is the shared number modulo 100: 102 gives 2. Only 100 itself raises the version
    // 2 flag, so 102 leaves it down. Numbers whose render does not exist, such as 4 or -7, keep
    // the current render, and no menu is rebuilt unless the render changes.
    const Case cases[] = {
        {100, 2, false, 0, true, true},   // render 0 of a version-2 preset
        {-1, 2, true, 2, false, false},   // not set: no render, the flag cleared
        {1, 2, true, 1, false, true},
        {2, 2, false, 2, false, false},   // already current
        {102, 0, false, 2, false, true},  // the remainder picks the render
        {4, 1, false, 1, false, false},   // no fifth render
        {-7, 1, false, 1, false, false},
        {INT_MIN, 1, false, 1, false, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.shared);
        // Current render and flag are set afresh for each row, so a row does not depend on what
        // the one before it received.
        schemes->ActivateRender(c.current, false);
        project->GetDVR().lock()->SetUseV2Preset(c.v2Before);
        World().mainProject.shaderRenderID = c.shared;
        Receive(*project);
        EXPECT_EQ(schemes->GetCurrentRenderID(), c.expectedRender);
        EXPECT_EQ(UseV2(*project), c.expectedV2);
        EXPECT_EQ(Menus()->GetCalls(), c.regenerates ? k_regenerateAndRefresh : std::vector<std::string>{});
    }

    // The volume menu is refreshed only when it is on top.
    Menus()->SetFrontStateTypeForTest(1);
    schemes->ActivateRender(2, false);
    World().mainProject.shaderRenderID = 1;
    Receive(*project);
    EXPECT_EQ(Menus()->GetCalls(), k_regenerate);
}

TEST_F(VoxelProjectPresetsGLTest, ReceivedVariants)
{
    std::unique_ptr<VoxelProject> project = Open(MakeProject("variant", 1));
    RenderSchemes::Render* render = project->GetRenderSchemes()->GetCurrentRender();
    // Variants count from 0, so more than three are needed for variant 3 to exist.
    ASSERT_GT(render->GetVariantCount(), 3);
    // Flag and shared id already agree with the local render 0, so the render step changes nothing
    // and the menu calls below stem from the variant.
    project->GetDVR().lock()->SetUseV2Preset(true);
    World().mainProject.shaderRenderID = 100;

    World().mainProject.shaderVariant = 3;
    Receive(*project);
    EXPECT_EQ(render->GetActiveVariant(), 3);
    EXPECT_EQ(Menus()->GetCalls(), k_regenerate);
    EXPECT_FALSE(render->IsOptionEnabled("ROI")) << "no ROI box drawn";

    // A variant the render does not have is refused; the render id is shared back.
    World().mainProject.shaderVariant = render->GetVariantCount() + 5;
    Shared().Clear();
    Receive(*project);
    EXPECT_EQ(render->GetActiveVariant(), 3);
    EXPECT_EQ(Shared().Ids(), std::vector<uint32_t>{IStateProcessor::ShaderRenderID});
    EXPECT_EQ(World().mainProject.shaderRenderID, 100);

    // With a drawn ROI box the new variant has the ROI option.
    project->GetROIManager()->SetIsRoiDrawn(true);
    World().mainProject.shaderVariant = 2;
    Receive(*project);
    EXPECT_TRUE(render->IsOptionEnabled("ROI"));
    // Read back rather than taken as 2, since the number of the active variant may differ once the
    // ROI option is on.
    const int32_t withRoi = render->GetActiveVariant();

    // Not set, or negative: nothing.
    for (int32_t variant : {-1, -4, INT_MIN})
    {
        World().mainProject.shaderVariant = variant;
        Shared().Clear();
        Receive(*project);
        EXPECT_EQ(render->GetActiveVariant(), withRoi);
        EXPECT_TRUE(Menus()->GetCalls().empty());
        EXPECT_TRUE(Shared().Empty());
    }
}

TEST_F(VoxelProjectPresetsGLTest, ReceivedUniforms)
{
    std::unique_ptr<VoxelProject> project = Open(MakeProject("uniforms", 1));
    RenderSchemes::Render* render = project->GetRenderSchemes()->GetCurrentRender();
    // Points into the render's own parameter list, so it stays usable only while no parameter is
    // added to or removed from that list.
    RenderSchemes::Render::FloatParameter* contrast = render->FindFloatParameter("Contrast");
    ASSERT_NE(contrast, nullptr);
    const float before = contrast->value;

    struct Case
    {
        const char* what;
        std::string text;
        bool dragging;
        float expected;
        bool regenerates;
    };
    // Uniform values travel as strings, hence "4" and not 4. The row with "many" still rebuilds
    // the menu: the text is an object unlike the local one, so it is applied, but the value that
    // is no number is passed over.
    const Case cases[] = {
        {"the local form", Uniforms(*project), false, before, false},
        {"not set", "", false, before, false},
        {"does not parse", "{\"u_contrast\":", false, before, false},
        {"not an object", "[\"u_contrast\", \"4\"]", false, before, false},
        {"a value that is not a number", R"({"u_contrast":"many"})", false, before, true},
        {"while dragging", R"({"u_contrast":"4"})", true, before, false},
        {"changed", R"({"u_contrast":"4"})", false, 4.0f, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Restored on each turn, because the local form in the first row was built from this value
        // and the others expect it unchanged.
        contrast->value = before;
        World().mainProject.shaderUniforms = c.text;
        // While the user drags a slider, a peer's values must not pull it away, so the received
        // text is ignored as a whole.
        project->SetIsAdjustingUniforms(c.dragging);
        Receive(*project);
        EXPECT_EQ(contrast->value, c.expected);
        EXPECT_EQ(Menus()->GetCalls(), c.regenerates ? k_regenerate : std::vector<std::string>{});
    }
}

TEST_F(VoxelProjectPresetsGLTest, ReceivedColours)
{
    std::unique_ptr<VoxelProject> project = Open(MakeProject("colours", 1));
    const glm::ivec4 start(VoxelProject::White, VoxelProject::Green, VoxelProject::Blue, VoxelProject::Violet);
    struct Case
    {
        glm::ivec4 shared;
        glm::ivec4 expected;
        bool regenerates;
    };
    // Valid colours run from 0 to 9, and each channel is judged alone. In {4, 42, -3, INT_MIN}
    // only the 4 is taken, and the other channels keep their 3, 5 and 6. If no channel changes, as
    // in the last row, the menu is not rebuilt.
    const Case cases[] = {
        {glm::ivec4(-1), start, false},
        {start, start, false},
        {{0, 1, 2, 9}, {0, 1, 2, 9}, true},
        {{4, 42, -3, INT_MIN}, {4, 3, 5, 6}, true},
        {{10, 11, -2, INT_MAX}, start, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.shared.x << " " << c.shared.y);
        for (int i = 0; i < 4; ++i)
            project->SetColorIdForChannel(i, static_cast<VoxelProject::Colors>(start[i]));
        World().mainProject.colorMatrix = c.shared;
        Shared().Clear();
        Receive(*project);
        for (int i = 0; i < 4; ++i)
        {
            EXPECT_EQ(project->GetColorIdForChannel(i), c.expected[i]) << i;
            EXPECT_EQ(project->GetColorForChannel(i), VoxelProject::k_channelColors[c.expected[i]]) << i;
        }
        EXPECT_EQ(Menus()->GetCalls(), c.regenerates ? k_regenerate : std::vector<std::string>{});
        EXPECT_TRUE(Shared().Empty()) << "received colours are not shared again";
    }
}

TEST_F(VoxelProjectPresetsGLTest, ReceivedPalettes)
{
    std::unique_ptr<VoxelProject> project = Open(MakeProject("palette", 1));
    RenderSchemes* schemes = project->GetRenderSchemes();
    const std::string id(64, 'c');
    // A palette here is one pixel wide and 255 rows high in RGBA8. The loop below gives each row
    // its own first byte, 0 to 254.
    Raster pixels = Raster::ConstructEmpty(Raster::RGBA8, {1, 255, 1});
    for (int y = 0; y < 255; ++y)
        pixels.GetScanLinePtr(y, 0)[0] = uint8_t(y);

    // Pixels that are no palette are ignored.
    const std::string before = schemes->GetCurrentPaletteID();
    World().mainProject.colorPaletteID = id;
    // The size is right but the format has one channel. The palette is refused, though the menu is
    // rebuilt all the same.
    World().mainProject.rasterPalette = Raster::ConstructEmpty(Raster::R8, {1, 255, 1});
    Receive(*project);
    EXPECT_EQ(schemes->GetCurrentPaletteID(), before);
    EXPECT_FALSE(schemes->HasPalette(id));
    EXPECT_EQ(Menus()->GetCalls(), k_regenerate);

    // An unknown palette with its pixels is installed.
    World().mainProject.rasterPalette = pixels;
    // The id is the same as in the refused attempt, so a refusal must not leave the id marked as
    // known or current.
    Receive(*project);
    EXPECT_EQ(schemes->GetCurrentPaletteID(), id);
    EXPECT_TRUE(schemes->HasPalette(id));

    // The same id again changes nothing.
    Receive(*project);
    EXPECT_TRUE(Menus()->GetCalls().empty());

    // The attached project reads the attached entries: the main project's palette is not its own.
    std::unique_ptr<VoxelProject> attached = Open(MakeProject("palette2", 1), true);
    const std::string attachedBefore = attached->GetRenderSchemes()->GetCurrentPaletteID();
    // The world still holds the installed palette in the main project's entries, which makes a
    // read of the wrong entries visible here.
    Receive(*attached);
    EXPECT_EQ(attached->GetRenderSchemes()->GetCurrentPaletteID(), attachedBefore);
}

TEST_F(VoxelProjectPresetsGLTest, ReceivedCutPlanesReplaceTheLocalOnesAndKeepTheSlot)
{
    std::unique_ptr<VoxelProject> project = Open(MakeProject("planes", 1));
    OctreeDriver* octree = project->GetOctree();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const glm::vec4 a(1, 0, 0, 0.1f), b(0, 1, 0, 0.2f), c(0, 0, 0, 5.0f);
    // An active slab and a chosen slot exist beforehand, so the test can see that receiving ends
    // the first and keeps the second.
    project->SetSlab(glm::vec4(1, 0, 0, 0.3f), glm::vec4(-1, 0, 0, 0.3f));
    octree->SelectCutplaneIndex(4);

    // All-zero planes and those with a NaN or infinite part are dropped, and the rest close up in
    // order. The plane c stays although its normal is zero, because its offset is not. The result
    // is a, b, c and seven zero planes.
    World().cutplanes = {a, glm::vec4(0.0f), glm::vec4(nan, 0, 0, 0), b, glm::vec4(0, 0, 1, -INFINITY), c,
                         glm::vec4(0.0f), glm::vec4(0.0f), glm::vec4(0.0f), glm::vec4(0.0f)};
    Receive(*project);
    std::vector<glm::vec4> expected{a, b, c};
    expected.resize(10, glm::vec4(0.0f));
    EXPECT_EQ(project->GetPlaneList(), expected);
    // The slot stays at 4 even though only the first three slots now hold planes.
    EXPECT_EQ(octree->GetCutplaneIndex(), 4);
    EXPECT_FALSE(project->GetSlabActive());
    EXPECT_EQ(project->GetMeshSetPtr()->GetRenderMode(), 0);
}

TEST_F(VoxelProjectPresetsGLTest, ReceivingClearsOnlyThisProjectsFlag)
{
    std::unique_ptr<VoxelProject> main = Open(MakeProject("flagm", 1));
    std::unique_ptr<VoxelProject> attached = Open(MakeProject("flaga", 1), true);
    StateSync::WorldState* world = m_core->GetWorldState();
    // One call raises the flag for both projects; each project then lowers its own when it has
    // read the settings, so neither takes the news away from the other.
    world->SetProjectSettingsReceived(true);
    main->ReceiveSharedProjectSettings();
    EXPECT_FALSE(world->GetProjectSettingsReceived(false));
    EXPECT_TRUE(world->GetProjectSettingsReceived(true));
    attached->ReceiveSharedProjectSettings();
    EXPECT_FALSE(world->GetProjectSettingsReceived(true));
}

TEST_F(VoxelProjectPresetsGLTest, DataQualityWhileCapturing)
{
    std::unique_ptr<VoxelProject> project = Open(MakeProject("quality", 1));
    RenderSchemes::Render* render = project->GetRenderSchemes()->GetCurrentRender();
    RenderSchemes::Render::FloatParameter quality;
    quality.name = "Quality";
    quality.uniform = "u_quality";
    quality.value = 2.0f;
    quality.min = 0.25f;
    quality.max = 4.0f;
    // Adding a parameter may move the list in memory, so the code below looks "Quality" up by name
    // each time instead of keeping a pointer.
    render->GetFloatVect().push_back(quality);
    KeyFrameManager* keyFrames = m_core->GetKeyFrameManager();
    struct Case
    {
        bool capturing;
        bool highQuality;
        float expected;
    };
    // Both conditions are needed. Only then does the value go from 2.0 to the parameter's minimum,
    // 0.25.
    for (const Case& c : {Case{false, true, 2.0f}, Case{true, false, 2.0f}, Case{true, true, 0.25f}})
    {
        render->FindFloatParameter("Quality")->value = 2.0f;
        keyFrames->SetIsCapturing(c.capturing);
        ConfigManager::SetBoolVariable("useHighDataQuality", c.highQuality);
        Receive(*project);
        EXPECT_EQ(render->FindFloatParameter("Quality")->value, c.expected);
    }
    // The configuration variable is set through the class and not through this project, so it is
    // put back for the tests that follow.
    keyFrames->SetIsCapturing(false);
    ConfigManager::SetBoolVariable("useHighDataQuality", false);
}

TEST_F(VoxelProjectPresetsGLTest, ReceivedTransferFunctionUnlessLocked)
{
    std::unique_ptr<VoxelProject> project = Open(MakeProject("transfer", 1));
    TransferFunction* transfer = project->GetRenderSchemes()->GetTransferFunction();
    // The anchor whose position is NaN is to be dropped, and the opacity position 2.0 below is to
    // be limited to 1.0 with its opacity kept.
    World().transferFunctionColors = {{0.0f, glm::vec3(0, 0, 1)}, {1.0f, glm::vec3(1, 0, 0)},
                                      {std::nanf(""), glm::vec3(1)}};
    World().transferFunctionOpacity = {{0.25f, 0.5f}, {2.0f, 1.0f}};

    transfer->SetLocked(true);
    // A copy, not a reference, so that the comparison after receiving is against the old anchors.
    const auto lockedColors = transfer->GetColorAnchors();
    Receive(*project);
    EXPECT_EQ(transfer->GetColorAnchors(), lockedColors);

    transfer->SetLocked(false);
    Receive(*project);
    EXPECT_EQ(transfer->GetColorAnchors(),
              (std::vector<ColorAnchor>{{0.0f, glm::vec3(0, 0, 1)}, {1.0f, glm::vec3(1, 0, 0)}}));
    EXPECT_EQ(transfer->GetOpacityAnchors(), (std::vector<OpacityAnchor>{{0.25f, 0.5f}, {1.0f, 1.0f}}));
}

// [SECTION] Round trip

TEST_F(VoxelProjectPresetsGLTest, SettingsTravelFromOneProjectThroughTheWorldToAnother)
{
    for (bool attached : {false, true})
    {
        SCOPED_TRACE(attached ? "attached" : "main");
        m_core->GetWorldState()->Reset();
        std::unique_ptr<VoxelProject> sender = Open(MakeProject(attached ? "from-a" : "from-m", 2), attached);
        // Both projects are of the same kind and therefore use the same world entries. The
        // receiver opens before the sender changes anything, so it starts from its own settings.
        std::unique_ptr<VoxelProject> receiver = Open(MakeProject(attached ? "to-a" : "to-m", 2), attached);

        RenderSchemes* schemes = sender->GetRenderSchemes();
        // The render comes first, since the variant and the contrast are then set on whichever
        // render is current.
        schemes->ActivateRender(2, false);
        RenderSchemes::Render* render = schemes->GetCurrentRender();
        render->SetActiveVariant(1);
        render->FindFloatParameter("Contrast")->value = 3.5f;
        sender->SetColorIdForChannel(0, VoxelProject::Yellow);
        sender->SetColorIdForChannel(2, VoxelProject::Grey);
        sender->SetSlab(glm::vec4(0, 0, 1, 0.1f), glm::vec4(0, 0, -1, 0.1f));
        schemes->GetTransferFunction()->SetAnchors({{0.5f, glm::vec3(0, 1, 0)}}, {{0.5f, 0.75f}});
        sender->ShareProjectSettings();

        Receive(*receiver);
        RenderSchemes* received = receiver->GetRenderSchemes();
        EXPECT_EQ(received->GetCurrentRenderID(), 2);
        EXPECT_EQ(received->GetCurrentRender()->GetActiveVariant(), render->GetActiveVariant());
        EXPECT_EQ(received->GetCurrentRender()->Serialize(), render->Serialize());
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(receiver->GetColorIdForChannel(i), sender->GetColorIdForChannel(i)) << i;
        // The slab reaches the receiver as ordinary cut planes, so the plane lists are compared
        // and not the slab state.
        EXPECT_EQ(receiver->GetPlaneList(), sender->GetPlaneList());
        EXPECT_EQ(received->GetTransferFunction()->GetColorAnchors(), schemes->GetTransferFunction()->GetColorAnchors());
        EXPECT_EQ(received->GetTransferFunction()->GetOpacityAnchors(),
                  schemes->GetTransferFunction()->GetOpacityAnchors());

        // The receiver now sends what it received.
        const StateSync::ProjectEntries& again = attached ? World().attachedProject : World().mainProject;
        struct
        {
            int32_t shaderRenderID;
            int32_t shaderVariant;
            std::string shaderUniforms;
            // `again` is a reference that the next share writes through, so the values are copied
            // first. Without the copy, the comparisons below would test each entry against itself.
            glm::ivec4 colorMatrix;
        } const sent{again.shaderRenderID, again.shaderVariant, again.shaderUniforms, again.colorMatrix};
        receiver->ShareProjectSettings();
        EXPECT_EQ(again.shaderRenderID, sent.shaderRenderID);
        EXPECT_EQ(again.shaderVariant, sent.shaderVariant);
        EXPECT_EQ(again.shaderUniforms, sent.shaderUniforms);
        EXPECT_EQ(again.colorMatrix, sent.colorMatrix);
    }
}
} // namespace
