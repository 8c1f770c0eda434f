/*
 * Turns one reference file into an input format and, for formats read as a series, the list of
 * matching names beside it. InspectByReferenceFile runs first: it settles the type and passes the
 * folder listing to the format's own ordering or to AnalyzeFileList, which splits names at their
 * digit runs, sets aside files of another layout and folds constant numbers into the template.
 * GetFileList then sorts the remaining records in place, starting at m_keyPos, so SetKeyPos has to
 * come before it to affect the result. Failures show as the type Invalid, for which GetFileList
 * returns nothing.
 */
#include "Import/Conversion/DirectoryDescription.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>

#include <boost/filesystem/operations.hpp>

#include "Import/Conversion/FileOrder.h"
#include "Import/Readers/ReaderLog.h"
#include "Framework/FileSystem/QVFileSystem.h"
#include "Framework/QVAssert.h"

namespace fs = boost::filesystem;

namespace
{
// The part of the name from its last dot, dot included.
std::string ExtensionOf(const std::string& fileName)
{
    // Only the last dot counts: "a.ome.tif" gives ".tif".
    const size_t dot = fileName.rfind('.');
    return dot == std::string::npos ? std::string() : fileName.substr(dot);
}

// A folder to join names to; the working directory for a reference given without one.
fs::path ListingFolder(const fs::path& directory)
{
    // The parent path of a bare name such as "img_1.tif" is empty. m_directory itself stays empty,
    // so the returned paths read "img_1.tif" and not "./img_1.tif".
    return directory.empty() ? fs::path(".") : directory;
}
}

DirectoryDescription::DirectoryDescription() = default;

std::vector<std::string> DirectoryDescription::ListRegularFiles(const fs::path& folder, const std::string& pattern)
{
    std::vector<std::string> names;
    QV::FileSystem::GetFileList((folder / pattern).string(), names, false);
    std::unordered_set<std::string> regular;
    // The result is not looked at: when the folder cannot be read the set is empty, and every
    // listed name is dropped below.
    ListRegularFileNames(folder, regular);
    std::erase_if(names, [&](const std::string& name) { return !regular.contains(name); });
    return names;
}

bool DirectoryDescription::ListRegularFileNames(const fs::path& folder, std::unordered_set<std::string>& names)
{
    names.clear();
    DIR* directory = ::opendir(folder.c_str());
    if (directory == nullptr)
        return false;
    const int descriptor = ::dirfd(directory);
    bool complete = true;
    for (;;)
    {
        // readdir returns null both at the end of the folder and on an error; only errno tells
        // them apart, so it has to be zero before each call. After an error the names collected so
        // far stay in the set and the result is false.
        errno = 0;
        const dirent* entry = ::readdir(directory);
        if (entry == nullptr)
        {
            complete = errno == 0;
            break;
        }
        const char* name = entry->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
            continue;
        bool regular = entry->d_type == DT_REG;
        if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN)
        {
            struct stat status{};
            // Flags of 0 make fstatat follow a link, so a link counts as what it points to and a
            // dangling one fails and is left out. The name is resolved against the open folder's
            // descriptor, which belongs to the DIR and is closed with it.
            regular = ::fstatat(descriptor, name, &status, 0) == 0 && S_ISREG(status.st_mode);
        }
        if (regular)
            names.emplace(name);
    }
    ::closedir(directory);
    return complete;
}

void DirectoryDescription::InspectByReferenceFile(const std::string& referenceFile, bool assumeDicom)
{
    m_referenceFile = fs::path(referenceFile);
    // Set before any check, so that each early return below leaves the type Invalid.
    m_fileType = Invalid;

    // The overload with an error code reports a missing or unreachable file without throwing.
    boost::system::error_code error;
    const fs::file_status status = fs::status(m_referenceFile, error);
    if (error || !fs::exists(status))
        return;
    if (!fs::is_regular_file(status))
    {
        READER_LOG(1, "%s is not a regular file", referenceFile.c_str());
        return;
    }

    const std::string fileName = m_referenceFile.filename().string();
    m_extension = ExtensionOf(fileName);
    const ReaderFormat* format = ReaderRegistry::Get().FindForFileName(fileName, assumeDicom);
    if (format != nullptr)
    {
        if (!format->Supported())
        {
            READER_LOG(1, "%s input is not supported yet: %s", format->name.c_str(), referenceFile.c_str());
            return;
        }
        if (format->probe && !format->probe(referenceFile))
        {
            READER_LOG(1, "%s is not a %s file", referenceFile.c_str(), format->name.c_str());
            return;
        }
        // Reached once the format is supported and its probe, if it has one, accepts the file.
        // With no format found the type stays Invalid, yet the folder is still listed and analysed
        // below.
        m_fileType = format->type;
    }

    m_directory = m_referenceFile.parent_path();
    m_fileList.clear();
    m_templateString.clear();
    m_keyPosCount = 0;
    // One-file types stop here with an empty list, an empty template and no key positions.
    if (DoesFileTypeExpectOneFile(m_fileType))
        return;

    // A reference named "img_001.tif" lists "*.tif"; one without a dot has an empty extension and
    // so lists "*".
    const std::string pattern = assumeDicom ? std::string("*") : "*" + m_extension;
    const fs::path folder = ListingFolder(m_directory);
    m_fileList = ListRegularFiles(folder, pattern);

    if (format != nullptr && format->order)
    {
        // A format may decline by returning no list, and the names are then analysed like those of
        // any other series. When it does order them, the whole name stands as one key and no
        // FileKeyCombo records are made.
        if (auto ordered = format->order(referenceFile, folder.string(), m_fileList))
        {
            m_fileList = std::move(*ordered);
            m_templateString = "<0>";
            m_keyPosCount = 1;
            if (m_fileList.empty())
                m_fileType = Invalid;
            return;
        }
    }
    AnalyzeFileList();
}

void DirectoryDescription::AnalyzeFileList()
{
    // Each inspection starts from nothing: records of an earlier one would mix two folders' files.
    m_referenceKeyValues.clear();
    m_fileKeyCombos.clear();
    m_leftOut.clear();
    m_uniqueValueKeyPosCount = 0;
    m_keyPos = 0;

    std::vector<std::string> texts;
    // For example "img_c1_z005.tif" splits into the texts "img_c", "_z", ".tif" and the keys "1",
    // "005".
    FileOrder::SplitDigitRuns(GetOnlyReferenceFile(), texts, m_referenceKeyValues);
    m_keyPosCount = int32_t(m_referenceKeyValues.size());

    // A name has the reference's shape when the texts around its digit runs are the reference's.
    std::vector<std::string> nameTexts;
    std::vector<std::string> nameRuns;
    for (const std::string& name : m_fileList)
    {
        FileOrder::SplitDigitRuns(name, nameTexts, nameRuns);
        if (nameTexts == texts)
            m_fileKeyCombos.push_back({name, nameRuns});
    }
    // Has to come before the search for varying numbers: a file of another layout could otherwise
    // make a number vary that the real series holds constant.
    LeaveOutOtherLayouts();

    // Without records there is no first one to compare with, so nothing is folded and the
    // reference's numbers all stay keys.
    const size_t runs = m_fileKeyCombos.empty() ? 0 : m_referenceKeyValues.size();
    std::vector<size_t> constant;
    // The scan ends at the second varying position, so the count never exceeds 2 and positions
    // after that one stay keys without being examined.
    for (size_t i = 0; i < runs && m_uniqueValueKeyPosCount <= 1; ++i)
    {
        // Values are compared as text, so "5" and "05" count as different.
        const std::string& first = m_fileKeyCombos.front().keyValues[i];
        const bool varies = std::any_of(m_fileKeyCombos.begin(), m_fileKeyCombos.end(),
                                        [&](const FileKeyCombo& combo) { return combo.keyValues[i] != first; });
        if (varies)
        {
            ++m_uniqueValueKeyPosCount;
            m_keyPos = int32_t(i);
        }
        else
            constant.push_back(i);
    }

    // texts[k] is followed by key k; a folded key becomes part of the text around it.
    std::vector<bool> isKey(m_referenceKeyValues.size(), true);
    // Goes from the last position to the first, so that erasing one leaves the indices of those
    // still to be folded valid. m_referenceKeyValues keeps its original positions until the
    // template is built, because this loop and the next both index it by them.
    for (auto it = constant.rbegin(); it != constant.rend(); ++it)
    {
        const size_t i = *it;
        isKey[i] = false;
        for (FileKeyCombo& combo : m_fileKeyCombos)
            combo.keyValues.erase(combo.keyValues.begin() + ptrdiff_t(i));
        // A left-out file that differs at a number the series holds constant has no place in it.
        for (LeftOutFile& file : m_leftOut)
            if (file.keyValues.size() > i)
            {
                // Once cleared, the list is too short for the size check above, so the file stays
                // without numbers through the remaining folds.
                if (file.keyValues[i] != m_referenceKeyValues[i])
                    file.keyValues.clear();
                else
                    file.keyValues.erase(file.keyValues.begin() + ptrdiff_t(i));
            }
        --m_keyPosCount;
        // Keeps m_keyPos on the same number as positions before it vanish. With "img_c1_z005.tif"
        // and "img_c1_z006.tif" position 1 varies; folding position 0 moves m_keyPos from 1 to 0
        // and the template becomes "img_c1_z<0>.tif". When no number varies it can end at -1, with
        // no key positions left.
        if (m_keyPos >= int32_t(i))
            --m_keyPos;
    }
    std::vector<std::string> referenceKeys;
    m_templateString.clear();
    int key = 0;
    for (size_t k = 0; k < texts.size(); ++k)
    {
        m_templateString += texts[k];
        // There is one more text than there are numbers; the last text has no key after it.
        if (k == isKey.size())
            break;
        if (isKey[k])
        {
            m_templateString += "<" + std::to_string(key++) + ">";
            referenceKeys.push_back(m_referenceKeyValues[k]);
        }
        else
            m_templateString += m_referenceKeyValues[k];
    }
    m_referenceKeyValues = std::move(referenceKeys);
}

void DirectoryDescription::LeaveOutOtherLayouts()
{
    const ReaderFormat* format = ReaderRegistry::Get().Find(m_fileType);
    // A single record leaves nothing to compare, which spares reading its header.
    if (format == nullptr || !format->layout || m_fileKeyCombos.size() < 2)
        return;
    const fs::path folder = ListingFolder(m_directory);
    const std::string referenceName = GetOnlyReferenceFile();
    const std::optional<ImageLayout> reference = format->layout((folder / referenceName).string());
    // A reference whose header cannot be read is reported by its reader.
    if (!reference)
        return;
    // The reference is kept without a comparison, so the series never loses it. Each other file of
    // the same name shape has its layout read here.
    std::erase_if(m_fileKeyCombos, [&](const FileKeyCombo& combo) {
        if (combo.filename == referenceName)
            return false;
        // A file that cannot be described stays: its reader says what is wrong with it.
        const std::optional<ImageLayout> layout = format->layout((folder / combo.filename).string());
        if (!layout || *layout == *reference)
            return false;
        const std::string reason = "it holds " + layout->Describe() + ", " + referenceName + " holds " +
                                   reference->Describe();
        READER_LOG(1, "%s is left out of the series of %s: %s", combo.filename.c_str(), referenceName.c_str(),
                   reason.c_str());
        // The numbers are stored at their original positions; AnalyzeFileList folds them together
        // with those of the series.
        m_leftOut.push_back({combo.filename, combo.keyValues, reason});
        return true;
    });
}

DirectoryDescription::FileType DirectoryDescription::GetFileType() const
{
    return m_fileType;
}

std::vector<std::string> DirectoryDescription::GetFileList()
{
    std::vector<std::string> paths;
    if (m_fileType == Invalid)
        return paths;
    // Has to follow the check for Invalid, which DoesFileTypeExpectOneFile does not count as a
    // one-file type.
    if (DoesFileTypeExpectOneFile(m_fileType))
        return {m_referenceFile.string()};

    const ReaderFormat* format = ReaderRegistry::Get().Find(m_fileType);
    // Such a format is served from m_fileList. A list made by the format's own ordering has no
    // records, so it reaches the caller through this branch alone.
    if (format != nullptr && format->keepsListingOrder)
    {
        for (const std::string& name : m_fileList)
            paths.push_back((m_directory / name).string());
        return paths;
    }

    const std::vector<int> order = GetKeyOrder();
    // Reorders the member itself, which GetFileNumbers relies on; the file names are passed along
    // with the keys to the comparison.
    std::sort(m_fileKeyCombos.begin(), m_fileKeyCombos.end(), [&order](const FileKeyCombo& a, const FileKeyCombo& b) {
        return FileOrder::Before(a.keyValues, a.filename, b.keyValues, b.filename, order);
    });
    for (const FileKeyCombo& combo : m_fileKeyCombos)
        paths.push_back((m_directory / combo.filename).string());
    return paths;
}

std::vector<std::string> DirectoryDescription::GetFileNumbers()
{
    std::vector<std::string> numbers;
    const ReaderFormat* format = ReaderRegistry::Get().Find(m_fileType);
    // With one key position left, the front value of each record is the number that varies.
    if (m_fileType == Invalid || DoesFileTypeExpectOneFile(m_fileType) || m_uniqueValueKeyPosCount != 1 ||
        m_keyPosCount != 1 || (format != nullptr && (format->keepsListingOrder || format->order)))
        return numbers;
    // Called for its sorting of m_fileKeyCombos; the returned paths are not needed.
    GetFileList();
    for (const FileKeyCombo& combo : m_fileKeyCombos)
        numbers.push_back(combo.keyValues.front());
    return numbers;
}

const std::vector<DirectoryDescription::LeftOutFile>& DirectoryDescription::GetLeftOutFiles() const
{
    return m_leftOut;
}

std::vector<int> DirectoryDescription::GetKeyOrder() const
{
    std::vector<int> order;
    for (int i = 0; i < m_keyPosCount; ++i)
        order.push_back(int((int64_t(i) + m_keyPos) % m_keyPosCount + m_keyPosCount) % m_keyPosCount);
    return order;
}

int DirectoryDescription::FindChannelKeyPos() const
{
    // Positions are tried in ascending order, so the first marked one wins when several are.
    for (int k = 0; k < m_keyPosCount; ++k)
    {
        const size_t at = m_templateString.find("<" + std::to_string(k) + ">");
        if (at == std::string::npos)
            continue;
        // The text between the previous key (or the start) and this one.
        const size_t previous = m_templateString.rfind('>', at == 0 ? 0 : at - 1);
        // In "img_c<0>_z<1>" the text before key 1 starts after the ">" of key 0 and is "_z"; key
        // 0 has no earlier key, so its text starts at 0 and is "img_c".
        const size_t start = previous == std::string::npos || previous >= at ? 0 : previous + 1;
        std::string before = m_templateString.substr(start, at - start);
        std::transform(before.begin(), before.end(), before.begin(),
                       [](unsigned char c) { return char(std::tolower(c)); });
        // "w": the wavelength, as acquisition programs number their channels ("img_w1.tif").
        for (const std::string word : {"channel", "chan", "ch", "c", "w"})
        {
            if (before.size() < word.size() || before.compare(before.size() - word.size(), word.size(), word) != 0)
                continue;
            // The character before the word decides: "img_c" has "_" there and matches, "proc" has
            // the letter "o" and does not. A digit or the start of the text also lets the word
            // stand alone.
            const size_t wordStart = before.size() - word.size();
            if (wordStart == 0 || !std::isalpha(static_cast<unsigned char>(before[wordStart - 1])))
                return k;
        }
    }
    return -1;
}

std::string DirectoryDescription::GetOnlyReferenceFile() const
{
    return m_referenceFile.filename().string();
}

std::string DirectoryDescription::GetTemplateString() const
{
    return m_templateString;
}

int DirectoryDescription::GetKeyPosCount() const
{
    return m_keyPosCount;
}

int DirectoryDescription::GetNumberOfKeyPositionsWithUniqueValues() const
{
    // 0, 1 or 2, where 2 stands for two or more because AnalyzeFileList stops counting there.
    return m_uniqueValueKeyPosCount;
}

void DirectoryDescription::SetKeyPos(int keyPos)
{
    // No upper limit is applied here; GetKeyOrder wraps the value.
    if (keyPos >= 0)
        m_keyPos = keyPos;
}

bool DirectoryDescription::DoesFileTypeExpectOneFile(FileType type)
{
    // Types not named here, Invalid and Null among them, give false, so callers test for Invalid
    // themselves.
    switch (type)
    {
    case Imaris:
    case VSI:
    case OIR:
    case ND2:
    case CZI:
    case LIF:
    case SLD:
    case ZARR:
    case MRC:
    case TCF:
    case NRRD: return true;
    default: return false;
    }
}
