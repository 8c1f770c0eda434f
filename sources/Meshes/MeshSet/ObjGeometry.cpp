#include "Meshes/MeshSet/ObjGeometry.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <future>
#include <limits>
#include <system_error>

#include <sched.h>

namespace
{

bool ObjIsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

const char* ObjSkipSpace(const char* at, const char* end)
{
    while (at < end && ObjIsSpace(*at))
        ++at;
    return at;
}

const char* ObjSkipToken(const char* at, const char* end)
{
    while (at < end && !ObjIsSpace(*at))
        ++at;
    return at;
}

// The number at the start of the next token; the token's rest (as in "3.1+e2") is passed over. False when
// the token does not start with a number or the line has no more tokens.
bool ObjReadNumber(const char*& at, const char* end, float& value)
{
    at = ObjSkipSpace(at, end);
    const char* start = at;
    // The text number may carry a sign of its own: "+1" is as common as "-1".
    if (start < end && *start == '+')
        ++start;
    const std::from_chars_result read = std::from_chars(start, end, value, std::chars_format::general);
    if (read.ec == std::errc::result_out_of_range)
    {
        // Beyond the float range: kept as the infinity or zero it stands for (the store refuses an infinity);
        // beyond the double range too, it is no number this reader can hold.
        double wide = 0.0;
        if (std::from_chars(start, end, wide, std::chars_format::general).ec != std::errc())
            return false;
        value = float(wide);
    }
    else if (read.ec != std::errc())
        return false;
    at = ObjSkipToken(at, end);
    return true;
}

// One field of a corner ("12", "-3"); `at` stops at the '/' or space after it. 0 when the field is empty.
bool ObjReadIndex(const char*& at, const char* end, int64_t& value)
{
    value = 0;
    if (at >= end || *at == '/' || ObjIsSpace(*at))
        return true;
    const char* start = at + (*at == '+' ? 1 : 0);
    const std::from_chars_result read = std::from_chars(start, end, value);
    if (read.ec != std::errc() || value == 0)
        return false;
    at = read.ptr;
    return true;
}

bool ObjKeyword(const char* at, const char* end, const char* word)
{
    const size_t length = std::strlen(word);
    return size_t(end - at) >= length && std::memcmp(at, word, length) == 0 &&
           (size_t(end - at) == length || ObjIsSpace(at[length]));
}

// A corner as read: indices resolved against the counts at its line (0-based; -1 for no texcoord; below -1
// for one counted back past the first line, refused once every line is read).
struct ObjCorner
{
    int32_t position;
    int32_t texcoord;
};

// The most vertices, texture coordinates and face corners of one text (what a stored mesh can hold).
constexpr size_t k_objMaxElements = size_t(1) << 28;

} // namespace

namespace
{

// What one stretch of whole lines holds. Indices counted back from their line ("-1") are resolved within the
// stretch and listed, so that the count of the stretches before can be added when the stretches are joined.
struct ObjChunk
{
    std::vector<float> positions, colours, texcoords;
    bool anyColour = false;
    std::vector<ObjCorner> corners;
    std::vector<uint32_t> relativePositions, relativeTexcoords; // into `corners`
    std::vector<uint32_t> faceSizes;
    // Per face, a slot of `materialNames`, -1 for none, or -2 for the one in force where the stretch begins.
    std::vector<int32_t> faceMaterials;
    std::vector<uint64_t> faceLines; // within the stretch
    std::vector<std::string> materialNames;
    int32_t lastMaterial = -2;
    std::vector<std::vector<std::string>> libraries;
    uint64_t lines = 0;
    uint64_t errorLine = 0; // within the stretch; 0: none
    std::string error;
};

// Indices of a corner within the reach of one text: past it they name nothing (refused when resolved).
int32_t ObjNarrow(int64_t index)
{
    return int32_t(std::clamp<int64_t>(index, -(int64_t(1) << 30), int64_t(k_objMaxElements)));
}

void ReadObjChunk(const char* begin, const char* end, ObjChunk& chunk)
{
    // Room for the lists as a stretch of usual lines fills them ("v" and "f" lines of a few dozen bytes, three
    // numbers each), so that they are not copied over and over while they grow; room not filled is never
    // touched.
    const size_t bytes = size_t(end - begin);
    chunk.positions.reserve(bytes / 8);
    chunk.corners.reserve(bytes / 8);
    chunk.faceSizes.reserve(bytes / 24);
    chunk.faceMaterials.reserve(bytes / 24);
    chunk.faceLines.reserve(bytes / 24);
    int32_t material = -2;
    const auto fail = [&](const char* why) {
        chunk.errorLine = chunk.lines;
        chunk.error = why;
    };
    for (const char* line = begin; line < end;)
    {
        ++chunk.lines;
        const char* lineEnd = static_cast<const char*>(std::memchr(line, '\n', size_t(end - line)));
        if (!lineEnd)
            lineEnd = end;
        const char* at = ObjSkipSpace(line, lineEnd);
        const char* next = lineEnd + (lineEnd < end ? 1 : 0);
        if (at + 1 < lineEnd && at[0] == 'v' && ObjIsSpace(at[1]))
        {
            at += 2;
            float xyz[3], rgb[3];
            for (float& c : xyz)
                if (!ObjReadNumber(at, lineEnd, c))
                    return fail("a vertex without three coordinates");
            const bool coloured = ObjReadNumber(at, lineEnd, rgb[0]) && ObjReadNumber(at, lineEnd, rgb[1]) &&
                                  ObjReadNumber(at, lineEnd, rgb[2]);
            if (coloured && !chunk.anyColour)
            {
                chunk.anyColour = true;
                chunk.colours.assign(chunk.positions.size(), 1.0f);
            }
            if (chunk.positions.size() >= 3 * k_objMaxElements)
                return fail("more than 2^28 vertices");
            chunk.positions.insert(chunk.positions.end(), xyz, xyz + 3);
            if (chunk.anyColour)
            {
                if (coloured)
                    chunk.colours.insert(chunk.colours.end(), rgb, rgb + 3);
                else
                    chunk.colours.insert(chunk.colours.end(), 3, 1.0f);
            }
        }
        else if (at + 2 < lineEnd && at[0] == 'v' && at[1] == 't' && ObjIsSpace(at[2]))
        {
            at += 3;
            float uv[2] = {0.0f, 0.0f};
            if (ObjReadNumber(at, lineEnd, uv[0]))
                ObjReadNumber(at, lineEnd, uv[1]);
            if (chunk.texcoords.size() >= 2 * k_objMaxElements)
                return fail("more than 2^28 texture coordinates");
            chunk.texcoords.insert(chunk.texcoords.end(), uv, uv + 2);
        }
        else if (at + 1 < lineEnd && at[0] == 'f' && ObjIsSpace(at[1]))
        {
            at += 2;
            const int64_t positionCount = int64_t(chunk.positions.size() / 3);
            const int64_t texcoordCount = int64_t(chunk.texcoords.size() / 2);
            uint32_t count = 0;
            for (at = ObjSkipSpace(at, lineEnd); at < lineEnd; at = ObjSkipSpace(at, lineEnd))
            {
                int64_t v = 0, t = 0, n = 0;
                if (!ObjReadIndex(at, lineEnd, v) || v == 0)
                    return fail("a face corner that is no vertex number");
                if (at < lineEnd && *at == '/')
                {
                    ++at;
                    if (!ObjReadIndex(at, lineEnd, t))
                        return fail("a face corner whose texture coordinate is no number");
                    if (at < lineEnd && *at == '/')
                    {
                        ++at;
                        if (!ObjReadIndex(at, lineEnd, n))
                            return fail("a face corner whose normal is no number");
                    }
                }
                if (at < lineEnd && !ObjIsSpace(*at))
                    return fail("a face corner that is no vertex number");
                if (chunk.corners.size() >= k_objMaxElements)
                    return fail("more than 2^28 face corners");
                if (v < 0)
                    chunk.relativePositions.push_back(uint32_t(chunk.corners.size()));
                if (t < 0)
                    chunk.relativeTexcoords.push_back(uint32_t(chunk.corners.size()));
                chunk.corners.push_back({ObjNarrow(v > 0 ? v - 1 : positionCount + v),
                                         ObjNarrow(t > 0 ? t - 1 : t < 0 ? texcoordCount + t : -1)});
                ++count;
            }
            // Points and lines written as faces are no surface.
            if (count < 3)
            {
                chunk.corners.resize(chunk.corners.size() - count);
                while (!chunk.relativePositions.empty() && chunk.relativePositions.back() >= chunk.corners.size())
                    chunk.relativePositions.pop_back();
                while (!chunk.relativeTexcoords.empty() && chunk.relativeTexcoords.back() >= chunk.corners.size())
                    chunk.relativeTexcoords.pop_back();
            }
            else
            {
                chunk.faceSizes.push_back(count);
                chunk.faceMaterials.push_back(material);
                chunk.faceLines.push_back(chunk.lines);
            }
        }
        else if (ObjKeyword(at, lineEnd, "usemtl"))
        {
            at = ObjSkipSpace(at + 6, lineEnd);
            const char* nameEnd = lineEnd;
            while (nameEnd > at && ObjIsSpace(nameEnd[-1]))
                --nameEnd;
            const std::string name(at, nameEnd);
            const auto found = std::find(chunk.materialNames.begin(), chunk.materialNames.end(), name);
            material = int32_t(found - chunk.materialNames.begin());
            if (found == chunk.materialNames.end())
                chunk.materialNames.push_back(name);
            chunk.lastMaterial = material;
        }
        else if (ObjKeyword(at, lineEnd, "mtllib"))
        {
            std::vector<std::string> names;
            for (at = ObjSkipSpace(at + 6, lineEnd); at < lineEnd; at = ObjSkipSpace(at, lineEnd))
            {
                const char* nameEnd = ObjSkipToken(at, lineEnd);
                names.emplace_back(at, nameEnd);
                at = nameEnd;
            }
            if (!names.empty())
                chunk.libraries.push_back(std::move(names));
        }
        line = next;
    }
}

// The cores this process may run on.
unsigned ObjCoresAllowed()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    return sched_getaffinity(0, sizeof(set), &set) == 0 ? unsigned(std::max(1, CPU_COUNT(&set))) : 1u;
}

} // namespace

bool ReadObjGeometry(const char* text, size_t size, ObjGeometry& out, std::string& error, size_t stretchBytes)
{
    out = ObjGeometry();
    // Large texts are read in stretches of whole lines side by side, one per core (at most eight, each of at
    // least `stretchBytes`), then joined in the order of the file.
    const size_t stretches =
        std::max<size_t>(1, std::min<size_t>({ObjCoresAllowed(), 8, size / std::max<size_t>(stretchBytes, 1)}));
    std::vector<const char*> bounds = {text};
    for (size_t k = 1; k < stretches; ++k)
    {
        const char* from = std::max(bounds.back(), text + size * k / stretches);
        const char* newline = static_cast<const char*>(std::memchr(from, '\n', size_t(text + size - from)));
        if (!newline)
            break;
        bounds.push_back(newline + 1);
    }
    bounds.push_back(text + size);
    std::vector<ObjChunk> chunks(bounds.size() - 1);
    {
        std::vector<std::future<void>> readers;
        for (size_t k = 1; k < chunks.size(); ++k)
        {
            const auto read = [&, k] { ReadObjChunk(bounds[k], bounds[k + 1], chunks[k]); };
            try
            {
                readers.push_back(std::async(std::launch::async, read));
            }
            catch (const std::system_error&)
            {
                readers.push_back(std::async(std::launch::deferred, read)); // no thread to be had
            }
        }
        ReadObjChunk(bounds[0], bounds[1], chunks[0]);
        for (std::future<void>& reader : readers)
            reader.get();
    }

    // The stretches joined: the first refusal in the file's order, else the vertex lists in order, the corners
    // that count back moved past the vertices before their stretch, the materials by name.
    uint64_t lineNumber = 0;
    const auto fail = [&](const std::string& why) {
        error = "line " + std::to_string(lineNumber) + ": " + why;
        return false;
    };
    size_t positionTotal = 0, texcoordTotal = 0, cornerTotal = 0, triangleCount = 0;
    for (const ObjChunk& chunk : chunks)
    {
        if (chunk.errorLine)
        {
            lineNumber += chunk.errorLine;
            return fail(chunk.error);
        }
        lineNumber += chunk.lines;
        positionTotal += chunk.positions.size();
        texcoordTotal += chunk.texcoords.size();
        cornerTotal += chunk.corners.size();
        for (uint32_t count : chunk.faceSizes)
            triangleCount += count - 2;
    }
    if (positionTotal > 3 * k_objMaxElements)
        return fail("more than 2^28 vertices");
    if (texcoordTotal > 2 * k_objMaxElements)
        return fail("more than 2^28 texture coordinates");
    if (cornerTotal > k_objMaxElements)
        return fail("more than 2^28 face corners");
    const bool anyColour = std::any_of(chunks.begin(), chunks.end(), [](const ObjChunk& c) { return c.anyColour; });
    if (chunks.size() == 1)
    {
        out.positions = std::move(chunks[0].positions);
        out.colours = std::move(chunks[0].colours);
        out.texcoords = std::move(chunks[0].texcoords);
    }
    out.positions.reserve(positionTotal);
    out.colours.reserve(anyColour ? positionTotal : 0);
    out.texcoords.reserve(texcoordTotal);
    // Per stretch, its material slots in the whole text's, and the slot in force where it begins.
    std::vector<std::vector<int32_t>> slotsOf(chunks.size());
    std::vector<int32_t> materialAtStart(chunks.size(), -1);
    int32_t material = -1;
    for (size_t k = 0; k < chunks.size(); ++k)
    {
        ObjChunk& chunk = chunks[k];
        // A single stretch's lists are the text's already (moved above).
        int32_t positionBase = 0, texcoordBase = 0;
        if (chunks.size() > 1)
        {
            positionBase = int32_t(out.positions.size() / 3);
            texcoordBase = int32_t(out.texcoords.size() / 2);
            out.positions.insert(out.positions.end(), chunk.positions.begin(), chunk.positions.end());
            if (chunk.anyColour)
                out.colours.insert(out.colours.end(), chunk.colours.begin(), chunk.colours.end());
            else if (anyColour)
                out.colours.insert(out.colours.end(), chunk.positions.size(), 1.0f);
            out.texcoords.insert(out.texcoords.end(), chunk.texcoords.begin(), chunk.texcoords.end());
            std::vector<float>().swap(chunk.positions);
            std::vector<float>().swap(chunk.colours);
            std::vector<float>().swap(chunk.texcoords);
        }
        for (uint32_t c : chunk.relativePositions)
            chunk.corners[c].position += positionBase;
        for (uint32_t c : chunk.relativeTexcoords)
            chunk.corners[c].texcoord += texcoordBase;
        materialAtStart[k] = material;
        for (const std::string& name : chunk.materialNames)
        {
            const auto found = std::find(out.materialNames.begin(), out.materialNames.end(), name);
            slotsOf[k].push_back(int32_t(found - out.materialNames.begin()));
            if (found == out.materialNames.end())
                out.materialNames.push_back(name);
        }
        if (chunk.lastMaterial >= 0)
            material = slotsOf[k][size_t(chunk.lastMaterial)];
        for (auto& names : chunk.libraries)
            out.libraries.push_back(std::move(names));
    }

    // Faces into triangles, in the order of the file: each stretch's into its own part of the lists, side by
    // side as they were read.
    const int64_t positionCount = int64_t(out.positions.size() / 3);
    const int64_t texcoordCount = int64_t(out.texcoords.size() / 2);
    std::vector<size_t> firstTriangle(chunks.size() + 1, 0);
    for (size_t k = 0; k < chunks.size(); ++k)
    {
        size_t triangles = 0;
        for (uint32_t count : chunks[k].faceSizes)
            triangles += count - 2;
        firstTriangle[k + 1] = firstTriangle[k] + triangles;
    }
    out.triangles.resize(triangleCount * 3);
    if (texcoordCount > 0)
        out.triangleTexcoords.resize(triangleCount * 3);
    if (!out.materialNames.empty())
        out.triangleMaterials.resize(triangleCount);
    const glm::vec3* points = reinterpret_cast<const glm::vec3*>(out.positions.data());
    // A stretch's first refusal: its line within the stretch (0: none) and why.
    std::vector<std::pair<uint64_t, std::string>> refusals(chunks.size());
    const auto cutStretch = [&](size_t k) {
        const ObjChunk& chunk = chunks[k];
        std::vector<glm::vec3> polygonPositions;
        std::vector<uint32_t> polygon, cut;
        // Cutting polygons is bounded for the whole text (shared out among the stretches): a text of huge
        // concave polygons is fanned past it.
        uint64_t work = (uint64_t(1) << 30) / chunks.size();
        size_t triangle = firstTriangle[k];
        size_t first = 0;
        for (size_t f = 0; f < chunk.faceSizes.size(); ++f)
        {
            const uint32_t count = chunk.faceSizes[f];
            const ObjCorner* face = chunk.corners.data() + first;
            first += count;
            for (uint32_t c = 0; c < count; ++c)
                if (face[c].position < 0 || face[c].position >= positionCount)
                {
                    refusals[k] = {chunk.faceLines[f], "a face names vertex " + std::to_string(face[c].position + 1) +
                                                           " of " + std::to_string(positionCount)};
                    return;
                }
            const int32_t slot = chunk.faceMaterials[f];
            const int32_t faceMaterial = slot == -2 ? materialAtStart[k] : slot < 0 ? slot : slotsOf[k][size_t(slot)];
            const auto emit = [&](uint32_t a, uint32_t b, uint32_t c) {
                const uint32_t corners[3] = {a, b, c};
                for (size_t j = 0; j < 3; ++j)
                {
                    const ObjCorner& corner = face[corners[j]];
                    out.triangles[triangle * 3 + j] = uint32_t(corner.position);
                    if (texcoordCount > 0)
                        out.triangleTexcoords[triangle * 3 + j] =
                            corner.texcoord >= 0 && corner.texcoord < texcoordCount ? corner.texcoord : -1;
                }
                if (!out.materialNames.empty())
                    out.triangleMaterials[triangle] = faceMaterial;
                ++triangle;
            };
            if (count == 3)
            {
                emit(0, 1, 2);
                continue;
            }
            polygon.resize(count);
            polygonPositions.resize(count);
            for (uint32_t c = 0; c < count; ++c)
            {
                polygon[c] = c;
                polygonPositions[c] = points[face[c].position];
            }
            cut.clear();
            PolygonTriangles(polygonPositions, polygon.data(), count, cut, work);
            for (size_t t = 0; t + 2 < cut.size(); t += 3)
                emit(cut[t], cut[t + 1], cut[t + 2]);
        }
    };
    {
        std::vector<std::future<void>> cutters;
        for (size_t k = 1; k < chunks.size(); ++k)
        {
            try
            {
                cutters.push_back(std::async(std::launch::async, cutStretch, k));
            }
            catch (const std::system_error&)
            {
                cutters.push_back(std::async(std::launch::deferred, cutStretch, k));
            }
        }
        cutStretch(0);
        for (std::future<void>& cutter : cutters)
            cutter.get();
    }
    lineNumber = 0;
    for (size_t k = 0; k < chunks.size(); ++k)
    {
        if (refusals[k].first)
        {
            lineNumber += refusals[k].first;
            return fail(refusals[k].second);
        }
        lineNumber += chunks[k].lines;
    }
    return true;
}

namespace
{

// Twice the signed area of the triangle (a, b, c) in the plane.
double ObjCross(const glm::dvec2& a, const glm::dvec2& b, const glm::dvec2& c)
{
    return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
}

} // namespace

void PolygonTriangles(const std::vector<glm::vec3>& positions, const uint32_t* corners, size_t count,
                      std::vector<uint32_t>& triangles, uint64_t& work)
{
    if (count < 3)
        return;
    // The plane of the polygon (Newell's normal), and the corners drawn onto the axis plane it faces most.
    glm::dvec3 normal(0.0);
    for (size_t i = 0; i < count; ++i)
    {
        const glm::dvec3 a(positions[corners[i]]), b(positions[corners[(i + 1) % count]]);
        normal += glm::dvec3((a.y - b.y) * (a.z + b.z), (a.z - b.z) * (a.x + b.x), (a.x - b.x) * (a.y + b.y));
    }
    const glm::dvec3 magnitude = glm::abs(normal);
    const int drop = magnitude.x >= magnitude.y && magnitude.x >= magnitude.z ? 0 : magnitude.y >= magnitude.z ? 1 : 2;
    std::vector<glm::dvec2> flat(count);
    for (size_t i = 0; i < count; ++i)
    {
        const glm::dvec3 p(positions[corners[i]]);
        flat[i] = drop == 0 ? glm::dvec2(p.y, p.z) : drop == 1 ? glm::dvec2(p.z, p.x) : glm::dvec2(p.x, p.y);
    }
    double area = 0.0;
    for (size_t i = 0; i < count; ++i)
        area += flat[i].x * flat[(i + 1) % count].y - flat[(i + 1) % count].x * flat[i].y;
    // Corners turning the polygon's way are convex.
    const double turn = area < 0.0 ? -1.0 : 1.0;

    std::vector<size_t> previous(count), following(count);
    for (size_t i = 0; i < count; ++i)
    {
        previous[i] = (i + count - 1) % count;
        following[i] = (i + 1) % count;
    }
    const auto convex = [&](size_t i) { return turn * ObjCross(flat[previous[i]], flat[i], flat[following[i]]) > 0.0; };
    // An ear: a convex corner whose triangle holds no other corner (`border`: on its border included).
    // Corners at the same place as one of the triangle's (the two visits of a bridge) do not count: the
    // bridge's two sides touch there.
    const auto isEar = [&](size_t i, bool border) {
        if (!convex(i))
            return false;
        const size_t a = previous[i], c = following[i];
        const glm::dvec2 &pa = flat[a], &pb = flat[i], &pc = flat[c];
        for (size_t j = following[c]; j != a; j = following[j])
        {
            if (work == 0)
                return false;
            --work;
            const glm::dvec2& p = flat[j];
            if (p == pa || p == pb || p == pc)
                continue;
            const double ab = turn * ObjCross(pa, pb, p), bc = turn * ObjCross(pb, pc, p), ca = turn * ObjCross(pc, pa, p);
            if (border ? (ab >= 0.0 && bc >= 0.0 && ca >= 0.0) : (ab > 0.0 && bc > 0.0 && ca > 0.0))
                return false;
        }
        return true;
    };
    size_t remaining = count;
    size_t at = 0;
    while (remaining > 3 && work > 0)
    {
        // A round over the remaining corners looks for an ear whose triangle touches no other corner, then
        // for one that only touches some; a polygon without either (it crosses itself, or what is left is
        // flat) loses a convex corner, or failing that its current one.
        size_t ear = count;
        for (bool border : {true, false})
        {
            size_t i = at;
            for (size_t tried = 0; tried < remaining && ear == count && work > 0; ++tried, i = following[i])
                if (isEar(i, border))
                    ear = i;
            if (ear != count)
                break;
        }
        if (ear == count && work == 0)
            break;
        if (ear == count)
        {
            ear = at;
            for (size_t k = 0, j = at; k < remaining; ++k, j = following[j])
                if (convex(j))
                {
                    ear = j;
                    break;
                }
        }
        triangles.insert(triangles.end(), {corners[previous[ear]], corners[ear], corners[following[ear]]});
        following[previous[ear]] = following[ear];
        previous[following[ear]] = previous[ear];
        at = previous[ear];
        --remaining;
    }
    // What is left (three corners, or more when the work ran out) is fanned.
    for (size_t k = 0, first = at, j = following[at]; k + 2 < remaining; ++k, j = following[j])
        triangles.insert(triangles.end(), {corners[first], corners[j], corners[following[j]]});
}
