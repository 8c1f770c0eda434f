/*
 * Loads a sphere model once, collects a transform and a colour per sphere, and draws them all in
 * one instanced call. The two lists live in different objects, the root node and the sphere's
 * render proxy, and are matched by index, so they have to grow and empty together. Draw borrows
 * the nodes' matrix lists for a moment and puts them back, which lets several views draw the same
 * instances until Clear is called.
 */
#include "App/PrimativeMeshRenderer.h"

#include <vector>

#include <epoxy/gl.h>

#include "App/Core.h"
#include "Framework/QVAssert.h"
#include "Render/Scene/QVCamera.h"
#include "Render/Scene/QVMesh.h"
#include "Render/Scene/QVModel.h"
#include "Render/Scene/QVModelLoader.h"
#include "Render/Scene/QVRenderProxy.h"
#include "Render/Scene/QVSceneNode.h"

PrimativeMeshRenderer::PrimativeMeshRenderer(Core* core) : m_core(core)
{
    QV::ModelLoader loader;
    loader.SetMaterialFactory(core ? core->GetMaterialFactory() : nullptr);
    m_root.reset(loader.Load("models/FlipMenu/Sphere.bdae", true));
    if (!m_root)
    {
        Print(2, "Instanced spheres: models/FlipMenu/Sphere.bdae could not be loaded");
        return;
    }
    m_root->BuildMeshes(true);
    m_sphere = m_root->FindNode("Sphere");
    // Later calls use front() on both lists, which is undefined on an empty one. A null m_sphere
    // is the mark that turns AddInstance, Clear and Draw into no-ops.
    if (!m_sphere || m_sphere->m_renderProxies.empty() || m_sphere->m_localMatrices.empty())
    {
        Print(2, "Instanced spheres: the model has no node \"Sphere\" with a mesh");
        m_sphere = nullptr;
        return;
    }
    // Kept apart because Draw overwrites the node's own matrix and needs this copy to restore it.
    m_sphereLocal = m_sphere->m_localMatrices.front();
    // Markers show their own colour: the scene's global lights are not set up in this engine, and an unlit
    // sphere would be black.
    m_sphere->m_renderProxies.front()->SetFullyLit(true);
    // The root's own matrices from the file would otherwise count as instances without a colour.
    m_root->m_localMatrices.clear();
}

// Defined here, where SceneNode is complete: the header only declares it, and the unique_ptr needs
// the full type to delete it.
PrimativeMeshRenderer::~PrimativeMeshRenderer() = default;

void PrimativeMeshRenderer::AddInstance(const glm::mat4& transform, const glm::vec4& colour)
{
    if (!m_sphere)
        return;
    m_root->MarkDirty();
    m_root->m_localMatrices.push_back(transform);
    m_sphere->m_renderProxies.front()->AddColor(colour);
}

void PrimativeMeshRenderer::Clear()
{
    if (!m_sphere)
        return;
    // Emptying only one list would pair the next frame's transforms with old colours.
    m_root->m_localMatrices.clear();
    m_sphere->m_renderProxies.front()->ClearColors();
}

size_t PrimativeMeshRenderer::GetInstanceCount() const
{
    return m_root ? m_root->m_localMatrices.size() : 0;
}

void PrimativeMeshRenderer::Draw(QV::Model& model)
{
    QV::Camera* camera = m_core ? m_core->GetCamera() : nullptr;
    if (!m_sphere || !camera || !m_root->m_visible || m_root->m_localMatrices.empty())
        return;
    const size_t n = m_root->m_localMatrices.size();
    const QV::RenderProxy proxy = *m_sphere->m_renderProxies.front();
    const std::shared_ptr<QV::Mesh>& mesh = proxy.GetMesh();
    if (!mesh)
        return;
    std::vector<glm::vec4> colours = proxy.GetColors();
    // The upload reads n colours from this array, so it must hold exactly one per transform; any
    // that lack a colour become white.
    colours.resize(n, glm::vec4(1.0f));
    std::vector<glm::mat4> matrices(n);
    // The sphere's own matrix applies first: with a local scale of 0.5 and an instance moved to
    // (1, 2, 3), the sphere is halved about its origin and then moved.
    for (size_t i = 0; i < n; ++i)
        matrices[i] = m_root->m_localMatrices[i] * m_sphereLocal;
    mesh->SetInstanced(true);
    mesh->SetInstanceCount(int(n));
    mesh->SetInstanceColors(colours.data());
    mesh->UploadInstanceColors();
    glEnable(GL_BLEND);
    glBlendEquation(GL_FUNC_ADD);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    mesh->SetInstanceMatrices(matrices.data());
    mesh->UploadInstanceMatrices();
    // The model layer draws a proxy once per world matrix and puts that matrix in front of the instance
    // matrices: the sphere is gathered once, at the identity, so each instance lies at its own matrix alone.
    const std::vector<glm::mat4> transforms = m_root->m_localMatrices;
    m_root->m_localMatrices = {glm::mat4(1.0f)};
    m_sphere->m_localMatrices = {glm::mat4(1.0f)};
    m_root->MarkDirty();
    model.AddNode(m_sphere);
    // The lists can go back before the drawing because AddNode has already gathered the sphere.
    m_root->m_localMatrices = transforms;
    m_sphere->m_localMatrices = {m_sphereLocal};
    m_root->MarkDirty();
    model.Draw(*camera);
    glDisable(GL_BLEND);
}
