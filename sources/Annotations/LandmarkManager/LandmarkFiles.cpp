// The landmark files: the basic and placed CSV exports, the CSV import that replaces every stored landmark,
// the single-project TPS block and the multi-project CSV and TPS exports.
//
// Every export is plain text with a single line feed at each line end and real numbers in the six-decimal
// fixed form; files are replaced atomically. Labels are written between double quotes with a backslash before
// any quote or backslash they hold (and before a comma or line break that follows a quote). The import reads
// RFC 4180 records (QV::CsvReader) that also take these backslash escapes, so that it reads both its own exports
// and what spreadsheets and scripts write.

#include <algorithm>
#include <cctype>
#include <charconv>
#include <climits>
#include <cmath>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "Annotations/LandmarkManager/LandmarkManager.h"
#include "SceneObjects/InteractiveObject/ManagerServices.h"
#include "SceneObjects/InteractiveObject/ObjectScene.h"
#include "ProjectFileIO/MetaFiles.h"
#include "ProjectFileIO/Project.h"
#include "Framework/ColorPalette.h"
#include "Framework/FileSystem/AtomicFile.h"
#include "Framework/FileSystem/QVCsv.h"
#include "Framework/QVAssert.h"

namespace
{

using Frame = ProjectIO::CoordinateFrame;

// "%f" of the value widened to double, without the locale.
std::string LandmarkFixed(double value)
{
    // NaN is the one value unequal to itself. Its sign has to come from signbit, since no
    // comparison can tell it, and the fixed spellings keep the text independent of the library's
    // own form for values that are not finite.
    if (value != value)
        return std::signbit(value) ? "-nan" : "nan";
    if (std::isinf(value))
        return value < 0 ? "-inf" : "inf";
    // The largest double has 309 digits before the point; with sign, point and six decimals that
    // makes 317 characters, so the buffer cannot run out and the result needs no error check. 1.5
    // becomes "1.500000".
    char buffer[400];
    const auto result = std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::fixed, 6);
    return std::string(buffer, result.ptr);
}

// A quote just before a comma or a line break gets a backslash before that character as well: the import takes
// \" followed by a comma or a line end as the closing quote of a field that ends in a backslash.
std::string LandmarkQuoted(const std::string& text)
{
    // The text a",b leaves as "a\"\,b": the quote is escaped, and the comma behind it gets its own
    // backslash. A quote at the very end of the text gets just the one before it.
    std::string out = "\"";
    for (size_t i = 0; i < text.size(); ++i)
    {
        const char c = text[i];
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
        if (c == '"' && i + 1 < text.size() && (text[i + 1] == ',' || text[i + 1] == '\n' || text[i + 1] == '\r'))
            out += '\\';
    }
    return out + "\"";
}

std::string LandmarkColourFields(const glm::ivec3& c)
{
    return std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b);
}

std::string LandmarkKind(const LandmarkManager::PointLandmark& landmark)
{
    // IngestCSV compares the Type column with these words letter by letter, so a change here must
    // be made there too. "Point" is not tested for: whatever is neither "Multi-Point" nor "Patch"
    // is read as a single point.
    return landmark.isMultiPlacement ? "Multi-Point" : "Point";
}

std::string LandmarkVec3Fields(const glm::vec3& p, const char* separator)
{
    return LandmarkFixed(p.x) + separator + LandmarkFixed(p.y) + separator + LandmarkFixed(p.z);
}

glm::vec3 LandmarkToFrame(const Frame& frame, const glm::vec3& position)
{
    // Positions in all exports pass through here. Origin and units must stay the same as in the
    // FromCustomFrame calls of IngestCSV, or a file written and read back would shift the
    // landmarks.
    return frame.ToCustomFrame(position, Frame::Center, Frame::PhysicalUnits);
}

// A real number at the start of the field after white space, the rest ignored; finite values only.
std::optional<float> LandmarkReadFloat(const std::string& field, std::string& error)
{
    // The cast matters: isspace is undefined for negative char values, which bytes above 127 can
    // be. A field such as "  +1.5mm" gives 1.5.
    size_t i = 0;
    while (i < field.size() && std::isspace(static_cast<unsigned char>(field[i])))
        ++i;
    // from_chars takes no leading plus, so it is stepped over here. "+-3" keeps its plus and is
    // then refused as not a number, instead of passing as -3.
    if (i < field.size() && field[i] == '+' && i + 1 < field.size() && field[i + 1] != '-')
        ++i;
    float value = 0.0f;
    const auto result = std::from_chars(field.data() + i, field.data() + field.size(), value);
    // An empty field ends here as an error too; a missing one has to be sorted out before the
    // call. The finite test is needed because from_chars accepts "inf" and "nan". The quoted text
    // is cut to 64 bytes to keep log lines short, and error is written on failure only.
    if (result.ec == std::errc::invalid_argument)
        error = "\"" + field.substr(0, 64) + "\" is not a number";
    else if (result.ec == std::errc::result_out_of_range || !std::isfinite(value))
        error = "\"" + field.substr(0, 64) + "\" is out of range";
    else
        return value;
    return std::nullopt;
}

std::optional<long> LandmarkReadInteger(const std::string& field, std::string& error)
{
    size_t i = 0;
    while (i < field.size() && std::isspace(static_cast<unsigned char>(field[i])))
        ++i;
    if (i < field.size() && field[i] == '+' && i + 1 < field.size() && field[i + 1] != '-')
        ++i;
    // Parsing stops at the first character that is not a digit, so "3.7" gives 3 without an error,
    // while "x3" is refused.
    long value = 0;
    const auto result = std::from_chars(field.data() + i, field.data() + field.size(), value);
    if (result.ec == std::errc::invalid_argument)
        error = "\"" + field.substr(0, 64) + "\" is not a whole number";
    else if (result.ec == std::errc::result_out_of_range)
        error = "\"" + field.substr(0, 64) + "\" is out of range";
    else
        return value;
    return std::nullopt;
}

// Columns of the import header; -1 when absent.
struct LandmarkColumns
{
    int label = -1, r = -1, g = -1, b = -1, type = -1, multiPlacement = -1, x = -1, y = -1, z = -1;
    int labelX = -1, labelY = -1, labelZ = -1, radius = -1, extraX = -1, extraY = -1, meshName = -1;

    static void Bind(int& column, int index)
    {
        // The first column of a name wins. With both "label" and "landmark" in the header, the one
        // further left supplies the labels.
        if (column < 0)
            column = index;
    }
    void Bind(const std::string& name, int index)
    {
        // Expects names already in lower case and compares them whole, so a name with a space
        // before it binds nothing. An unnamed first column counts as the label column, as in the
        // header ",X,Y,Z". Unknown names are ignored.
        if (name == "label" || name == "landmark" || (name.empty() && index == 0))
            Bind(label, index);
        else if (name == "r")
            Bind(r, index);
        else if (name == "g")
            Bind(g, index);
        else if (name == "b")
            Bind(b, index);
        else if (name == "type")
            Bind(type, index);
        else if (name == "multiplacement")
            Bind(multiPlacement, index);
        else if (name == "x")
            Bind(x, index);
        else if (name == "y")
            Bind(y, index);
        else if (name == "z")
            Bind(z, index);
        else if (name == "label x")
            Bind(labelX, index);
        else if (name == "label y")
            Bind(labelY, index);
        else if (name == "label z")
            Bind(labelZ, index);
        else if (name == "radius")
            Bind(radius, index);
        else if (name == "extrax")
            Bind(extraX, index);
        else if (name == "extray")
            Bind(extraY, index);
        else if (name == "meshname")
            Bind(meshName, index);
    }
};

const std::string* LandmarkField(const std::vector<std::string>& fields, int column)
{
    // Null means either that the header lacks the column or that this line ends before it, as the
    // exports' short lines for unplaced landmarks do. The pointer leads into the record's fields
    // and must not be used after the next record is read.
    return column >= 0 && size_t(column) < fields.size() ? &fields[size_t(column)] : nullptr;
}

// Three columns read as reals; nothing (and no error) when the line lacks any of them.
bool LandmarkReadTriple(const std::vector<std::string>& fields, int a, int b, int c, std::optional<glm::vec3>& out,
                        std::string& error)
{
    // A missing column leaves out empty and still returns true; false is kept for a field that is
    // there but cannot be read, an empty one included.
    const std::string* fa = LandmarkField(fields, a);
    const std::string* fb = LandmarkField(fields, b);
    const std::string* fc = LandmarkField(fields, c);
    if (!fa || !fb || !fc)
        return true;
    const std::optional<float> x = LandmarkReadFloat(*fa, error);
    // Each number is read only if the one before it succeeded, so error names the first bad field
    // of the three.
    const std::optional<float> y = x ? LandmarkReadFloat(*fb, error) : std::nullopt;
    const std::optional<float> z = y ? LandmarkReadFloat(*fc, error) : std::nullopt;
    if (!z)
        return false;
    out = glm::vec3(*x, *y, *z);
    return true;
}

bool LandmarkFinite(const glm::vec3& p)
{
    return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
}

} // namespace

// [SECTION] CSV exports

bool LandmarkManager::DumpBasicCSV(const boost::filesystem::path& file) const
{
    // Point rows end after Type and leave the two extra columns out, for example
    // "Tip",255,0,0,Point; the import takes such short rows. Placements and grids are not part of
    // this form.
    std::string text = "LABEL,R,G,B,Type,ExtraX,ExtraY\n";
    for (const auto& [id, landmark] : m_pointLandmarks)
        text += LandmarkQuoted(landmark->label) + "," + LandmarkColourFields(landmark->color) + "," +
                LandmarkKind(*landmark) + "\n";
    for (const auto& [id, patch] : m_patchLandmarks)
        text += LandmarkQuoted(patch->label) + "," + LandmarkColourFields(patch->color) + ",Patch," +
                std::to_string(patch->extraPointsX) + "," + std::to_string(patch->extraPointsY) + "\n";
    return WriteFileAtomically(file, text);
}

bool LandmarkManager::DumpPlacedCSV(const boost::filesystem::path& file, const ProjectIO::CoordinateFrame& frame) const
{
    std::string text = "LABEL,R,G,B,Type,RADIUS,X,Y,Z,LABEL X,LABEL Y,LABEL Z,ExtraX,ExtraY,MeshName\n";
    for (const auto& [id, landmark] : m_pointLandmarks)
    {
        // Label, colour and kind repeat on each placement's row, because the import puts a
        // landmark with several placements together again by its label.
        const std::string prefix = LandmarkQuoted(landmark->label) + "," + LandmarkColourFields(landmark->color) +
                                   "," + LandmarkKind(*landmark);
        // A landmark that has not been placed still gets one row, so that it is not lost in the
        // file.
        if (landmark->placements.empty())
            text += prefix + "\n";
        // The radius is a length, so it is converted by the call that takes no origin; the two
        // positions depend on the origin as well as the units.
        for (const PlacementInfo& p : landmark->placements)
            text += prefix + "," + LandmarkFixed(frame.ToCustomFrame(p.radius, Frame::PhysicalUnits)) + "," +
                    LandmarkVec3Fields(LandmarkToFrame(frame, p.position), ",") + "," +
                    LandmarkVec3Fields(LandmarkToFrame(frame, p.labelPosition), ",") + "\n";
    }
    for (const auto& [id, patch] : m_patchLandmarks)
    {
        const std::string prefix =
            LandmarkQuoted(patch->label) + "," + LandmarkColourFields(patch->color) + ",Patch";
        // A patch without a mesh or a grid is written as label, colour and type alone; read back,
        // it has an empty grid and no extra points.
        if (patch->targetMeshName.empty() || patch->grid.empty())
        {
            text += prefix + "\n";
            continue;
        }
        const std::string suffix = LandmarkVec3Fields(LandmarkToFrame(frame, patch->labelPosition), ",") + "," +
                                   std::to_string(patch->extraPointsX) + "," + std::to_string(patch->extraPointsY) +
                                   "," + patch->targetMeshName + "\n";
        // The order of these rows is the order of the grid, and the import rebuilds the grid from
        // it, so the points must not be sorted or filtered. The radius column holds a constant to
        // keep the columns aligned; for patches the import checks that it is a number and then
        // drops it.
        for (const GridPoint& g : patch->grid)
            text += prefix + ",1.0," + LandmarkVec3Fields(LandmarkToFrame(frame, g.snapPos), ",") + "," + suffix;
    }
    return WriteFileAtomically(file, text);
}

// [SECTION] CSV import

bool LandmarkManager::IngestCSV(const boost::filesystem::path& file, const ProjectIO::CoordinateFrame& frame)
{
    std::string bytes;
    if (!ProjectIO::MetaFiles::ReadWholeFile(file, QV::Location::WorkingDir, k_maxImportBytes, bytes))
    {
        Print(2, "The landmark file %s cannot be read\n", file.string().c_str());
        return false;
    }
    QV::CsvReader::Options options;
    options.backslashEscapes = true;
    QV::CsvReader reader(bytes, options);
    QV::CsvRecord record;
    std::string error;
    // An empty first line has no fields (and so no label column).
    LandmarkColumns columns;
    // The bound on i keeps the cast to int in range.
    if (reader.Next(record) && !record.Blank() && record.error.empty())
        for (size_t i = 0; i < record.fields.size() && i < size_t(INT_MAX); ++i)
        {
            std::string name = record.fields[i];
            // Lower case is what Bind expects, so "LABEL X" from the placed export finds labelX.
            for (char& c : name)
                c = char(std::tolower(static_cast<unsigned char>(c)));
            columns.Bind(name, int(i));
        }
    // The label is the one column a file must have. Without x, y and z the landmarks come in
    // unplaced, and without r, g and b they take default colours.
    if (columns.label < 0)
    {
        Print(2, "The landmark file %s has no label column; nothing was imported\n", file.string().c_str());
        return false;
    }

    // The whole file is read into these local lists first. Neither the store nor the manager's own
    // landmarks change until the batch at the end, so an early return leaves the project as it
    // was. Points and patches are numbered separately, each from 1.
    std::vector<PointLandmark> points;
    std::vector<PatchLandmark> patches;
    int64_t nextPoint = 1;
    int64_t nextPatch = 1;
    int skipped = 0;
    size_t n = 0;
    while (reader.Next(record))
    {
        // The row's number among the records, header first: the default colour follows it.
        ++n;
        const std::vector<std::string>& line = record.fields;
        // An empty line is passed over without a warning, though it has already advanced n and so
        // the default colour. A quoted empty field is no blank line: it stands for a landmark with
        // an empty label.
        if (line.size() == 1 && !record.quoted[0] &&
            std::all_of(line[0].begin(), line[0].end(), [](char c) { return std::isspace(static_cast<unsigned char>(c)); }))
            continue;
        // This reports and counts but cannot leave the loop, so each use needs its own continue.
        auto skip = [&](const std::string& reason) {
            Print(1, "%s, line %zu: %s; the line is skipped\n", file.string().c_str(), record.line, reason.c_str());
            ++skipped;
        };
        if (!record.error.empty())
        {
            skip(record.error);
            continue;
        }
        const std::vector<std::string>* fields = &record.fields;
        const std::string* label = LandmarkField(*fields, columns.label);
        if (!label)
        {
            skip("the line has no label");
            continue;
        }
        std::optional<glm::vec3> colour, position, labelPosition;
        // One unreadable number refuses the whole line, also when it belongs only to the label
        // position. The chain stops at the first failure, so error still describes that field.
        if (!LandmarkReadTriple(*fields, columns.r, columns.g, columns.b, colour, error) ||
            !LandmarkReadTriple(*fields, columns.x, columns.y, columns.z, position, error) ||
            !LandmarkReadTriple(*fields, columns.labelX, columns.labelY, columns.labelZ, labelPosition, error))
        {
            skip(error);
            continue;
        }
        // The row number is capped before the cast so that it stays within int. The default holds
        // unless the line has all three colour columns.
        glm::ivec3 color = GetiVec3Color(int(std::min<size_t>(n, size_t(INT_MAX))));
        if (colour)
        {
            // Truncated toward zero; values beyond the integer range are refused.
            if (glm::any(glm::greaterThanEqual(glm::abs(*colour), glm::vec3(2147483648.0f))))
            {
                skip("a colour component is out of range");
                continue;
            }
            // The range test has to come first, because converting a float beyond the int range is
            // undefined. 254.9 becomes 254.
            color = glm::ivec3(*colour);
        }
        std::optional<float> radius;
        // The assignment inside the condition is intended. A line without the column leaves radius
        // empty, which is allowed; a field that cannot be read skips the line.
        if (const std::string* field = LandmarkField(*fields, columns.radius))
            if (!(radius = LandmarkReadFloat(*field, error)))
            {
                skip(error);
                continue;
            }

        const std::string* multi = LandmarkField(*fields, columns.multiPlacement);
        const std::string* type = LandmarkField(*fields, columns.type);
        // Where a line has the multiplacement column, that column decides alone and Type is
        // ignored, so such a line cannot start a patch.
        const bool isPatch = !multi && type && *type == "Patch";
        const bool isMulti = multi ? (*multi == "y" || *multi == "Y") : (type && *type == "Multi-Point");

        std::optional<glm::vec3> converted, convertedLabel;
        if (position)
        {
            // Read back in the frame the placed export writes from.
            converted = frame.FromCustomFrame(*position, Frame::Center, Frame::PhysicalUnits);
            // Without a label position the label sits on the landmark itself.
            convertedLabel =
                labelPosition ? frame.FromCustomFrame(*labelPosition, Frame::Center, Frame::PhysicalUnits) : *converted;
            // The fields were finite when read, but the conversion can still push a large value
            // beyond the range of float.
            if (!LandmarkFinite(*converted) || !LandmarkFinite(*convertedLabel))
            {
                skip("a position is out of range");
                continue;
            }
        }

        if (!isPatch)
        {
            // Rows with the same label form one landmark: the first sets colour and id, and a
            // second one makes it multi-placement even if it has no position. Two placed rows
            // named "Tip" give one landmark with two placements.
            auto found = std::find_if(points.begin(), points.end(),
                                      [&](const PointLandmark& p) { return p.label == *label; });
            if (found == points.end())
            {
                PointLandmark landmark(*label, color, isMulti);
                landmark.id = nextPoint++;
                points.push_back(std::move(landmark));
                // push_back may move the elements, so the iterator has to be taken anew.
                found = points.end() - 1;
            }
            else
                found->isMultiPlacement = true;
            // Without a radius the placement gets -1, the mark for a size that Update works out
            // later.
            if (converted)
                found->Place(radius ? *radius : -1.0f, *converted, *convertedLabel);
            continue;
        }

        // Colour, extra point counts and mesh name are taken from the first row of a label; later
        // rows add just their grid point.
        auto found = std::find_if(patches.begin(), patches.end(),
                                  [&](const PatchLandmark& p) { return p.label == *label; });
        if (found == patches.end())
        {
            PatchLandmark patch;
            patch.label = *label;
            patch.color = color;
            // Missing columns mean no extra points. The second field is read only if the first was
            // good, so that the first error is the one reported.
            std::optional<long> extraX = 0, extraY = 0;
            if (const std::string* field = LandmarkField(*fields, columns.extraX))
                extraX = LandmarkReadInteger(*field, error);
            if (const std::string* field = LandmarkField(*fields, columns.extraY); field && extraX)
                extraY = LandmarkReadInteger(*field, error);
            if (!extraX || !extraY)
            {
                skip(error);
                continue;
            }
            // The limits are tested on the long values, before the casts to 32 bits. A refused row
            // creates no patch and uses up no id, so the next row with this label starts the patch
            // instead.
            if (*extraX < 0 || *extraX > k_maxExtraPoints || *extraY < 0 || *extraY > k_maxExtraPoints)
            {
                skip("the extra point counts must lie in 0 to " + std::to_string(k_maxExtraPoints));
                continue;
            }
            patch.id = nextPatch++;
            patch.extraPointsX = int32_t(*extraX);
            patch.extraPointsY = int32_t(*extraY);
            if (const std::string* field = LandmarkField(*fields, columns.meshName))
                patch.targetMeshName = *field;
            patches.push_back(std::move(patch));
            found = patches.end() - 1;
        }
        if (converted)
        {
            // The file holds one position per grid point, the snapped one, and it serves for both.
            GridPoint g;
            g.snapPos = *converted;
            g.interpPos = *converted;
            found->grid.push_back(g);
        }
    }
    if (skipped > 0)
        Print(1, "%s: %d line(s) could not be read and were skipped\n", file.string().c_str(), skipped);

    // Patches whose grid is not complete become multi-point landmarks, numbered after the imported points.
    std::vector<PatchLandmark> keptPatches;
    for (PatchLandmark& patch : patches)
    {
        const size_t totalX = size_t(patch.TotalX());
        const size_t totalY = size_t(patch.TotalY());
        // Three outcomes: a full grid with a mesh name stays a patch and gets its flags back, an
        // empty grid is kept as an unplaced patch, and anything between becomes a multi-point
        // landmark so that its positions survive. The file has no anchor or lock columns, so both
        // are worked out from the layout, where point (x, y) has index x + y * totalX.
        if (patch.grid.size() == totalX * totalY && !patch.targetMeshName.empty())
        {
            const size_t stepX = size_t(patch.extraPointsX) + 1;
            const size_t stepY = size_t(patch.extraPointsY) + 1;
            // Anchors along the first and last row, with the extra points between them left out.
            // With one extra point and totalX 5, x takes 0, 2 and 4.
            for (size_t x = 0; x < totalX; x += stepX)
            {
                patch.grid[x].isAnchor = true;
                patch.grid[x + (totalY - 1) * totalX].isAnchor = true;
            }
            // The same along the left and right column: in a grid of 5 by 5, y = 2 marks the
            // indices 10 and 14.
            for (size_t y = 0; y < totalY; y += stepY)
            {
                patch.grid[y * totalX].isAnchor = true;
                patch.grid[totalX - 1 + y * totalX].isAnchor = true;
            }
            // The four corners, which are 0, 4, 20 and 24 in a grid of 5 by 5.
            for (size_t corner : {size_t(0), totalX - 1, (totalY - 1) * totalX, totalY * totalX - 1})
                patch.grid[corner].isLocked = true;
            keptPatches.push_back(std::move(patch));
        }
        else if (patch.grid.empty())
            keptPatches.push_back(std::move(patch));
        else
        {
            // Its id continues the count of the points, so its store key cannot clash with theirs.
            // It is not merged with a point landmark of the same label; both are kept.
            PointLandmark landmark(patch.label, patch.color, true);
            landmark.version = k_landmarkVersion;
            landmark.id = nextPoint++;
            for (const GridPoint& g : patch.grid)
            {
                PlacementInfo placement;
                // A fixed radius rather than -1, so Update does not size these placements.
                placement.radius = 0.1f;
                placement.position = g.snapPos;
                placement.labelPosition = g.snapPos;
                landmark.placements.push_back(placement);
            }
            points.push_back(std::move(landmark));
        }
    }

    // Everything read: the old landmarks give way to the file's in one store batch (an import the user asked
    // for is written also while single edits are held back).
    const glm::vec3 voxelSize = GetVoxelSize();
    // Both loops below work on copies, since stored positions are multiplied by the voxel size: 10
    // along an axis with voxel size 0.5 is stored as 5.
    std::vector<std::pair<std::string, std::string>> puts;
    for (PointLandmark landmark : points)
    {
        for (PlacementInfo& p : landmark.placements)
        {
            p.position *= voxelSize;
            p.labelPosition *= voxelSize;
        }
        puts.emplace_back(FullKey("landmarksOrdered::" + std::to_string(landmark.id)), EncodePointRecord(landmark));
    }
    for (PatchLandmark patch : keptPatches)
    {
        for (GridPoint& g : patch.grid)
        {
            g.snapPos *= voxelSize;
            g.interpPos *= voxelSize;
        }
        puts.emplace_back(FullKey("landmarksPatch::" + std::to_string(patch.id)), EncodePatchRecord(patch));
    }
    // The deletions name all three key groups, including "landmarks::", to which nothing is
    // written here; otherwise old entries would remain beside the imported ones. If the batch
    // fails, the lists in memory are still untouched.
    if (m_db.IsOpen() &&
        !m_db.ApplyBatch({FullKey("landmarks::"), FullKey("landmarksOrdered::"), FullKey("landmarksPatch::")}, {},
                         puts))
    {
        Print(2, "The landmarks of %s could not be written to the project\n", file.string().c_str());
        return false;
    }
    // The lists are emptied, not filled: after a successful batch the imported landmarks are in
    // the store and have to be loaded from there.
    m_pointLandmarks.clear();
    // The label objects in the scene belong to the landmarks just dropped and go with them. A
    // manager made without a Core has no scene to clear.
    if (m_core)
        if (ObjectScene* scene = m_core->GetObjectScene())
            scene->ClearGroup("landmarkLabels");
    m_patchLandmarks.clear();
    m_areMenusDirty = {true, true};
    return true;
}

// [SECTION] TPS and multi-project exports

namespace
{

size_t LandmarkCoordinateCount(const LandmarkManager& manager)
{
    // This has to count exactly what LandmarkTPSBlock writes: three placements and a patch with 25
    // grid points make 28. Landmarks without a position add nothing.
    size_t n = 0;
    for (const auto& landmark : manager.GetPointLandmarks())
        n += landmark->placements.size();
    for (const auto& patch : manager.GetPatchLandmarks())
        n += patch->grid.size();
    return n;
}

std::string LandmarkTPSBlock(const LandmarkManager& manager, const Frame& frame, const std::string& identifier,
                             size_t& count)
{
    // The count goes into the first line of the block and back to the caller, which can compare it
    // between projects.
    count = LandmarkCoordinateCount(manager);
    std::string text = "LM3=" + std::to_string(count) + "\n";
    // TPS lines carry no labels, so a landmark is known by its place in the list alone. Points
    // come before patches, each in the manager's order.
    for (const auto& landmark : manager.GetPointLandmarks())
        for (const auto& p : landmark->placements)
            text += LandmarkVec3Fields(LandmarkToFrame(frame, p.position), " ") + "\n";
    for (const auto& patch : manager.GetPatchLandmarks())
        for (const auto& g : patch->grid)
            text += LandmarkVec3Fields(LandmarkToFrame(frame, g.snapPos), " ") + "\n";
    // The empty line separates this block from the next when several projects share a file.
    return text + "ID=" + identifier + "\n\n";
}

Frame LandmarkProjectFrame(const ProjectIO::Project& project, Frame::Origin origin, Frame::Units units)
{
    // Voxel size and dimensions differ between projects, so each needs its own frame; origin and
    // units are the same for all.
    Frame frame(project.GetVoxelSize(), project.GetProjectDimensionsInUnitVoxels());
    frame.SetOrigin(origin);
    frame.SetUnits(units);
    return frame;
}

// Runs `visit` with a scene-less manager loaded from each open project of the list; projects that are not
// open are skipped with a log line.
template<class Visit> void LandmarkForEachProject(const std::vector<ProjectIO::Project>& projects, Visit&& visit)
{
    for (const ProjectIO::Project& handle : projects)
    {
        ProjectIO::Project project = handle;
        ProjectIO::DBAccessor db = project.GetDBAccessor();
        if (!db.IsOpen())
        {
            Print(1, "A project of the landmark export is not open and is left out\n");
            continue;
        }
        // The manager lives for one round of the loop, so visit must copy what it wants to keep.
        LandmarkManager manager(nullptr, false);
        manager.InjectDB(db);
        visit(project, manager);
    }
}

} // namespace

bool LandmarkManager::ExportSingleTPS(const boost::filesystem::path& file, const ProjectIO::CoordinateFrame& frame) const
{
    // The count is required by the call but not used here. The ID is the file name without its
    // extension: skull.tps gives ID=skull.
    size_t count = 0;
    return WriteFileAtomically(file,
                                                     LandmarkTPSBlock(*this, frame, file.stem().string(), count));
}

bool LandmarkManager::ExportMultiProjectLandmarksCSV(const boost::filesystem::path& file,
                                                     const std::vector<ProjectIO::Project>& projects,
                                                     ProjectIO::CoordinateFrame::Origin origin,
                                                     ProjectIO::CoordinateFrame::Units units)
{
    std::string text = "PROJECT,LABEL,X,Y,Z\n";
    LandmarkForEachProject(projects, [&](const ProjectIO::Project& project, const LandmarkManager& manager) {
        const Frame frame = LandmarkProjectFrame(project, origin, units);
        const std::string name = LandmarkQuoted(project.GetProjectName());
        for (const auto& landmark : manager.GetPointLandmarks())
        {
            const std::string prefix = name + "," + LandmarkQuoted(landmark->label);
            // An unplaced landmark appears with project and label alone, so the table still shows
            // that the project has it.
            if (landmark->placements.empty())
                text += prefix + "\n";
            for (const auto& p : landmark->placements)
                text += prefix + "," + LandmarkVec3Fields(LandmarkToFrame(frame, p.position), ",") + "\n";
        }
        for (const auto& patch : manager.GetPatchLandmarks())
        {
            const std::string prefix = name + "," + LandmarkQuoted(patch->label);
            // Unlike in DumpPlacedCSV, the mesh name plays no part: a patch without one still
            // lists its grid points.
            if (patch->grid.empty())
                text += prefix + "\n";
            for (const auto& g : patch->grid)
                text += prefix + "," + LandmarkVec3Fields(LandmarkToFrame(frame, g.snapPos), ",") + "\n";
        }
    });
    return WriteFileAtomically(file, text);
}

bool LandmarkManager::ExportMultiProjectLandmarksTPS(const boost::filesystem::path& file,
                                                     const std::vector<ProjectIO::Project>& projects,
                                                     ProjectIO::CoordinateFrame::Origin origin,
                                                     ProjectIO::CoordinateFrame::Units units)
{
    std::string text;
    bool allEqual = true;
    std::optional<size_t> previous;
    LandmarkForEachProject(projects, [&](const ProjectIO::Project& project, const LandmarkManager& manager) {
        size_t count = 0;
        text += LandmarkTPSBlock(manager, LandmarkProjectFrame(project, origin, units), project.GetProjectName(),
                                 count);
        // Comparing each project with the one before is enough, since all counts are equal exactly
        // when every neighbouring pair is. Counts of 10, 10 and 12 clear the flag at the third;
        // the first has nothing to compare with.
        if (previous && *previous != count)
            allEqual = false;
        previous = count;
    });
    if (!WriteFileAtomically(file, text))
        return false;
    // Differing counts are a warning and no failure: the file is already written at this point,
    // and the result stays true.
    if (!allEqual)
        ErrorMessage("All projects do not have the same number of landmarks. Generating TPS file anyways.");
    return true;
}
