#include "Foundation/MeshSet/ObjGeometry.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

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

bool ReadObjGeometry(const char* text, size_t size, ObjGeometry& out, std::string& error)
{
    out = ObjGeometry();
    // The corners of every face and, per face, its corner count and material slot; cut into triangles once
    // every vertex is known (a face may name a vertex given further down).
    std::vector<ObjCorner> corners;
    std::vector<uint32_t> faceSizes;
    std::vector<int32_t> faceMaterials;
    std::vector<uint64_t> faceLines;
    int32_t material = -1;
    bool anyColour = false;
    const char* const end = text + size;
    uint64_t lineNumber = 0;
    const auto fail = [&](const std::string& why) {
        error = "line " + std::to_string(lineNumber) + ": " + why;
        return false;
    };
    for (const char* line = text; line < end;)
    {
        ++lineNumber;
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
            if (coloured && !anyColour)
            {
                anyColour = true;
                out.colours.assign(out.positions.size(), 1.0f);
            }
            if (out.positions.size() >= 3 * k_objMaxElements)
                return fail("more than 2^28 vertices");
            out.positions.insert(out.positions.end(), xyz, xyz + 3);
            if (anyColour)
            {
                if (coloured)
                    out.colours.insert(out.colours.end(), rgb, rgb + 3);
                else
                    out.colours.insert(out.colours.end(), 3, 1.0f);
            }
        }
        else if (at + 2 < lineEnd && at[0] == 'v' && at[1] == 't' && ObjIsSpace(at[2]))
        {
            at += 3;
            float uv[2] = {0.0f, 0.0f};
            if (ObjReadNumber(at, lineEnd, uv[0]))
                ObjReadNumber(at, lineEnd, uv[1]);
            if (out.texcoords.size() >= 2 * k_objMaxElements)
                return fail("more than 2^28 texture coordinates");
            out.texcoords.insert(out.texcoords.end(), uv, uv + 2);
        }
        else if (at + 1 < lineEnd && at[0] == 'f' && ObjIsSpace(at[1]))
        {
            at += 2;
            const int64_t positionCount = int64_t(out.positions.size() / 3);
            const int64_t texcoordCount = int64_t(out.texcoords.size() / 2);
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
                if (corners.size() >= k_objMaxElements)
                    return fail("more than 2^28 face corners");
                const int64_t position = v > 0 ? v - 1 : positionCount + v;
                const int64_t texcoord = t > 0 ? t - 1 : t < 0 ? texcoordCount + t : -1;
                // Past the most a text holds, as past its end: no vertex of it.
                const auto narrow = [](int64_t index) {
                    return int32_t(std::clamp<int64_t>(index, -2, int64_t(k_objMaxElements)));
                };
                corners.push_back({narrow(position), narrow(texcoord)});
                ++count;
            }
            // Points and lines written as faces are no surface.
            if (count < 3)
                corners.resize(corners.size() - count);
            else
            {
                faceSizes.push_back(count);
                faceMaterials.push_back(material);
                faceLines.push_back(lineNumber);
            }
        }
        else if (ObjKeyword(at, lineEnd, "usemtl"))
        {
            at = ObjSkipSpace(at + 6, lineEnd);
            const char* nameEnd = lineEnd;
            while (nameEnd > at && ObjIsSpace(nameEnd[-1]))
                --nameEnd;
            const std::string name(at, nameEnd);
            const auto found = std::find(out.materialNames.begin(), out.materialNames.end(), name);
            material = int32_t(found - out.materialNames.begin());
            if (found == out.materialNames.end())
                out.materialNames.push_back(name);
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
                out.libraries.push_back(std::move(names));
        }
        line = next;
    }

    // Faces into triangles, in the order of the file.
    const int64_t positionCount = int64_t(out.positions.size() / 3);
    const int64_t texcoordCount = int64_t(out.texcoords.size() / 2);
    size_t triangleCount = 0;
    for (uint32_t count : faceSizes)
        triangleCount += count - 2;
    out.triangles.reserve(triangleCount * 3);
    if (texcoordCount > 0)
        out.triangleTexcoords.reserve(triangleCount * 3);
    if (!out.materialNames.empty())
        out.triangleMaterials.reserve(triangleCount);
    std::vector<glm::vec3> polygonPositions;
    std::vector<uint32_t> polygon, cut;
    // Cutting polygons is bounded for the whole file: a file of huge concave polygons is fanned past it.
    uint64_t work = uint64_t(1) << 30;
    const glm::vec3* points = reinterpret_cast<const glm::vec3*>(out.positions.data());
    size_t first = 0;
    for (size_t f = 0; f < faceSizes.size(); ++f)
    {
        const uint32_t count = faceSizes[f];
        const ObjCorner* face = corners.data() + first;
        first += count;
        for (uint32_t c = 0; c < count; ++c)
            if (face[c].position < 0 || face[c].position >= positionCount)
            {
                lineNumber = faceLines[f];
                return fail("a face names vertex " + std::to_string(face[c].position + 1) + " of " +
                            std::to_string(positionCount));
            }
        const auto emit = [&](uint32_t a, uint32_t b, uint32_t c) {
            for (uint32_t k : {a, b, c})
            {
                out.triangles.push_back(uint32_t(face[k].position));
                if (texcoordCount > 0)
                    out.triangleTexcoords.push_back(face[k].texcoord >= 0 && face[k].texcoord < texcoordCount
                                                        ? int32_t(face[k].texcoord)
                                                        : -1);
            }
            if (!out.materialNames.empty())
                out.triangleMaterials.push_back(faceMaterials[f]);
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
