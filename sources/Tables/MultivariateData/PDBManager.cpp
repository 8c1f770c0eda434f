/*
 * Loads the listed molecular structures, turns them into tubes and spheres on each rebuild, and
 * lets pointing at an atom switch its structure to a highlighted view with a label. InjectDB fills
 * m_structures and wires a point to each residue atom; the callbacks of those points only write
 * the highlight fields, which the next Update and UpdateSynchronous read under the same mutex.
 * PlacementOf has to run before Update, which takes its positions and sizes from that snapshot.
 * m_interactionEnabled holds the flag as the last rebuild saw it, so Update can tell when
 * interaction was switched on or off and fill or empty the scene group.
 */
#include "Tables/MultivariateData/PDBManager.h"

#include <cinttypes>
#include <cstdio>
#include <map>

#include "Framework/ConfigSettings/ConfigManager.h"
#include "Meshes/MeshSet/MeshSet.h"
#include "SceneObjects/GeometryRenderer/IGeometryRenderer.h"
#include "SceneObjects/InteractiveObject/InteractiveObject.h"
#include "SceneObjects/InteractiveObject/ManagerServices.h"
#include "SceneObjects/InteractiveObject/ObjectScene.h"
#include "ProjectFileIO/MetaFiles.h"
#include "ProjectFileIO/SafeName.h"
#include "SceneObjects/ProjectLeaves/AnnotationScene.h"
#include "VolumeRender/Placement/ITransformation.h"
#include "Framework/FileSystem/QVFileSystem.h"
#include "Framework/QVAssert.h"
#include "Render/TextEngine/LabelTextureFactory.h"
#include "Render/TextEngine/TextEngine.h"
#include "Framework/VRWorldTransform.h"

namespace
{
constexpr const char* k_interactionFlag = "enablePDBInteraction";
constexpr const char* k_chainColouringFlag = "pdbChainColoring";

glm::vec3 AtomPosition(const glm::mat4& model, const Atom& atom)
{
    return glm::vec3(model * glm::vec4(atom.x, atom.y, atom.z, 1.0f));
}

// The stored record of the name, or the cache file's; a structure without chains when neither holds one.
MolecularStructure ReadListedStructure(const ProjectIO::DBAccessor& db, const std::string& name)
{
    // An embedded record wins as soon as it has one chain. A key that can't be made, or a record
    // without chains, leads on to the cache file, and each early return below hands back the
    // structure still without chains, which InjectDB skips.
    MolecularStructure structure;
    std::string key;
    if (db.MakeExperimentKey("embeddedPDBs::" + name, key))
        structure = db.GetRecord(key, MolecularStructure());
    if (!structure.chains.empty())
        return structure;
    // The name comes from a key of a shared project: it may only name a file of the cache folder.
    const std::string fileName = name + ".bin";
    if (!ProjectIO::IsSafeName(name) || !ProjectIO::IsSafeName(fileName) ||
        !QV::FileSystem::IsFile(fileName, QV::Location::ProgramData))
        return structure;
    QV::FileHandle file = QV::FileSystem::OpenFile(fileName, QV::IFile::FILE_READ, QV::Location::ProgramData);
    if (!file.Valid())
        return structure;
    Print(0, "Deserializing %s. File size is %d", name.c_str(), int(file.GetSize()));
    QVSerialisation::Stream stream(file, QVSerialisation::Stream::Direction::Reading);
    QVSerialisation::Read(stream, structure);
    return structure;
}
} // namespace

// Both flags are read here so that an InjectDB before the first rebuild already knows whether to
// put points in the scene; Update reads them again on each rebuild.
PDBManager::PDBManager(ManagerServices* core)
    : m_core(core), m_interactionEnabled(ConfigManager::GetBoolVariable(k_interactionFlag)),
      m_chainColoring(ConfigManager::GetBoolVariable(k_chainColouringFlag))
{
}

// The points' callbacks hold raw pointers to this manager and its structures, so the scene group
// is emptied before those go. After LeaveScene the core is null and nothing is done here.
PDBManager::~PDBManager()
{
    ClearScene();
}

// The order matters: ClearScene reaches the scene through m_core, so the pointer is reset only
// afterwards. From then on the other methods find a null core and leave the scene alone.
void PDBManager::LeaveScene()
{
    ClearScene();
    m_core = nullptr;
}

// Empties the whole group, whichever structure a point belongs to. The atoms keep their own shared
// pointers, so Update can add the same points again later.
void PDBManager::ClearScene()
{
    if (m_core && m_core->GetObjectScene())
        m_core->GetObjectScene()->ClearGroup(k_group);
}

bool PDBManager::HasPDBs() const
{
    std::lock_guard lock(m_mutex);
    return !m_structures.empty();
}

// The lock covers only the building of the list. The pointers stay good until an InjectDB replaces
// the structures or the manager is destroyed.
std::vector<const MolecularStructure*> PDBManager::GetStructures() const
{
    std::lock_guard lock(m_mutex);
    std::vector<const MolecularStructure*> list;
    for (const auto& structure : m_structures)
        list.push_back(structure.get());
    return list;
}

std::string PDBManager::AtomInfoText(const Atom& atom)
{
    // The residue field is the three name bytes and the blank the record keeps after them.
    const std::string residue = std::string(atom.residueName.data(), atom.residueName.size()) + " ";
    return "Atom: " + std::string(atom.name.data(), atom.name.size()) + "\nSerial: " + std::to_string(atom.serial) +
           "\nResidue: " + residue + "\nSequence: " + std::to_string(atom.residueSequenceNumber) +
           "\nChain: " + std::string(atom.chain.data(), atom.chain.size());
}

glm::ivec3 PDBManager::GetAtomColor(const Atom& atom) const
{
    if (!m_chainColoring)
        return glm::ivec3(int(atom.style.red), int(atom.style.green), int(atom.style.blue));
    // Signed characters widened, then unsigned arithmetic: every chain id gets one fixed colour.
    const uint32_t c0 = uint32_t(int32_t(static_cast<signed char>(atom.chain[0])));
    // Chain "A" followed by a blank gives c0 = 65 and c1 = 49, hence red 207025 % 255 = 220, green
    // 78032 % 255 = 2 and blue 103488 % 255 = 213. The blank is replaced by 49, the code of '1',
    // so "A " and "A1" share a colour. The remainder keeps each component within 0 to 254.
    uint32_t c1 = uint32_t(int32_t(static_cast<signed char>(atom.chain[1])));
    if (atom.chain[1] == ' ')
        c1 = 49;
    const uint32_t red = (c1 * c0 * c0) % 255u;
    const uint32_t green = ((c1 * c1 * c0) >> 1) % 255u;
    const uint32_t blue = (((c0 * c0) >> 1) * c1) % 255u;
    return glm::ivec3(int(red), int(green), int(blue));
}

// The atom must already have its point. The lambdas keep the addresses of the structure, residue
// and atom, so the structure has to sit at its final heap address and its chain, residue and atom
// vectors must not be resized afterwards.
void PDBManager::InstallCallbacks(MolecularStructure& structure, MolecularResidue& residue, Atom& atom)
{
    MolecularStructure* s = &structure;
    MolecularResidue* r = &residue;
    Atom* a = &atom;
    InteractivePoint& point = *atom.interactivePoint;
    // While an atom is selected, hovering over others changes nothing, so the selected residue and
    // its text stay in place.
    point.SetHoverBeginCallback([this, s, r, a](bool) {
        std::lock_guard lock(m_mutex);
        if (s->isSelected)
            return;
        s->highlightResidue = *r;
        s->highlightAtom = *a;
        s->isHovered = true;
        s->infoText = AtomInfoText(*a);
    });
    // Only the hover mark is dropped: a selected structure stays highlighted through isSelected,
    // and the highlight copies are left for the next hover or selection to overwrite.
    point.SetHoverEndCallback([this, s](bool) {
        std::lock_guard lock(m_mutex);
        s->isHovered = false;
    });
    // Unlike a hover, a release replaces the highlight even when another atom of the structure is
    // already selected.
    point.SetReleaseCallback([this, s, r, a]() {
        std::lock_guard lock(m_mutex);
        s->highlightResidue = *r;
        s->highlightAtom = *a;
        s->isSelected = true;
        s->infoText = AtomInfoText(*a);
    });
    point.SetDeselectCallback([this, s]() {
        std::lock_guard lock(m_mutex);
        s->isSelected = false;
    });
}

// Walks the residues' atoms, since InjectDB gives points to these and not to the entries of
// chain.atoms.
std::vector<std::shared_ptr<InteractiveObject>> PDBManager::PointsOf(const MolecularStructure& structure) const
{
    std::vector<std::shared_ptr<InteractiveObject>> points;
    for (const MolecularChain& chain : structure.chains)
        for (const MolecularResidue& residue : chain.residues)
            for (const Atom& atom : residue.atoms)
                if (atom.interactivePoint)
                    points.push_back(atom.interactivePoint);
    return points;
}

void PDBManager::InjectDB(const ProjectIO::DBAccessor& db)
{
    // Kept before the early returns, so GetInjectedDB answers even for a store that lists no
    // structures.
    m_db = db;
    ObjectScene* scene = m_core ? m_core->GetObjectScene() : nullptr;
    std::map<std::string, glm::mat4> listed;
    std::string prefix;
    if (!db.MakeExperimentKey("pdb::", prefix))
        return;
    db.GetMat4MapWithPrefix(prefix, listed);
    if (listed.empty())
        return;

    std::unique_lock lock(m_mutex);
    // A second injection (the project re-reading its store) replaces what the first loaded.
    if (!m_structures.empty())
    {
        ClearScene();
        m_structures.clear();
    }
    int64_t total = 0;
    for (const auto& entry : listed)
    {
        const std::string name = ProjectIO::MetaFiles::NameAfterLastColon(entry.first);
        // Allocated before the callbacks are installed: moving the unique_ptr into m_structures
        // later leaves the structure, and the addresses the callbacks hold, where they are.
        auto structure = std::make_unique<MolecularStructure>(ReadListedStructure(db, name));
        if (structure->chains.empty())
            continue;
        std::vector<std::shared_ptr<InteractiveObject>> points;
        for (MolecularChain& chain : structure->chains)
        {
            // Counts the chain's own atom list, the one drawn as spheres, rather than the
            // residues' atoms that carry the points.
            total += int64_t(chain.atoms.size());
            for (MolecularResidue& residue : chain.residues)
                for (Atom& atom : residue.atoms)
                {
                    // Points are made and wired even with interaction off, so that switching it on
                    // later only needs Update to add them to the scene.
                    atom.interactivePoint = std::make_shared<InteractivePoint>();
                    InstallCallbacks(*structure, residue, atom);
                    if (m_interactionEnabled)
                        points.push_back(atom.interactivePoint);
                }
        }
        if (scene)
            scene->AddObjects(points, k_group);
        structure->isSelected = false;
        structure->isHovered = false;
        m_structures.push_back(std::move(structure));
    }
    lock.unlock();
    // The configuration's listeners may ask the manager again: not under its lock.
    if (total > k_atomLimit)
    {
        // Exactly k_atomLimit atoms still pass; one more switches interaction off. The points
        // added above leave the scene at the next Update, which finds the flag off and
        // m_interactionEnabled still true.
        m_atomLimitExceeded = true;
        ConfigManager::SetBoolVariable(k_interactionFlag, false);
    }
}

PDBManager::Placement PDBManager::PlacementOf(IAnnotatedProject* project) const
{
    Placement placement;
    const ITransformation* transformation = project ? project->GetTransformation() : nullptr;
    const std::shared_ptr<MeshSet> meshSet = project ? project->GetMeshSetPtr() : nullptr;
    // The structure's own transform applies first, then the mesh set's; a missing mesh set counts
    // as identity.
    placement.model = (meshSet ? meshSet->GetTransform() : glm::mat4(1.0f)) * m_transform;
    // Measures how much the model matrix stretches a diagonal of length about 1; w = 0 leaves its
    // translation out. A uniform scale of 2 gives k of about 2, so a cull distance of about 360,
    // and with a project scale of 0.5 a drawing scale of about 1.
    const float k = glm::length(glm::vec3(placement.model * glm::vec4(0.57735f, 0.57735f, 0.57735f, 0.0f)));
    placement.scale = (transformation ? transformation->GetScale() : 1.0f) * k;
    placement.cullDistance = 180.0f * k;
    const QV::VRWorldTransform* world = m_core ? m_core->GetVRWorldTransform() : nullptr;
    // Without a world transform or a project transformation the head stays at the origin.
    if (world && transformation)
        placement.head = transformation->TransformPositionToObjectSpace(world->TransformStoredPoint());
    placement.pointMatrix = (transformation ? transformation->GetTransform() : glm::mat4(1.0f)) * placement.model;
    return placement;
}

void PDBManager::DrawBond(IGeometryRenderer& renderer, const MolecularBond& bond, const Placement& placement) const
{
    const glm::vec3 first = AtomPosition(placement.model, bond.first);
    // Distance counts only past the atom limit, and only from the bond's first atom: with k = 1, a
    // bond whose first atom is 180 or more from the head is left out.
    if (m_atomLimitExceeded && glm::distance(placement.head, first) >= placement.cullDistance)
        return;
    const float size = placement.scale * m_bondRadius;
    const glm::ivec3 secondColour = GetAtomColor(bond.second);
    const glm::ivec3 firstColour = GetAtomColor(bond.first);
    // Each end takes its own atom's colour. The tube is closed after these two vertices, so that
    // consecutive bonds don't join into one.
    renderer.AddVertexRGB(AtomPosition(placement.model, bond.second), size, secondColour.r, secondColour.g,
                          secondColour.b);
    renderer.AddVertexRGB(first, size, firstColour.r, firstColour.g, firstColour.b);
    renderer.EndTubes();
}

void PDBManager::Update(IGeometryRenderer* renderer, const Placement& placement)
{
    if (!renderer)
        return;
    const glm::mat4& pointMatrix = placement.pointMatrix;
    m_chainColoring = ConfigManager::GetBoolVariable(k_chainColouringFlag);
    const bool enabled = ConfigManager::GetBoolVariable(k_interactionFlag);
    ObjectScene* scene = m_core ? m_core->GetObjectScene() : nullptr;
    // The flag went off since the last rebuild: the points leave the scene, while the structures
    // stay loaded and are drawn without highlight below.
    if (!enabled && m_interactionEnabled)
        ClearScene();

    // Held for the whole build, so a hover or release on the frame thread waits and can't change a
    // highlight halfway through a structure.
    std::lock_guard lock(m_mutex);
    const float s = placement.scale;
    for (const auto& owned : m_structures)
    {
        MolecularStructure& structure = *owned;
        if (enabled && !m_interactionEnabled)
        {
            // Marks left from before interaction was switched off are cleared, so no structure
            // comes back highlighted without a new hover or selection.
            structure.isSelected = false;
            structure.isHovered = false;
            if (scene)
                scene->AddObjects(PointsOf(structure), k_group);
        }
        // Highlighted view: the chosen residue is drawn in colour at 1.5 times the usual size and
        // the chains' atoms in grey at a quarter of it. With s = 1 and an atom radius of 1, that
        // is 0.45 and 0.075 against the usual 0.3.
        if (enabled && (structure.isHovered || structure.isSelected))
        {
            for (const MolecularBond& bond : structure.highlightResidue.bonds)
                DrawBond(*renderer, bond, placement);
            for (const Atom& atom : structure.highlightResidue.atoms)
            {
                const glm::ivec3 colour = GetAtomColor(atom);
                renderer->AddVertexRGB(AtomPosition(placement.model, atom), s * atom.style.radius * (m_atomScale * 1.5f),
                                       colour.r, colour.g, colour.b);
            }
            for (const MolecularChain& chain : structure.chains)
                for (const Atom& atom : chain.atoms)
                    renderer->AddVertexRGB(AtomPosition(placement.model, atom),
                                           s * atom.style.radius * (m_atomScale * 0.25f), 100, 100, 100);
            renderer->EndSpheres();
        }
        else
        {
            for (const MolecularChain& chain : structure.chains)
            {
                for (const MolecularResidue& residue : chain.residues)
                {
                    for (const MolecularBond& bond : residue.bonds)
                        DrawBond(*renderer, bond, placement);
                    if (!enabled)
                        continue;
                    for (const Atom& atom : residue.atoms)
                    {
                        if (!atom.interactivePoint)
                            continue;
                        // Keeps the rotation and scale of pointMatrix and moves only the origin to
                        // the atom. If pointMatrix is a shift by (10, 0, 0), an atom at (1, 2, 3)
                        // puts its point at (11, 2, 3).
                        glm::mat4 placed = pointMatrix;
                        placed[3] = pointMatrix * glm::vec4(atom.x, atom.y, atom.z, 1.0f);
                        // Four times the radius of the drawn sphere, which makes small atoms
                        // easier to hit: with s = 1, an atom radius of 1.5 draws a sphere of 0.45
                        // and gets a point of 1.8.
                        atom.interactivePoint->SetRadius(s * m_atomScale * (atom.style.radius * 4.0f));
                        atom.interactivePoint->SetTransform(placed);
                    }
                }
                // Spheres come after all the residues' bonds, because each DrawBond ends its own
                // tube; the chain's spheres then form one run closed by a single EndSpheres.
                for (const Atom& atom : chain.atoms)
                {
                    const glm::ivec3 colour = GetAtomColor(atom);
                    renderer->AddVertexRGB(AtomPosition(placement.model, atom), s * atom.style.radius * m_atomScale,
                                           colour.r, colour.g, colour.b);
                }
                renderer->EndSpheres();
            }
            for (const MolecularBond& bond : structure.bonds)
                DrawBond(*renderer, bond, placement);
        }
        renderer->MarkPersistent();
    }
    // Stored last, so every structure in the loop sees the same change of the flag. A call without
    // a renderer returns before this and leaves the change to the next rebuild.
    m_interactionEnabled = enabled;
}

void PDBManager::UpdateSynchronous(IGeometryRenderer* renderer, IAnnotatedProject* project)
{
    // Tests the flag as the last rebuild left it, so labels follow the geometry on display rather
    // than a setting changed since.
    if (!renderer || !m_interactionEnabled)
        return;
    const std::shared_ptr<MeshSet> meshSet = project ? project->GetMeshSetPtr() : nullptr;
    const glm::mat4 model = (meshSet ? meshSet->GetTransform() : glm::mat4(1.0f)) * m_transform;
    LabelTextureFactory* labels = m_core ? m_core->GetLabelTextureFactory() : nullptr;

    std::lock_guard lock(m_mutex);
    for (const auto& owned : m_structures)
    {
        const MolecularStructure& structure = *owned;
        if (!(structure.isHovered || structure.isSelected) || structure.infoText.empty())
            continue;
        TextEngine* engine = TextEngine::GetInstance();
        const int style = engine->GetStyleIndex("ScaleBar");
        glm::ivec2 measured;
        {
            const ScopedTextDPI labelDPI(*engine, glm::ivec2(72)); // the label texture's
            measured = engine->MeasureText(structure.infoText, style);
        }
        std::shared_ptr<QV::Texture> texture;
        if (labels)
        {
            // A copy goes to the factory by pointer, so the measured size used for the placement
            // below stays as it is.
            glm::ivec2 size = measured;
            texture = labels->GetLabelTexture(structure.infoText, glm::vec4(255.0f), glm::vec4(0.0f, 0.0f, 0.0f, 255.0f),
                                              style, &size, false);
        }
        glm::vec3 position = AtomPosition(model, structure.highlightAtom);
        // Lifts the label along z in proportion to its text height: a text 60 high moves up by 3
        // units.
        position.z += 0.05f * float(measured.y);
        renderer->AddVertex(position, 0.0005f, 255, 255, 255, 255);
        renderer->SetLabelTexture(texture, measured.x, measured.y, measured.x / 2, measured.y / 2);
        renderer->EndBillboards();
    }
}
