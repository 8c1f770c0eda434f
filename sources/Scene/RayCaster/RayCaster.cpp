// The ray caster's life cycle: the frame step, following the shared box of a room or a narration (with a cast
// inside the frame), the launch cast, sites and their markers, and the drawing of boxes, rays and labels.
// The measurement is in RayCasterMeasurement.cpp, the report in RayCasterReport.cpp.

#include "Scene/RayCaster/RayCaster.h"

#include <cmath>

#include <epoxy/gl.h>

#include "Scene/Projects/SceneServices.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "VolumeRender/Octree/OctreeDriver.h"
#include "SceneObjects/GeometryRenderer/IGeometryRenderer.h"
#include "SceneObjects/GeometryRenderer/UserGeometrySync.h"
#include "SceneObjects/InteractiveObject/InteractiveObject.h"
#include "SceneObjects/InteractiveObject/ObjectScene.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Media/Narration/NarrationPlayer.h"
#include "SceneObjects/ProjectLeaves/DeviceChoiceState.h"
#include "Scene/RayCaster/RayCasterHost.h"
#include "VolumeRender/Placement/ITransformation.h"
#include "Scene/Projects/VoxelProject.h"
#include "Render/TextEngine/LabelTextureFactory.h"
#include "Render/TextEngine/TextEngine.h"
#include "Render/VR/QVVR.h"
#include "Multiplayer/StateSync/WorldState.h"

namespace
{

// The project a Core's user works on: the attached one when it is current, else the bound voxel project.
VoxelProject* RayCasterCurrentProject(SceneServices* core)
{
    // A null core gives no project, so callers need one test only, on the result.
    if (!core)
        return nullptr;
    // An attached project that is not the current one is passed over, and the bound project is
    // used.
    if (VoxelProject* attached = core->GetAttachedProject(); attached && attached->GetIsCurrent())
        return attached;
    return BaseProject::ToVoxelProject(core->GetProject());
}

// Puts "maxLevel" back when the synchronous cast ends, however it ends.
class RayCasterMaxLevelOverride
{
public:
    // The old level is read in the initialiser, before the body overwrites it; read afterwards,
    // the saved value would be the override itself.
    explicit RayCasterMaxLevelOverride(int level) : m_saved(ConfigManager::GetIntVariable("maxLevel"))
    {
        ConfigManager::SetIntVariable("maxLevel", level);
    }
    ~RayCasterMaxLevelOverride() { ConfigManager::SetIntVariable("maxLevel", m_saved); }
    // A copy would write the saved level back a second time, at its own end, over whatever had
    // been set in between.
    RayCasterMaxLevelOverride(const RayCasterMaxLevelOverride&) = delete;
    RayCasterMaxLevelOverride& operator=(const RayCasterMaxLevelOverride&) = delete;

private:
    int m_saved;
};

} // namespace

void RayCaster::ShowMessage(const std::string& text, int durationMs) const
{
    if (m_core)
        m_core->GetRayCasterHost().ShowMessage(text, durationMs);
}

RayCaster::RayCaster(SceneServices* core) : m_core(core) {}

RayCaster::~RayCaster()
{
    // The object scene shares ownership of the marker points, so destroying the marker list alone
    // would leave them in the scene.
    RemoveSiteMarkers();
    // A narration restoring its state owns the shared box, as it owns the rest of the project's shared state.
    const NarrationPlayer* narration = m_core ? m_core->GetNarrationPlayer() : nullptr;
    MultiplayerClient* client = m_core ? m_core->GetMultiplayerClient() : nullptr;
    // The identity matrix stands for "no box": FollowSharedState drops sites, markers and results
    // when it reads it.
    if (client && !(narration && narration->GetIsRestoringState()))
        client->UpdateRayCasterTransform(glm::mat4(1.0f));
    m_sites.clear();
    m_nextSiteId = 0;
    // Zero means that UploadMapSlice never created a texture. Deleting one needs a current GL
    // context, so the destructor must run where there is one.
    if (m_mapTexture != 0)
    {
        GLuint name = m_mapTexture;
        glDeleteTextures(1, &name);
    }
}

VoxelProject* RayCaster::CurrentProject() const
{
    return RayCasterCurrentProject(m_core);
}

int32_t RayCaster::ClientState() const
{
    // Without a client the state reads as Offline, so callers can compare states without testing
    // for a client.
    const MultiplayerClient* client = m_core ? m_core->GetMultiplayerClient() : nullptr;
    return client ? int32_t(client->GetState()) : int32_t(MultiplayerClient::Offline);
}

bool RayCaster::IsNarrationPlaying() const
{
    const NarrationPlayer* narration = m_core ? m_core->GetNarrationPlayer() : nullptr;
    return narration && narration->GetState() == NarrationPlayer::Playing;
}

// [SECTION] the frame

void RayCaster::Update(float)
{
    // Results come first, then the export, the shared box and the launch cast; sites and labels
    // are drawn last, so a site saved or dropped in this frame is already reflected in them.
    // Client and narration state are read once and hold for the whole step.
    VoxelProject* current = CurrentProject();
    const int32_t clientState = ClientState();
    const bool narrationPlaying = IsNarrationPlaying();

    if (m_hasResults)
    {
        if (!current || GetExportRequested())
            ClearResults();
        else
        {
            DrawActiveBox(m_boxTransform, nullptr);
            if (m_needsProcessing)
            {
                ProcessResults();
                // In a room or during narration nothing is saved here: FollowSharedState does it
                // once the shared saved flag is set. Elsewhere m_skipPreview turns a processed
                // cast into a site at once.
                if (m_skipPreview && clientState != MultiplayerClient::Connected && !narrationPlaying)
                {
                    // The flag set here is the one FollowSharedState reads as the sign to save its
                    // pending site.
                    if (clientState == MultiplayerClient::Recording)
                        m_core->GetMultiplayerClient()->UpdateIsRayCasterSaved(true);
                    SaveAndMark(m_boxTransform);
                }
            }
            // After a save the box is gone with the results: the rays go with it.
            if (m_showRays && m_hasResults)
                DrawRays(current);
        }
    }

    if (GetExportRequested())
        ExportReport(current);

    if (clientState == MultiplayerClient::Connected || narrationPlaying)
        FollowSharedState(current);

    if (!m_launchCastDone)
    {
        if (current && clientState != MultiplayerClient::Connected && !narrationPlaying &&
            ConfigManager::GetBoolVariable("rayCastOnLaunch"))
            StartLaunchCast(current);
        // Set even when no cast was started: the first Update is the only chance, and a project
        // that appears later gets no launch cast.
        m_launchCastDone = true;
    }

    IGeometryRenderer* front = current ? current->GetGrFront() : nullptr;
    if (!front)
        return;
    UserGeometrySync record;
    // Site boxes go to the project's front renderer in project coordinates; DrawActiveBox uses the
    // core's renderer and applies the placement itself.
    for (const auto& [id, site] : m_sites)
        DrawBox(*front, record, site.transform, 0.003f);
    DrawSiteLabels(*front, current);
}

void RayCaster::SaveAndMark(const glm::mat4& siteTransform)
{
    // The copy is needed because Update passes m_boxTransform by reference, and SaveSite ends in
    // ClearResults, which zeroes that member before the marker is made.
    const glm::mat4 transform = siteTransform;
    SaveSite();
    AddSiteMarker(transform);
    ClearResults();
    SetFlags(true, true);
}

void RayCaster::ClearResults()
{
    // Only the profile, the two result flags and the box are reset. The measured sums stay, and
    // AddSiteMarker relies on that, since it reads the band sums after SaveSite has already come
    // through here.
    m_profileTexture.assign(256, glm::vec4(0.0f));
    m_hasResults = false;
    m_needsProcessing = false;
    // All zeros, not identity, marks the lack of a local box, because identity is the shared
    // signal for a reset.
    m_boxTransform = glm::mat4(0.0f);
    SetFlags(true, true);
}

void RayCaster::ProcessResults()
{
    VoxelProject* current = CurrentProject();
    if (!current)
    {
        ProcessResults(nullptr);
        return;
    }
    // The volume is a local object, so the pointer handed on is valid for the duration of this
    // call only.
    RayCasterVolume volume{current->GetProjectFile(), current->GetStackSize(), current->GetProjectName()};
    ProcessResults(&volume);
}

glm::vec3 RayCaster::GetBoxSize() const
{
    // The box spans -1 to 1 on each of its axes, so a column's length is half an edge. Columns of
    // length 0.1, 0.3 and 0.1 give a size of 0.2 by 0.6 by 0.2; a cleared box gives zero.
    return 2.0f * glm::vec3(glm::length(glm::vec3(m_boxTransform[0])), glm::length(glm::vec3(m_boxTransform[1])),
                            glm::length(glm::vec3(m_boxTransform[2])));
}

// [SECTION] shared state and the casts the ray caster starts itself

void RayCaster::FollowSharedState(VoxelProject* current)
{
    StateSync::WorldState* world = m_core ? m_core->GetWorldState() : nullptr;
    if (!world)
        return;
    const StateSync::GlobalState& global = world->GetGlobalState();
    const glm::mat4 shared = global.rayCasterTransform;
    const bool saved = global.isRayCasterSaved;
    // Identity ends the shared session of sites: everything local goes, and numbering starts again
    // at 0. This repeats each frame while the shared box stays identity, so each step must bear
    // being run on empty state.
    if (shared == glm::mat4(1.0f))
    {
        m_sites.clear();
        RemoveSiteMarkers();
        m_nextSiteId = 0;
        ClearResults();
        SetFlags(true, true);
        return;
    }
    // After a save the local box is zero while the shared one still holds the saved site, so the
    // two differ. Without this test the same box would be cast again in the next frame. Ids grow,
    // so the map's last entry is the newest site.
    const bool sameAsLastSite = !m_sites.empty() && m_sites.rbegin()->second.transform == shared;
    if (shared != m_boxTransform && !sameAsLastSite && !m_pendingCrop)
    {
        // Taken over before the cast, and also when no cast follows, so the same shared box does
        // not count as new in the next frame.
        m_boxTransform = shared;
        if (current && !m_core->HasAttachedProject())
            CastSynchronously(current);
    }
    // SaveSite clears m_pendingSite, so a saved flag that stays set over many frames gives one
    // site per cast.
    if (saved && m_pendingSite)
    {
        SaveSite();
        // The marker gets the shared matrix, because SaveSite has just zeroed m_boxTransform.
        AddSiteMarker(shared);
        ClearResults();
        SetFlags(true, true);
    }
}

void RayCaster::CastSynchronously(VoxelProject* current)
{
    // Marked before the octree is looked up, so the site counts as pending even when no samples
    // can be asked for yet.
    m_pendingSite = true;
    OctreeDriver* octree = current->GetOctree();
    if (!octree)
        return;
    octree->SetCreateHistogram(true, 0, false);
    // This raises the request that the loop below polls; the request reading false again is taken
    // as the sign that the samples are there.
    octree->SetGetIntenVsDis(true);
    QV::Camera* camera = m_core->GetCamera();
    if (camera)
    {
        // The coarse level holds for the draws in this block only and is back to its old value
        // before the results are processed.
        const RayCasterMaxLevelOverride coarse(1);
        // With no device the draw gets depth texture 0 and no multisampling.
        const std::shared_ptr<QV::VR> device = DeviceChoice::DeviceOf(m_core);
        const uint32_t depth = device ? device->GetEyeDepthTexture(0) : 0;
        const bool multisampled = device && device->IsMultisampled();
        // The pass waits for its root block; a volume that never delivers it does not hold the frame for ever.
        for (int draw = 0; draw < k_maxSynchronousDraws && octree->GetGetIntenVsDis(); ++draw)
        {
            octree->Update();
            octree->Draw(depth, multisampled, camera);
        }
    }
    // Without the samples the pass stays asked for, and the cast is processed when it arrives.
    if (!octree->GetGetIntenVsDis())
        ProcessResults();
    SetFlags(true, true);
}

// Builds the box from right to left: a shift in box units, then the half sizes, then the
// orientation and position in q. The multiplication order matters, since the shift is scaled by
// the half sizes too.
glm::mat4 RayCaster::MakeLaunchBox(const std::pair<glm::vec3, glm::vec3>& boundingBox, const glm::mat4& roomToProject,
                                   const glm::mat4& rotation, float scale, const glm::vec3& correctionScale)
{
    const glm::vec3 a = boundingBox.first;
    const glm::vec3 b = boundingBox.second;
    // Columns are listed, so this keeps x, sends y to z and z to -y: the box's own second axis
    // ends up along depth.
    const glm::mat4 swap(glm::vec4(1, 0, 0, 0), glm::vec4(0, 0, 1, 0), glm::vec4(0, -1, 0, 0), glm::vec4(0, 0, 0, 1));
    glm::mat4 q = swap * roomToProject * rotation;
    // Only the first three columns of the product are kept; whatever translation the matrices
    // carried is replaced here.
    q[3] = glm::vec4((a.x + b.x) / 2.0f, (a.y + b.y) / 2.0f, (b.z - a.z) / 2.0f, 1.0f);
    // The smaller of the two half widths is used for both sides, so the footprint is square. With
    // scales of 1 and extents of 2 and 3, the halves are 1 and 1.5, and h is 1.
    const float h = std::min(correctionScale.x * 0.5f * scale * (b.x - a.x), correctionScale.y * 0.5f * scale * (b.y - a.y));
    const float hz = correctionScale.z * 0.5f * scale * (b.z - a.z);
    glm::mat4 size(1.0f);
    size[0][0] = h;
    // Depth goes on the second axis, matching the axis swap above.
    size[1][1] = hz;
    size[2][2] = h;
    glm::mat4 down(1.0f);
    // Moves the box down by half its height: its local y range of -1 to 1 becomes -2 to 0, so the
    // top face lies at q's position and the body hangs below it.
    down[3] = glm::vec4(0.0f, -1.0f, 0.0f, 1.0f);
    return q * size * down;
}

void RayCaster::StartLaunchCast(VoxelProject* current)
{
    const ITransformation* placement = current->GetTransformation();
    if (!placement)
        return;
    m_boxTransform = MakeLaunchBox(placement->GetBoundingBox(), placement->GetCorrectedITransform(),
                                   placement->GetRotation(), placement->GetScale(), placement->GetCorrectionScale());
    // Without this mark SaveSite would ignore the cast's results.
    m_pendingSite = true;
    // Unlike CastSynchronously, nothing is drawn here; the request waits for the octree's later
    // draws, so the launch does not stall on it.
    if (OctreeDriver* octree = current->GetOctree())
        octree->SetGetIntenVsDis(true);
    SetFlags(true, true);
}

// [SECTION] sites and markers

void RayCaster::SaveSite()
{
    // One cast gives at most one site: the mark is cleared below, and a second call without a new
    // cast does nothing.
    if (!m_pendingSite)
        return;
    SiteRecord site;
    site.thickness = m_averageThickness;
    site.averageGray = float(m_averageGray);
    site.porosity = m_porosity;
    site.siteGraySum = m_siteGraySum;
    site.crossSectionArea = m_crossSectionArea;
    site.bandVoxelCount = m_bandVoxelCount;
    site.bandGraySum = m_bandGraySum;
    // Must be copied before ClearResults, which zeroes the box.
    site.transform = m_boxTransform;
    // emplace would keep an existing entry with the same id, so the counter may go back to 0 only
    // together with clearing the map, as the reset paths do.
    m_sites.emplace(m_nextSiteId, site);
    ++m_nextSiteId;
    m_pendingSite = false;
    ClearResults();
    SetFlags(true, true);
}

void RayCaster::AddSiteMarker(const glm::mat4& siteTransform)
{
    VoxelProject* current = CurrentProject();
    SiteMarker marker;
    marker.siteTransform = siteTransform;
    if (current)
    {
        ProjectIO::Project project = current->GetProjectFile();
        // A project that already uses a density ratio keeps it; otherwise this site's band sums
        // supply one.
        if (!project.GetUseDensityRatio())
        {
            // Only a ratio that is a number is stored: an empty band or no gray estimate would persist 0 / 0.
            SiteRecord now;
            now.bandGraySum = m_bandGraySum;
            now.bandVoxelCount = m_bandVoxelCount;
            const double ratio = DensityRatio(now, project);
            if (std::isfinite(ratio) && ratio > 0.0)
                project.SetGrayLevelDensityRatio(float(ratio));
        }
        TextEngine* engine = TextEngine::GetInstance();
        LabelTextureFactory* labels = m_core ? m_core->GetLabelTextureFactory() : nullptr;
        if (engine && labels)
        {
            const glm::ivec2 dpi = engine->GetDPI();
            // Labels are measured and rendered at a fixed 96 DPI, so their pixel size does not
            // depend on the current setting. The old value is put back below, and both steps must
            // stay between the two calls.
            engine->SetDPI(96, 96);
            const std::string text = MakeResultsText(project);
            // The marker is not in the list yet, so the first one is numbered 1.
            const std::string number = std::to_string(m_siteMarkers.size() + 1);
            const int small = engine->GetStyleIndex("Small");
            const int medium = engine->GetStyleIndex("Medium");
            marker.textSize = engine->MeasureText(text, small);
            marker.numberSize = engine->MeasureText(number, medium);
            const glm::vec4 white(255.0f), black(0.0f, 0.0f, 0.0f, 1.0f);
            marker.resultsLabel = labels->GetLabelTexture(text, white, black, small, &marker.textSize, false);
            marker.numberLabel = labels->GetLabelTexture(number, white, black, medium, &marker.numberSize, true);
            engine->SetDPI(dpi.x, dpi.y);
        }
    }
    const int32_t clientState = ClientState();
    const ITransformation* placement = current ? current->GetTransformation() : nullptr;
    // In a room, a recording or a narration the marker gets no movable point; DrawSiteLabels then
    // puts its label at the fixed anchor.
    if (placement && clientState != MultiplayerClient::Connected && clientState != MultiplayerClient::Recording &&
        !IsNarrationPlaying())
    {
        // The anchor is level with the box's top face and 30 percent of a half edge beyond the
        // corner (1, 1, 1) on the first and third axes, so the label stands clear of the box.
        const glm::vec3 anchor(siteTransform * glm::vec4(1.3f, 1.0f, 1.3f, 1.0f));
        const glm::vec3 room(placement->GetCorrectedTransform() * glm::vec4(anchor, 1.0f));
        auto point = std::make_shared<InteractivePointDualTransformation>(int(m_siteMarkers.size()));
        point->SetPositionAndRotation(room, glm::mat4(1.0f));
        point->SetSecondRotation(glm::mat4(1.0f));
        // The point carries two positions: its main one in the room and this one in the project
        // frame, which is what the labels are drawn from.
        point->m_secondPosition = anchor;
        point->SetRadius(0.05f);
        // A label the user moves keeps its place on the project: its room position, in the project frame.
        InteractivePointDualTransformation* raw = point.get();
        SceneServices* core = m_core;
        // The callback is stored in the point itself, so it holds a raw pointer: a shared one
        // would form a cycle and keep the point alive for good. The project is looked up at each
        // call because the current one may have changed.
        point->m_changeCallback = [raw, core] {
            VoxelProject* project = RayCasterCurrentProject(core);
            const ITransformation* frame = project ? project->GetTransformation() : nullptr;
            if (!frame)
                return;
            raw->m_secondPosition = glm::vec3(frame->GetCorrectedITransform() * glm::vec4(raw->m_position, 1.0f));
            raw->m_secondRotation = glm::mat4(1.0f);
        };
        if (ObjectScene* scene = m_core ? m_core->GetObjectScene() : nullptr)
            scene->AddObject(point, "Default");
        marker.point = std::move(point);
    }
    m_siteMarkers.push_back(std::move(marker));
}

void RayCaster::RemoveSiteMarkers()
{
    ObjectScene* scene = m_core ? m_core->GetObjectScene() : nullptr;
    // The group name must match the one used in AddSiteMarker. Markers without a point were never
    // added to the scene.
    for (const SiteMarker& marker : m_siteMarkers)
        if (marker.point && scene)
            scene->RemoveObject(marker.point, "Default");
    m_siteMarkers.clear();
}

void RayCaster::ResetSites()
{
    if (MultiplayerClient* client = m_core ? m_core->GetMultiplayerClient() : nullptr)
        client->UpdateRayCasterTransform(glm::mat4(1.0f));
    m_sites.clear();
    m_nextSiteId = 0;
}

// [SECTION] drawing

void RayCaster::DrawBox(IGeometryRenderer& renderer, UserGeometrySync& record, const glm::mat4& box, float width)
{
    // Each colour channel shows the sign of one box axis: corner (1, -1, 1) is drawn as 255, 0,
    // 255, which makes the orientation visible.
    auto corner = [&](float a, float b, float c) {
        renderer.AddVertex(glm::vec3(box[3] + a * box[0] + b * box[1] + c * box[2]), width, a > 0 ? 255 : 0,
                           b > 0 ? 255 : 0, c > 0 ? 255 : 0, 255);
    };
    // The first corner is repeated so that the line strip closes.
    const float face[5][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}, {-1, -1}};
    for (float c : {-1.0f, 1.0f})
    {
        for (const auto& ab : face)
            corner(ab[0], ab[1], c);
        // The batch is recorded before EndLines finishes it; the other draws with a record keep
        // this order as well.
        record.AppendLines();
        renderer.EndLines();
    }
    // Two closed loops give eight edges; these four join them along the third axis.
    for (int i = 0; i < 4; ++i)
    {
        corner(face[i][0], face[i][1], -1.0f);
        corner(face[i][0], face[i][1], 1.0f);
        record.AppendLines();
        renderer.EndLines();
    }
}

void RayCaster::DrawActiveBox(const glm::mat4& box, UserGeometrySync* record)
{
    VoxelProject* current = CurrentProject();
    IGeometryRenderer* renderer = m_core ? m_core->GetGeometryRenderer() : nullptr;
    const ITransformation* placement = current ? current->GetTransformation() : nullptr;
    if (!renderer || !placement)
        return;
    // A caller that passes no record still gets the drawing; the local one is dropped at the end.
    UserGeometrySync own;
    UserGeometrySync& sync = record ? *record : own;
    const glm::mat4 m = placement->GetCorrectedTransform() * box;
    DrawBox(*renderer, sync, m, 0.003f);

    const glm::vec3 up(m[1]);
    // Normalising a zero column would give NaN positions, so a degenerate box gets posts of no
    // length instead.
    const glm::vec3 u = glm::length(up) > 0.0f ? glm::normalize(up) : glm::vec3(0.0f);
    auto at = [&](float a, float b, float c) { return glm::vec3(m[3] + a * m[0] + b * m[1] + c * m[2]); };
    const float tops[4][2] = {{1, 1}, {-1, 1}, {1, -1}, {-1, -1}};
    // A short post rises from each top corner, 0.05 long in room units whatever the box's size,
    // and widens from 0.0006 to 0.006.
    for (const auto& top : tops)
    {
        const glm::vec3 p = at(top[0], 1.0f, top[1]);
        renderer->AddVertex(p, 0.0006f, 127, 127, 127, 127);
        renderer->AddVertex(p + 0.05f * u, 0.006f, 127, 127, 127, 127);
        sync.AppendCylinders();
        renderer->EndCylinders();
    }
    const float sides[4][2] = {{-1, 1}, {-1, -1}, {1, -1}, {1, 1}};
    // Thresholds run from the top face down: 0 lies at local y 1, 0.25 at 0.5 and 1 at -1. Both
    // sets of four spheres go out as one batch.
    for (float threshold : {m_lowerThreshold, m_upperThreshold})
        for (const auto& side : sides)
            renderer->AddVertex(at(side[0], 1.0f - 2.0f * threshold, side[1]), 0.006f, 127, 127, 127, 127);
    sync.AppendSpheres();
    renderer->EndSpheres();
}

void RayCaster::DrawRays(VoxelProject* current)
{
    IGeometryRenderer* renderer = current ? current->GetGrFront() : nullptr;
    if (!renderer)
        return;
    // Stops at the shorter list, so a result without a position is not drawn.
    for (size_t r = 0; r < m_rayResults.size() && r < m_rayPositions.size(); ++r)
    {
        const glm::vec3 ray = m_rayResults[r];
        const float t = ray.z;
        // A negative third component marks a ray that is not to be drawn.
        if (t < 0.0f)
            continue;
        const glm::vec2 p = m_rayPositions[r];
        // The ray position gives the first and third box axes and ray.x the height on the second;
        // ray.y is then the length drawn along the average normal.
        const glm::vec3 v(m_boxTransform * glm::vec4(p.x, ray.x, p.y, 1.0f));
        // The shade runs from dark red (63, 0, 0) at t = 0 to pale yellow (255, 255, 127) at t =
        // 1.
        const int red = int(63.0f + 192.0f * t), green = int(255.0f * t), blue = int(127.0f * t);
        renderer->AddVertex(v, 0.005f, red, green, blue, 255);
        renderer->AddVertex(v + ray.y * m_averageNormal, 0.005f, red, green, blue, 255);
        renderer->EndLines();
    }
}

void RayCaster::DrawSiteLabels(IGeometryRenderer& renderer, VoxelProject* current)
{
    const ITransformation* placement = current ? current->GetTransformation() : nullptr;
    if (!placement)
        return;
    const glm::mat4 w = placement->GetCorrectedTransform();
    // Points are placed again only when the project itself has moved since the last call;
    // rewriting them every frame would work against a user dragging a label.
    const bool moved = w != m_lastProjectTransform;
    m_lastProjectTransform = w;
    const float defaultScale = placement->GetDefaultScaleFactor();
    // Line width follows the zoom: at twice the default scale it is 0.002. A default scale of zero
    // falls back to 0.001 rather than dividing by it.
    const float width = defaultScale != 0.0f ? placement->GetScale() / defaultScale * 0.001f : 0.001f;
    // While an export is pending, the short numbers replace the full result texts.
    const bool numbers = GetExportRequested();
    for (SiteMarker& marker : m_siteMarkers)
    {
        glm::vec3 label;
        const glm::mat4& m = marker.siteTransform;
        if (marker.point)
        {
            if (moved)
                marker.point->SetPositionAndRotation(glm::vec3(w * glm::vec4(marker.point->m_secondPosition, 1.0f)),
                                                     glm::mat4(1.0f));
            label = marker.point->m_secondPosition;
            // A leader line runs from the box's top corner to the label and fades towards it.
            renderer.AddVertex(glm::vec3(m * glm::vec4(1.0f, 1.0f, 1.0f, 1.0f)), width, 255, 255, 255, 255);
            renderer.AddVertex(label, width, 55, 55, 55, 55);
            renderer.EndLines();
        }
        else
            label = glm::vec3(m * glm::vec4(1.3f, 1.0f, 1.3f, 1.0f));
        const std::shared_ptr<QV::Texture>& texture = numbers ? marker.numberLabel : marker.resultsLabel;
        const glm::ivec2 size = numbers ? marker.numberSize : marker.textSize;
        // No texture exists if the text engine, the label factory or the project was absent when
        // the marker was made; the leader line above is drawn all the same.
        if (!texture)
            continue;
        renderer.AddVertex(label, width, 255, 255, 255, 255);
        // Half the size as offset centres the picture on the label's position.
        renderer.SetLabelTexture(texture, size.x, size.y, size.x / 2, size.y / 2);
        renderer.EndBillboards();
    }
}

bool RayCaster::ShouldUseMapTexture() const
{
    // Mode 3 means no map; other values double as the slice index in UploadMapSlice.
    return m_showMapForTest || (m_hasResults && m_mapRaster && m_mapMode != 3);
}

void RayCaster::UploadMapSlice()
{
    if (!m_mapRaster || !m_mapRaster->Valid())
        return;
    const glm::ivec3 size = m_mapRaster->GetSize();
    // The slice index comes from the tool: one outside the raster uploads nothing.
    if (m_mapMode < 0 || m_mapMode >= size.z || size.x <= 0 || size.y <= 0 ||
        m_mapRaster->GetDataType() != Raster::RGBA8)
        return;
    // The texture is created on first use and then reused, so later slices replace its content
    // under the same name.
    if (m_mapTexture == 0)
    {
        GLuint name = 0;
        glGenTextures(1, &name);
        m_mapTexture = name;
    }
    glActiveTexture(GL_TEXTURE5);
    glBindTexture(GL_TEXTURE_2D, m_mapTexture);
    // RGBA8 rows are a multiple of 4 bytes long at any width (3 pixels take 12), so this alignment
    // adds no padding. It is set here because other uploads may have left another value.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    // The pointer is to the slice's first row and the whole slice is read from there, so its rows
    // must lie one after another in memory.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, size.x, size.y, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                 m_mapRaster->GetScanLinePtr(0, m_mapMode));
    // The default minifying filter expects mipmaps, which are not uploaded, and the texture would
    // count as incomplete. Nearest sampling also keeps map colours from blending.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // The slice stays bound on unit 5, while unit 0 becomes active again for code that binds
    // textures without choosing a unit.
    glActiveTexture(GL_TEXTURE0);
}
