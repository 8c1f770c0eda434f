#include "DataLibraries/VolumeLibrary.h"

#include "QV/QVZipWriter.h"

std::string VolumeLibrary::LibraryEntry::GetTypeString(Type type)
{
    switch (type)
    {
    case DENSE: return "dense";
    case SPARSE: return "sparse";
    }
    return std::string();
}

void VolumeLibrary::SetProgressBarHooks(ProgressBarHooks) {}
VolumeLibrary::VolumeLibrary() = default;
VolumeLibrary::~VolumeLibrary() = default;
void VolumeLibrary::ReloadLibrary() {}
bool VolumeLibrary::SaveLibrary() { return false; }
std::string VolumeLibrary::GetFilePath() { return {}; }
VolumeLibrary::LibraryEntry VolumeLibrary::GetEntry(const std::string&) const { return {}; }
bool VolumeLibrary::HasEntry(const std::string&) const { return false; }
VolumeLibrary::LibraryEntry VolumeLibrary::GetEntryFromPath(const std::string&) const { return {}; }
bool VolumeLibrary::HasProjectFile(const std::string&) const { return false; }
std::vector<VolumeLibrary::LibraryEntry> VolumeLibrary::GetLibraryEntries() const { return {}; }
void VolumeLibrary::PutEntry(const LibraryEntry&, const std::string&, bool) {}
VolumeLibrary::LibraryEntry VolumeLibrary::CreateEntryFromPath(std::string, std::string, std::string, bool) { return {}; }
void VolumeLibrary::DeleteEntry(const std::string&) {}
bool VolumeLibrary::ImportProject(const boost::filesystem::path&) { return false; }
bool VolumeLibrary::ImportProject(const std::string&) { return false; }
std::string VolumeLibrary::RenameEntry(const std::string&, const std::string&) { return {}; }
std::string VolumeLibrary::GetHashByProject(const std::string&) const { return {}; }
VolumeLibrary::LibraryEntry VolumeLibrary::GetProjectByHash(const std::string&) const { return {}; }
std::vector<std::string> VolumeLibrary::GetFolders(bool) const { return {}; }
void VolumeLibrary::AddFolder(const std::string&, bool, bool) {}
void VolumeLibrary::DeleteFolder(const std::string&, bool, bool, bool) {}
void VolumeLibrary::UpdateFolder(const std::string&, const std::string&, bool) {}
void VolumeLibrary::SetRemoteProjectOpenedCallback(CSharpCallback* callback) { m_remoteProjectOpenedCallback = callback; }
void VolumeLibrary::TriggerRemoteProjectOpenedCallback(const std::string&) {}
bool VolumeLibrary::ExportProject(const std::string&, const std::string&, RoomManager*, TaskCompletion) { return false; }
boost::filesystem::path VolumeLibrary::UnzipTSJZ(const boost::filesystem::path&, const boost::filesystem::path&,
                                                 RoomManager*, TaskCompletion)
{
    return {};
}
void VolumeLibrary::CancelProjectExport() { m_cancel = true; }
void VolumeLibrary::AddMeshesToZipFile(QV::ZipWriter&, const boost::filesystem::path&, bool,
                                       std::function<void(float)>, const std::atomic<bool>*)
{
}
