// Collision-mesh rays beside a brute-force loop over all triangles, and pointer moves over a GUI tree beside
// a bare loop over the same rectangles.
//
// Rays: a 10^5-triangle height field, 10^5 rays from above at random places (the tree walk), beside the
// same rays tested against every triangle with a plain ray-triangle test (the reference; each row reports
// rays per second, so the ratio of the items/s columns is the speed-up).
// Pointer: 2,000 buttons in 40 rows of 50, registered; each iteration publishes one move to a random place
// (hit test, hover bookkeeping, GUIHover posts), beside a loop that finds the last rectangle containing the
// point.

#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

#include "BenchSupport.h"
#include "Render/GUI/EventManager.h"
#include "Render/GUI/GUIButton.h"
#include "Render/Scene/QVCollisionMesh.h"

namespace
{
// Two independent pairs of benchmarks, each setting an engine structure against a plain loop over
// the same data. The ray pair shares the static height field and MakeRays; the pointer pair shares
// ButtonTree and Points. Fixed seeds give both sides of a pair the same input, and building it
// stays outside the timed loops. Throughput is reported per ray or per move, so rows with
// different amounts of work can be compared.
constexpr int k_grid = 224;  // 2 x 224^2 = 100,352 triangles

struct HeightField
{
    std::vector<float> vertices;
    std::vector<uint32_t> indices;
};

const HeightField& Field()
{
    static const HeightField s_field = []
    {
        HeightField field;
        std::mt19937 random(3);
        std::uniform_real_distribution<float> height(0.0f, 0.05f);
        // One more vertex than cells each way: 225 x 225 = 50,625 vertices over the unit square,
        // with heights below 0.05.
        for (int y = 0; y <= k_grid; ++y)
        {
            for (int x = 0; x <= k_grid; ++x)
                field.vertices.insert(field.vertices.end(),
                                      {float(x) / k_grid, float(y) / k_grid, height(random)});
        }
        for (uint32_t y = 0; y < k_grid; ++y)
        {
            for (uint32_t x = 0; x < k_grid; ++x)
            {
                // A row holds k_grid + 1 = 225 vertices. Cell (1, 1) has a = 226, b = 227, c =
                // 451, d = 452, giving triangles (226, 227, 452) and (226, 452, 451), which share
                // the diagonal a-d.
                const uint32_t a = y * (k_grid + 1) + x, b = a + 1, c = a + k_grid + 1, d = c + 1;
                field.indices.insert(field.indices.end(), {a, b, d, a, d, c});
            }
        }
        return field;
    }();
    return s_field;
}

struct Rays
{
    std::vector<glm::vec3> origins, directions;
};

// The generator restarts from the same seed on each call, so a smaller count yields the first rays
// of a larger one.
Rays MakeRays(size_t count)
{
    Rays rays;
    std::mt19937 random(5);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (size_t i = 0; i < count; ++i)
    {
        rays.origins.emplace_back(unit(random), unit(random), 1.0f);
        // Before normalising, x and y lie within 0.5 of zero and z is -2, so a ray falling from z
        // = 1 to 0 drifts at most 0.25 along each axis. Rays near the border can miss the field.
        rays.directions.push_back(glm::normalize(glm::vec3(unit(random) - 0.5f, unit(random) - 0.5f, -2.0f)));
    }
    return rays;
}

void BM_CollisionMeshRays(benchmark::State& state)
{
    QV::CollisionMesh mesh;
    // Built once before timing, so the rate covers the queries alone.
    mesh.Build(Field().vertices, Field().indices);
    const Rays rays = MakeRays(100000);
    for (auto _ : state)
    {
        int hits = 0;
        for (size_t i = 0; i < rays.origins.size(); ++i)
        {
            float distance = 0.0f;
            hits += mesh.Raycast(rays.origins[i], rays.directions[i], distance) ? 1 : 0;
        }
        benchmark::DoNotOptimize(hits);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(rays.origins.size()));
}
BENCHMARK(BM_CollisionMeshRays)->Unit(benchmark::kMillisecond);

// The reference: every triangle for every ray (Moller-Trumbore), on 1,000 of the rays.
void BM_BruteForceRays(benchmark::State& state)
{
    const HeightField& field = Field();
    const Rays rays = MakeRays(1000);
    // Vertex i occupies floats 3i to 3i + 2.
    auto vertex = [&](uint32_t i) { return glm::vec3(field.vertices[3 * i], field.vertices[3 * i + 1], field.vertices[3 * i + 2]); };
    for (auto _ : state)
    {
        int hits = 0;
        for (size_t r = 0; r < rays.origins.size(); ++r)
        {
            const glm::vec3 o = rays.origins[r], d = rays.directions[r];
            float nearest = 1e16f;
            bool hit = false;
            for (size_t t = 0; t < field.indices.size(); t += 3)
            {
                const glm::vec3 a = vertex(field.indices[t]), e1 = vertex(field.indices[t + 1]) - a,
                                e2 = vertex(field.indices[t + 2]) - a;
                const glm::vec3 p = glm::cross(d, e2);
                // Zero means the ray is parallel to the triangle's plane. The sign is not tested,
                // so both faces count.
                const float det = glm::dot(e1, p);
                if (det == 0.0f)
                    continue;
                const float inv = 1.0f / det;
                const glm::vec3 s = o - a;
                // u and v are the hit's weights along e1 and e2, and each test can end the work
                // early. With a at the origin, e1 = (1, 0, 0), e2 = (0, 1, 0), o = (0.25, 0.25, 1)
                // and d = (0, 0, -1): det = 1, u = 0.25, v = 0.25, dist = 1, a hit.
                const float u = glm::dot(s, p) * inv;
                if (u < 0.0f || u > 1.0f)
                    continue;
                const glm::vec3 q = glm::cross(s, e1);
                const float v = glm::dot(d, q) * inv;
                if (v < 0.0f || u + v > 1.0f)
                    continue;
                const float dist = glm::dot(e2, q) * inv;
                // Hits behind the origin are dropped. The scan goes on after a hit, since a later
                // triangle may be nearer.
                if (dist >= 0.0f && dist < nearest)
                {
                    nearest = dist;
                    hit = true;
                }
            }
            hits += hit ? 1 : 0;
        }
        benchmark::DoNotOptimize(hits);
    }
    // Counts 1,000 rays per iteration against 100,000 in the tree benchmark; only the per-ray
    // rates are comparable.
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(rays.origins.size()));
}
BENCHMARK(BM_BruteForceRays)->Unit(benchmark::kMillisecond);

constexpr int k_rows = 40;
constexpr int k_columns = 50;

std::unique_ptr<QV::GUIElement> ButtonTree()
{
    auto root = std::make_unique<QV::GUIElement>();
    for (int row = 0; row < k_rows; ++row)
    {
        for (int column = 0; column < k_columns; ++column)
        {
            auto* button = new QV::GUIButton();
            button->SetAction("b");
            // In rel units the steps fill 50 x 2.0 = 100 across and 40 x 2.5 = 100 down. Sizes of
            // 1.8 and 2.2 leave gaps, so buttons do not overlap and some points hit none.
            button->AddConstraint(QV::ConstraintKind::left, QV::ConstraintUnit::rel, 2.0f * column);
            button->AddConstraint(QV::ConstraintKind::top, QV::ConstraintUnit::rel, 2.5f * row);
            button->AddConstraint(QV::ConstraintKind::width, QV::ConstraintUnit::rel, 1.8f);
            button->AddConstraint(QV::ConstraintKind::height, QV::ConstraintUnit::rel, 2.2f);
            root->AddChild(button);
        }
    }
    QV::GUISurface surface;
    surface.aspect = 16.0f / 9.0f;
    surface.width = 1920;
    surface.height = 1080;
    // Comes after all children are added, because the reference loop reads their laid-out centres
    // and half sizes.
    root->Layout(surface, 0.0f, false);
    return root;
}

std::vector<glm::vec2> Points()
{
    std::mt19937 random(9);
    std::uniform_real_distribution<float> x(-16.0f / 9.0f, 16.0f / 9.0f), y(-1.0f, 1.0f);
    // A power of two, so that the benchmarks can wrap their index with & 4095: move 4096 uses
    // point 0 again.
    std::vector<glm::vec2> points(4096);
    for (glm::vec2& p : points)
        p = glm::vec2(x(random), y(random));
    return points;
}

void BM_PointerMovesOverTree(benchmark::State& state)
{
    std::unique_ptr<QV::GUIElement> root = ButtonTree();
    QV::EventManager events;
    root->RegisterEvents(&events, 1);
    const std::vector<glm::vec2> points = Points();
    size_t i = 0;
    for (auto _ : state)
    {
        const glm::vec2 p = points[i++ & 4095];
        events.Dispatch(QV::GUIPointerMoveEvent{p.x, p.y, 0}, 1);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PointerMovesOverTree);

// The reference: the last of the same rectangles that holds the point.
void BM_BareRectangleLoop(benchmark::State& state)
{
    std::unique_ptr<QV::GUIElement> root = ButtonTree();
    std::vector<glm::vec4> rectangles;
    // Centre in x and y, half size in z and w.
    for (const QV::GUIElement* child : root->GetChildren())
        rectangles.emplace_back(child->GetLayoutCentre(), child->GetLayoutHalfSize());
    const std::vector<glm::vec2> points = Points();
    size_t i = 0;
    for (auto _ : state)
    {
        const glm::vec2 p = points[i++ & 4095];
        int found = -1;
        // Running backwards, the first match is the last rectangle holding the point. A point in a
        // gap costs all 2,000 tests and leaves found at -1.
        for (int r = static_cast<int>(rectangles.size()) - 1; r >= 0; --r)
        {
            const glm::vec4& rect = rectangles[r];
            if (std::abs(p.x - rect.x) <= rect.z && std::abs(p.y - rect.y) <= rect.w)
            {
                found = r;
                break;
            }
        }
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BareRectangleLoop);
}  // namespace

int main(int argc, char** argv)
{
    return BenchSupport::RunWithRatios(argc, argv,
                                       {{"BM_CollisionMeshRays", "BM_BruteForceRays"},
                                        {"BM_PointerMovesOverTree", "BM_BareRectangleLoop"}});
}
