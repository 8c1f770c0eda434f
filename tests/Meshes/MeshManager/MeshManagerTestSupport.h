/*
 * Gives each test its own scratch folder, an open store inside it and a scripted message box
 * presenter that records requests instead of the one in place before. Tests seed meshes through
 * StoreMesh or the generated fixture files, run a manager from Manager() on the same store, then
 * check the result through the raw store readers and the geometry file readers. All of these share
 * the "default" directory, both as a key prefix in the store and as a subfolder of the mesh
 * folder. Teardown closes the store and puts the previous presenter back.
 */
#pragma once

// A project store with a mesh folder for the mesh manager's tests, the mesh files another program writes
// (tests/data/meshes/write_mesh_fixtures.py), and readers of what the manager stored.

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "Meshes/MeshManager/MeshManager.h"
#include "Platform/MessageBox.h"
#include "ProjectFileIO/DBAccessor.h"
#include "ProjectFileIO/Records/MeshRecords.h"
#include "Framework/QVRecordsSerialisation.h"
#include "Support/ScratchFolder.h"

namespace MeshManagerTesting
{

namespace fs = boost::filesystem;

inline std::string ReadBytes(const boost::filesystem::path& path)
{
    std::ifstream in(path.string(), std::ios::binary);
    // The extra parentheses keep this from being parsed as a function declaration. A file that
    // cannot be opened yields an empty string.
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class StoreFixture : public testing::Test
{
protected:
    StoreFixture()
        : m_folder("ts-mesh-manager"), m_boxes(std::make_shared<Platform::ScriptedMessageBoxPresenter>()),
          m_previousBoxes(Platform::SetMessageBoxPresenter(m_boxes))
    {
        db.SetPath((m_folder.Path() / "store").string());
        EXPECT_TRUE(db.Open());
        // Raw, Has, StoreMesh and ReadRecordFile spell out "default" themselves, so a different
        // name here must be changed there too.
        db.AddDirectory("default");
        db.SetCurrentDirectory("default");
    }
    ~StoreFixture() override
    {
        // db is declared before m_folder and so outlives it; closing here ends the store's use
        // while the folder object still exists.
        db.Close();
        Platform::SetMessageBoxPresenter(m_previousBoxes);
    }

    // The texts of the message boxes shown to the user so far.
    std::vector<std::string> ShownTexts() const
    {
        std::vector<std::string> texts;
        for (const Platform::MessageBoxRequest& request : m_boxes->GetShown())
            texts.push_back(request.text);
        return texts;
    }
    std::string LastShownText() const
    {
        const std::vector<std::string> texts = ShownTexts();
        return texts.empty() ? std::string() : texts.back();
    }

    fs::path Root() const { return fs::path(m_folder.Path().string()); }
    // The project's mesh folder (its name ends in "_meshes", as projects name it).
    fs::path MeshFolder() const { return Root() / "cell_meshes"; }
    fs::path Fixtures()
    {
        const fs::path folder = Root() / "fixtures";
        // This file stands for the whole set: once it exists, later calls in the same test skip
        // the script.
        if (!fs::exists(folder / "two_meshes.glb"))
        {
            fs::create_directories(folder);
            const std::string command = "/usr/bin/python3 '" TS_TEST_DATA_DIR "/meshes/write_mesh_fixtures.py' '" +
                                        folder.string() + "'";
            EXPECT_EQ(std::system(command.c_str()), 0) << "python3-pil is needed (scripts/packages.txt)";
        }
        return folder;
    }
    std::string Fixture(const std::string& name) { return (Fixtures() / name).string(); }

    std::unique_ptr<MeshManager> Manager(bool isSigned = false)
    {
        auto manager = std::make_unique<MeshManager>();
        manager->InjectDB(db, MeshFolder(), isSigned);
        return manager;
    }

    // The result of Get is dropped, so an empty string does not tell a missing key from an empty
    // value; Has does.
    std::string Raw(const std::string& name) const
    {
        std::string bytes;
        db.Get("default::" + name, bytes);
        return bytes;
    }
    bool Has(const std::string& name) const
    {
        std::string bytes;
        return db.Get("default::" + name, bytes);
    }
    // (vertex count, triangle count) of "meshMeta::<name>"; (-1, -1) when absent.
    std::pair<int32_t, int32_t> Counts(const std::string& name) const
    {
        const std::string bytes = Raw("meshMeta::" + name);
        int32_t counts[2] = {-1, -1};
        // A value shorter than 8 bytes also leaves (-1, -1); of a longer one only the first 8
        // bytes count.
        if (bytes.size() >= sizeof(counts))
            std::memcpy(counts, bytes.data(), sizeof(counts));
        return {counts[0], counts[1]};
    }
    template<class Record> Record ReadRecordFile(const std::string& name) const
    {
        Record record{};
        ProjectIO::DBAccessor::Decode(ReadBytes(MeshFolder() / "default" / name), record);
        return record;
    }
    ProjectIO::MeshArrays StoredArrays(const std::string& name) const
    {
        ProjectIO::MeshArrays arrays;
        std::string error;
        EXPECT_TRUE(ProjectIO::DecodeMeshGeometry(ReadRecordFile<MeshGeometryRecord>(name), arrays, error)) << error;
        return arrays;
    }
    // A stored mesh of `vertices` vertices on a line and consecutive triangles, written as the geometry file
    // (or, with `legacy`, as the store's old "meshes::" value) with its counts and box.
    void StoreMesh(const std::string& name, size_t vertices, bool legacy = false, int32_t floatsPerVertex = 4)
    {
        ProjectIO::MeshArrays arrays;
        arrays.floatsPerVertex = floatsPerVertex;
        arrays.vertices.assign(vertices * size_t(floatsPerVertex), 0.0f);
        for (size_t v = 0; v < vertices; ++v)
        {
            float* word = arrays.vertices.data() + v * size_t(floatsPerVertex);
            word[0] = float(v);
            // y alternates between 0 and 1, so triangles have an area: the first is (0,0), (1,1),
            // (2,0).
            word[1] = float(v % 2);
            word[3] = ProjectIO::PackNormalWord(glm::vec3(0, 0, 1), uint8_t(v % 3));
            // With 7 floats this fills words 5 and 6 and leaves word 4 at zero. With 5 floats the
            // last two would overwrite the packed word 3.
            if (floatsPerVertex > 5)
            {
                word[floatsPerVertex - 2] = 0.5f;
                word[floatsPerVertex - 1] = 0.25f;
            }
        }
        // Leftover vertices get no triangle: 7 vertices give t = 0 and 3, two triangles, matching
        // vertices / 3 below. Indices are 16 bits wide, so at most 65536 vertices can be
        // addressed.
        for (size_t t = 0; t + 2 < vertices; t += 3)
            for (size_t k = 0; k < 3; ++k)
                arrays.indices16.push_back(uint16_t(t + k));
        const MeshGeometryRecord record =
            ProjectIO::EncodeMeshGeometry(arrays, glm::vec3(0.0f), glm::vec3(float(vertices), 1.0f, 0.0f));
        // The legacy branch writes the record alone, without counts or box, so Counts then finds
        // no entry from this call.
        if (legacy)
            db.SetValueInExperiment("meshes::" + name, record);
        else
        {
            fs::create_directories(MeshFolder() / "default");
            // The temporary stream closes at the end of this statement, so the file is complete
            // before the counts are stored.
            std::ofstream(MeshFolder() / "default" / name, std::ios::binary) << ProjectIO::DBAccessor::Encode(record);
            const int32_t counts[2] = {int32_t(vertices), int32_t(vertices / 3)};
            db.Put("default::meshMeta::" + name, std::string(reinterpret_cast<const char*>(counts), sizeof(counts)));
            // Minimum corner first, then maximum, equal to the box in the record. Its x reaches
            // `vertices`, one past the last vertex.
            const float box[6] = {0, 0, 0, float(vertices), 1, 0};
            db.Put("default::meshBoundingBoxes::" + name, std::string(reinterpret_cast<const char*>(box), sizeof(box)));
        }
    }

    ProjectIO::DBAccessor db;

private:
    TestSupport::ScratchFolder m_folder;
    // Must stay declared before m_previousBoxes, whose initialiser installs this presenter.
    std::shared_ptr<Platform::ScriptedMessageBoxPresenter> m_boxes;
    std::shared_ptr<Platform::IMessageBoxPresenter> m_previousBoxes;
};

} // namespace MeshManagerTesting
