#pragma once

// What the measurement tests share: a store in a scratch folder, a placement given by one matrix, a project
// that uses it, and a Core with the scene services the manager reaches (object scene, multiplayer client, world
// state, narration player).

#include <memory>
#include <string>

#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

#include "Framework/ConfigSettings/ConfigManager.h"
#include "Annotations/MeasuringToolManager/MeasuringToolManager.h"
#include "SceneObjects/GeometryRenderer/UserGeometrySync.h"
#include "VolumeRender/Placement/ITransformation.h"
#include "Scene/Projects/SceneTestSupport.h"
#include "Scene/Projects/VoxelProject.h"
#include "Framework/QVRecordsSerialisation.h"
#include "Support/ScratchFolder.h"

namespace MeasuringTest
{

// Object space to world space through one matrix; the scale is the matrix's (uniform) scale.
class MatrixTransformation : public ITransformation
{
public:
    glm::mat4 matrix{1.0f};
    float scale = 1.0f;
    float defaultScale = 1.0f;
    std::pair<glm::vec3, glm::vec3> box{glm::vec3(-1.0f), glm::vec3(1.0f)};

    void Set(const glm::mat4& m, float uniformScale)
    {
        matrix = m;
        scale = uniformScale;
    }
    std::pair<glm::vec3, glm::vec3> GetBoundingBox() const override { return box; }
    void SetBoundingBox(const std::pair<glm::vec3, glm::vec3>& b) override { box = b; }
    void SetTranslation(const glm::vec3&) override {}
    void SetRotation(const glm::mat4&) override {}
    void SetScale(float s) override { scale = s; }
    void SetIntermediateTranslation(const glm::vec3&) override {}
    void SetIntermediateRotation(const glm::mat4&) override {}
    void SetCorrectionScale(const glm::vec3&) override {}
    glm::vec3 GetCorrectionScale() const override { return glm::vec3(1.0f); }
    glm::vec3 GetTranslation() const override { return glm::vec3(matrix[3]); }
    glm::mat4 GetRotation() const override { return glm::mat4(1.0f); }
    float GetScale() const override { return scale; }
    glm::vec3 GetIntermediateTranslation() const override { return glm::vec3(0.0f); }
    glm::mat4 GetIntermediateRotation() const override { return glm::mat4(1.0f); }
    void DrawDashedBox(IGeometryRenderer*, glm::ivec4) override {}
    glm::mat4 GetTransform() const override { return matrix; }
    glm::mat4 GetCorrectedTransform() const override { return matrix; }
    void SetTransform(const glm::mat4& m) override { matrix = m; }
    void SetIntermediateTransform(const glm::mat4&) override {}
    void SetUserControlledTransform(const glm::mat4&) override {}
    glm::mat4 GetITransform() const override { return glm::inverse(matrix); }
    glm::mat4 GetCorrectedITransform() const override { return glm::inverse(matrix); }
    glm::mat4 GetUserControlledTransform() const override { return matrix; }
    void ResetPositionInRoom(bool) override {}
    Ray TransformRayToIntermediateSpace(const Ray& ray) const override { return ray; }
    glm::vec3 TransformPositionToObjectSpace(const glm::vec3& p) const override
    {
        return glm::vec3(glm::inverse(matrix) * glm::vec4(p, 1.0f));
    }
    glm::vec3 TransformPositionToWorldSpace(const glm::vec3& p) const override
    {
        return glm::vec3(matrix * glm::vec4(p, 1.0f));
    }
    glm::vec3 TransformPositionToIntermediateSpace(const glm::vec3& p) const override { return p; }
    float TransformLengthToObjectSpace(float length) const override { return length / scale; }
    float GetDefaultScaleFactor() const override { return defaultScale; }
    void UpdateRotationByArcball(const glm::mat4&) override {}
    bool SetUseIntermediateTransform(bool) override { return false; }
};

class MeasuredProject : public VoxelProject
{
public:
    explicit MeasuredProject(Core* core) : VoxelProject(core, false) { m_transformation = &placement; }
    ~MeasuredProject() override { m_transformation = nullptr; }
    std::string GetProjectUnit() const override { return unit; }

    MatrixTransformation placement;
    std::string unit;
};

// A store with the experiment "default" current, in its own folder.
class ScratchStore
{
public:
    ScratchStore() : m_folder("ts-measure")
    {
        db.SetPath((m_folder.Path() / "store").string());
        EXPECT_TRUE(db.Open());
        db.AddDirectory("default");
        db.SetCurrentDirectory("default");
    }
    ~ScratchStore() { db.Close(); }

    std::string Path(const std::string& name) const { return m_folder / name; }
    // Every key of the current experiment that starts with `prefix`, without the experiment.
    std::vector<std::string> Keys(const std::string& prefix) const
    {
        std::vector<std::string> keys;
        for (ProjectIO::DBAccessor::PrefixIterator it(db, "default::" + prefix); it.Valid(); it.Next())
            keys.push_back(it.GetKey().substr(9));
        return keys;
    }
    bool Has(const std::string& name) const
    {
        std::string bytes;
        return db.Get("default::" + name, bytes);
    }

    ProjectIO::DBAccessor db;

private:
    TestSupport::ScratchFolder m_folder;
};

// A Core with the services the manager reaches, and one current project.
class MeasuringCore
{
public:
    // withLabels: also the label texture factory (and the rest of a voxel project's services); it needs GL.
    explicit MeasuringCore(bool withLabels = false) : m_core(glm::tvec2<int>(96, 96), false)
    {
        CoreTestAccess::InstallSceneServices(m_core);
        if (withLabels)
            CoreTestAccess::InstallVoxelServices(m_core);
        else
            CoreTestAccess::InstallObjectSceneAndNarration(m_core);
        // The Core owns its project and deletes it with itself.
        project = new MeasuredProject(&m_core);
        m_core.SetProject(project);
    }

    Core* Get() { return &m_core; }
    ObjectScene* Scene() { return m_core.GetObjectScene(); }
    MultiplayerClient* Client() { return m_core.GetMultiplayerClient(); }
    StateSync::WorldState* World() { return m_core.GetWorldState(); }

private:
    Core m_core;

public:
    MeasuredProject* project = nullptr;
};

} // namespace MeasuringTest
