#include "Import/Readers/DICOM/DICOMFormat.h"

#include <map>

#include <boost/filesystem/path.hpp>

#include "Import/Readers/DICOM/DICOMReader.h"
#include "Import/Readers/ReaderRegistry.h"

bool LooksLikeDICOM(const std::string& path)
{
    DICOMReader reader;
    DICOMFileInfo info(path);
    // A file of a transfer syntax the reader does not decode is still a DICOM file: opening it says which.
    return reader.GetDICOMFileInfo(path, info) || !info.m_strTransferSyntax.empty();
}

std::optional<std::vector<std::string>> OrderDICOMFiles(const std::string& referencePath, const std::string& folder,
                                                        const std::vector<std::string>& names)
{
    DICOMReader reader;
    DICOMFileInfo reference(referencePath);
    if (!reader.GetDICOMFileInfo(referencePath, reference) && reference.m_strTransferSyntax.empty())
        return std::nullopt;
    // Only files of the reference's series count, and series numbers repeat from study to study: a folder
    // holding two studies must not mix their slices, nor a stray file end up in the series.
    std::map<int32_t, std::string> byIndex;
    std::vector<std::string> listed;
    std::vector<std::string> paths;
    std::vector<DICOMFileInfo> infos;
    paths.reserve(names.size());
    infos.reserve(names.size());
    for (const std::string& name : names)
    {
        paths.push_back((boost::filesystem::path(folder) / name).string());
        // Seeded as the reader seeds its own parse, so that the reader takes these headers as they are.
        infos.emplace_back();
    }
    const std::vector<char> parsed = DICOMReader::ParseFiles(paths, infos);
    for (size_t i = 0; i < names.size(); ++i)
    {
        const DICOMFileInfo& info = infos[i];
        // A file of the series that no longer parses (cut short, say) stays in the list, so that opening the
        // series fails naming it rather than converting a volume without that slice. Its header is read when
        // its meta information named a transfer syntax.
        if ((!parsed[i] && info.m_strTransferSyntax.empty()) || info.m_iSeries != reference.m_iSeries ||
            info.m_strStudyID != reference.m_strStudyID)
            continue;
        byIndex[int32_t(info.m_iImageIndex)] = names[i];
        listed.push_back(names[i]);
    }
    if (!reference.m_hasImageIndex)
        return listed;
    std::vector<std::string> ordered;
    for (auto& entry : byIndex)
        ordered.push_back(std::move(entry.second));
    return ordered;
}

void RegisterDICOMFormat(ReaderRegistry& registry)
{
    ReaderFormat format;
    format.type = InputFileType::DICOM;
    format.name = "DICOM";
    format.endings = {".dcm"};
    format.claimsUnknownEndings = true;
    format.keepsListingOrder = true;
    format.probe = LooksLikeDICOM;
    format.order = OrderDICOMFiles;
    format.open = [](const std::vector<std::string>& paths, bool) { return OpenDICOMs(paths); };
    registry.Add(std::move(format));
}
