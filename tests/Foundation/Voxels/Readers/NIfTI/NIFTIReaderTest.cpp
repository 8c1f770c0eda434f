/*
 * Checks the NIfTI reader against images that nibabel writes, so the expected voxels come from an
 * independent implementation. The suite setup runs the Python writer and fills one scratch folder,
 * and the tests open files from it through Path(). Expected voxels are not stored for the integer
 * images: Value() recomputes what the script wrote and Delivered() adds the shift for signed data,
 * while the CT-style images are compared with values that nibabel itself read back. Damaged files
 * are built in memory from good ones, written to a separate folder and opened while a
 * Notifications object records the messages.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>

#include <zlib.h>

#include "Foundation/Voxels/ReaderConformance.h"
#include "Foundation/Voxels/Readers/NIfTI/NIFTIReader.h"
#include "Foundation/Voxels/Readers/NIfTI/NIfTIFormat.h"
#include "Foundation/Voxels/Readers/ReaderRegistry.h"
#include "Platform/MessageBox.h"
#include "QV/QVAssert.h"
#include "Support/BuildFixtures.h"
#include "Support/ScratchFolder.h"

namespace
{
// Reference images written by nibabel. Each voxel of a bits-wide integer image holds Value(); the C++ side
// computes the same numbers.
const char* const k_writer = R"PY(
import sys, struct, shutil, gzip
import numpy as np
import nibabel as nib

out = sys.argv[1]

def value(bits, signed, x, y, z, t, c=0):
    if (x, y, z, t) == (0, 0, 0, 0):
        return -1 if signed else (1 << bits) - 1
    v = ((x * 37 + y * 101 + z * 59 + t * 211 + c * 11) * 97) % (1 << bits)
    return v - (1 << (bits - 1)) if signed else v

def volume(shape, dtype, bits, signed):
    a = np.zeros(shape, dtype=dtype)
    for index in np.ndindex(*shape):
        full = tuple(index) + (0,) * (4 - len(index))
        a[index] = value(bits, signed, *full)
    return a

def save(image, name, units='mm'):
    image.header.set_xyzt_units(units)
    image.to_filename(out + '/' + name)

def patch(name, offset, fmt, *values):
    with open(out + '/' + name, 'r+b') as f:
        f.seek(offset)
        f.write(struct.pack(fmt, *values))

types = {'u8': (np.uint8, 8, False), 'i8': (np.int8, 8, True), 'i16': (np.int16, 16, True),
         'u16': (np.uint16, 16, False), 'i32': (np.int32, 32, True), 'u32': (np.uint32, 32, False)}
for name, (dtype, bits, signed) in types.items():
    image = nib.Nifti1Image(volume((5, 3, 4), dtype, bits, signed), np.diag([0.5, 0.25, 2.0, 1.0]))
    image.header.set_zooms((0.5, 0.25, 2.0))
    save(image, name + '.nii')

header = nib.Nifti1Header(endianness='>')
header.set_data_dtype('>i2')
image = nib.Nifti1Image(volume((5, 3, 4), np.int16, 16, True).astype('>i2'), np.eye(4), header=header)
image.header.set_zooms((0.5, 0.25, 2.0))
save(image, 'i16_be.nii')
assert open(out + '/i16_be.nii', 'rb').read(4) == struct.pack('>i', 348)

image = nib.Nifti1Image(volume((4, 3, 2, 5), np.int16, 16, True), np.eye(4))
image.header.set_zooms((1.5, 1.5, 3.0, 1.0))
save(image, 'i16_4d.nii.gz')

image = nib.Nifti2Image(volume((5, 3, 4), np.uint16, 16, False), np.eye(4))
image.header.set_zooms((0.5, 0.25, 2.0))
save(image, 'u16_n2.nii', 'micron')

for name, fields in (('rgb', 'RGB'), ('rgba', 'RGBA')):
    data = np.zeros((5, 3, 2), dtype=[(f, 'u1') for f in fields])
    for index in np.ndindex(5, 3, 2):
        data[index] = tuple(value(8, False, *index, 0, c) for c in range(len(fields)))
    save(nib.Nifti1Image(data, np.eye(4)), name + '.nii')

scaled = np.zeros((5, 3, 4), dtype=np.int16)
for x, y, z in np.ndindex(5, 3, 4):
    scaled[x, y, z] = x + 10 * y + 100 * z - 20
for name, slope, inter in (('scaled', 2.0, 10.0), ('scaled_frac', 0.5, -3.7), ('slope0', 0.0, 10.0)):
    save(nib.Nifti1Image(scaled, np.eye(4)), name + '.nii')
    patch(name + '.nii', 112, '<ff', slope, inter)

# CT-style images: stored counts with an intercept of -1024 (air is 0 stored), in a signed and an unsigned
# type; nibabel's own reading of each gives the values in the data's terms.
counts = np.zeros((5, 3, 4), dtype=np.int16)
for x, y, z in np.ndindex(5, 3, 4):
    counts[x, y, z] = (x * 400 + y * 700 + z * 300) % 3000
for name, dtype in (('ct_i16', np.int16), ('ct_u16', np.uint16)):
    save(nib.Nifti1Image(counts.astype(dtype), np.eye(4)), name + '.nii')
    patch(name + '.nii', 112, '<ff', 1.0, -1024.0)
    values = nib.load(out + '/' + name + '.nii').get_fdata()
    assert values.min() == -1024.0
    values.astype('<f8').tofile(out + '/' + name + '.values')

save(nib.Nifti1Image(np.zeros((5, 3, 4), dtype=np.float32), np.eye(4)), 'f32.nii')
shutil.copy(out + '/u8.nii', out + '/binary.nii')
patch('binary.nii', 70, '<hh', 1, 1)

for units in ('meter', 'micron', 'unknown'):
    save(nib.Nifti1Image(volume((5, 3, 4), np.uint8, 8, False), np.eye(4)), 'units_' + units + '.nii', units)

save(nib.Nifti1Image(volume((5, 3), np.uint8, 8, False), np.eye(4)), 'flat.nii')
)PY";

using TempFolder = TestSupport::ScratchFolder;

// Mirrors value() in the Python writer; the two formulas must change together, or every comparison
// with the integer and colour images fails. The origin of frame 0 holds -1 or the largest unsigned
// value, so each image has one voxel whose sign or full width matters.
double Value(int bits, bool isSigned, int x, int y, int z, int t, int c = 0)
{
    // The component is not part of this test, so at the origin of a colour image all components
    // are 255.
    if (x == 0 && y == 0 && z == 0 && t == 0)
        return isSigned ? -1.0 : std::ldexp(1.0, bits) - 1.0;
    // The work is in 64 bits because the modulus for 32-bit images, 2^32, does not fit an int.
    // Coordinates are not negative, so % agrees with Python's. Voxel (2, 1, 0) in 16 bits gives 74
    // + 101 = 175, times 97 = 16975.
    const int64_t v = (int64_t(x * 37 + y * 101 + z * 59 + t * 211 + c * 11) * 97) % (int64_t(1) << bits);
    // Moves the range down to centre on zero: 16975 becomes -15793 for signed 16 bits. Delivered()
    // adds the same 32768 back.
    return double(isSigned ? v - (int64_t(1) << (bits - 1)) : v);
}

// Signed values are delivered with half the delivered range added: -1 in 16 bits is 32767.
double Delivered(double value, int bits, bool isSigned)
{
    // A double holds every 32-bit integer exactly, so the sum is exact for the widest type too.
    return isSigned ? value + std::ldexp(1.0, bits - 1) : value;
}

// A file that cannot be opened gives an empty vector, not an error, so callers that index into the
// result must check its size first.
std::vector<uint8_t> ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Replaces whatever the file held before, so a path can be reused with shorter contents.
void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Overwrites a header field in place, in the machine's byte order. Name T explicitly: a plain
// literal such as 8 would deduce int and write four bytes over a two-byte field. There is no
// bounds check, so offset + sizeof(T) must lie inside the buffer.
template <typename T>
void Patch(std::vector<uint8_t>& bytes, size_t offset, T value)
{
    std::memcpy(bytes.data() + offset, &value, sizeof(T));
}

// Records the notifications shown while it lives.
class Notifications
{
public:
    Notifications() : m_presenter(std::make_shared<Platform::ScriptedMessageBoxPresenter>())
    {
        // The presenter that was active is kept so that the destructor can put it back. Objects
        // whose lifetimes overlap must therefore end in reverse order of creation.
        m_previous = Platform::SetMessageBoxPresenter(m_presenter);
    }
    ~Notifications() { Platform::SetMessageBoxPresenter(m_previous); }
    // Returns the recorded texts in the order shown, leaving out message boxes with another
    // caption.
    std::vector<std::string> Texts() const
    {
        std::vector<std::string> texts;
        for (const auto& request : m_presenter->GetShown())
            if (request.caption == "Notification")
            {
                std::string text = request.text;
                // Trailing line breaks are cut so that tests can compare the bare sentence.
                while (!text.empty() && text.back() == '\n')
                    text.pop_back();
                texts.push_back(text);
            }
        return texts;
    }

private:
    std::shared_ptr<Platform::ScriptedMessageBoxPresenter> m_presenter;
    std::shared_ptr<Platform::IMessageBoxPresenter> m_previous;
};

// Shares one folder of reference images between all tests of the suite. Tests only read from it;
// those that need spoiled files write them to a folder of their own.
class NIFTIReaderTest : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // Written once per build folder (the writer beside its files); each test process takes a copy.
        s_folder = new TempFolder();
        ASSERT_TRUE(TestSupport::CopyBuildFixture(
            "nifti-files", k_writer,
            [](const std::filesystem::path& folder)
            {
                // The script is written to disk by a temporary stream, which is closed at the end
                // of its statement, so the file is complete before Python starts.
                const std::string script = (folder / "write.py").string();
                std::ofstream(script) << k_writer;
                const std::string command = "/usr/bin/python3 " + script + " " + (folder / "").string() + " 2>&1";
                // A nonzero exit status fails the setup. That covers a missing nibabel as well as
                // the assertions inside the script, such as the check that the big-endian file
                // really begins with a big-endian 348.
                return std::system(command.c_str()) == 0;
            },
            s_folder->Path()));
    }
    static void TearDownTestSuite()
    {
        delete s_folder;
        s_folder = nullptr;
    }
    // Usable only between SetUpTestSuite and TearDownTestSuite, because it dereferences s_folder.
    static std::string Path(const std::string& name) { return *s_folder / name; }

    static inline TempFolder* s_folder = nullptr;
};

// One row of the table below: a file and all that the provider should report for it. Here bits and
// isSigned describe the stored type, while type is the delivered one, which is unsigned of the
// same width.
struct IntegerCase
{
    const char* file;
    int bits;
    bool isSigned;
    ProjectIO::DataType type;
    glm::ivec3 size;
    int frames;
    glm::vec3 voxelSize;
    const char* unit;
};

TEST_F(NIFTIReaderTest, IntegerImagesDeliverTheirValuesInMachineOrderSignedOnesShifted)
{
    // The rows differ in width, sign, byte order, compression, header version, unit and number of
    // axes. The big-endian file expects the same numbers as i16.nii, and the image with two axes
    // counts as one plane deep.
    const IntegerCase cases[] = {
        {"u8.nii", 8, false, ProjectIO::UINT8, {5, 3, 4}, 1, {0.5f, 0.25f, 2.0f}, "mm"},
        {"i8.nii", 8, true, ProjectIO::UINT8, {5, 3, 4}, 1, {0.5f, 0.25f, 2.0f}, "mm"},
        {"i16.nii", 16, true, ProjectIO::UINT16, {5, 3, 4}, 1, {0.5f, 0.25f, 2.0f}, "mm"},
        {"i16_be.nii", 16, true, ProjectIO::UINT16, {5, 3, 4}, 1, {0.5f, 0.25f, 2.0f}, "mm"},
        {"u16.nii", 16, false, ProjectIO::UINT16, {5, 3, 4}, 1, {0.5f, 0.25f, 2.0f}, "mm"},
        {"i32.nii", 32, true, ProjectIO::UINT32, {5, 3, 4}, 1, {0.5f, 0.25f, 2.0f}, "mm"},
        {"u32.nii", 32, false, ProjectIO::UINT32, {5, 3, 4}, 1, {0.5f, 0.25f, 2.0f}, "mm"},
        {"i16_4d.nii.gz", 16, true, ProjectIO::UINT16, {4, 3, 2}, 5, {1.5f, 1.5f, 3.0f}, "mm"},
        {"u16_n2.nii", 16, false, ProjectIO::UINT16, {5, 3, 4}, 1, {0.5f, 0.25f, 2.0f}, "\xCE\xBCm"},
        {"units_meter.nii", 8, false, ProjectIO::UINT8, {5, 3, 4}, 1, {1.0f, 1.0f, 1.0f}, "m"},
        {"units_micron.nii", 8, false, ProjectIO::UINT8, {5, 3, 4}, 1, {1.0f, 1.0f, 1.0f}, "\xCE\xBCm"},
        {"units_unknown.nii", 8, false, ProjectIO::UINT8, {5, 3, 4}, 1, {1.0f, 1.0f, 1.0f}, ""},
        {"flat.nii", 8, false, ProjectIO::UINT8, {5, 3, 1}, 1, {1.0f, 1.0f, 1.0f}, "mm"},
    };
    for (const IntegerCase& c : cases)
    {
        SCOPED_TRACE(c.file);
        DataProvider provider = OpenNIFTI(Path(c.file));
        ASSERT_TRUE(provider.Valid());
        ReaderConformance::Expected expected;
        expected.size = c.size;
        expected.frames = c.frames;
        expected.dataType = c.type;
        // The row is captured by value. The last argument, the component, is ignored because these
        // images have one channel.
        expected.reference = [c](int t, glm::ivec3 v, int) {
            return Delivered(Value(c.bits, c.isSigned, v.x, v.y, v.z, t), c.bits, c.isSigned);
        };
        ReaderConformance::Check(provider, expected);
        // The shift is reported as the DICOM reader reports its own: delivered + shift is the value.
        const glm::vec4 shift = c.isSigned ? glm::vec4(0.0f, 1.0f, float(c.bits), -std::ldexp(1.0f, c.bits - 1))
                                           : glm::vec4(0.0f);
        EXPECT_EQ(provider.GetDCMBiasAndScale(), shift);
        // Exact comparison works because the chosen sizes, such as 0.25 and 1.5, have exact float
        // forms.
        EXPECT_EQ(provider.GetVoxelDimensions(), c.voxelSize);
        EXPECT_EQ(provider.GetVoxelUnit(), c.unit);
        // The reader reads no orientation, whatever the file holds.
        EXPECT_EQ(provider.GetNIfTIAffine(), glm::mat4(0.0f));
    }
}

// Reads one plane of a later frame, where a wrong frame stride shows. A volume is 4 * 3 * 2 = 24
// voxels, so frame 3 starts at voxel 72 and its first voxel is delivered as 633 * 97 = 61401.
// Counting frames by the 12 voxels of the requested plane would land at voxel 36 and give 26190.
TEST_F(NIFTIReaderTest, AFrameBeginsAfterTheWholeVolumesBeforeIt)
{
    DataProvider provider = OpenNIFTI(Path("i16_4d.nii.gz"));
    ASSERT_TRUE(provider.Valid());
    EXPECT_EQ(provider.GetFrameCount(), 5);
    const Raster plane = provider.ReadBlock(glm::ivec3(0), glm::ivec3(4, 3, 1), 3);
    ASSERT_TRUE(plane.Valid());
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(ReaderConformance::ComponentAt(plane, {x, y, 0}, 0), Delivered(Value(16, true, x, y, 0, 3), 16, true));
}

// Neighbouring components of a voxel differ by 11 * 97 = 1067, which is 43 modulo 256, so swapped
// or planar components do not match. Only the origin, where all are 255, cannot tell them apart.
TEST_F(NIFTIReaderTest, ColourImagesCopyTheirComponents)
{
    for (const int channels : {3, 4})
    {
        DataProvider provider = OpenNIFTI(Path(channels == 3 ? "rgb.nii" : "rgba.nii"));
        ASSERT_TRUE(provider.Valid());
        ReaderConformance::Expected expected;
        expected.size = glm::ivec3(5, 3, 2);
        expected.dataType = ProjectIO::UINT8;
        expected.channels = ProjectIO::Channels(channels);
        expected.reference = [](int, glm::ivec3 v, int c) { return Value(8, false, v.x, v.y, v.z, 0, c); };
        ReaderConformance::Check(provider, expected);
    }
}

TEST_F(NIFTIReaderTest, ScaleSlopeAndInterceptApplyUnlessTheSlopeIsZero)
{
    struct Case
    {
        const char* file;
        float slope;
        float intercept;
    };
    // The third file does hold an intercept of 10. Its slope of zero switches scaling off
    // altogether, so the intercept must not be added either.
    for (const Case& c : {Case{"scaled.nii", 2.0f, 10.0f}, Case{"scaled_frac.nii", 0.5f, -3.7f}, Case{"slope0.nii", 0.0f, 0.0f}})
    {
        SCOPED_TRACE(c.file);
        DataProvider provider = OpenNIFTI(Path(c.file));
        ASSERT_TRUE(provider.Valid());
        ReaderConformance::Expected expected;
        expected.size = glm::ivec3(5, 3, 4);
        expected.dataType = ProjectIO::UINT16;
        expected.reference = [c](int, glm::ivec3 v, int) {
            const double stored = v.x + 10 * v.y + 100 * v.z - 20;
            // Fractions are cut towards zero, not rounded down: a stored -20 with slope 0.5 and
            // intercept -3.7 gives about -13.7 and becomes -13.
            const double value = c.slope == 0.0f ? stored : std::trunc(stored * double(c.slope) + double(c.intercept));
            return Delivered(value, 16, true);
        };
        ReaderConformance::Check(provider, expected);
    }
    // Voxel (0, 2, 1) stores 100; with slope 2 and intercept 10 it is 210, delivered as 210 + 32768.
    DataProvider provider = OpenNIFTI(Path("scaled.nii"));
    // The block starts at z = 1, so the plane's own z index 0 is the image's plane 1.
    const Raster plane = provider.ReadBlock(glm::ivec3(0, 0, 1), glm::ivec3(5, 3, 1), 0);
    EXPECT_EQ(ReaderConformance::ComponentAt(plane, {0, 2, 0}, 0), 210 + 32768);
}

TEST_F(NIFTIReaderTest, AnInterceptBelowZeroIsDeliveredShiftedAsNibabelReadsIt)
{
    // Air (stored 0, intercept -1024) must stay the darkest value, not wrap to the brightest, in a signed and
    // in an unsigned stored type; the delivered value plus the reported shift is nibabel's value.
    for (const char* name : {"ct_i16", "ct_u16"})
    {
        SCOPED_TRACE(name);
        DataProvider provider = OpenNIFTI(Path(std::string(name) + ".nii"));
        ASSERT_TRUE(provider.Valid());
        ASSERT_EQ(provider.GetDataType(), ProjectIO::UINT16);
        const glm::vec4 record = provider.GetDCMBiasAndScale();
        // Both files expect the record of signed 16-bit data, although ct_u16 is stored unsigned:
        // the negative intercept makes its values signed.
        EXPECT_EQ(record, glm::vec4(0.0f, 1.0f, 16.0f, -32768.0f));
        const std::vector<uint8_t> bytes = ReadBytes(Path(std::string(name) + ".values"));
        // Has to stop the test on a mismatch, since the loop below copies from this buffer without
        // further checks.
        ASSERT_EQ(bytes.size(), 5u * 3 * 4 * sizeof(double));
        const Raster volume = provider.ReadBlock(glm::ivec3(0), glm::ivec3(5, 3, 4), 0);
        ASSERT_TRUE(volume.Valid());
        int darkest = 0;
        for (int x = 0; x < 5; ++x)
            for (int y = 0; y < 3; ++y)
                for (int z = 0; z < 4; ++z)
                {
                    double reference = 0.0;
                    // The script dumps the array in numpy's order, with z running fastest, whereas
                    // a NIfTI image runs fastest along x. Hence the index (x * 3 + y) * 4 + z.
                    std::memcpy(&reference, bytes.data() + sizeof(double) * size_t((x * 3 + y) * 4 + z), sizeof(double));
                    const double delivered = ReaderConformance::ComponentAt(volume, {x, y, z}, 0);
                    // A stored 400 means -624; it is delivered as 32144, and 32144 - 32768 is -624
                    // again.
                    EXPECT_EQ(delivered + double(record.w), reference) << x << ", " << y << ", " << z;
                    // Counts the air voxels delivered as 31744. The check after the loops makes
                    // sure that the image contained some, so the case in question was really
                    // exercised.
                    darkest += reference == -1024.0 && delivered == 32768.0 - 1024.0;
                }
        EXPECT_GT(darkest, 0);
    }
}

TEST_F(NIFTIReaderTest, FloatingPointAndBinaryImagesAreRefusedWithTheNotification)
{
    for (const char* file : {"f32.nii", "binary.nii"})
    {
        SCOPED_TRACE(file);
        Notifications notifications;
        EXPECT_FALSE(OpenNIFTI(Path(file)).Valid());
        // Compared before the second open below, so only the messages of OpenNIFTI count.
        EXPECT_EQ(notifications.Texts(), std::vector<std::string>{"Data type is not yet supported."});

        // Looks at the reader itself after a refusal: it reports FLOAT even for the binary image,
        // has no size and yields no voxels.
        NIFTIReader reader;
        EXPECT_FALSE(reader.OpenFile(Path(file)));
        EXPECT_EQ(reader.GetDataType(), ProjectIO::FLOAT);
        EXPECT_EQ(reader.GetSize(), glm::ivec3(0));
        EXPECT_FALSE(reader.ReadBlock(glm::ivec3(0), glm::ivec3(0, 0, 1), 0).Valid());
    }
}

// Each case spoils one property of a good image. The undamaged u16.nii holds 5 * 3 * 4 * 2 = 120
// bytes of voxels, which is what the altered axes and offsets have to fit.
TEST_F(NIFTIReaderTest, DamagedFilesAreRefusedBeforeTheLibraryReadsThem)
{
    const std::vector<uint8_t> good = ReadBytes(Path("u16.nii"));
    const std::vector<uint8_t> good2 = ReadBytes(Path("u16_n2.nii"));
    struct Case
    {
        const char* name;
        std::vector<uint8_t> bytes;
        bool gzip = false;
    };
    std::vector<Case> cases;
    // Applies the change to a copy, so the good bytes stay intact for the next case.
    const auto spoiled = [&](const char* name, const std::vector<uint8_t>& from, auto change, bool gzip = false) {
        std::vector<uint8_t> bytes = from;
        change(bytes);
        cases.push_back({name, bytes, gzip});
    };
    spoiled("empty", good, [](auto& b) { b.clear(); });
    spoiled("header only", good, [](auto& b) { b.resize(200); });
    spoiled("one byte short", good, [](auto& b) { b.pop_back(); });
    // The byte is removed before compression, so the gzip stream itself is intact and the shortage
    // appears only once the data is unpacked.
    spoiled("one byte short, compressed", good, [](auto& b) { b.pop_back(); }, true);
    // Two-byte axis lengths start at offset 40 with the number of axes, so 42 is the first axis.
    // The header now promises 32767 * 3 * 4 * 2 = 786408 bytes.
    spoiled("wide first axis", good, [](auto& b) { Patch<int16_t>(b, 42, 32767); });
    // The number of axes must be 1 to 7; this case and the next lie just outside.
    spoiled("dim[0] zero", good, [](auto& b) { Patch<int16_t>(b, 40, 0); });
    spoiled("dim[0] eight", good, [](auto& b) { Patch<int16_t>(b, 40, 8); });
    spoiled("negative axis", good, [](auto& b) { Patch<int16_t>(b, 44, -3); });
    spoiled("zero axis", good, [](auto& b) { Patch<int16_t>(b, 46, 0); });
    spoiled("vox_offset past the end", good, [](auto& b) { Patch<float>(b, 108, 1e6f); });
    spoiled("vox_offset inside the header", good, [](auto& b) { Patch<float>(b, 108, 100.0f); });
    // Every ordered comparison with NaN is false, so a test that only asks whether the offset is
    // too small or too large would let it pass.
    spoiled("vox_offset NaN", good, [](auto& b) { Patch<float>(b, 108, NAN); });
    spoiled("sizeof_hdr", good, [](auto& b) { Patch<int32_t>(b, 0, 349); });
    // This magic marks a header whose voxels live in a separate file. Four bytes are copied so
    // that the terminating zero is included.
    spoiled("pair magic", good, [](auto& b) { std::memcpy(b.data() + 344, "ni1", 4); });
    // NIfTI-2 axes are eight bytes wide. 2^40 cut down to 32 bits would be 0.
    spoiled("NIfTI-2 terabyte axis", good2, [](auto& b) { Patch<int64_t>(b, 24, int64_t(1) << 40); });
    // Each length fits 32 bits on its own, but the product of the three is close to 2^93 and
    // overflows 64 bits.
    spoiled("NIfTI-2 overflowing voxel count", good2, [](auto& b) {
        for (int i = 1; i <= 3; ++i)
            Patch<int64_t>(b, 16 + 8 * size_t(i), int64_t(INT32_MAX));
    });
    spoiled("NIfTI-2 negative vox_offset", good2, [](auto& b) { Patch<int64_t>(b, 168, -8); });

    TempFolder folder;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string path = folder / (c.gzip ? "bad.nii.gz" : "bad.nii");
        if (c.gzip)
        {
            gzFile file = gzopen(path.c_str(), "wb");
            gzwrite(file, c.bytes.data(), unsigned(c.bytes.size()));
            // Closing writes out the rest of the compressed stream, so it must happen before the
            // file is opened for reading.
            gzclose(file);
        }
        else
            WriteBytes(path, c.bytes);
        Notifications notifications;
        EXPECT_FALSE(OpenNIFTI(path).Valid());
        // The order matters: the general message with the path comes first, then the one about the
        // data type. A file refused only for its type shows just the second.
        const std::vector<std::string> expected{"Could not open file at path provided: " + path,
                                                "Data type is not yet supported."};
        EXPECT_EQ(notifications.Texts(), expected);
        std::filesystem::remove(path);
    }

    Notifications notifications;
    EXPECT_FALSE(OpenNIFTI(folder / "missing.nii").Valid());
    EXPECT_EQ(notifications.Texts().size(), 2u);
}

// The image is 5 by 3 by 4. The first block starts at x = 1 and the second leaves out a row; both
// lie inside the image, so only the whole-plane rule refuses them.
TEST_F(NIFTIReaderTest, BlocksThatAreNotWholePlanesAreRefused)
{
    DataProvider provider = OpenNIFTI(Path("u8.nii"));
    ASSERT_TRUE(provider.Valid());
    EXPECT_FALSE(provider.ReadBlock(glm::ivec3(1, 0, 0), glm::ivec3(4, 3, 1), 0).Valid());
    EXPECT_FALSE(provider.ReadBlock(glm::ivec3(0), glm::ivec3(5, 2, 1), 0).Valid());
}

TEST_F(NIFTIReaderTest, CopiesOwnTheirVoxels)
{
    auto original = std::make_unique<NIFTIReader>();
    ASSERT_TRUE(original->OpenFile(Path("i16.nii")));
    NIFTIReader copy(*original);
    NIFTIReader assigned;
    assigned = *original;
    // The original is destroyed before the copies are read, so a copy that merely pointed at its
    // voxels would fail here.
    original.reset();
    for (NIFTIReader* reader : {&copy, &assigned})
    {
        const Raster plane = reader->ReadBlock(glm::ivec3(0), glm::ivec3(5, 3, 1), 0);
        ASSERT_TRUE(plane.Valid());
        // The origin stores -1, which is delivered as -1 + 32768.
        EXPECT_EQ(ReaderConformance::ComponentAt(plane, {0, 0, 0}, 0), 32767);
        EXPECT_EQ(ReaderConformance::ComponentAt(plane, {2, 1, 0}, 0), Delivered(Value(16, true, 2, 1, 0, 0), 16, true));
    }
}

TEST_F(NIFTIReaderTest, TheRegistryEntryOpensOneImage)
{
    ReaderRegistry registry;
    RegisterNIfTIFormat(registry);
    // Extensions match whatever their case, and the double extension counts as one.
    for (const char* name : {"a.nii", "B.NII.GZ", "c.nii.gz"})
    {
        const ReaderFormat* format = registry.FindForFileName(name, false);
        ASSERT_NE(format, nullptr) << name;
        EXPECT_EQ(format->type, InputFileType::NIFTI);
    }
    // A bare .gz says nothing about the contents, so no format claims it.
    EXPECT_EQ(registry.FindForFileName("a.gz", false), nullptr);
    EXPECT_TRUE(registry.Open(InputFileType::NIFTI, {Path("u8.nii")}, false).Valid());
    EXPECT_FALSE(registry.Open(InputFileType::NIFTI, {Path("u8.nii"), Path("i8.nii")}, false).Valid());
    // Keeps the refusal message of the next open away from the presenter that was active before;
    // its text is not compared here.
    Notifications quiet;
    EXPECT_FALSE(registry.Open(InputFileType::NIFTI, {Path("f32.nii")}, false).Valid());
}
}
