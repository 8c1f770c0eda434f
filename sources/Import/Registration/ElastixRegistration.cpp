/*
 * Registers images against the first one added and writes each as a 16-bit TIFF stack. Images are
 * loaded on the caller's thread; a run then works on its own thread, which hands volumes to an
 * outside program through a locked scratch folder and reads back shifts and resampled images.
 * Outputs wait under temporary names beside their targets until the whole set is written and
 * synced. Run lists then mark the set as done, so a run cut off during the renames can be
 * completed by the next one. The mutex guards the running flag, progress, error and shifts, while
 * the images are protected by refusing additions during a run.
 */
#include "Import/Registration/ElastixRegistration.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "Import/Registration/HelperProgram.h"
#include "Volumes/DataProvider.h"
#include "Volumes/Raster.h"
#include "Import/Readers/ReaderRegistry.h"
#include "Volumes/TIFFWriter.h"
#include "Framework/QVAssert.h"

namespace fs = std::filesystem;

namespace
{
// Volumes held for registration: beyond this the floats alone would take 1 GiB per image.
constexpr uint64_t k_registrationInputVoxelLimit = uint64_t(1) << 28;

// Looks at the last extension only and ignores case: "a.TIF" passes, "a.tif.png" does not.
bool IsTiffTarget(const std::string& target)
{
    std::string ending = fs::path(target).extension().string();
    std::transform(ending.begin(), ending.end(), ending.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return ending == ".tif" || ending == ".tiff";
}

// The first channel of a raster as floats, x fastest.
bool RasterToFloats(const Raster& raster, std::vector<float>& voxels)
{
    const glm::ivec3 size = raster.GetSize();
    int channels = 0;
    int bytes = 0;
    bool isFloat = false;
    switch (raster.GetDataType())
    {
    case Raster::R8: channels = 1, bytes = 1; break;
    case Raster::RG8: channels = 2, bytes = 1; break;
    case Raster::RGB8: channels = 3, bytes = 1; break;
    case Raster::RGBA8: channels = 4, bytes = 1; break;
    case Raster::R16: channels = 1, bytes = 2; break;
    case Raster::RG16: channels = 2, bytes = 2; break;
    case Raster::RGB16: channels = 3, bytes = 2; break;
    case Raster::RGBA16: channels = 4, bytes = 2; break;
    case Raster::R32: channels = 1, bytes = 4; break;
    case Raster::RF: channels = 1, bytes = 4, isFloat = true; break;
    // Any other layout is refused, which makes AddImageSeries reject the image.
    default: return false;
    }
    voxels.resize(size_t(size.x) * size_t(size.y) * size_t(size.z));
    size_t out = 0;
    for (int z = 0; z < size.z; ++z)
        for (int y = 0; y < size.y; ++y)
        {
            // The start of each row is asked of the raster, so nothing is assumed about how far
            // apart rows lie.
            const uint8_t* row = raster.GetScanLinePtr(y, z);
            for (int x = 0; x < size.x; ++x, ++out)
            {
                // The step covers all channels while only the first is read: in RGB16, voxel 2
                // starts at byte 2 * 3 * 2 = 12.
                const uint8_t* voxel = row + size_t(x) * size_t(channels * bytes);
                float value = 0.0f;
                if (bytes == 1)
                    value = float(voxel[0]);
                else if (bytes == 2)
                {
                    uint16_t v;
                    std::memcpy(&v, voxel, 2);
                    value = float(v);
                }
                else if (isFloat)
                {
                    std::memcpy(&value, voxel, 4);
                    // A NaN would upset the search for the range in FullRangeRows, so non-finite
                    // voxels become 0, as in ReadMetaImage.
                    if (!std::isfinite(value))
                        value = 0.0f;
                }
                else
                {
                    uint32_t v;
                    std::memcpy(&v, voxel, 4);
                    value = float(v);
                }
                voxels[out] = value;
            }
        }
    return true;
}

// The volume rescaled from its own range onto 0 ... 65535, in the writer's layout (rows padded to 4 bytes).
std::vector<uint8_t> FullRangeRows(const RegistrationVolume& volume)
{
    float low = 0.0f, high = 0.0f;
    // minmax_element returns end iterators for an empty range, which must not be dereferenced.
    if (!volume.voxels.empty())
    {
        const auto [minimum, maximum] = std::minmax_element(volume.voxels.begin(), volume.voxels.end());
        low = *minimum;
        high = *maximum;
    }
    // Rounds the row up to a multiple of 4 bytes: three voxels take 6 bytes and get a row of 8,
    // two voxels fit exactly into 4. The padding stays zero from the vector's initial fill.
    const size_t rowBytes = (size_t(volume.size.x) * 2 + 3) / 4 * 4;
    std::vector<uint8_t> rows(rowBytes * size_t(volume.size.y) * size_t(volume.size.z), 0);
    // A volume with a single value has no range to stretch; the scale of 0 avoids a division by
    // zero and maps every voxel to 0. With a range of -10 to 30 the scale is 1638.375, so a voxel
    // of 0 becomes 16383.75 and is stored as 16384.
    const double scale = high > low ? 65535.0 / (double(high) - double(low)) : 0.0;
    size_t in = 0;
    for (int z = 0; z < volume.size.z; ++z)
        for (int y = 0; y < volume.size.y; ++y)
        {
            uint8_t* row = rows.data() + (size_t(z) * size_t(volume.size.y) + size_t(y)) * rowBytes;
            for (int x = 0; x < volume.size.x; ++x, ++in)
            {
                const double mapped = std::round((double(volume.voxels[in]) - double(low)) * scale);
                // The clamp keeps rounding errors at the ends of the range from leaving what
                // uint16_t can hold.
                const uint16_t value = uint16_t(std::clamp(mapped, 0.0, 65535.0));
                std::memcpy(row + size_t(x) * 2, &value, 2);
            }
        }
    return rows;
}

// The waiting output lies in the target's own folder, so moving it into place is a rename within
// that folder and needs no copy. The name depends on the target alone, which lets a later run find
// it again.
std::string PendingName(const std::string& target) { return target + ".registering.tif"; }
std::string RunListName(const std::string& target) { return target + ".registering.list"; }
// ReadRunList treats a larger list as no list at all.
constexpr uint64_t k_runListLimit = uint64_t(1) << 20;
constexpr const char* k_scratchPrefix = "ts-registration-";

// Opens the file or folder anew just to sync it, so the writer's stream must already be closed.
// False when either the open or the sync fails.
bool SyncDescriptorOf(const std::string& path, int flags)
{
    const int descriptor = ::open(path.c_str(), flags | O_CLOEXEC);
    if (descriptor < 0)
        return false;
    const bool synced = ::fsync(descriptor) == 0;
    ::close(descriptor);
    return synced;
}

// A rename lasts through a power loss only once its folder is synced as well. The result is
// dropped, so this is a best effort. A bare name such as "a.tif" has no parent and stands for the
// working directory.
void SyncFolderOf(const std::string& path)
{
    const fs::path folder = fs::path(path).has_parent_path() ? fs::path(path).parent_path() : fs::path(".");
    SyncDescriptorOf(folder.string(), O_RDONLY | O_DIRECTORY);
}

// The targets of a run, one after another, each ended by a NUL byte.
std::string RunListText(const std::vector<std::string>& targets)
{
    std::string text;
    for (const std::string& target : targets)
    {
        text += target;
        text.push_back('\0');
    }
    return text;
}

// The reverse of RunListText. A missing or oversized list gives no targets, empty names are
// skipped, and a last name without its NUL byte is dropped as incomplete.
std::vector<std::string> ReadRunList(const std::string& path)
{
    std::error_code code;
    const uint64_t size = fs::file_size(path, code);
    if (code || size > k_runListLimit)
        return {};
    std::ifstream in(path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> targets;
    size_t start = 0;
    for (size_t end = text.find('\0'); end != std::string::npos; start = end + 1, end = text.find('\0', start))
        if (end > start)
            targets.push_back(text.substr(start, end - start));
    return targets;
}

// Writes the list beside `target` under a temporary name, syncs it and renames it into place.
bool WriteRunList(const std::string& target, const std::string& text)
{
    const std::string path = RunListName(target);
    const std::string temporary = path + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(text.data(), std::streamsize(text.size()));
        out.close();
        // The content must reach the disk before the rename; otherwise a power loss could leave
        // the final name on an empty or partial list.
        if (!out || !SyncDescriptorOf(temporary, O_RDONLY))
        {
            std::error_code code;
            fs::remove(temporary, code);
            return false;
        }
    }
    // The rename replaces the name in one step, so a reader finds either no new list or the whole
    // of it.
    if (std::rename(temporary.c_str(), path.c_str()) != 0)
    {
        std::error_code code;
        fs::remove(temporary, code);
        return false;
    }
    SyncFolderOf(path);
    return true;
}

// "ts-registration-" and the six characters mkdtemp chose.
bool IsScratchFolderName(const std::string& name)
{
    // The prefix has 16 characters, so a matching name has exactly 22. The strict test matters
    // because RemoveAbandonedScratchFolders deletes what matches.
    const size_t prefix = std::strlen(k_scratchPrefix);
    return name.size() == prefix + 6 && name.compare(0, prefix, k_scratchPrefix) == 0 &&
           std::all_of(name.begin() + std::ptrdiff_t(prefix), name.end(),
                       [](unsigned char c) { return std::isalnum(c) != 0; });
}

fs::path TemporaryFolder()
{
    std::error_code code;
    const fs::path folder = fs::temp_directory_path(code);
    return code ? fs::path("/tmp") : folder;
}

// Whether the open folder `descriptor` is still the one at `path` (a sweep may have removed it in between).
bool IsStillAt(int descriptor, const std::string& path)
{
    // Device and inode together identify a folder. lstat does not follow a link, so a link put at
    // the path does not match.
    struct stat open = {}, named = {};
    return ::fstat(descriptor, &open) == 0 && ::lstat(path.c_str(), &named) == 0 && open.st_dev == named.st_dev &&
           open.st_ino == named.st_ino;
}

// Removes this user's scratch folders whose lock no running registration holds.
void RemoveAbandonedScratchFolders()
{
    const fs::path folder = TemporaryFolder();
    std::vector<fs::path> abandoned;
    std::error_code code;
    for (fs::directory_iterator it(folder, code), end; !code && it != end; it.increment(code))
    {
        const std::string name = it->path().filename().string();
        struct stat status = {};
        // Only real folders owned by this user are considered; lstat reports a link as a link, and
        // it is passed over.
        if (!IsScratchFolderName(name) || ::lstat(it->path().c_str(), &status) != 0 || !S_ISDIR(status.st_mode) ||
            status.st_uid != ::geteuid())
            continue;
        const int descriptor = ::open(it->path().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (descriptor < 0)
            continue;
        // The lock is tried without waiting: if it is held, the folder is in use and stays. The
        // identity test comes after the lock, since the folder could have been replaced between
        // the open and the lock.
        if (::flock(descriptor, LOCK_EX | LOCK_NB) == 0 && IsStillAt(descriptor, it->path().string()))
        {
            std::error_code removed;
            fs::remove_all(it->path(), removed);
            if (!removed)
                Print(0, "The scratch folder %s of a registration that ended early was removed\n",
                      it->path().string().c_str());
        }
        ::close(descriptor);
    }
}

// A private folder for the program's files, removed with the object. It stays locked while the object lives, and
// while the program lives: the lock's descriptor is handed to it (no close-on-exec), so that a program left
// running by a killed process keeps its folder from the next sweep until it ends.
struct ScratchFolder
{
    fs::path path;
    int lock = -1;
    // On failure `path` stays empty and the caller must test it. A failed mkdtemp ends the
    // attempts at once, while a folder lost to a sweep leads to another try.
    ScratchFolder()
    {
        const std::string pattern = (TemporaryFolder() / (std::string(k_scratchPrefix) + "XXXXXX")).string();
        // A sweep may take a folder away between its making and its lock: then another is made.
        for (int attempt = 0; attempt < 4 && path.empty(); ++attempt)
        {
            // mkdtemp writes the chosen name into its argument, so each attempt needs a fresh,
            // writable copy of the pattern.
            std::vector<char> name(pattern.begin(), pattern.end());
            name.push_back('\0');
            if (!::mkdtemp(name.data()))
                return;
            const int descriptor = ::open(name.data(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
            // This lock waits, because a sweep may be holding the new folder for a moment. If the
            // sweep removed it, the lock still succeeds on the deleted folder, and only IsStillAt
            // reveals that.
            if (descriptor >= 0 && ::flock(descriptor, LOCK_EX) == 0 && IsStillAt(descriptor, name.data()))
            {
                path = name.data();
                lock = descriptor;
            }
            else if (descriptor >= 0)
                ::close(descriptor);
        }
    }
    ~ScratchFolder()
    {
        // The folder is removed before the lock is released, so no sweep can take it for abandoned
        // while it is being deleted.
        std::error_code code;
        if (!path.empty())
            fs::remove_all(path, code);
        if (lock >= 0)
            ::close(lock);
    }
};
} // namespace

ElastixRegistration::ElastixRegistration() = default;

// Waits for a running registration to end instead of cancelling it; destroying a joinable
// std::thread would end the process.
ElastixRegistration::~ElastixRegistration() { JoinWorker(); }

void ElastixRegistration::JoinWorker()
{
    if (m_worker.joinable())
        m_worker.join();
}

// Loads one image completely into memory as floats. The order of calls matters: the first image
// added is the fixed one, and image i is later written to target i. A failure leaves the list of
// images as it was.
bool ElastixRegistration::AddImageSeries(const std::vector<std::string>& files)
{
    // The worker reads m_images without the mutex, so the vector must not grow during a run.
    if (IsRunning())
    {
        TS_PRINT_LOCATED(2, "Images cannot be added while a registration runs.\n");
        return false;
    }
    if (m_images.size() >= k_maxImages)
    {
        TS_PRINT_LOCATED(2, "Cannot register more than four images.\n");
        return false;
    }
    if (files.empty())
    {
        TS_PRINT_LOCATED(2, "An image series for registration needs at least one file.\n");
        return false;
    }
    const ReaderRegistry& registry = ReaderRegistry::Get();
    // The first file's name alone decides the format for the whole series.
    const ReaderFormat* format = registry.FindForFileName(fs::path(files[0]).filename().string(), false);
    if (!format || !format->Supported())
    {
        TS_PRINT_LOCATED(2, "The image series %s is of no format that can be read.\n", files[0].c_str());
        return false;
    }
    DataProvider source = registry.Open(format->type, files, false);
    // The size is checked before ReadBlock, so an oversized image is refused before its voxels are
    // loaded.
    const glm::ivec3 size = source.Valid() ? source.GetSize() : glm::ivec3(0);
    if (size.x < 1 || size.y < 1 || size.z < 1 ||
        uint64_t(size.x) * uint64_t(size.y) * uint64_t(size.z) > k_registrationInputVoxelLimit)
    {
        TS_PRINT_LOCATED(2, "The image series %s could not be read for registration.\n", files[0].c_str());
        return false;
    }
    const Raster raster = source.ReadBlock(glm::tvec3<int>(0), glm::tvec3<int>(size), 0);
    RegistrationVolume volume;
    volume.size = size;
    const glm::vec3 spacing = source.GetVoxelDimensions();
    // A voxel edge that is zero, negative or not finite becomes 1, since ParseMetaImageHeader
    // refuses such spacings and the program needs a usable scale.
    for (int k = 0; k < 3; ++k)
        volume.spacing[k] = std::isfinite(spacing[k]) && spacing[k] > 0.0f ? spacing[k] : 1.0f;
    // RasterToFloats sizes its output by the raster, so the raster must have the announced size,
    // or the voxel count would not fit volume.size.
    if (raster.GetSize() != size || !RasterToFloats(raster, volume.voxels))
    {
        TS_PRINT_LOCATED(2, "The image series %s could not be read for registration.\n", files[0].c_str());
        return false;
    }
    m_images.push_back(std::move(volume));
    return true;
}

size_t ElastixRegistration::GetImageCount() const { return m_images.size(); }

// Checks the request, claims the run and returns while the worker is still busy. True means only
// that the run has started; its outcome comes from WaitUntilFinished and GetError.
bool ElastixRegistration::WriteRegisteredFiles(const std::vector<std::string>& targets)
{
    if (targets.size() != m_images.size())
    {
        TS_PRINT_LOCATED(2, "Number of target paths given for registration must match number of images for "
                            "registration.\n");
        return false;
    }
    for (const std::string& target : targets)
        if (!IsTiffTarget(target))
        {
            TS_PRINT_LOCATED(2, "Registered images are written as TIFF stacks; %s is not a TIFF name.\n",
                             target.c_str());
            return false;
        }
    {
        // The test and the claim happen under one lock, so of two simultaneous calls only one can
        // start a run. The results of the previous run are cleared in the same step.
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_running)
        {
            TS_PRINT_LOCATED(2, "A registration is already running.\n");
            return false;
        }
        m_running = true;
        m_progress = 0.0f;
        m_error.clear();
        m_shifts.clear();
    }
    // The previous worker has finished its work but its thread may not have been joined, and
    // assigning to a joinable std::thread would end the process.
    JoinWorker();
    // Must come before the worker starts, because it renames or deletes files under the same
    // waiting names that the new run will write.
    SettleInterruptedRuns(targets);
    if (m_progressListener)
        m_progressListener(0.0f);
    // The targets are copied into the thread, so the caller's vector may go away.
    m_worker = std::thread([this, targets] { RegisterAndWrite(targets); });
    return true;
}

float ElastixRegistration::GetProgress() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_progress;
}

bool ElastixRegistration::IsRunning() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_running;
}

// Returns at once when nothing is running, with the outcome of the last run. The condition is
// tested under the mutex, so a run that ends just before the wait is not missed.
bool ElastixRegistration::WaitUntilFinished()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_finished.wait(lock, [this] { return !m_running; });
    return m_error.empty();
}

std::string ElastixRegistration::GetError() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_error;
}

// Holds shifts only after a successful run. The fixed image has none, so entry 0 belongs to image
// 1; a run with a single image gives an empty vector.
std::vector<glm::vec3> ElastixRegistration::GetFoundShifts() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_shifts;
}

// The worker reads the program and the time limit without the mutex, so they are to be set before
// a run starts.
void ElastixRegistration::SetProgram(const std::string& program) { m_program = program; }

void ElastixRegistration::SetProgramTimeLimit(std::chrono::milliseconds limit) { m_timeLimit = limit; }

// Called with 0 on the thread that starts the run and from then on by the worker. It is read
// without the mutex, so it must not be changed during a run.
void ElastixRegistration::SetProgressListener(std::function<void(float)> listener)
{
    m_progressListener = std::move(listener);
}

// Called on the worker's thread with the image's index once its waiting file is written, which is
// before the target itself changes.
void ElastixRegistration::SetWrittenListener(std::function<void(size_t)> listener)
{
    m_writtenListener = std::move(listener);
}

void ElastixRegistration::SetProgress(float progress)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_progress = progress;
    }
    // Called after the mutex is released, so that a listener may ask for GetProgress or IsRunning
    // without a deadlock.
    if (m_progressListener)
        m_progressListener(progress);
}

// The last step on each way out of the worker. The error and the flag change under one lock, so
// whoever sees the run ended also sees its outcome; an empty error means success.
void ElastixRegistration::Finish(const std::string& error)
{
    if (!error.empty())
        TS_PRINT_LOCATED(2, "Registration failed: %s\n", error.c_str());
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_error = error;
        m_running = false;
    }
    m_finished.notify_all();
}

// Registers one moving image against the shared "fixed.mhd", which RegisterAndWrite must have
// written into `folder` before. Each image gets a subfolder, so the inputs, log and results of
// different images do not mix.
bool ElastixRegistration::RunOne(const std::string& folder, size_t moving, RegistrationVolume& result,
                                 glm::vec3& shift, std::string& error) const
{
    const fs::path base = fs::path(folder) / ("moving" + std::to_string(moving));
    std::error_code code;
    fs::create_directory(base, code);
    if (code)
    {
        error = "cannot make a folder for the registration program";
        return false;
    }
    const fs::path fixedHeader = fs::path(folder) / "fixed.mhd";
    const fs::path movingHeader = base / "moving.mhd";
    const fs::path parameters = base / "parameters.txt";
    if (!WriteMetaImage(movingHeader, m_images[moving], error))
        return false;
    {
        std::ofstream out(parameters, std::ios::binary | std::ios::trunc);
        out << ElastixTranslationParameters();
        out.close();
        if (!out)
        {
            error = "cannot write the registration parameters";
            return false;
        }
    }
    const fs::path output = base / "out";
    fs::create_directory(output, code);
    const HelperProgramRun run = RunHelperProgram({m_program, "-f", fixedHeader.string(), "-m", movingHeader.string(),
                                                   "-p", parameters.string(), "-out", output.string(), "-threads", "2"},
                                                  base / "program.log", m_timeLimit);
    // Failing to start is told apart from failing during the run, so that the message can hint at
    // a program that is not installed.
    if (!run.started)
    {
        error = "The registration program " + m_program + " could not be started (is it installed?): " + run.error;
        return false;
    }
    if (!run.Succeeded())
    {
        error = "The registration program did not succeed: " + run.error;
        return false;
    }
    // The index 0 in both names belongs to the first and only parameter file. The result lies on
    // the grid of the fixed image, hence the comparison with the size of image 0 and not with that
    // of the moving one.
    if (!ReadElastixTranslation(output / "TransformParameters.0.txt", shift, error) ||
        !ReadMetaImage(output / "result.0.mhd", m_images[0].size, result, error))
    {
        error = "The registration program's output could not be read: " + error;
        return false;
    }
    return true;
}

// Runs on the worker thread in three stages: write each output under its waiting name, record the
// run in lists beside the targets, then rename the outputs. A failure before the first list
// removes the waiting files and leaves the targets untouched.
void ElastixRegistration::RegisterAndWrite(std::vector<std::string> targets)
{
    const size_t count = m_images.size();
    std::vector<std::string> pending;
    auto dropPending = [&pending] {
        std::error_code code;
        for (const std::string& file : pending)
            fs::remove(file, code);
    };
    auto writePending = [&](size_t i, const RegistrationVolume& volume, std::string& error) {
        const std::string path = PendingName(targets[i]);
        // Noted before the write, so that dropPending also removes a file that was only partly
        // written.
        pending.push_back(path);
        const std::vector<uint8_t> rows = FullRangeRows(volume);
        const fs::path wide(path);
        if (WriteTiffStack(rows.data(), volume.size.x, volume.size.y, volume.size.z, 2, 1, 1, wide.wstring()) !=
            k_tiffWritten)
        {
            error = "cannot write " + targets[i] + " (is the disk full?)";
            return false;
        }
        if (m_writtenListener)
            m_writtenListener(i);
        return true;
    };
    std::string error;
    if (count == 0)
    {
        SetProgress(1.0f);
        Finish("");
        return;
    }
    // The fixed image is not resampled; it is rescaled to 16 bits and written like the others.
    if (!writePending(0, m_images[0], error))
    {
        dropPending();
        Finish(error);
        return;
    }
    if (count > 1)
        SetProgress(0.1f);
    std::vector<glm::vec3> shifts;
    if (count > 1)
    {
        ScratchFolder scratch;
        if (scratch.path.empty() || !WriteMetaImage(scratch.path / "fixed.mhd", m_images[0], error))
        {
            dropPending();
            Finish(error.empty() ? "cannot make a folder for the registration program" : error);
            return;
        }
        for (size_t i = 1; i < count; ++i)
        {
            RegistrationVolume result;
            glm::vec3 shift(0.0f);
            if (!RunOne(scratch.path.string(), i, result, shift, error) || !writePending(i, result, error))
            {
                dropPending();
                Finish(error);
                return;
            }
            shifts.push_back(shift);
            // Registrations share the range from 0.1 to 1: with four images, progress is 0.4 after
            // the first and 0.7 after the second. The last one reports nothing here, because 1 is
            // reserved for the moment when the targets are in place.
            if (i + 1 < count)
                SetProgress(0.1f + 0.9f * float(i) / float(count - 1));
        }
    }
    // Every image is on disk: only now do the targets change, all of them or (until the next run settles an
    // ended one) none.
    for (size_t i = 0; i < count; ++i)
        if (!SyncDescriptorOf(pending[i], O_RDONLY))
        {
            dropPending();
            Finish("cannot write " + targets[i] + " (is the disk full?)");
            return;
        }
    const std::string runList = RunListText(targets);
    // Each target gets the full list, so a later run that shares just one target with this one can
    // still complete the whole set.
    for (size_t i = 0; i < count; ++i)
        if (!WriteRunList(targets[i], runList))
        {
            // Before the first list nothing counts as done; after it the outputs must go in.
            if (i == 0)
            {
                dropPending();
                Finish("cannot write beside " + targets[i] + " (is the disk full?)");
                return;
            }
            break;
        }
    for (size_t i = 0; i < count; ++i)
    {
        // A rename replaces an existing target in one step, so a reader sees the old image or the
        // new one, never a partial file.
        std::error_code code;
        fs::rename(pending[i], targets[i], code);
        if (code)
        {
            // The lists stay: the next run puts the rest in place.
            Finish("cannot put " + targets[i] + " in place: " + code.message());
            return;
        }
        SyncFolderOf(targets[i]);
    }
    // The lists go last, after each rename has succeeded; removed earlier, they could not guide
    // the completion of a run cut off in between.
    for (const std::string& target : targets)
    {
        std::error_code code;
        fs::remove(RunListName(target), code);
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Stored before Finish clears the running flag, so a caller returning from
        // WaitUntilFinished finds the shifts.
        m_shifts = shifts;
    }
    SetProgress(1.0f);
    Finish("");
}

// Brings the files around the given targets into a known state before a new run. A list beside a
// target means that run had all its outputs written, so the remaining ones are moved into place; a
// waiting file without a list is deleted. Problems are printed but do not stop the new run.
void ElastixRegistration::SettleInterruptedRuns(const std::vector<std::string>& targets)
{
    std::error_code code;
    for (const std::string& target : targets)
    {
        const std::vector<std::string> run = ReadRunList(RunListName(target));
        // The run was done: each of its outputs still waiting goes in place.
        for (const std::string& member : run)
            if (fs::is_regular_file(fs::symlink_status(PendingName(member), code)))
            {
                fs::rename(PendingName(member), member, code);
                if (code)
                    Print(2, "The registered image %s could not be put in place: %s\n", member.c_str(),
                          code.message().c_str());
                else
                    SyncFolderOf(member);
            }
        // The lists are removed only when none of the run's outputs is still waiting; after a
        // failed rename they stay, so that a later run can try again.
        bool placed = true;
        for (const std::string& member : run)
            placed = placed && !fs::exists(fs::symlink_status(PendingName(member), code));
        if (placed)
            for (const std::string& member : run)
                fs::remove(RunListName(member), code);
    }
    // A second pass, because the first may have removed lists beside several targets. A waiting
    // file whose list remains is kept, as its rename is still due.
    for (const std::string& target : targets)
    {
        // What no list names is from a run that was not done.
        if (!fs::exists(fs::symlink_status(RunListName(target), code)))
            fs::remove(PendingName(target), code);
        fs::remove(RunListName(target) + ".tmp", code);
    }
    RemoveAbandonedScratchFolders();
}
