// The JSON metadata of an OME-Zarr image: the group's multiscales, axes, units, scales and channel labels,
// the bioformats2raw layout, and every level's array metadata (format 2 ".zarray", format 3 "zarr.json").

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <json/json.h>

#include "Import/Readers/ReaderLog.h"
#include "Import/Readers/Zarr/ZarrJson.h"
#include "Import/Readers/Zarr/ZarrReader.h"
#include "Volumes/VoxelUnit.h"
#include "Framework/QVJson.h"

using namespace Zarr::JsonAccess;

namespace
{
// Extents end up in int and glm::ivec3 members, so 2^31-1 is the largest one that survives the
// conversion in ExtentFrom.
constexpr int64_t k_maxExtent = std::numeric_limits<int32_t>::max();

// Changes ASCII letters alone, so the result does not depend on the locale and other bytes pass
// through as they are.
std::string Lower(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return text;
}

// Guards the std::stoi call on the data type's byte count. Nine digits at most (999999999) stay
// below 2^31-1, so a text accepted here can neither throw nor overflow there.
bool IsDecimal(const std::string& text)
{
    if (text.empty() || text.size() > 9)
        return false;
    for (const char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

// Takes an extent from 1 to 2^31-1; zero, negative and non-integer values are refused. `extent` is
// written on success alone, so a caller's default survives a failure.
bool ExtentFrom(const Json::Value& value, int& extent)
{
    int64_t number = 0;
    if (!Integer(value, number) || number < 1 || number > k_maxExtent)
        return false;
    extent = int(number);
    return true;
}

// A float fill value: a number, "NaN", "Infinity", "-Infinity", the bits as "0x..." text, or null (0); its
// bits in the low 32 bits. False for anything else.
bool FloatFill(const Json::Value& value, int64_t& bits)
{
    // Stays zero when the value is null, which gives the bits of 0.0f at the end.
    float number = 0.0f;
    if (value.isNumeric())
        number = float(value.asDouble());
    else if (value.isString())
    {
        const std::string text = value.asString();
        if (text == "NaN")
            number = std::numeric_limits<float>::quiet_NaN();
        else if (text == "Infinity")
            number = std::numeric_limits<float>::infinity();
        else if (text == "-Infinity")
            number = -std::numeric_limits<float>::infinity();
        else if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        {
            // from_chars takes no "0x" prefix, hence the start two characters in. More than 32
            // bits is an out-of-range error and trailing characters leave `end` short, so both are
            // refused. The digits are the float's bits and not its value: "0x3f800000" stands for
            // 1.0.
            uint32_t hex = 0;
            const auto [end, error] = std::from_chars(text.data() + 2, text.data() + text.size(), hex, 16);
            if (error != std::errc() || end != text.data() + text.size())
                return false;
            bits = int64_t(hex);
            return true;
        }
        else
        {
            // A number written as text is taken; other text is no fill value.
            const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
            if (text.empty() || error != std::errc() || end != text.data() + text.size())
                return false;
        }
    }
    else if (!value.isNull())
        return false;
    // The bits are copied rather than the value converted, because the fill value travels as an
    // int64_t for all data types and FillRaster reads the low 32 bits back as a float. 1.0 becomes
    // 0x3f800000 here.
    uint32_t raw = 0;
    std::memcpy(&raw, &number, 4);
    bits = int64_t(raw);
    return true;
}

// An integer fill value: a number, true or false, a number written as text, or null (0). False for anything
// else.
bool IntegerFill(const Json::Value& value, int64_t& number)
{
    number = 0;
    // Integral doubles such as 255.0 are taken here already, so the double branch below is left
    // with fractions and values outside the 64-bit integer ranges.
    if (Integer(value, number))
        return true;
    if (value.isBool())
    {
        number = value.asBool() ? 1 : 0;
        return true;
    }
    if (value.isDouble())
    {
        // Converting a double outside the int64_t range is undefined, and 9.0e18 lies just below
        // 2^63 (about 9.22e18). NaN and infinities are caught by the isfinite test.
        if (!std::isfinite(value.asDouble()) || std::fabs(value.asDouble()) >= 9.0e18)
            return false;
        // The cast drops the fraction: 2.7 becomes 2 and -2.7 becomes -2.
        number = int64_t(value.asDouble());
        return true;
    }
    if (value.isString())
    {
        const std::string text = value.asString();
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
        // The whole text has to be used up, so "12" is taken while "12px", " 12" and an empty text
        // are refused.
        return !text.empty() && error == std::errc() && end == text.data() + text.size();
    }
    return value.isNull();
}

// Shows the message and returns false in all cases, so that the array parsers can refuse and
// return in one statement.
bool RefuseFill(const Json::Value& fill, const std::string& arrayPath)
{
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    std::string text = Json::writeString(builder, fill);
    // 61 characters and the three dots make 64, so a long list or object given as fill value does
    // not flood the message.
    if (text.size() > 64)
        text = text.substr(0, 61) + "...";
    NotificationMessage("The fill value %s of the OME-Zarr array %s is not a number.", text.c_str(), arrayPath.c_str());
    return false;
}

// Chunk keys are built by joining indices with the separator, so only "." and "/" are separators.
bool CheckSeparator(const std::string& separator, const std::string& arrayPath)
{
    if (separator == "." || separator == "/")
        return true;
    NotificationMessage("The dimension separator \"%s\" of the OME-Zarr array %s is not supported; only \".\" and "
                        "\"/\" are.",
                        separator.c_str(), arrayPath.c_str());
    return false;
}

// Shared by the series path and the dataset paths, both of which come from the metadata and are
// refused when Zarr::NormaliseKey fails on them.
void RefusePath(const std::string& path)
{
    NotificationMessage("OME-Zarr path %s leaves the store.", path.c_str());
}

// A metadata value as JSON text for a message, shortened.
std::string JsonText(const Json::Value& value)
{
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    std::string text = Json::writeString(builder, value);
    return text.size() > 64 ? text.substr(0, 61) + "..." : text;
}

// Each axis is placed by its type, or, where it has none, by its standard name; none is placed by its
// position alone, since an axis of another kind put where a space axis would stand ("angle", y, x read as
// z, y, x) gives a volume of the right size and the wrong meaning. What cannot be placed is refused by name.
//
// - "time" and "channel" make t and c; "space" makes x, y or z by the name ("X" counts as "x"), and space
//   axes of other names take the space roles still free from the last axis back (x, then y, then z).
// - An axis without a type is placed by its name: x, y, z, c or t ("channel" and "time" too).
// - An axis of another type ("angle") is read as z where z is still free, which a reading note says.
// - Two axes of one role, or an axis left without one, refuse the image.
const char* const k_zarrRoleNames[5] = {"t", "c", "z", "y", "x"};

// One entry of the "axes" list as read. A member that is missing or not text is an empty string,
// which the placement treats as "not given".
struct ZarrAxisEntry
{
    std::string name;
    std::string type;
};

// How messages name an axis: its name in quotes, or its index where it has none.
std::string ZarrAxisLabel(const ZarrAxisEntry& axis, int index)
{
    return axis.name.empty() ? "number " + std::to_string(index) + " (it has no name)" : "\"" + axis.name + "\"";
}

// The role of a standard axis name, -1 for any other.
int ZarrRoleOfName(const std::string& name, bool spelledOut)
{
    const std::string lower = Lower(name);
    // The index in k_zarrRoleNames is itself the role, so the order of that table must agree with
    // the Zarr::k_axisT to Zarr::k_axisX constants.
    for (int role = 0; role < 5; ++role)
        if (lower == k_zarrRoleNames[role])
            return role;
    // The long words count for axes without a type. A space axis or a legacy axis must not become
    // t or c through them, so those callers pass false.
    if (spelledOut && lower == "time")
        return Zarr::k_axisT;
    if (spelledOut && lower == "channel")
        return Zarr::k_axisC;
    return -1;
}

// Keeps which axis holds which of the five roles while the axes are placed one by one. Both the
// typed and the legacy placement go through it, so two axes claiming one role are refused alike.
class ZarrAxisPlacement
{
public:
    explicit ZarrAxisPlacement(std::vector<ZarrAxisEntry> axes) : m_axes(std::move(axes)) {}

    // Gives axis `index` the role; false (said) when another axis has it.
    bool Take(int index, int role)
    {
        // `role` indexes the array unchecked; callers must have ruled out -1 before.
        const int holder = m_placed[role];
        if (holder >= 0)
        {
            NotificationMessage("The OME-Zarr axes %s and %s both stand for %s; such an image is not read.",
                                ZarrAxisLabel(m_axes[size_t(holder)], holder).c_str(),
                                ZarrAxisLabel(m_axes[size_t(index)], index).c_str(), k_zarrRoleNames[role]);
            return false;
        }
        m_placed[role] = index;
        return true;
    }
    bool Free(int role) const { return m_placed[role] < 0; }

    // Turns the table into the layout the rest of the reader uses: for each role the position of
    // its axis in the shape, or -1 for a role that no axis took.
    Zarr::AxesInfo Result() const
    {
        Zarr::AxesInfo info;
        info.count = int(m_axes.size());
        for (int role = 0; role < 5; ++role)
            info[role] = m_placed[role];
        return info;
    }

private:
    // Kept for the labels in the conflict message and for the axis count.
    std::vector<ZarrAxisEntry> m_axes;
    // Indexed by role; holds the axis index, or -1 while the role is free.
    int m_placed[5] = {-1, -1, -1, -1, -1};
};

// Axis objects of version 0.4 and later. `note` is set when a custom axis was read as z.
bool PlaceZarrAxes(const Json::Value& axes, Zarr::AxesInfo& placed, std::string& note)
{
    namespace Access = Zarr::JsonAccess;
    std::vector<ZarrAxisEntry> entries;
    for (Json::ArrayIndex i = 0; i < axes.size(); ++i)
        entries.push_back(
            {Access::Text(Access::Member(axes[i], "name")), Access::Text(Access::Member(axes[i], "type"))});
    ZarrAxisPlacement placement(entries);
    const int count = int(entries.size());
    // Space axes with other names, and axes of other types, wait until the axes with a definite
    // role have theirs. Placed at once, a "depth" axis listed first could take the x that a later
    // axis claims by name.
    std::vector<int> unnamedSpace;
    std::vector<int> custom;
    for (int i = 0; i < count; ++i)
    {
        const ZarrAxisEntry& axis = entries[size_t(i)];
        int role = -1;
        if (axis.type == "time")
            role = Zarr::k_axisT;
        else if (axis.type == "channel")
            role = Zarr::k_axisC;
        else if (axis.type == "space")
        {
            // A space axis called "t" or "c" does get a role from its name, but not a spatial one,
            // so the test below sends it to the waiting list as well.
            role = ZarrRoleOfName(axis.name, false);
            if (role != Zarr::k_axisX && role != Zarr::k_axisY && role != Zarr::k_axisZ)
            {
                unnamedSpace.push_back(i);
                continue;
            }
        }
        else if (axis.type.empty())
        {
            role = ZarrRoleOfName(axis.name, true);
            if (role < 0)
            {
                NotificationMessage("The OME-Zarr axis %s has no type, and its name is none of x, y, z, c and t, so "
                                    "the engine cannot tell what it is; such an image is not read.",
                                    ZarrAxisLabel(axis, i).c_str());
                return false;
            }
        }
        else
        {
            custom.push_back(i);
            continue;
        }
        // Reached with a definite role alone; the undecided axes have left through `continue`.
        if (!placement.Take(i, role))
            return false;
    }
    // Runs from the last axis back because the fastest-varying axis is listed last by convention.
    // For space axes "depth", "row", "col", col takes x, row takes y and depth takes z.
    for (auto it = unnamedSpace.rbegin(); it != unnamedSpace.rend(); ++it)
    {
        int role = -1;
        // The order of this list is the preference: once a free role is found, the `role < 0` test
        // keeps the later ones from replacing it.
        for (const int r : {Zarr::k_axisX, Zarr::k_axisY, Zarr::k_axisZ})
            if (role < 0 && placement.Free(r))
                role = r;
        if (role < 0)
        {
            NotificationMessage("The OME-Zarr axis %s of type \"space\" has no place: x, y and z are other axes; such "
                                "an image is not read.",
                                ZarrAxisLabel(entries[size_t(*it)], *it).c_str());
            return false;
        }
        // The result can be ignored, since the role was found free just above.
        placement.Take(*it, role);
    }
    // Comes after the space axes, so that a real space axis gets z first. The first custom axis
    // uses z up and a second one is refused, which is why a single note is enough.
    for (const int i : custom)
    {
        const ZarrAxisEntry& axis = entries[size_t(i)];
        if (!placement.Free(Zarr::k_axisZ))
        {
            NotificationMessage("The OME-Zarr axis \"%s\" of type \"%s\" is neither space, time nor channel, and no "
                                "z axis is free to take it; such an image is not read.",
                                axis.name.c_str(), axis.type.c_str());
            return false;
        }
        placement.Take(i, Zarr::k_axisZ);
        note = "the OME-Zarr axis \"" + axis.name + "\" of type \"" + axis.type +
               "\" is neither space, time nor channel; it was read as z";
    }
    // Written at the end, so a refusal leaves the caller's layout as it was.
    placed = placement.Result();
    return true;
}

// The axis names of versions before 0.4: each a standard one-letter name, none twice.
bool PlaceZarrLegacyAxes(const Json::Value& axes, Zarr::AxesInfo& placed)
{
    std::vector<ZarrAxisEntry> entries;
    // Legacy axes are plain names and get an empty type. The caller has checked that all entries
    // are strings.
    for (Json::ArrayIndex i = 0; i < axes.size(); ++i)
        entries.push_back({Zarr::JsonAccess::Text(axes[i]), std::string()});
    ZarrAxisPlacement placement(entries);
    for (int i = 0; i < int(entries.size()); ++i)
    {
        const int role = ZarrRoleOfName(entries[size_t(i)].name, false);
        // ZarrRoleOfName ignores case, so the second test compares the original spelling: "X"
        // finds the role x but differs from "x" and is refused. The order matters too, as a role
        // of -1 must not index the table.
        if (role < 0 || entries[size_t(i)].name != k_zarrRoleNames[role])
        {
            NotificationMessage("The OME-Zarr axis %s is none of x, y, z, c and t, so the engine cannot tell what it "
                                "is; such an image is not read.",
                                ZarrAxisLabel(entries[size_t(i)], i).c_str());
            return false;
        }
        if (!placement.Take(i, role))
            return false;
    }
    placed = placement.Result();
    return true;
}

// Metres per unit of the OME length units ("micron" too, as some writers spell it); 0 for any other text.
double MetresPerUnit(const std::string& unit)
{
    static const std::pair<const char*, double> k_units[] = {
        {"angstrom", 1e-10},  {"attometer", 1e-18}, {"centimeter", 1e-2},  {"decimeter", 1e-1},
        {"exameter", 1e18},   {"femtometer", 1e-15}, {"foot", 0.3048},      {"gigameter", 1e9},
        {"hectometer", 1e2},  {"inch", 0.0254},     {"kilometer", 1e3},    {"megameter", 1e6},
        {"meter", 1.0},       {"micrometer", 1e-6}, {"micron", 1e-6},      {"mile", 1609.344},
        {"millimeter", 1e-3}, {"nanometer", 1e-9},  {"parsec", 3.0856775814913673e16},
        {"petameter", 1e15},  {"picometer", 1e-12}, {"terameter", 1e12},   {"yard", 0.9144},
        {"yoctometer", 1e-24}, {"yottameter", 1e24}, {"zeptometer", 1e-21}, {"zettameter", 1e21},
    };
    // The comparison is exact and case-sensitive: "Micrometer" or "um" counts as no known length
    // unit and gives 0.
    for (const auto& [name, metres] : k_units)
        if (unit == name)
            return metres;
    return 0.0;
}

// The engine's unit for sizes in a unit of `metres` metres: the same unit where the engine has it, else
// the one nearest below it (picometres and angstroms in nm, inches and decimetres in cm).
std::pair<std::string, double> EngineUnit(double metres)
{
    static const std::pair<const char*, double> k_engineUnits[] = {
        {"m", 1.0}, {"cm", 1e-2}, {"mm", 1e-3}, {VoxelUnit::k_micrometre, 1e-6}, {"nm", 1e-9}};
    // Goes from the largest unit down and takes the first that is not larger than the given one.
    // The small tolerance keeps rounding from pushing an equal size to the next unit. An inch
    // (0.0254) fails against m and matches cm; a kilometre matches m.
    for (const auto& [name, size] : k_engineUnits)
        if (metres >= size * (1.0 - 1e-9))
            return {name, size};
    // Units below a nanometre get here, such as the angstrom (1e-10).
    return {"nm", 1e-9};
}
}

// Reads one metadata document from the store. False has two meanings, told apart by `reported`:
// false there means the file is absent and nothing was shown, true means a message was shown
// already. Callers use it to avoid a second message or to add their own.
bool ZarrReader::ReadJson(const std::string& key, Json::Value& value, bool* reported) const
{
    // An absent file leaves null here, and Member of null is null again, so callers may go on
    // looking up members without a test.
    value = Json::Value();
    if (reported != nullptr)
        *reported = false;
    const auto refuse = [&](const std::string& why) {
        NotificationMessage("The OME-Zarr metadata file %s %s.", key.c_str(), why.c_str());
        if (reported != nullptr)
            *reported = true;
        return false;
    };
    const Zarr::ReadResult read = m_store->Read(key, false);
    // An absent file is no error at this level: the bioformats2raw OME file is optional, and for
    // the others the caller knows the better message.
    if (read.status == Zarr::ReadStatus::ABSENT)
        return false;
    if (read.status != Zarr::ReadStatus::FOUND)
        return refuse("could not be read: " + read.failure);
    const QV::FileHandle& file = read.value;
    // Checked before the string is allocated, so an oversized file costs no memory here.
    if (file.GetSize() > Zarr::k_maxMetadataBytes)
        return refuse("holds " + std::to_string(file.GetSize()) + " bytes, more than the " +
                      std::to_string(Zarr::k_maxMetadataBytes) + " a metadata file may have");
    std::string text(file.GetSize(), '\0');
    // The handle's position is not assumed to be at the start.
    file.Seek(0);
    if (!text.empty() && !file.Read(text.data(), text.size()))
        return refuse("could not be read");
    std::string errors;
    if (!QV::ParseJson(text, value, &errors, key))
    {
        // The parser's details go to the log; the user sees the short message.
        READER_LOG(1, "%s", errors.c_str());
        return refuse("is not valid JSON");
    }
    return true;
}

// Finds the group of the image to open in a bioformats2raw store, as a key relative to the store.
// An empty result means that there is nothing to open, and both callers stop on it.
std::string ZarrReader::ResolveBioformatsLayout(const Json::Value& group)
{
    if (!Member(group, "plate").isNull())
    {
        NotificationMessage("OME-Zarr plate configuration is not currently supported.");
        return std::string();
    }
    // The first image's usual place. It stands when the OME metadata is absent or has no "series"
    // list.
    std::string root = "0";
    Json::Value ome;
    if (m_zarrVersion == 3)
    {
        // Format 3 nests the content under "attributes" and "ome", format 2 has it at the top.
        // Unwrapping it makes the lookup of "series" below the same for both. The member is copied
        // first because it lies inside the very value being replaced.
        if (ReadJson("OME/zarr.json", ome) && !Member(Member(ome, "attributes"), "ome").isNull())
            ome = Json::Value(Member(Member(ome, "attributes"), "ome"));
    }
    else
        ReadJson("OME/.zattrs", ome);
    const Json::Value& series = Member(ome, "series");
    // A list with one entry names its image, which need not be "0". With two or more entries the
    // list is not followed and "0" is opened.
    if (series.isArray() && series.size() < 2)
    {
        const std::string entry = Text(Element(series, 0));
        if (series.size() == 0)
            return std::string();
        if (!Zarr::NormaliseKey(entry, root))
        {
            RefusePath(entry);
            return std::string();
        }
    }
    return root;
}

// Opens a format 3 store: the root group, then the image group if the root is a bioformats2raw
// collection, then the multiscales, then the array metadata of each level. The order is fixed,
// because the arrays are checked against the axes found in the multiscales.
bool ZarrReader::OpenVersion3()
{
    Json::Value group;
    bool reported = false;
    const bool read = ReadJson("zarr.json", group, &reported);
    // Points into `group`, or at the shared null value when the member is missing, so `group` has
    // to stay alive and unchanged while it is used.
    const Json::Value* ome = &Member(Member(group, "attributes"), "ome");
    if (reported)
        return false;
    // An absent file, an array's own zarr.json and a group without image metadata get the same
    // hint, since in each case the user picked the wrong level of the store.
    if (!read || ome->isNull() || Text(Member(group, "node_type")) != "group")
    {
        NotificationMessage("Please open the group level zarr.json which contains the ome metadata.");
        return false;
    }
    // Declared outside the branch because `ome` may point into it until the multiscales are
    // parsed.
    Json::Value image;
    if (!Member(*ome, "bioformats2raw.layout").isNull())
    {
        // Has to be set before ParseMultiscales, as AddLevels puts it in front of the dataset
        // paths.
        m_imageRoot = ResolveBioformatsLayout(*ome);
        if (m_imageRoot.empty() || !ReadJson(m_imageRoot + "/zarr.json", image))
            return false;
        ome = &Member(Member(image, "attributes"), "ome");
    }
    if (!ParseMultiscales(*ome))
        return false;
    // ParseMultiscales has created the levels with nothing but their paths; the loop fills in the
    // rest from each array's own document.
    for (ZarrLevel& level : m_levels)
    {
        Json::Value array;
        bool reported = false;
        if (!ReadJson(level.arrayPath + "/zarr.json", array, &reported))
        {
            if (!reported)
                NotificationMessage("Array level zarr.json containing essential array metadata is missing.");
            return false;
        }
        if (!ParseArrayMetadataV3(array, level))
            return false;
    }
    return true;
}

// The format 2 counterpart of OpenVersion3. The attributes sit at the top of ".zattrs", and the
// arrays are described by ".zarray" files.
bool ZarrReader::OpenVersion2()
{
    Json::Value group;
    bool reported = false;
    // The result is not tested: when the file is absent, `group` is null and ParseMultiscales
    // reports the missing multiscales field.
    ReadJson(".zattrs", group, &reported);
    if (reported)
        return false;
    // Outlives the branch because `attributes` may point into it.
    Json::Value image;
    const Json::Value* attributes = &group;
    if (!Member(group, "bioformats2raw.layout").isNull())
    {
        m_imageRoot = ResolveBioformatsLayout(group);
        if (m_imageRoot.empty() || !ReadJson(m_imageRoot + "/.zattrs", image))
            return false;
        attributes = &image;
    }
    if (!ParseMultiscales(*attributes))
        return false;
    for (ZarrLevel& level : m_levels)
    {
        Json::Value array;
        bool reported = false;
        if (!ReadJson(level.arrayPath + "/.zarray", array, &reported))
        {
            if (!reported)
                NotificationMessage(".zarray file containing essential array metadata is missing.");
            return false;
        }
        if (!ParseArrayMetadataV2(array, level))
            return false;
    }
    return true;
}

// Takes the image description from the attributes of its group: axes, voxel size and unit, one
// level per dataset, and channel names. `object` is the value that holds "multiscales" and
// "omero", either of a format 2 ".zattrs" or of the "ome" member in format 3.
bool ZarrReader::ParseMultiscales(const Json::Value& object)
{
    if (!Member(object, "plate").isNull() || !Member(object, "well").isNull())
    {
        NotificationMessage("Plates and wells are not currently supported in Tessaly");
        return false;
    }
    const Json::Value& multiscales = Member(object, "multiscales");
    if (multiscales.isNull())
    {
        NotificationMessage("Multiscales field is required for all OME-Zarr images");
        return false;
    }
    if (!multiscales.isArray() || multiscales.size() == 0 || !Element(multiscales, 0).isObject())
    {
        NotificationMessage("The OME-Zarr multiscales field must be a list of at least one multiscale image; it is %s.",
                            JsonText(multiscales).c_str());
        return false;
    }
    // Only the first multiscale of the list is read.
    const Json::Value& multiscale = Element(multiscales, 0);
    const Json::Value& version = Member(multiscale, "version");
    // Three characters are compared, so "0.3" goes to the legacy path, while "0.4", "0.4.1" and
    // "0.5" stay here. Without a version text the axes are expected as objects too.
    if (version.isString() && std::strncmp(version.asCString(), "0.4", 3) < 0)
    {
        if (!ParseLegacyMultiscales(multiscale))
            return false;
        ReadChannelNames(object);
        return true;
    }

    const Json::Value& axes = Member(multiscale, "axes");
    if (!axes.isArray())
    {
        NotificationMessage("OME-Zarr versions >0.3 must have an axes field.");
        return false;
    }
    const int count = int(axes.size());
    // ParseShape and ParseChunkShape later require lists of exactly this length.
    m_axisCount = count;
    m_axes = Zarr::AxesInfo();
    m_axes.count = count;

    std::string customNote;
    if (!PlaceZarrAxes(axes, m_axes, customNote))
        return false;
    if (!customNote.empty())
        m_readingNotes.push_back(customNote);

    // Every scale gives one number per axis, and a dataset scales once: a shorter list would leave sizes to
    // guess, and two scales of one dataset have no one meaning.
    const auto checkedScale = [&](const Json::Value& transformations, const std::string& where,
                                  const Json::Value*& scale) {
        // Null on success means that no scale was given, which the size computation treats as a
        // factor of 1. Otherwise the pointer refers into the metadata document.
        scale = nullptr;
        int scales = 0;
        for (Json::ArrayIndex i = 0; transformations.isArray() && i < transformations.size(); ++i)
        {
            // Transformations of other types, such as a translation, do not affect the voxel size
            // and are passed over.
            if (Text(Member(transformations[i], "type")) != "scale")
                continue;
            ++scales;
            const Json::Value& values = Member(transformations[i], "scale");
            // The length is tested against the axes because the scale is later indexed by axis
            // position; the finite test keeps NaN and infinity out of the voxel size.
            bool numbers = values.isArray() && int(values.size()) == count;
            for (Json::ArrayIndex k = 0; numbers && k < values.size(); ++k)
                numbers = values[k].isNumeric() && std::isfinite(values[k].asDouble());
            if (!numbers)
            {
                NotificationMessage("The OME-Zarr scale %s of %s must give one number for each of its %d axes.",
                                    JsonText(values).c_str(), where.c_str(), count);
                return false;
            }
            scale = &values;
        }
        if (scales > 1)
        {
            NotificationMessage("The OME-Zarr %s has %d scale transformations; one is allowed.", where.c_str(),
                                scales);
            return false;
        }
        return true;
    };
    const Json::Value* multiscaleScale = nullptr;
    const Json::Value* datasetScale = nullptr;
    // The voxel size is that of the first dataset; the scales of later ones are not looked at
    // here. A missing dataset gives null and thus no scale.
    const Json::Value& firstDataset = Element(Member(multiscale, "datasets"), 0);
    if (!checkedScale(Member(multiscale, "coordinateTransformations"), "multiscale", multiscaleScale) ||
        !checkedScale(Member(firstDataset, "coordinateTransformations"),
                      "dataset " + JsonText(Member(firstDataset, "path")), datasetScale))
        return false;

    // Each space axis in its own unit, brought to one unit: the engine's nearest to that of x (or of the first
    // space axis that has one).
    const int positions[3] = {m_axes.x, m_axes.y, m_axes.z};
    double metres[3] = {0.0, 0.0, 0.0};
    std::string units[3];
    for (int i = 0; i < 3; ++i)
        if (positions[i] >= 0)
        {
            units[i] = Text(Member(Element(axes, positions[i]), "unit"));
            metres[i] = MetresPerUnit(units[i]);
        }
    // Zero means "no known length unit". The loop stops at the first axis that has one, x before y
    // before z.
    double sourceMetres = 0.0;
    for (int i = 0; i < 3 && sourceMetres == 0.0; ++i)
        sourceMetres = metres[i];
    // Stays zero when no axis has a known unit; the sizes are then left unconverted and
    // m_voxelUnit is not touched.
    double reportedMetres = 0.0;
    if (sourceMetres != 0.0)
    {
        const auto [unit, size] = EngineUnit(sourceMetres);
        m_voxelUnit = unit;
        reportedMetres = size;
    }

    // An axis the image lacks keeps the size 1.
    m_voxelSize = glm::vec3(1.0f);
    for (int i = 0; i < 3; ++i)
    {
        if (positions[i] < 0)
            continue;
        // The two scales multiply. With 2 for the multiscale and 0.5 for the dataset an axis in
        // angstroms has 1 angstrom, and 1 * 1e-10 / 1e-9 gives 0.1 nm. With x in micrometres, a z
        // scale of 500 nanometres becomes 500 * 1e-9 / 1e-6 = 0.5.
        double size = 1.0;
        if (multiscaleScale)
            size = Element(*multiscaleScale, positions[i]).asDouble();
        if (datasetScale)
            size *= Element(*datasetScale, positions[i]).asDouble();
        // An axis without a length unit is taken to be in the unit the unit was taken from.
        if (reportedMetres != 0.0)
            size *= (metres[i] != 0.0 ? metres[i] : sourceMetres) / reportedMetres;
        // The product is formed in double and narrowed once, at the end.
        m_voxelSize[i] = float(size);
    }
    const char* const names[3] = {"x", "y", "z"};
    // Lists the units as the file spells them, for the reading note, as in "x in micrometer, z in
    // nanometer".
    std::string mixed;
    for (int i = 0; i < 3; ++i)
        if (positions[i] >= 0 && !units[i].empty())
            mixed += (mixed.empty() ? "" : ", ") + std::string(names[i]) + " in " + units[i];
    bool differ = false;
    for (int i = 1; i < 3; ++i)
        differ = differ || (positions[i] >= 0 && metres[i] != 0.0 && metres[i] != metres[0]);
    if (differ)
        m_readingNotes.push_back("the OME-Zarr space axes are in different units (" + mixed +
                                 "); their sizes are given in " + m_voxelUnit);

    // Needs m_axes, which is why it follows the placement of the axes.
    if (!AddLevels(multiscale))
        return false;
    ReadChannelNames(object);
    return true;
}

// Handles versions before 0.4, whose axes are plain names or are not given at all. It sets the
// same members as the newer path, except that scales and units are not read.
bool ZarrReader::ParseLegacyMultiscales(const Json::Value& multiscale)
{
    m_axes = Zarr::AxesInfo();
    const Json::Value& axes = Member(multiscale, "axes");
    const std::string version = Text(Member(multiscale, "version"));
    // Version 0.3 introduced the axes as a list of names; 0.4 made them objects.
    if (version.rfind("0.3", 0) == 0 && !axes.isArray())
    {
        NotificationMessage("OME-Zarr version 0.3 must have an axes field (a list of axis names).");
        return false;
    }
    // The list is optional before 0.3; where it is present, it is used.
    if (axes.isArray())
    {
        for (Json::ArrayIndex i = 0; i < axes.size(); ++i)
            if (!axes[i].isString())
            {
                NotificationMessage("The OME-Zarr axes of version %s must be names, as in [\"z\", \"y\", \"x\"]; "
                                    "axis %u is %s (axes of that form came with version 0.4).",
                                    version.c_str(), unsigned(i), JsonText(axes[i]).c_str());
                return false;
            }
        // Set before the placement, as the array shapes are compared with it later.
        m_axisCount = int(axes.size());
        if (!PlaceZarrLegacyAxes(axes, m_axes))
            return false;
    }
    else
    {
        // Without a list the layout is the fixed five-dimensional one, t, c, z, y, x, so the
        // arrays must have five dimensions to pass ParseShape.
        m_axisCount = 5;
        m_axes.count = 5;
        m_axes.t = 0;
        m_axes.c = 1;
        m_axes.z = 2;
        m_axes.y = 3;
        m_axes.x = 4;
    }
    // A voxel counts as 1 along each axis, and the unit is left as it was.
    m_voxelSize = glm::vec3(1.0f);
    if (!AddLevels(multiscale))
        return false;
    return true;
}

// Creates a level for each dataset, in the order of the list, with nothing but its array path.
// Requires m_axes and m_imageRoot to be final.
bool ZarrReader::AddLevels(const Json::Value& multiscale)
{
    // Only x and y are required: for a missing z, c or t, ParseShape uses an extent of 1.
    if (m_axes.x < 0 || m_axes.y < 0)
    {
        NotificationMessage("The OME-Zarr image has no x and y axes.");
        return false;
    }
    const Json::Value& datasets = Member(multiscale, "datasets");
    for (Json::ArrayIndex i = 0; datasets.isArray() && i < datasets.size(); ++i)
    {
        const Json::Value& pathValue = Member(datasets[i], "path");
        // A missing path and a path of the wrong kind get different messages, so the user sees
        // what to look for.
        if (!pathValue.isString())
        {
            if (pathValue.isNull())
                NotificationMessage("The OME-Zarr dataset %u has no path.", unsigned(i));
            else
                NotificationMessage("The OME-Zarr dataset path %s is not text.", JsonText(pathValue).c_str());
            return false;
        }
        const std::string path = pathValue.asString();
        std::string key;
        // The path is joined into store keys, so one that cannot be normalised is refused here,
        // before anything is read through it.
        if (!Zarr::NormaliseKey(path, key))
        {
            RefusePath(path);
            return false;
        }
        ZarrLevel level;
        // Dataset paths are relative to the image group. With the image root "0" the dataset "1"
        // has the key "0/1"; without a root it is "1".
        level.arrayPath = m_imageRoot.empty() ? key : m_imageRoot + "/" + key;
        m_levels.push_back(std::move(level));
    }
    return true;
}

// Appends one name per entry of the "omero" channel list. A missing label gives an empty name, so
// that the position in the list still matches the channel index.
void ZarrReader::ReadChannelNames(const Json::Value& object)
{
    const Json::Value& channels = Member(Member(object, "omero"), "channels");
    for (Json::ArrayIndex i = 0; channels.isArray() && i < channels.size(); ++i)
        m_channelNames.push_back(Text(Member(channels[i], "label")));
}

// Turns the array's shape into size, channels and frames through the axis positions. With axes c,
// z, y, x the shape [3, 40, 512, 256] gives a size of (256, 512, 40), 3 channels and 1 frame.
bool ZarrReader::ParseShape(const Json::Value& shape, ZarrLevel& level)
{
    // The length test comes first, since the positions in m_axes are valid indices for lists of
    // this length.
    if (!shape.isArray() || int(shape.size()) != m_axisCount)
    {
        NotificationMessage("OME-Zarr axes are different from Zarr shape.");
        return false;
    }
    // By role, not by position in the shape. Roles without an axis keep 1.
    int extents[5] = {1, 1, 1, 1, 1};
    for (int a = 0; a < 5; ++a)
        if (m_axes[a] >= 0 && !ExtentFrom(Element(shape, m_axes[a]), extents[a]))
        {
            READER_LOG(2, "An OME-Zarr array of %s has an extent outside 1 to 2^31-1", level.arrayPath.c_str());
            return false;
        }
    level.size = glm::ivec3(extents[Zarr::k_axisX], extents[Zarr::k_axisY], extents[Zarr::k_axisZ]);
    level.channels = extents[Zarr::k_axisC];
    level.storedChannels = level.channels;
    level.frames = extents[Zarr::k_axisT];
    return true;
}

// Fills the chunk shape by role, like ParseShape. Roles without an axis are left as they are in
// the level. A failure may leave some extents written, but the callers then give up the level as a
// whole.
bool ZarrReader::ParseChunkShape(const Json::Value& chunks, ZarrLevel& level)
{
    bool valid = chunks.isArray() && int(chunks.size()) == m_axisCount;
    for (int a = 0; a < 5 && valid; ++a)
        if (m_axes[a] >= 0)
            valid = ExtentFrom(Element(chunks, m_axes[a]), level.chunkShape[a]);
    if (!valid)
    {
        READER_LOG(2, "The chunk shape of the OME-Zarr array %s is not valid", level.arrayPath.c_str());
        return false;
    }
    return true;
}

// Reads a ".zarray" document. The type text has a byte order, a kind and a byte count: "<u2" is
// little-endian, unsigned, 2 bytes. Needs m_axes and m_axisCount from the multiscales.
bool ZarrReader::ParseArrayMetadataV2(const Json::Value& array, ZarrLevel& level)
{
    const std::string dtype = Text(Member(array, "dtype"));
    // Three characters make the accesses to the first two and the substring valid, and IsDecimal
    // makes the std::stoi below unable to throw.
    if (dtype.size() < 3 || !IsDecimal(dtype.substr(2)))
    {
        NotificationMessage("Invalid data type: %s. Ensure that the data type follows the Numpy array protocol type "
                            "string (typestr) format.",
                            dtype.c_str());
        return false;
    }
    const char kind = dtype[1];
    const int bytes = std::stoi(dtype.substr(2));
    // Both "<" and "|" (byte order does not apply) count as little-endian.
    level.bigEndian = dtype[0] == '>';
    level.isSigned = false;
    level.fillValue = 0;
    const Json::Value& fill = Member(array, "fill_value");
    if (kind == 'f')
    {
        if (!FloatFill(fill, level.fillValue))
            return RefuseFill(fill, level.arrayPath);
        if (bytes != 4)
        {
            NotificationMessage("This file uses an unsupported data type: %s. Try converting it to <f4.", dtype.c_str());
            return false;
        }
        level.dataType = ProjectIO::FLOAT;
    }
    else if (kind == 'i' || kind == 'u' || kind == 'b')
    {
        // Signed types share the unsigned data type of their width and differ by this flag: "<i2"
        // is read as UINT16 with isSigned set. The kind "b" is a one-byte boolean and reads as
        // UINT8.
        level.isSigned = kind == 'i';
        if (!IntegerFill(fill, level.fillValue))
            return RefuseFill(fill, level.arrayPath);
        if (bytes == 1)
            level.dataType = ProjectIO::UINT8;
        else if (bytes == 2)
            level.dataType = ProjectIO::UINT16;
        else if (bytes == 4)
            level.dataType = ProjectIO::UINT32;
        else
        {
            NotificationMessage("This file uses an unsupported data type: %s. Try converting it to <u2.", dtype.c_str());
            return false;
        }
    }
    else
    {
        NotificationMessage("This file uses an unsupported data type: %s. Tessaly only supports integer and floating "
                            "point data types.",
                            dtype.c_str());
        return false;
    }
    if (!ParseShape(Member(array, "shape"), level) || !ParseChunkShape(Member(array, "chunks"), level))
        return false;
    // Exactly 1 GiB still passes: 2-byte samples in a chunk of 512 x 1024 x 1024 voxels come to
    // 2^30 bytes. Needs the data type and the chunk shape, so it follows both.
    if (Zarr::BytesPerSample(level.dataType) * level.chunkShape.Product() > Zarr::k_maxChunkBytes)
    {
        READER_LOG(2, "The chunks of the OME-Zarr array %s are larger than 1 GiB", level.arrayPath.c_str());
        return false;
    }
    // A null or missing compressor is accepted and means that the chunks are stored raw.
    if (!Zarr::CreateCompressorCodec(Member(array, "compressor"), level.compressor))
        return false;
    // Filters change the values before compression; reading past them would give wrong voxels.
    const Json::Value& filters = Member(array, "filters");
    // Null and an empty list both say that there are no filters.
    if (!filters.isNull() && !(filters.isArray() && filters.size() == 0))
    {
        const std::string id = Text(Member(Element(filters, 0), "id"));
        NotificationMessage("This file uses an unsupported compression algorithm: %s. Try decompressing it or "
                            "converting it to blosc with lz4 outside of Tessaly.",
                            id.empty() ? "filters" : id.c_str());
        return false;
    }
    // Format 2 arrays that do not name a separator use ".", as in the chunk key "0.0.0".
    level.separator = ".";
    const Json::Value& separator = Member(array, "dimension_separator");
    // A separator that is not text becomes an empty string, which CheckSeparator refuses.
    if (!separator.isNull())
        level.separator = Text(separator);
    if (!CheckSeparator(level.separator, level.arrayPath))
        return false;
    // "F" means that the first axis varies fastest inside a chunk; anything else is taken as
    // row-major order.
    level.fortranOrder = Text(Member(array, "order")) == "F";
    return true;
}

// Reads an array's "zarr.json". Shape, data type, fill value and chunk shape come first because
// the codec pipeline is built from them; the chunk keys come last.
bool ZarrReader::ParseArrayMetadataV3(const Json::Value& array, ZarrLevel& level)
{
    int64_t format = 0;
    if (Text(Member(array, "node_type")) != "array" || !Integer(Member(array, "zarr_format"), format) || format < 3)
        return false;
    if (!ParseShape(Member(array, "shape"), level))
        return false;

    const std::string type = Text(Member(array, "data_type"));
    const Json::Value& fill = Member(array, "fill_value");
    // Of the types accepted below, int8, int16 and int32 are the ones that start with "i".
    level.isSigned = !type.empty() && type[0] == 'i';
    if (type == "uint8" || type == "int8" || type == "bool")
        level.dataType = ProjectIO::UINT8;
    else if (type == "uint16" || type == "int16")
        level.dataType = ProjectIO::UINT16;
    else if (type == "uint32" || type == "int32")
        level.dataType = ProjectIO::UINT32;
    else if (type == "float32")
        level.dataType = ProjectIO::FLOAT;
    else if (type == "float64" || type == "float16" || type == "bfloat16")
    {
        NotificationMessage("This file uses an unsupported data type: %s. Try converting it to <f4.", type.c_str());
        return false;
    }
    else if (type == "int64" || type == "uint64")
    {
        NotificationMessage("This file uses an unsupported data type: %s. Try converting it to <u2.", type.c_str());
        return false;
    }
    else
    {
        NotificationMessage("This file uses an unsupported data type: %s. Tessaly only supports integer and floating "
                            "point data types.",
                            type.c_str());
        return false;
    }
    // The data type picks the parser, since the same number has different bits in each: a fill of
    // 1 is 0x3f800000 for float32 and 1 for an integer type.
    if (!(level.dataType == ProjectIO::FLOAT ? FloatFill(fill, level.fillValue) : IntegerFill(fill, level.fillValue)))
        return RefuseFill(fill, level.arrayPath);

    const Json::Value& grid = Member(array, "chunk_grid");
    const std::string gridName = Text(Member(grid, "name"));
    // In a regular grid one chunk shape holds for the entire array, which is what the level
    // stores.
    if (gridName != "regular")
    {
        NotificationMessage("Unsupported chunk grid type: %s", gridName.c_str());
        return false;
    }
    if (!ParseChunkShape(Member(Member(grid, "configuration"), "chunk_shape"), level))
        return false;
    // A codec list without an array-to-bytes codec is refused in this call, so `arrayBytes` may be
    // used without a test afterwards.
    if (!Zarr::BuildCodecPipeline(Member(array, "codecs"), level.codecs, level.dataType, level.chunkShape,
                                  level.fillValue, m_axes))
        return false;
    // A shard is never decoded whole; its inner chunks are limited when the sharding codec is built.
    if (level.codecs.arrayBytes->GetType() == Zarr::CodecType::BYTES &&
        Zarr::BytesPerSample(level.dataType) * level.chunkShape.Product() > Zarr::k_maxChunkBytes)
    {
        READER_LOG(2, "The chunks of the OME-Zarr array %s are larger than 1 GiB", level.arrayPath.c_str());
        return false;
    }

    const Json::Value& encoding = Member(array, "chunk_key_encoding");
    const std::string encodingName = Text(Member(encoding, "name"));
    const Json::Value& separator = Member(Member(encoding, "configuration"), "separator");
    // The separator of the "default" encoding when the metadata names none.
    level.separator = "/";
    level.chunkKeyPrefix.clear();
    if (encodingName == "default")
    {
        if (separator.isString())
            level.separator = separator.asString();
        // Built after the separator is known, as it contains it: "c/" gives keys like "c/0/1", and
        // "." gives "c.0.1".
        level.chunkKeyPrefix = "c" + level.separator;
    }
    else if (encodingName == "v2")
    {
        // The "v2" encoding has no prefix and a different default, so its keys look like "0.1".
        level.separator = separator.isString() ? separator.asString() : ".";
    }
    // Common end of the encodings, so a separator from the metadata is checked wherever it was
    // taken.
    return CheckSeparator(level.separator, level.arrayPath);
}
