/*
 * Has nibabel write NIfTI images of many types and compares what the reader delivers with them.
 * The Python script runs through CopyBuildFixture, and the test process works on a copy in
 * s_folder. Integer images are checked against Value, which repeats the formula of the script,
 * while scaled and floating-point images are checked against files of values that nibabel read
 * back. Refused input is tested through Notifications, which replaces the message box presenter
 * while it lives. Damaged files are made by patching bytes of good ones.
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

#include "Volumes/ReaderConformance.h"
#include "Import/Readers/NIfTI/NIFTIReader.h"
#include "Import/Readers/NIfTI/NIfTIFormat.h"
#include "Import/Readers/ReaderRegistry.h"
#include "Platform/MessageBox.h"
#include "Framework/QVAssert.h"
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

# Scaled images: the stored integers, the header's slope and intercept, and nibabel's reading of each
# (.values, float64 in x-fastest order), the file's values.
x, y, z = np.mgrid[0:16, 0:12, 0:10]
ramp = (x + 16 * y + 192 * z) % 1921
for name, raw, dtype, slope, inter in (
        ('scaled', x + 10 * y + 100 * z - 20, np.int16, 2.0, 10.0),
        ('scaled_frac', x + 10 * y + 100 * z - 20, np.int16, 0.5, -3.7),
        ('slope0', x + 10 * y + 100 * z - 20, np.int16, 0.0, 10.0),
        ('mri_u16', ramp * 3000 // 1919, np.uint16, 0.01, 0.0),
        ('half_i16', ramp * 32 + 1000, np.int16, 0.5, 0.0),
        ('wide_i16', ramp * 21000 // 1919 - 1000, np.int16, 2.0, 0.0),
        ('ct_i16', (ramp * 3) % 3000, np.int16, 1.0, -1024.0),
        ('ct_u16', (ramp * 3) % 3000, np.uint16, 1.0, -1024.0),
        ('scaled_u8', ramp % 256, np.uint8, 0.25, 100.0),
        ('scaled_i32', ramp * 1000003 - 900000000, np.int32, 0.001, 5.0)):
    save(nib.Nifti1Image(raw.astype(dtype), np.eye(4)), name + '.nii')
    patch(name + '.nii', 112, '<ff', slope, inter)
    image = nib.load(out + '/' + name + '.nii')
    image.get_fdata().transpose(2, 1, 0).astype('<f8').tofile(out + '/' + name + '.values')
    np.asarray(image.dataobj.get_unscaled()).transpose(2, 1, 0).astype('<f8').tofile(out + '/' + name + '.raw')
assert nib.load(out + '/mri_u16.nii').get_fdata().max() == 3000 * np.float64(np.float32(0.01))

# Floating-point images as nibabel writes them from float arrays, one scaled after it was written.
wave = np.sin(x * 0.7) * 1000.0 + y * 0.125 - z * 3.5
for name, dtype in (('f32', np.float32), ('f64', np.float64), ('f32_scaled', np.float32)):
    save(nib.Nifti1Image(wave.astype(dtype), np.eye(4)), name + '.nii')
    if name == 'f32_scaled':
        patch(name + '.nii', 112, '<ff', 4.0, -2.5)
    values = nib.load(out + '/' + name + '.nii').get_fdata()
    values.transpose(2, 1, 0).astype('<f4').tofile(out + '/' + name + '.values')
shutil.copy(out + '/u8.nii', out + '/binary.nii')
patch('binary.nii', 70, '<hh', 1, 1)
save(nib.Nifti1Image(wave.astype(np.complex64), np.eye(4)), 'complex.nii')
save(nib.Nifti1Image(wave.astype(np.int64), np.eye(4), dtype=np.int64), 'i64.nii')

for units in ('meter', 'micron', 'unknown'):
    save(nib.Nifti1Image(volume((5, 3, 4), np.uint8, 8, False), np.eye(4)), 'units_' + units + '.nii', units)

save(nib.Nifti1Image(volume((5, 3), np.uint8, 8, False), np.eye(4)), 'flat.nii')
)PY";

using TempFolder = TestSupport::ScratchFolder;

// Must stay in step with value() in the script, or the comparisons of the integer images fail.
// Voxel (2, 1, 0) in signed 16 bits is 175 * 97 = 16975 less 32768, that is -15793.
double Value(int bits, bool isSigned, int x, int y, int z, int t, int c = 0)
{
    // The first voxel holds -1 or the largest unsigned value, a pattern with all bits set. The
    // component is ignored here, so the first voxel of a colour image is 255 in all of them.
    if (x == 0 && y == 0 && z == 0 && t == 0)
        return isSigned ? -1.0 : std::ldexp(1.0, bits) - 1.0;
    // 64-bit arithmetic is needed for the 32-bit images, where the modulus 2^32 does not fit into
    // an int.
    const int64_t v = (int64_t(x * 37 + y * 101 + z * 59 + t * 211 + c * 11) * 97) % (int64_t(1) << bits);
    return double(isSigned ? v - (int64_t(1) << (bits - 1)) : v);
}

// Signed values are delivered with half the delivered range added: -1 in 16 bits is 32767.
double Delivered(double value, int bits, bool isSigned)
{
    // The lowest value lands on 0: -2^31 + 2^31 for 32 bits. A double holds all of these integers
    // exactly.
    return isSigned ? value + std::ldexp(1.0, bits - 1) : value;
}

// Binary mode keeps the bytes as they are on disk, which matters for the size checks and for
// patching.
std::vector<uint8_t> ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Overwrites sizeof(T) bytes in host order, so callers name T explicitly to match the width of the
// header field. The vector has to reach offset + sizeof(T) already.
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
        // The presenter is global, so the previous one is kept and put back by the destructor.
        // Nested instances must end in reverse order, as scopes do.
        m_previous = Platform::SetMessageBoxPresenter(m_presenter);
    }
    ~Notifications() { Platform::SetMessageBoxPresenter(m_previous); }
    // Returns only messages with the caption Notification, in the order shown, without their
    // trailing line breaks, so tests can compare plain sentences.
    std::vector<std::string> Texts() const
    {
        std::vector<std::string> texts;
        for (const auto& request : m_presenter->GetShown())
            if (request.caption == "Notification")
            {
                std::string text = request.text;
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

// Keeps one folder of generated images for the whole suite. Tests read from it and write their own
// files elsewhere.
class NIFTIReaderTest : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // Written once per build folder (the writer beside its files); each test process takes a copy.
        s_folder = new TempFolder();
        // The text of the script is passed along with the folder name and the function that fills
        // the folder. A false result ends the setup with a failure.
        ASSERT_TRUE(TestSupport::CopyBuildFixture(
            "nifti-files", k_writer,
            [](const std::filesystem::path& folder)
            {
                const std::string script = (folder / "write.py").string();
                // The temporary stream is destroyed at the end of this statement, which flushes
                // and closes the script before Python starts.
                std::ofstream(script) << k_writer;
                const std::string command = "/usr/bin/python3 " + script + " " + (folder / "").string() + " 2>&1";
                // Failed assertions in the script give a nonzero exit status, so wrong reference
                // files stop the suite here.
                return std::system(command.c_str()) == 0;
            },
            s_folder->Path()));
    }
    static void TearDownTestSuite()
    {
        delete s_folder;
        s_folder = nullptr;
    }
    static std::string Path(const std::string& name) { return *s_folder / name; }

    static inline TempFolder* s_folder = nullptr;
};

// One image of the script and what the reader should report for it. The bits and the sign describe
// the stored values, the type the delivered ones, which are unsigned.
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

// Covers byte order, compression, NIfTI-2, four dimensions, two dimensions and units with the same
// check.
TEST_F(NIFTIReaderTest, IntegerImagesDeliverTheirValuesInMachineOrderSignedOnesShifted)
{
    // The sizes and zooms repeat those in the script. A flat image gets a depth of 1, the fourth
    // axis becomes the frames, and an unknown unit gives an empty text.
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
        // The frame goes in as the fourth coordinate, so frames of the 4D image differ from one
        // another.
        expected.reference = [c](int t, glm::ivec3 v, int) {
            return Delivered(Value(c.bits, c.isSigned, v.x, v.y, v.z, t), c.bits, c.isSigned);
        };
        ReaderConformance::Check(provider, expected);
        // The shift is reported as the DICOM reader reports its own: delivered + shift is the value.
        const glm::vec4 shift = c.isSigned ? glm::vec4(0.0f, 1.0f, float(c.bits), -std::ldexp(1.0f, c.bits - 1))
                                           : glm::vec4(0.0f);
        // Unsigned images without scaling have an all-zero record. For signed 16 bits it is 0, 1,
        // 16, -32768, which takes a delivered 32767 back to -1.
        EXPECT_EQ(provider.GetDCMBiasAndScale(), shift);
        EXPECT_EQ(provider.GetVoxelDimensions(), c.voxelSize);
        EXPECT_EQ(provider.GetVoxelUnit(), c.unit);
        // The reader reads no orientation, whatever the file holds.
        EXPECT_EQ(provider.GetNIfTIAffine(), glm::mat4(0.0f));
    }
}

// A frame holds 4 * 3 * 2 = 24 voxels, so frame 3 begins at voxel 72 of the data. Its first voxel
// is delivered as 3 * 211 * 97 = 61401; an offset counted in planes would hit another value.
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

// Checks that components keep their order within a voxel. Voxel (1, 0, 0) holds 5, 48 and 91, so
// exchanged components cannot pass.
TEST_F(NIFTIReaderTest, ColourImagesCopyTheirComponents)
{
    for (const int channels : {3, 4})
    {
        DataProvider provider = OpenNIFTI(Path(channels == 3 ? "rgb.nii" : "rgba.nii"));
        ASSERT_TRUE(provider.Valid());
        ReaderConformance::Expected expected;
        expected.size = glm::ivec3(5, 3, 2);
        expected.dataType = ProjectIO::UINT8;
        // The enumerator is made from the number of components, 3 or 4.
        expected.channels = ProjectIO::Channels(channels);
        expected.reference = [](int, glm::ivec3 v, int c) { return Value(8, false, v.x, v.y, v.z, 0, c); };
        ReaderConformance::Check(provider, expected);
    }
}

// The float64 values of a file the writer made, in x-fastest order.
std::vector<double> Doubles(const std::string& path)
{
    // Copies the bytes into doubles instead of casting the pointer, which avoids alignment
    // trouble. The script writes little-endian values, so the host is assumed to be little-endian
    // as well.
    const std::vector<uint8_t> bytes = ReadBytes(path);
    std::vector<double> values(bytes.size() / sizeof(double));
    std::memcpy(values.data(), bytes.data(), values.size() * sizeof(double));
    return values;
}

TEST_F(NIFTIReaderTest, ScaledIntegersAreDeliveredAsStoredWithTheScaleRecorded)
{
    // Scaling the samples would lose data: a slope of 0.01 leaves 30 of 3,001 grey levels, a slope of 0.5
    // drops every half, a slope of 2 takes values past the 16-bit range. The stored integers are delivered
    // (signed ones shifted), and the value scale of the record gives back nibabel's value of every voxel.
    struct Case
    {
        const char* name;
        ProjectIO::DataType type;
        int bits;
        bool isSigned;
        // Intercept, slope, stored bits and sign shift, in this order.
        glm::vec4 record;
    };
    // With a slope of 0 the intercept of 10 in the file is dropped too, and the record is that of
    // an unscaled signed image. Unsigned images with a scale have a shift of 0 but still carry a
    // record.
    const Case cases[] = {
        {"scaled", ProjectIO::UINT16, 16, true, {10.0f, 2.0f, 16.0f, -32768.0f}},
        {"scaled_frac", ProjectIO::UINT16, 16, true, {-3.7f, 0.5f, 16.0f, -32768.0f}},
        {"slope0", ProjectIO::UINT16, 16, true, {0.0f, 1.0f, 16.0f, -32768.0f}},
        {"mri_u16", ProjectIO::UINT16, 16, false, {0.0f, 0.01f, 16.0f, 0.0f}},
        {"half_i16", ProjectIO::UINT16, 16, true, {0.0f, 0.5f, 16.0f, -32768.0f}},
        {"wide_i16", ProjectIO::UINT16, 16, true, {0.0f, 2.0f, 16.0f, -32768.0f}},
        {"ct_i16", ProjectIO::UINT16, 16, true, {-1024.0f, 1.0f, 16.0f, -32768.0f}},
        {"ct_u16", ProjectIO::UINT16, 16, false, {-1024.0f, 1.0f, 16.0f, 0.0f}},
        {"scaled_u8", ProjectIO::UINT8, 8, false, {100.0f, 0.25f, 8.0f, 0.0f}},
        {"scaled_i32", ProjectIO::UINT32, 32, true, {5.0f, 0.001f, 32.0f, -2147483648.0f}},
    };
    // The same 16 by 12 by 10 grid that the script spans with mgrid.
    const glm::ivec3 size(16, 12, 10);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        DataProvider provider = OpenNIFTI(Path(std::string(c.name) + ".nii"));
        ASSERT_TRUE(provider.Valid());
        ASSERT_EQ(provider.GetDataType(), c.type);
        EXPECT_EQ(provider.GetDCMBiasAndScale(), c.record);
        const std::vector<double> raw = Doubles(Path(std::string(c.name) + ".raw"));
        const std::vector<double> values = Doubles(Path(std::string(c.name) + ".values"));
        // Both files are indexed by voxel below, so their lengths have to be right before that.
        ASSERT_EQ(raw.size(), size_t(size.x) * size.y * size.z);
        ASSERT_EQ(values.size(), raw.size());
        ReaderConformance::Expected expected;
        expected.size = size;
        expected.dataType = c.type;
        expected.reference = [&](int, glm::ivec3 v, int) {
            // The expected samples come from the unscaled integers, so a reader that applied the
            // slope to them would fail here.
            return Delivered(raw[size_t((v.z * size.y + v.y) * size.x + v.x)], c.bits, c.isSigned);
        };
        ReaderConformance::Check(provider, expected);

        // The record's meaning, as the project applies it: slope x (delivered + shift) + intercept.
        const glm::dvec4 r(provider.GetDCMBiasAndScale());
        // Takes a delivered sample back to the value of the file. For the first voxel of
        // scaled.nii, stored as -20 and delivered as 32748, this is 2 * (32748 - 32768) + 10 =
        // -30. A slope of 0 in the record counts as 1.
        const auto toFile = [&](double delivered) { return (r.y == 0.0 ? 1.0 : r.y) * (delivered + r.w) + r.x; };
        // A block may span all planes as long as it covers them completely.
        const Raster volume = provider.ReadBlock(glm::ivec3(0), size, 0);
        ASSERT_TRUE(volume.Valid());
        // Limits the output: after five wrong voxels the inner loop does nothing more for this
        // file.
        int wrong = 0;
        for (int z = 0; z < size.z; ++z)
            for (int y = 0; y < size.y; ++y)
                for (int x = 0; x < size.x && wrong < 5; ++x)
                {
                    const double file = values[size_t((z * size.y + y) * size.x + x)];
                    const double shown = toFile(ReaderConformance::ComponentAt(volume, {x, y, z}, 0));
                    // The record is widened to double before the calculation, as nibabel does with
                    // the float slope, so only rounding in the last digits has to be allowed for.
                    // The bound is relative for values above 1 and absolute below.
                    if (std::abs(shown - file) > 1e-9 * std::max(1.0, std::abs(file)))
                        ADD_FAILURE() << "voxel " << x << ", " << y << ", " << z << ": " << shown << ", nibabel "
                                      << file << " (" << ++wrong << ")";
                }
        // A slope of 0 scales nothing; every other scaling is said.
        EXPECT_EQ(provider.GetReadingNotes().size(), std::string(c.name) == "slope0" ? 0u : 1u);
    }
    // The slope appears with nine digits, which shows the 32-bit float nearest to 0.01 as the
    // header holds it.
    const std::vector<std::string> notes = OpenNIFTI(Path("mri_u16.nii")).GetReadingNotes();
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0], "the file's values are its stored integers times 0.00999999978 plus 0 (scl_slope, scl_inter); "
                        "the integers are stored as they are, and values are shown and measured so scaled");
}

// Unlike integers, float samples have the slope and intercept worked into them, so the record
// stays zero and applying it again would scale twice.
TEST_F(NIFTIReaderTest, FloatingPointImagesAreDeliveredAsFloatsScaledWhereTheFileSays)
{
    // nibabel's reading of each file, as 32-bit floats: a 64-bit image is delivered as 32-bit, which is
    // said, and the slope and intercept of a float image go into its values.
    struct Case
    {
        const char* name;
        std::vector<std::string> notes;
    };
    const Case cases[] = {
        {"f32", {}},
        {"f64", {"the file holds 64-bit floating-point values; they were stored as 32-bit ones"}},
        {"f32_scaled", {"the file's values are its stored ones times 4 plus -2.5 (scl_slope, scl_inter); they were "
                        "stored so scaled"}},
    };
    const glm::ivec3 size(16, 12, 10);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Opened while notifications are recorded, to show that a conversion is mentioned in the
        // reading notes and not in a message box.
        Notifications notifications;
        DataProvider provider = OpenNIFTI(Path(std::string(c.name) + ".nii"));
        ASSERT_TRUE(provider.Valid());
        EXPECT_TRUE(notifications.Texts().empty());
        EXPECT_EQ(provider.GetDataType(), ProjectIO::FLOAT);
        EXPECT_EQ(provider.GetDCMBiasAndScale(), glm::vec4(0.0f));
        EXPECT_EQ(provider.GetReadingNotes(), c.notes);
        const std::vector<uint8_t> bytes = ReadBytes(Path(std::string(c.name) + ".values"));
        std::vector<float> values(bytes.size() / sizeof(float));
        // 1920 values are required before the copy and the lookups by index.
        ASSERT_EQ(values.size(), size_t(size.x) * size.y * size.z);
        std::memcpy(values.data(), bytes.data(), bytes.size());
        ReaderConformance::Expected expected;
        expected.size = size;
        expected.dataType = ProjectIO::FLOAT;
        expected.reference = [&](int, glm::ivec3 v, int) {
            // The script has rounded the values to 32 bits after scaling, so the comparison is
            // with the very floats that the reader should deliver.
            return double(values[size_t((v.z * size.y + v.y) * size.x + v.x)]);
        };
        ReaderConformance::Check(provider, expected);
    }
}

// These files are well formed but hold types the reader does not take, so one notification
// appears. Damaged files give two.
TEST_F(NIFTIReaderTest, ComplexWideIntegerAndBinaryImagesAreRefusedWithTheNotification)
{
    for (const char* file : {"binary.nii", "complex.nii", "i64.nii"})
    {
        SCOPED_TRACE(file);
        Notifications notifications;
        EXPECT_FALSE(OpenNIFTI(Path(file)).Valid());
        EXPECT_EQ(notifications.Texts(), std::vector<std::string>{"Data type is not yet supported."});

        NIFTIReader reader;
        EXPECT_FALSE(reader.OpenFile(Path(file)));
        // State after a failed opening: type FLOAT and size zero. The block asked for below fits
        // that zero size and must still come back empty.
        EXPECT_EQ(reader.GetDataType(), ProjectIO::FLOAT);
        EXPECT_EQ(reader.GetSize(), glm::ivec3(0));
        EXPECT_FALSE(reader.ReadBlock(glm::ivec3(0), glm::ivec3(0, 0, 1), 0).Valid());
    }
}

// Changes one thing per case in a valid image. A header that promises more than the file holds has
// to be refused before memory is allocated by its numbers.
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
    // Works on a copy, so the good image stays intact for the following cases. With gzip set the
    // damaged bytes are compressed when they are written.
    const auto spoiled = [&](const char* name, const std::vector<uint8_t>& from, auto change, bool gzip = false) {
        std::vector<uint8_t> bytes = from;
        change(bytes);
        cases.push_back({name, bytes, gzip});
    };
    spoiled("empty", good, [](auto& b) { b.clear(); });
    spoiled("header only", good, [](auto& b) { b.resize(200); });
    spoiled("one byte short", good, [](auto& b) { b.pop_back(); });
    // The size of a compressed file says nothing about the length of its content, so the missing
    // byte shows only after unpacking.
    spoiled("one byte short, compressed", good, [](auto& b) { b.pop_back(); }, true);
    // Offset 42 is the first axis length of NIfTI-1. 32767 columns would need 32767 * 3 * 4 * 2 =
    // 786408 bytes of voxels, where the file has 120.
    spoiled("wide first axis", good, [](auto& b) { Patch<int16_t>(b, 42, 32767); });
    // The number of dimensions has to be from 1 to 7; this case and the next lie just outside.
    spoiled("dim[0] zero", good, [](auto& b) { Patch<int16_t>(b, 40, 0); });
    spoiled("dim[0] eight", good, [](auto& b) { Patch<int16_t>(b, 40, 8); });
    spoiled("negative axis", good, [](auto& b) { Patch<int16_t>(b, 44, -3); });
    spoiled("zero axis", good, [](auto& b) { Patch<int16_t>(b, 46, 0); });
    spoiled("vox_offset past the end", good, [](auto& b) { Patch<float>(b, 108, 1e6f); });
    // Voxels cannot begin at byte 100, inside the 348 bytes of the header.
    spoiled("vox_offset inside the header", good, [](auto& b) { Patch<float>(b, 108, 100.0f); });
    // Comparisons with NaN are false, so a check that only asks whether the offset is too small or
    // too large lets it through.
    spoiled("vox_offset NaN", good, [](auto& b) { Patch<float>(b, 108, NAN); });
    spoiled("sizeof_hdr", good, [](auto& b) { Patch<int32_t>(b, 0, 349); });
    // This magic announces that the voxels are in a separate file. The four bytes include the
    // terminating zero.
    spoiled("pair magic", good, [](auto& b) { std::memcpy(b.data() + 344, "ni1", 4); });
    // The axis lengths of NIfTI-2 are 64 bits wide and start at offset 16, so offset 24 is the
    // first axis.
    spoiled("NIfTI-2 terabyte axis", good2, [](auto& b) { Patch<int64_t>(b, 24, int64_t(1) << 40); });
    spoiled("NIfTI-2 overflowing voxel count", good2, [](auto& b) {
        // Three axes of 2^31 - 1 multiply to about 2^93, which wraps in 64 bits. The axis lengths
        // must be checked against the file without trusting such a product.
        for (int i = 1; i <= 3; ++i)
            Patch<int64_t>(b, 16 + 8 * size_t(i), int64_t(INT32_MAX));
    });
    spoiled("NIfTI-2 negative vox_offset", good2, [](auto& b) { Patch<int64_t>(b, 168, -8); });

    TempFolder folder;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The ending matches the content, so the compressed case goes through the unpacking path.
        const std::string path = folder / (c.gzip ? "bad.nii.gz" : "bad.nii");
        if (c.gzip)
        {
            gzFile file = gzopen(path.c_str(), "wb");
            gzwrite(file, c.bytes.data(), unsigned(c.bytes.size()));
            // Closing writes out the remaining compressed data; opening the image earlier would
            // find an incomplete file.
            gzclose(file);
        }
        else
            WriteBytes(path, c.bytes);
        Notifications notifications;
        EXPECT_FALSE(OpenNIFTI(path).Valid());
        // The failed opening is reported first and the unsupported type second. Both texts are
        // compared, together with their order.
        const std::vector<std::string> expected{"Could not open file at path provided: " + path,
                                                "Data type is not yet supported."};
        EXPECT_EQ(notifications.Texts(), expected);
        std::filesystem::remove(path);
    }

    // A missing file takes the same path as a damaged one and also gives two notifications.
    Notifications notifications;
    EXPECT_FALSE(OpenNIFTI(folder / "missing.nii").Valid());
    EXPECT_EQ(notifications.Texts().size(), 2u);
}

// The planes are 5 by 3. One block starts at column 1, the other leaves out the last row, so a
// check of the columns alone would not be enough.
TEST_F(NIFTIReaderTest, BlocksThatAreNotWholePlanesAreRefused)
{
    DataProvider provider = OpenNIFTI(Path("u8.nii"));
    ASSERT_TRUE(provider.Valid());
    EXPECT_FALSE(provider.ReadBlock(glm::ivec3(1, 0, 0), glm::ivec3(4, 3, 1), 0).Valid());
    EXPECT_FALSE(provider.ReadBlock(glm::ivec3(0), glm::ivec3(5, 2, 1), 0).Valid());
}

// Covers the copy constructor and the assignment to a reader that has not opened anything.
TEST_F(NIFTIReaderTest, CopiesOwnTheirVoxels)
{
    auto original = std::make_unique<NIFTIReader>();
    ASSERT_TRUE(original->OpenFile(Path("i16.nii")));
    NIFTIReader copy(*original);
    NIFTIReader assigned;
    assigned = *original;
    // The original is destroyed before the copies are read. If they shared its voxels without
    // owning them, the reads below would use freed memory.
    original.reset();
    for (NIFTIReader* reader : {&copy, &assigned})
    {
        const Raster plane = reader->ReadBlock(glm::ivec3(0), glm::ivec3(5, 3, 1), 0);
        ASSERT_TRUE(plane.Valid());
        // The first voxel is -1, delivered as 32767, and the voxel checked next is delivered as
        // 16975.
        EXPECT_EQ(ReaderConformance::ComponentAt(plane, {0, 0, 0}, 0), 32767);
        EXPECT_EQ(ReaderConformance::ComponentAt(plane, {2, 1, 0}, 0), Delivered(Value(16, true, 2, 1, 0, 0), 16, true));
    }
}

// The double ending .nii.gz is matched as a whole and without regard to case, so .gz alone belongs
// to no format here.
TEST_F(NIFTIReaderTest, TheRegistryEntryOpensOneImage)
{
    ReaderRegistry registry;
    RegisterNIfTIFormat(registry);
    for (const char* name : {"a.nii", "B.NII.GZ", "c.nii.gz"})
    {
        const ReaderFormat* format = registry.FindForFileName(name, false);
        ASSERT_NE(format, nullptr) << name;
        EXPECT_EQ(format->type, InputFileType::NIFTI);
    }
    EXPECT_EQ(registry.FindForFileName("a.gz", false), nullptr);
    EXPECT_TRUE(registry.Open(InputFileType::NIFTI, {Path("u8.nii")}, false).Valid());
    // Both paths are valid images, so the refusal comes from their number.
    EXPECT_FALSE(registry.Open(InputFileType::NIFTI, {Path("u8.nii"), Path("i8.nii")}, false).Valid());
    // Refusing the complex image raises a notification, which is recorded here instead of being
    // shown by the regular presenter.
    Notifications quiet;
    EXPECT_FALSE(registry.Open(InputFileType::NIFTI, {Path("complex.nii")}, false).Valid());
}
}
