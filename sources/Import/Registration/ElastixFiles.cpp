/*
 * Moves volumes and settings between memory and the registration program's files. Two text parsers
 * do the groundwork, one for bracketed parameter entries and one for MetaImage headers, and the
 * file readers wrap them with capped reading and messages that name the file. A translation is
 * taken from parsed entries, and a volume from a checked header plus its raw data file. Readers of
 * shifts, headers and volumes fill a local result and assign the caller's object last, so on
 * failure that object keeps its old value. The writer produces the same header and raw pair for
 * the way out, and no state is kept between calls.
 */
#include "Import/Registration/ElastixFiles.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>

namespace fs = std::filesystem;

namespace
{
// A fixed set of characters, so the result does not depend on the locale. It also accepts chars
// with a negative value, which std::isspace must not be given.
bool ElastixIsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

// Reads piece by piece and checks the limit after each piece, so memory stays within the limit
// plus one buffer however long the file turns out to be. After a failure `text` may hold the part
// read so far.
bool ReadSmallFile(const fs::path& path, uint64_t limit, std::string& text, std::string& error)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
    {
        error = "cannot open " + path.string();
        return false;
    }
    text.clear();
    char buffer[16384];
    while (in)
    {
        in.read(buffer, sizeof buffer);
        // The last read is usually short and sets the fail and end flags, yet its bytes are valid.
        // Appending gcount() bytes before the loop tests the stream again keeps that tail.
        text.append(buffer, size_t(in.gcount()));
        if (text.size() > limit)
        {
            error = path.string() + " is larger than " + std::to_string(limit) + " bytes";
            return false;
        }
    }
    // Reaching the end sets failbit too, so only badbit tells a real read error from a normal end.
    if (in.bad())
    {
        error = "cannot read " + path.string();
        return false;
    }
    return true;
}

// A whole decimal number, nothing before or after.
bool ParseFiniteNumber(const std::string& text, double& value)
{
    // Empty text needs its own test: strtod would stop at the start, which is also the end, and
    // the comparison below would accept it as 0.
    if (text.empty() || text.size() > 64)
        return false;
    char* end = nullptr;
    errno = 0;
    value = std::strtod(text.c_str(), &end);
    // Comparing the end pointer with the full size refuses trailing text such as "1.5mm" and also
    // an embedded NUL, where strtod stops early. errno catches values out of range, isfinite the
    // words "inf" and "nan".
    return end == text.c_str() + text.size() && errno == 0 && std::isfinite(value);
}

// Base 10 only, with the same full-length test as ParseFiniteNumber; "3.0" is refused because
// parsing stops at the point.
bool ParseWholeNumber(const std::string& text, long long& value)
{
    // Twenty characters are enough for the longest 64-bit value, -9223372036854775808.
    if (text.empty() || text.size() > 20)
        return false;
    char* end = nullptr;
    errno = 0;
    value = std::strtoll(text.c_str(), &end, 10);
    return end == text.c_str() + text.size() && errno == 0;
}

// Splits at runs of white space, so "  10 20 " gives "10" and "20". Blank text gives an empty
// vector, which the header parser uses as its test for a blank line.
std::vector<std::string> SplitWords(std::string_view text)
{
    std::vector<std::string> words;
    size_t i = 0;
    while (i < text.size())
    {
        while (i < text.size() && ElastixIsSpace(text[i]))
            ++i;
        const size_t start = i;
        while (i < text.size() && !ElastixIsSpace(text[i]))
            ++i;
        if (i > start)
            words.emplace_back(text.substr(start, i - start));
    }
    return words;
}

// Bytes per voxel, and at the same time the list of accepted types: 0 makes ParseMetaImageHeader
// refuse the image. A type added here needs its branch in ElementValue as well, or it would be
// read as a signed byte.
size_t BytesOf(const std::string& elementType)
{
    if (elementType == "MET_FLOAT")
        return 4;
    if (elementType == "MET_DOUBLE")
        return 8;
    if (elementType == "MET_USHORT" || elementType == "MET_SHORT")
        return 2;
    if (elementType == "MET_UCHAR" || elementType == "MET_CHAR")
        return 1;
    return 0;
}

// Converts one voxel that starts at `bytes`. The copies through memcpy avoid misaligned access,
// since the pointer steps through a plain byte buffer. The last line serves MET_CHAR, the one
// accepted type without a branch of its own.
float ElementValue(const std::string& type, const unsigned char* bytes)
{
    if (type == "MET_FLOAT")
    {
        float v;
        std::memcpy(&v, bytes, 4);
        return v;
    }
    if (type == "MET_DOUBLE")
    {
        double v;
        std::memcpy(&v, bytes, 8);
        return float(v);
    }
    if (type == "MET_USHORT")
    {
        uint16_t v;
        std::memcpy(&v, bytes, 2);
        return float(v);
    }
    if (type == "MET_SHORT")
    {
        int16_t v;
        std::memcpy(&v, bytes, 2);
        return float(v);
    }
    if (type == "MET_UCHAR")
        return float(bytes[0]);
    return float(int8_t(bytes[0]));
}

// A field that is missing from a header arrives here as empty text and so counts as false.
bool IsTrue(const std::string& value) { return value == "True" || value == "true" || value == "1"; }
} // namespace

// One pass over the text, where each turn of the outer loop consumes white space, a comment or a
// whole entry. For example, (Size 3 "a b") becomes the name Size with the values 3 and a b. On
// failure `parameters` is left empty, never half filled.
bool ParseElastixParameters(std::string_view text, ElastixParameters& parameters, std::string& error)
{
    parameters.clear();
    if (text.size() > k_elastixTextLimit)
    {
        error = "the parameter text is too long";
        return false;
    }
    size_t i = 0;
    int line = 1;
    // Returns false so that callers can write "return fail(...)". The line number is right inside
    // an entry too, because an entry cannot run past its line.
    auto fail = [&](const std::string& what) {
        error = what + " (line " + std::to_string(line) + ")";
        parameters.clear();
        return false;
    };
    while (i < text.size())
    {
        const char c = text[i];
        if (c == '\n')
        {
            ++line;
            ++i;
        }
        else if (ElastixIsSpace(c))
            ++i;
        else if (c == '/' && i + 1 < text.size() && text[i + 1] == '/')
        {
            // Stops at the line end without consuming it, so that the outer loop counts the line.
            while (i < text.size() && text[i] != '\n')
                ++i;
        }
        else if (c == '(')
        {
            ++i;
            std::string name;
            std::vector<std::string> values;
            while (true)
            {
                // A line end is not skipped here: meeting one before the closing bracket is how an
                // unclosed entry is noticed.
                while (i < text.size() && ElastixIsSpace(text[i]) && text[i] != '\n')
                    ++i;
                if (i >= text.size() || text[i] == '\n')
                    return fail("an entry is not closed on its line");
                if (text[i] == ')')
                {
                    ++i;
                    break;
                }
                std::string word;
                if (text[i] == '"')
                {
                    ++i;
                    // Between quotes, spaces and brackets are ordinary characters and the value
                    // may be empty. There are no escapes, so a value cannot contain a quote.
                    while (i < text.size() && text[i] != '"' && text[i] != '\n')
                        word += text[i++];
                    if (i >= text.size() || text[i] != '"')
                        return fail("a quoted value is not closed");
                    ++i;
                    // The first word of an entry is its name and must be bare. This also keeps an
                    // empty quoted word from being taken as a name.
                    if (name.empty())
                        return fail("an entry's name is quoted");
                }
                else
                {
                    while (i < text.size() && !ElastixIsSpace(text[i]) && text[i] != ')' && text[i] != '(' &&
                           text[i] != '"')
                        word += text[i++];
                    // Only an opening bracket can lead here, since white space, a closing bracket
                    // and a quote were dealt with above. Without this test the loop would stay on
                    // that character for ever.
                    if (word.empty())
                        return fail("unexpected character in an entry");
                }
                if (name.empty())
                    name = word;
                else if (values.size() >= k_elastixValueLimit)
                    return fail("an entry has too many values");
                else
                    values.push_back(std::move(word));
            }
            if (name.empty())
                return fail("an entry has no name");
            // Refused rather than merged, because emplace would silently keep the first entry and
            // drop the second.
            if (parameters.count(name))
                return fail("the entry " + name + " appears twice");
            if (parameters.size() >= k_elastixEntryLimit)
                return fail("too many entries");
            parameters.emplace(std::move(name), std::move(values));
        }
        else
            return fail("text outside an entry");
    }
    return true;
}

// Accepts a file only when its Transform entry is exactly TranslationTransform and it has three
// parameters. With (TransformParameters 1.5 -2 0) the shift becomes (1.5, -2, 0).
bool ReadElastixTranslationText(std::string_view text, glm::vec3& shift, std::string& error)
{
    ElastixParameters parameters;
    if (!ParseElastixParameters(text, parameters, error))
        return false;
    const auto transform = parameters.find("Transform");
    if (transform == parameters.end() || transform->second.size() != 1 ||
        transform->second[0] != "TranslationTransform")
    {
        error = "the transform is not a translation";
        return false;
    }
    const auto values = parameters.find("TransformParameters");
    if (values == parameters.end() || values->second.size() != 3)
    {
        error = "a translation needs three parameters";
        return false;
    }
    // The count may be left out, but when it is given it must be a single 3, in agreement with the
    // parameters.
    const auto count = parameters.find("NumberOfParameters");
    long long announced = 0;
    if (count != parameters.end() &&
        (count->second.size() != 1 || !ParseWholeNumber(count->second[0], announced) || announced != 3))
    {
        error = "the parameter count does not match a translation";
        return false;
    }
    glm::vec3 found(0.0f);
    for (int k = 0; k < 3; ++k)
    {
        double v = 0.0;
        // The bound of 1e30 lies well inside the range of float, so the narrowing below cannot
        // overflow.
        if (!ParseFiniteNumber(values->second[size_t(k)], v) || std::fabs(v) > 1e30)
        {
            error = "a translation parameter is not a finite number";
            return false;
        }
        found[k] = float(v);
    }
    shift = found;
    return true;
}

// Adds the file name to messages about the content; ReadSmallFile already puts the path into its
// own.
bool ReadElastixTranslation(const fs::path& file, glm::vec3& shift, std::string& error)
{
    std::string text;
    if (!ReadSmallFile(file, k_elastixTextLimit, text, error))
        return false;
    if (!ReadElastixTranslationText(text, shift, error))
    {
        error = file.filename().string() + ": " + error;
        return false;
    }
    return true;
}

// Several settings are tied to the readers in this code: the transform must be the translation
// that ReadElastixTranslationText accepts, and the result must be an uncompressed mhd image of
// floats for ReadMetaImage. Changing one of these means changing its reader too.
std::string ElastixTranslationParameters()
{
    // Smoothing pyramids and random sampling keep small volumes fast; the centres of gravity give the start.
    return "(FixedInternalImagePixelType \"float\")\n"
           "(MovingInternalImagePixelType \"float\")\n"
           "(FixedImageDimension 3)\n"
           "(MovingImageDimension 3)\n"
           "(UseDirectionCosines \"true\")\n"
           "(Registration \"MultiResolutionRegistration\")\n"
           "(Interpolator \"BSplineInterpolator\")\n"
           "(ResampleInterpolator \"FinalBSplineInterpolator\")\n"
           "(Resampler \"DefaultResampler\")\n"
           "(FixedImagePyramid \"FixedSmoothingImagePyramid\")\n"
           "(MovingImagePyramid \"MovingSmoothingImagePyramid\")\n"
           "(Optimizer \"AdaptiveStochasticGradientDescent\")\n"
           "(Transform \"TranslationTransform\")\n"
           "(Metric \"AdvancedMattesMutualInformation\")\n"
           "(AutomaticTransformInitialization \"true\")\n"
           "(AutomaticTransformInitializationMethod \"CenterOfGravity\")\n"
           "(HowToCombineTransforms \"Compose\")\n"
           "(NumberOfHistogramBins 32)\n"
           "(ErodeMask \"false\")\n"
           "(NumberOfResolutions 2)\n"
           "(MaximumNumberOfIterations 250)\n"
           "(NumberOfSpatialSamples 4096)\n"
           "(NewSamplesEveryIteration \"true\")\n"
           "(ImageSampler \"RandomCoordinate\")\n"
           "(BSplineInterpolationOrder 1)\n"
           "(FinalBSplineInterpolationOrder 3)\n"
           "(DefaultPixelValue 0)\n"
           "(WriteResultImage \"true\")\n"
           "(ResultImagePixelType \"float\")\n"
           "(ResultImageFormat \"mhd\")\n"
           "(CompressResultImage \"false\")\n"
           "(WriteTransformParametersEachIteration \"false\")\n"
           "(WriteTransformParametersEachResolution \"false\")\n";
}

// Works in two steps: the lines are first collected as name and value pairs, then the fields that
// matter are checked one by one. Unknown names are ignored, and a name given twice keeps its last
// value.
bool ParseMetaImageHeader(std::string_view text, MetaImageHeader& header, std::string& error, uint64_t voxelLimit)
{
    if (text.size() > k_metaImageHeaderLimit)
    {
        error = "the image header is too long";
        return false;
    }
    std::map<std::string, std::string> fields;
    size_t i = 0;
    while (i < text.size())
    {
        // The last line may lack its line end; `i` then moves past the end of the text and the
        // loop stops.
        size_t end = text.find('\n', i);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(i, end - i);
        i = end + 1;
        // The first "=" separates name and value, so a value may contain further ones.
        const size_t equals = line.find('=');
        if (equals == std::string_view::npos)
        {
            if (!SplitWords(line).empty())
            {
                error = "a header line has no \"=\"";
                return false;
            }
            continue;
        }
        const std::vector<std::string> key = SplitWords(line.substr(0, equals));
        if (key.size() != 1)
        {
            error = "a header line has no single name";
            return false;
        }
        std::string_view value = line.substr(equals + 1);
        while (!value.empty() && ElastixIsSpace(value.front()))
            value.remove_prefix(1);
        while (!value.empty() && ElastixIsSpace(value.back()))
            value.remove_suffix(1);
        fields[key[0]] = std::string(value);
        // The data file ends the header.
        if (key[0] == "ElementDataFile")
            break;
    }
    // Missing and empty fields look the same to the checks below. A required one then fails its
    // parse, while an optional one keeps its default.
    auto field = [&fields](const char* name) {
        const auto it = fields.find(name);
        return it == fields.end() ? std::string() : it->second;
    };
    long long dims = 0;
    if (!ParseWholeNumber(field("NDims"), dims) || dims != 3)
    {
        error = "the image is not three-dimensional";
        return false;
    }
    const std::vector<std::string> sizes = SplitWords(field("DimSize"));
    if (sizes.size() != 3)
    {
        error = "the image size needs three values";
        return false;
    }
    uint64_t voxels = 1;
    MetaImageHeader parsed;
    for (int k = 0; k < 3; ++k)
    {
        long long n = 0;
        if (!ParseWholeNumber(sizes[size_t(k)], n) || n < 1 || n > 65536)
        {
            error = "an image size is out of range";
            return false;
        }
        parsed.size[k] = int(n);
        // The limit is tested after each factor, so the product cannot wrap with the default
        // limit: at most 2^28 voxels times a further 65536 is 2^44. A size of 65536 x 4096 x 2
        // passes the first two steps and is refused at the third.
        voxels *= uint64_t(n);
        if (voxels > voxelLimit)
        {
            error = "the image has too many voxels";
            return false;
        }
    }
    // ElementSpacing wins over ElementSize; with neither, the spacing stays at 1 on each axis.
    const std::string spacingText = field("ElementSpacing").empty() ? field("ElementSize") : field("ElementSpacing");
    if (!spacingText.empty())
    {
        const std::vector<std::string> spacing = SplitWords(spacingText);
        if (spacing.size() != 3)
        {
            error = "the voxel size needs three values";
            return false;
        }
        for (int k = 0; k < 3; ++k)
        {
            double v = 0.0;
            if (!ParseFiniteNumber(spacing[size_t(k)], v) || !(v > 0.0) || v > 1e30)
            {
                error = "a voxel size is not a positive number";
                return false;
            }
            parsed.spacing[k] = float(v);
        }
    }
    // Voxel bytes are copied into numbers unswapped, so either name of the big-endian flag rules
    // the image out.
    for (const char* order : {"BinaryDataByteOrderMSB", "ElementByteOrderMSB"})
        if (IsTrue(field(order)))
        {
            error = "big-endian image data is not read";
            return false;
        }
    if (IsTrue(field("CompressedData")))
    {
        error = "compressed image data is not read";
        return false;
    }
    const std::string channels = field("ElementNumberOfChannels");
    if (!channels.empty() && channels != "1")
    {
        error = "the image has more than one channel";
        return false;
    }
    parsed.elementType = field("ElementType");
    if (BytesOf(parsed.elementType) == 0)
    {
        error = "the voxel type \"" + parsed.elementType.substr(0, 40) + "\" is not read";
        return false;
    }
    parsed.dataFile = field("ElementDataFile");
    // Only a plain file name beside the header: never another folder, never data inside the header.
    if (parsed.dataFile.empty() || parsed.dataFile == "LOCAL" || parsed.dataFile == "LIST" ||
        parsed.dataFile == "." || parsed.dataFile == ".." || parsed.dataFile.size() > 255 ||
        parsed.dataFile.find_first_of("/\\%") != std::string::npos || parsed.dataFile.find('\0') != std::string::npos)
    {
        error = "the image's data file is not a plain file name beside the header";
        return false;
    }
    header = parsed;
    return true;
}

// Checks run from cheap to costly: header, expected size, length of the data file, and only then
// the voxels are loaded. `volume` is replaced at the very end.
bool ReadMetaImage(const fs::path& headerPath, const glm::ivec3& expectedSize, RegistrationVolume& volume,
                   std::string& error, uint64_t voxelLimit)
{
    std::string text;
    if (!ReadSmallFile(headerPath, k_metaImageHeaderLimit, text, error))
        return false;
    MetaImageHeader header;
    if (!ParseMetaImageHeader(text, header, error, voxelLimit))
    {
        error = headerPath.filename().string() + ": " + error;
        return false;
    }
    if (expectedSize != glm::ivec3(0) && header.size != expectedSize)
    {
        error = headerPath.filename().string() + ": the image is not of the expected size";
        return false;
    }
    const fs::path dataPath = headerPath.parent_path() / header.dataFile;
    const size_t bytes = BytesOf(header.elementType);
    const uint64_t count = uint64_t(header.size.x) * uint64_t(header.size.y) * uint64_t(header.size.z);
    std::error_code code;
    const uintmax_t onDisk = fs::file_size(dataPath, code);
    // The length must match exactly, and it is compared before the buffer is allocated, so a small
    // file with a large announced size costs no memory. A 10 x 10 x 2 image of MET_USHORT needs
    // 400 bytes.
    if (code || onDisk != count * bytes)
    {
        error = header.dataFile + ": the data file does not hold the announced voxels";
        return false;
    }
    std::ifstream in(dataPath, std::ios::binary);
    std::vector<unsigned char> raw(size_t(count * bytes));
    if (!in || !in.read(reinterpret_cast<char*>(raw.data()), std::streamsize(raw.size())))
    {
        error = "cannot read " + header.dataFile;
        return false;
    }
    RegistrationVolume read;
    read.size = header.size;
    read.spacing = header.spacing;
    read.voxels.resize(size_t(count));
    for (uint64_t v = 0; v < count; ++v)
    {
        const float value = ElementValue(header.elementType, raw.data() + v * bytes);
        // NaN and infinite voxels become 0, so later searches for the smallest and largest value
        // work on finite numbers.
        read.voxels[size_t(v)] = std::isfinite(value) ? value : 0.0f;
    }
    volume = std::move(read);
    return true;
}

// Writes the data first and the header second, so a failed data write returns before a header that
// names it is written. The voxel count must agree with the size, otherwise the write below would
// read past the vector.
bool WriteMetaImage(const fs::path& headerPath, const RegistrationVolume& volume, std::string& error)
{
    const uint64_t count = uint64_t(volume.size.x) * uint64_t(volume.size.y) * uint64_t(volume.size.z);
    if (volume.size.x < 1 || volume.size.y < 1 || volume.size.z < 1 || volume.voxels.size() != count)
    {
        error = "the volume to hand over has no voxels";
        return false;
    }
    // The header names its data file without a folder: "fixed.mhd" goes with "fixed.raw" beside
    // it.
    const std::string dataName = headerPath.stem().string() + ".raw";
    {
        std::ofstream data(headerPath.parent_path() / dataName, std::ios::binary | std::ios::trunc);
        data.write(reinterpret_cast<const char*>(volume.voxels.data()), std::streamsize(count * sizeof(float)));
        // Closing flushes the buffer, so a full disk can still show up here; the stream is
        // therefore tested after the close.
        data.close();
        if (!data)
        {
            error = "cannot write " + dataName;
            return false;
        }
    }
    std::ostringstream text;
    // The classic locale guarantees a decimal point and no digit grouping, and nine significant
    // digits are enough to bring a float back unchanged.
    text.imbue(std::locale::classic());
    text.precision(9);
    // Each volume is written with an identity orientation and a zero offset, so positions depend
    // on voxel index and spacing alone.
    text << "ObjectType = Image\nNDims = 3\nBinaryData = True\nBinaryDataByteOrderMSB = False\n"
         << "CompressedData = False\n"
         << "TransformMatrix = 1 0 0 0 1 0 0 0 1\nOffset = 0 0 0\nCenterOfRotation = 0 0 0\n"
         << "ElementSpacing = " << volume.spacing.x << ' ' << volume.spacing.y << ' ' << volume.spacing.z << '\n'
         << "DimSize = " << volume.size.x << ' ' << volume.size.y << ' ' << volume.size.z << '\n'
         << "ElementType = MET_FLOAT\nElementDataFile = " << dataName << '\n';
    std::ofstream out(headerPath, std::ios::binary | std::ios::trunc);
    out << text.str();
    out.close();
    if (!out)
    {
        error = "cannot write " + headerPath.filename().string();
        return false;
    }
    return true;
}
