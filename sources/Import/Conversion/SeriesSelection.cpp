// DirectoryDescription's DICOM series inspection and choice: the DICOM files of the reference's study
// grouped by series number, one of which becomes the file list.

#include <algorithm>

#include <boost/filesystem/operations.hpp>

#include "Import/Conversion/DirectoryDescription.h"
#include "Import/Readers/DICOM/DICOMReader.h"

namespace fs = boost::filesystem;

std::map<unsigned int, std::string> DirectoryDescription::InspectForDicomSeriesByReferenceFile(
    const std::string& referenceFile)
{
    std::map<unsigned int, std::string> series;
    m_referenceFile = fs::path(referenceFile);
    m_directory = m_referenceFile.parent_path();
    const std::string fileName = m_referenceFile.filename().string();
    const size_t dot = fileName.rfind('.');
    m_extension = dot == std::string::npos ? std::string() : fileName.substr(dot);
    m_fileType = Invalid;
    m_templateString = "<0>";
    m_keyPosCount = 1;

    DICOMReader parser;
    DICOMFileInfo reference(referenceFile);
    if (!parser.GetDICOMFileInfo(referenceFile, reference) || !reference.m_hasImageIndex)
        return series;

    m_fileType = DICOM;
    m_fileList.clear();
    // Each inspection starts afresh: names of an earlier one would be listed twice.
    m_seriesFiles.clear();
    const fs::path folder = m_directory.empty() ? fs::path(".") : m_directory;
    m_fileList = ListRegularFiles(folder, "*" + m_extension);
    for (const std::string& name : m_fileList)
    {
        const std::string path = (folder / name).string();
        DICOMFileInfo info(path);
        // A file whose header reads but whose data does not (cut short) stays in its series: the reader then
        // refuses the series naming it, instead of converting it a slice short.
        const bool parsed = parser.GetDICOMFileInfo(path, info);
        if ((!parsed && info.m_strTransferSyntax.empty()) || info.m_strStudyID != reference.m_strStudyID)
            continue;
        const unsigned int number = static_cast<unsigned int>(info.m_iSeries);
        series[number] = info.m_strSeriesDesc;
        m_seriesFiles[number].push_back(name);
    }
    return series;
}

std::vector<DirectoryDescription::DicomSeries> DirectoryDescription::ListDicomSeries(const std::string& referenceFile,
                                                                                   bool assumeDicom)
{
    const fs::path reference(referenceFile);
    const fs::path folder = reference.parent_path().empty() ? fs::path(".") : reference.parent_path();
    const std::string fileName = reference.filename().string();
    const size_t dot = fileName.rfind('.');
    const std::string pattern = assumeDicom || dot == std::string::npos ? std::string("*") : "*" + fileName.substr(dot);
    std::vector<std::string> names = ListRegularFiles(folder, pattern);
    std::sort(names.begin(), names.end());
    std::vector<std::string> paths;
    std::vector<DICOMFileInfo> infos;
    for (const std::string& name : names)
    {
        paths.push_back((folder / name).string());
        // Seeded as the reader seeds its own parse, so that the reader takes these headers as they are.
        infos.emplace_back();
    }
    const std::vector<char> parsed = DICOMReader::ParseFiles(paths, infos);
    std::vector<DicomSeries> series;
    for (size_t i = 0; i < names.size(); ++i)
    {
        const DICOMFileInfo& info = infos[i];
        if (!parsed[i] && info.m_strTransferSyntax.empty())
            continue;
        // Text values are padded to an even length with spaces (or a NUL for UIDs).
        const auto trimmed = [](std::string text) {
            while (!text.empty() && (text.back() == ' ' || text.back() == '\0'))
                text.pop_back();
            return text;
        };
        const std::string study = trimmed(info.m_strStudyID);
        auto it = std::find_if(series.begin(), series.end(),
                               [&](const DicomSeries& s) { return s.number == info.m_iSeries && s.studyID == study; });
        if (it == series.end())
        {
            DicomSeries added;
            added.studyID = study;
            added.number = info.m_iSeries;
            added.description = trimmed(info.m_strSeriesDesc);
            added.modality = trimmed(info.m_strModality);
            series.push_back(added);
            it = series.end() - 1;
        }
        it->files.push_back(names[i]);
        it->planes += uint64_t(std::max(info.m_ivSize.z, 1));
        it->holdsImage = it->holdsImage || !info.m_noPixelData;
    }
    std::stable_sort(series.begin(), series.end(),
                     [](const DicomSeries& a, const DicomSeries& b) { return a.planes > b.planes; });
    return series;
}

void DirectoryDescription::SelectDicomFilesBySeries(unsigned int series)
{
    m_fileList.clear();
    const auto found = m_seriesFiles.find(series);
    if (found != m_seriesFiles.end())
        m_fileList = found->second;
    m_fileType = m_fileList.empty() ? Invalid : DICOM;
}
