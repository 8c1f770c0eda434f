#pragma once

// The platform's open and save file dialogs. This platform has no native file chooser, so the installed
// dialog is, by default, one that reports "not accepted" at once; a GUI host or a test may install another.

#include <memory>
#include <string>
#include <vector>

#include "TsApi.h"

namespace Platform
{
struct FileDialogFilter
{
    std::string description;  // "Project file (*.json)"
    std::string pattern;      // "*.json"
};

struct FileDialogRequest
{
    std::string title;
    std::vector<FileDialogFilter> filters;  // the first one is selected
    bool save = false;
    bool mustExist = true;  // the chosen folder and file must exist
};

struct FileDialogResult
{
    bool accepted = false;
    std::string path;  // empty unless accepted
};

// Show runs modally on the calling thread.
class TS_API INativeFileDialog
{
public:
    virtual ~INativeFileDialog() = default;
    virtual FileDialogResult Show(const FileDialogRequest& request) = 0;
};

class TS_API UnavailableFileDialog : public INativeFileDialog
{
public:
    FileDialogResult Show(const FileDialogRequest& request) override;
};

// The filters of a filter text of description and pattern pairs, each part followed by '|' ("Project file
// (*.json)|*.json|"); a description without its pattern is dropped.
TS_API std::vector<FileDialogFilter> FileDialogFiltersFromText(const std::string& text);

// Installs the dialog that ShowFileDialog uses and returns the one it replaces; null restores the default.
TS_API std::shared_ptr<INativeFileDialog> SetNativeFileDialog(std::shared_ptr<INativeFileDialog> dialog);
TS_API FileDialogResult ShowFileDialog(const FileDialogRequest& request);

// The open dialog for a project file. When a file was chosen it becomes `path`, is printed to standard output
// and the answer is true; otherwise `path` stays as it was.
TS_API bool BrowseForProjectFile(std::string& path);
}
