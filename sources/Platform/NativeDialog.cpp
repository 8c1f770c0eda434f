#include "Platform/NativeDialog.h"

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
        dialog = s_dialog;
    }
    FileDialogResult result = dialog->Show(request);
    if (!result.accepted)
        result.path.clear();
    return result;
}
}
