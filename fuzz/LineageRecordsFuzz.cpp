// Arbitrary bytes as the stored lineage and point-trace records of a project (points, links, tracks, older
// series, trace series) and as a lineage CSV file: loaded, drawn at several frames, edited and exported.
// Links may form cycles and name points that do not exist; records may be short or claim huge counts.
//
// Beyond the sanitizers' checks: every walk ends (a hang is a finding), and a lineage that loaded exports.
#include <cstdint>
#include <cstring>
#include <string>

#include "Annotations/LineageTrackingManager/LineageTrackingManager.h"
#include "Annotations/PointTraceManager/PointTraceManager.h"
#include "SceneObjects/GeometryRenderer/IGeometryRenderer.h"
#include "MetaStoreFuzz.h"

namespace LineageRecordsFuzzLocal
{

// Counts what would be drawn.
class CountingRenderer final : public IGeometryRenderer
{
public:
    size_t vertices = 0;
    void InitShaders() override {}
    void Draw(QV::Camera*, const glm::mat4&) override {}
    void Clear(bool) override {}
    void MarkPersistent() override {}
    void AddVertex(const glm::vec3&, float, int, int, int, int) override { ++vertices; }
    void AddVertexRGB(const glm::vec3&, float, int, int, int) override { ++vertices; }
    void EndLines() override {}
    void EndCylinders() override {}
    void EndSpheres() override {}
    void EndPlanes() override {}
    void EndBillboards() override {}
    void SetLabelTexture(const std::shared_ptr<QV::Texture>&, int, int, int, int) override {}
    void DrawWireBox(const glm::vec3&, const glm::vec3&, const glm::mat4&, float, float, const glm::ivec4&) override {}
    void SetSWCAlpha(float) override {}
};

} // namespace LineageRecordsFuzzLocal

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace LineageRecordsFuzzLocal;
    using namespace MetaStoreFuzz;
    StoreMeta& meta = Meta();
    ProjectIO::DBAccessor& db = meta.Db();
    db.SetCurrentDirectory(ProjectIO::DBAccessor::k_defaultExperiment);
    db.PutVec3("voxelSize", glm::vec3(0.5f, 1.0f, 2.0f));
    const ProjectIO::CoordinateFrame frame(glm::vec3(0.5f, 1.0f, 2.0f), glm::vec3(16.0f));
    if (size == 0)
        return 0;

    if (data[0] % 2 == 0)
    {
        // Records: each a length byte and that many bytes, under the record families in turn.
        static const char* const k_families[] = {"lineageTrackingPoints::", "lineageTrackingLinks::",
                                                 "lineageTrackingTracks::", "multiTracking::", "tracking::",
                                                 "traces::"};
        size_t at = 1;
        for (int n = 0; at < size && n < 64; ++n)
        {
            const size_t length = std::min<size_t>(data[at], size - at - 1);
            const std::string value(reinterpret_cast<const char*>(data) + at + 1, length);
            at += 1 + length;
            db.Put(std::string("default::") + k_families[n % 6] + std::to_string(n), value);
        }
    }
    else
    {
        const fs::path csv = WriteInput("input.csv", data + 1, size - 1);
        LineageTrackingManager importer;
        importer.InjectDB(db);
        importer.IngestCSV(csv, frame);
    }

    LineageTrackingManager lineage;
    lineage.InjectDB(db);
    CountingRenderer renderer;
    for (int32_t f : {-1, 0, 1, 3, 1000})
        lineage.UpdateFrame(f, glm::vec3(0.0f), &renderer, nullptr);
    lineage.DumpCSV(Folder() / "exported.csv", frame);
    // Edits over whatever loaded: each walk must end.
    const auto graph = lineage.GetGraph();
    for (const auto& [id, track] : graph.tracks)
    {
        lineage.DeleteTrack(id);
        if (lineage.GetGraph().points.empty())
            break;
    }
    for (const auto& link : graph.links)
        if (lineage.GetTrackFromPoint(link.parentId) >= 0 && lineage.GetTrackFromPoint(link.childId) >= 0)
            lineage.InsertEdge(link.parentId, link.childId);
    lineage.DeleteAllTracks();

    PointTraceManager traces;
    traces.InjectDB(db);
    traces.UpdateFrame(&renderer, 2, 5);
    traces.GetNearestPoint(glm::vec3(0.0f));
    traces.DumpJSON(Folder() / "exported.json", frame);
    return 0;
}
