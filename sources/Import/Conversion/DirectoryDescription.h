#pragma once

// DirectoryDescription: what one reference file picked by the user says about its acquisition: the input
// format, and for formats read from a list of files, the files of the same folder that belong to it in
// reading order.
//
// Use: construct, InspectByReferenceFile once, GetFileType; for a list type optionally read the template
// (the reference name with each varying number written "<k>") and choose the key position that is
// compared first with SetKeyPos; then GetFileList, and open the result through ReaderRegistry::Open.
//
// The format comes from the reader registry (the readers' endings and probes), never from a table here.
// A description serves one inspection and one thread at a time.

#include <cstdint>
#include <map>
#include <string>
#include <unordered_set>
#include <vector>

#include <boost/filesystem/path.hpp>

#include "Import/Readers/ReaderRegistry.h"
#include "TsApi.h"

class TS_API DirectoryDescription
{
public:
    using FileType = InputFileType;
    using enum InputFileType;

    // One listed file whose name has the reference name's shape, with its numbers at the key positions.
    struct FileKeyCombo
    {
        std::string filename;
        std::vector<std::string> keyValues;
    };
    // A file whose name has the reference's shape but whose image does not fit the series, and why; its
    // numbers at the key positions (empty when it differs from the series at a number that is constant in it).
    struct LeftOutFile
    {
        std::string filename;
        std::vector<std::string> keyValues;
        std::string reason;
    };

    DirectoryDescription();

    // Classifies the reference, lists its folder and orders or analyses the files found. Nothing throws: a
    // missing reference, a file its format's probe refuses, a format not supported yet or an unknown
    // ending give the type Invalid. `assumeDicom` takes any file of an ending no earlier format claims
    // for DICOM and lists every file of the folder.
    void InspectByReferenceFile(const std::string& referenceFile, bool assumeDicom = false);

    FileType GetFileType() const;
    // Full paths in reading order: empty for Invalid, the reference alone for a one-file type. Orders the
    // records anew on each call, by the key position first.
    std::vector<std::string> GetFileList();
    // The file-name part of the reference.
    std::string GetOnlyReferenceFile() const;
    std::string GetTemplateString() const;
    int GetKeyPosCount() const;
    int GetNumberOfKeyPositionsWithUniqueValues() const;
    // Negative values are ignored; others are taken modulo the key-position count when ordering.
    void SetKeyPos(int keyPos);

    static bool DoesFileTypeExpectOneFile(FileType type);

    // The key position whose number the names mark as a channel's: the text before it ends in "c", "ch",
    // "chan", "channel" or "w" (a wavelength; any case) that does not end a longer word ("img_c<0>_z<1>",
    // "stack_ch<0>", "img_w<0>", but not "proc<0>" or "raw<0>"). -1 when no key position is so marked.
    int FindChannelKeyPos() const;
    // The key positions in the order GetFileList compares them.
    std::vector<int> GetKeyOrder() const;
    // The numbers (as written) of the files of GetFileList, in its order, when the names vary in exactly one
    // number; empty otherwise, and for formats that order their files themselves.
    std::vector<std::string> GetFileNumbers();
    // The files of the reference's name shape left out of the series for their layout (see
    // LeaveOutOtherLayouts), in listing order.
    const std::vector<LeftOutFile>& GetLeftOutFiles() const;

    // One description per value found at key position `channelKeyPos` (0 .. GetKeyPosCount() - 1) of an
    // inspected list type, in ascending order of that value compared as text (1, 10, 2); each lists the files
    // of its channel and has its own template and key positions. Empty for a position outside the key
    // positions or a description without a template.
    std::vector<DirectoryDescription> GenerateChannelDDs(int channelKeyPos) const;
    // Used instead of InspectByReferenceFile: groups the DICOM files of the reference's folder and study by
    // series number; series number -> series description. Empty (type Invalid) when the reference does not
    // parse or carries no image number.
    std::map<unsigned int, std::string> InspectForDicomSeriesByReferenceFile(const std::string& referenceFile);
    // Makes the files of one inspected series the file list (listing order; the reader orders the slices).
    // A series that was not found empties the list and makes the type Invalid.
    void SelectDicomFilesBySeries(unsigned int series);

    // One DICOM series of a folder: the files of one series number of one study.
    struct DicomSeries
    {
        std::string studyID;
        int32_t number = 0;
        std::string description;
        std::string modality;
        // Names without folder, in listing order.
        std::vector<std::string> files;
        // The planes its files hold: a multi-frame file counts its frames (an enhanced CT is one file).
        uint64_t planes = 0;
        // Some file of the series has pixel data (plans, reports and waveforms have none).
        bool holdsImage = false;
    };
    // The DICOM series of the files beside `referenceFile` that the classification would list (of its
    // ending, or every file with `assumeDicom`), the one of most planes first (ties: the one whose first file
    // comes first). A file whose header reads but whose data do not counts to its series, as in a file list.
    static std::vector<DicomSeries> ListDicomSeries(const std::string& referenceFile, bool assumeDicom);
    // The names (without folder) of the regular files directly in `folder`, links to regular files included.
    // The folder's entries give their own types, so that only a link (or an entry of a file system that
    // gives none) costs a stat: a folder of a thousand slices is classified without a stat of each.
    // False when the folder cannot be read.
    static bool ListRegularFileNames(const boost::filesystem::path& folder, std::unordered_set<std::string>& names);

private:
    // Names (without folder) of the regular files in `folder` matching `pattern` ("*" or "*.ext"). Folders,
    // FIFOs, devices and dangling links are left out: none of them is an image, and opening a FIFO waits.
    static std::vector<std::string> ListRegularFiles(const boost::filesystem::path& folder, const std::string& pattern);
    // Finds the reference name's numbers, the listed names of the same shape, which numbers vary among
    // them, and folds the constant ones into the template.
    void AnalyzeFileList();
    // Drops from the named files those whose image layout (size, time points, voxel type, channels) differs
    // from the reference's, with a warning each, and keeps them in m_leftOut: they belong to another
    // acquisition, however alike the names.
    void LeaveOutOtherLayouts();

    boost::filesystem::path m_referenceFile;
    FileType m_fileType = Null;
    // Names without folder: as listed, or in the format's own order.
    std::vector<std::string> m_fileList;
    boost::filesystem::path m_directory;
    // With its dot, as written; empty when the name has no dot.
    std::string m_extension;
    std::string m_templateString;
    // The reference's numbers at the key positions, as written.
    std::vector<std::string> m_referenceKeyValues;
    int32_t m_keyPosCount = 0;
    int32_t m_keyPos = 0;
    int32_t m_uniqueValueKeyPosCount = 0;
    std::vector<FileKeyCombo> m_fileKeyCombos;
    std::vector<LeftOutFile> m_leftOut;
    // Series number -> names of that series' files, in listing order (DICOM series inspection).
    std::map<uint32_t, std::vector<std::string>> m_seriesFiles;
};
