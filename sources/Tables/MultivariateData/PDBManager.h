#pragma once

// The molecular structures of one project, drawn inside its volume: spheres for atoms and two-vertex tubes for
// bonds, written once per geometry rebuild as persistent primitives, and an information label over the atom
// the user points at. Structures are listed by the project's "pdb::<name>" records and read from the embedded
// "embeddedPDBs::<name>" record or, failing that, from the cache file "<name>.bin" of the ProgramData root.
//
// Every atom of every residue carries an interactive point in the object-scene group "PDB" while the
// configuration flag "enablePDBInteraction" is on; past k_atomLimit atoms in total the flag is switched off and
// only the bonds near the viewer's head are drawn.
//
// Update runs on a worker (the project's background geometry task), from a placement the frame thread took when
// it queued the task, while UpdateSynchronous and the points' callbacks run on the frame thread; one mutex of
// the manager keeps the highlight fields whole between them.
// The calls a project makes of it are virtual: tests watch them through a recording kind made by the scene
// object factory (Scene/Projects/SceneObjectFactory.h).

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "SceneObjects/InteractiveObject/ManagerServices.h"
#include "ProjectFileIO/DBAccessor.h"
#include "Framework/QVRecordsStructure.h"
#include "TsApi.h"

class IAnnotatedProject;
class IGeometryRenderer;
class InteractiveObject;

class TS_API PDBManager
{
public:
    static constexpr const char* k_group = "PDB";
    static constexpr int64_t k_atomLimit = 1000000;

    explicit PDBManager(ManagerServices* core);
    virtual ~PDBManager();
    PDBManager(const PDBManager&) = delete;
    PDBManager& operator=(const PDBManager&) = delete;

    // Loads every structure the store's current experiment lists; the structures of an earlier call are
    // dropped first (with their points).
    virtual void InjectDB(const ProjectIO::DBAccessor& db);
    virtual void SetTransform(const glm::mat4& transform)
    {
        m_transform = transform;
    }
    // What a rebuild reads of the project (its placement and mesh set), of the core (the viewer's head) and of
    // SetTransform, worked out on the frame thread when the rebuild is queued: the frame thread goes on writing
    // all of these while the worker builds.
    struct Placement
    {
        glm::mat4 model{1.0f};       // mesh set x structure transform
        glm::mat4 pointMatrix{1.0f}; // project placement x model: where the interactive points go
        glm::vec3 head{0.0f};        // the viewer's head in the same space as model's output
        float scale = 1.0f;          // drawing scale
        float cullDistance = 0.0f;
    };
    // Frame thread.
    Placement PlacementOf(IAnnotatedProject* project) const;
    // Builds the molecules' geometry into renderer and marks it persistent; on a worker thread, reading nothing
    // of the project or the core's placement but what `placement` holds.
    virtual void Update(IGeometryRenderer* renderer, const Placement& placement);
    // Both steps on the calling thread.
    void Update(IGeometryRenderer* renderer, IAnnotatedProject* project) { Update(renderer, PlacementOf(project)); }
    // The information label of each hovered or selected structure; lasts one frame.
    virtual void UpdateSynchronous(IGeometryRenderer* renderer, IAnnotatedProject* project);

    bool HasPDBs() const;
    // Components 0 to 255: the chain's colour with "pdbChainColoring", else the element's.
    glm::ivec3 GetAtomColor(const Atom& atom) const;
    // Five lines: atom name, serial, residue field (four bytes), sequence number, chain; nothing trimmed.
    static std::string AtomInfoText(const Atom& atom);

    // The structures in load order; the manager keeps them.
    std::vector<const MolecularStructure*> GetStructures() const;
    bool IsAtomLimitExceeded() const { return m_atomLimitExceeded; }

    // Takes the structures' points out of the core's scene and forgets the core, on the frame thread: for an owner
    // that goes while a background task still holds the manager, whose last holder may then be a worker thread
    // after the core has gone.
    void LeaveScene();
    const ProjectIO::DBAccessor* GetInjectedDB() const { return m_db ? &*m_db : nullptr; }
    glm::mat4 GetTransform() const { return m_transform; }

private:
    void InstallCallbacks(MolecularStructure& structure, MolecularResidue& residue, Atom& atom);
    std::vector<std::shared_ptr<InteractiveObject>> PointsOf(const MolecularStructure& structure) const;
    void DrawBond(IGeometryRenderer& renderer, const MolecularBond& bond, const Placement& placement) const;
    void ClearScene();

    ManagerServices* m_core;
    std::vector<std::unique_ptr<MolecularStructure>> m_structures;
    glm::mat4 m_transform{1.0f};
    float m_atomScale = 0.3f;
    float m_bondRadius = 0.1f;
    // Written by the rebuild job or the loading thread, read by the frame thread.
    std::atomic<bool> m_interactionEnabled{false};
    std::atomic<bool> m_chainColoring{false};
    std::atomic<bool> m_atomLimitExceeded{false};
    std::optional<ProjectIO::DBAccessor> m_db;
    mutable std::mutex m_mutex;
};
