/*
 * Keeps one process-wide file dialog behind a mutex and runs requests through it, creating the
 * unavailable dialog on first use if none was installed. BrowseForProjectFile builds its request
 * from a filter text and passes it to ShowFileDialog.
 */
#include "Platform/NativeDialog.h"

#include <algorithm>
#include <cstdio>
#include <mutex>

namespace Platform
{
namespace
{
std::mutex s_dialogMutex;
std::shared_ptr<INativeFileDialog> s_dialog;
}

FileDialogResult UnavailableFileDialog::Show(const FileDialogRequest&)
{
    return {};
}

std::vector<FileDialogFilter> FileDialogFiltersFromText(const std::string& text)
{
    std::vector<FileDialogFilter> filters;
    std::vector<std::string> parts;
    // A last part without '|' ends at the text's size. For "A|B|" start goes 0, 2, 4 and stops at
    // size 4, so the closing '|' adds no empty part.
    for (size_t start = 0; start < text.size();)
    {
        const size_t end = std::min(text.find('|', start), text.size());
        parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    for (size_t i = 0; i + 1 < parts.size(); i += 2)
        filters.push_back({parts[i], parts[i + 1]});
    return filters;
}

std::shared_ptr<INativeFileDialog> SetNativeFileDialog(std::shared_ptr<INativeFileDialog> dialog)
{
    if (!dialog)
        dialog = std::make_shared<UnavailableFileDialog>();
    std::lock_guard lock(s_dialogMutex);
    std::swap(s_dialog, dialog);
    return dialog;
}

FileDialogResult ShowFileDialog(const FileDialogRequest& request)
{
    std::shared_ptr<INativeFileDialog> dialog;
    {
        std::lock_guard lock(s_dialogMutex);
        if (!s_dialog)
            s_dialog = std::make_shared<UnavailableFileDialog>();
        // The copy keeps the dialog alive while it runs outside the lock; a modal Show under the
        // lock would block SetNativeFileDialog until the user answered.
        dialog = s_dialog;
    }
    FileDialogResult result = dialog->Show(request);
    // Holds every installed dialog to the rule that a path comes only with acceptance.
    if (!result.accepted)
        result.path.clear();
    return result;
}

bool BrowseForProjectFile(std::string& path)
{
    FileDialogRequest request;
    request.title = "Open dialog";
    request.filters = FileDialogFiltersFromText("Project file (*.json)|*.json|");
    const FileDialogResult chosen = ShowFileDialog(request);
    if (!chosen.accepted)
        return false;
    path = chosen.path;
    std::printf("Opening file: %s\n", path.c_str());
    return true;
}
}
