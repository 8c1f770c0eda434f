/*
 * Writes store files into a scratch folder byte for byte, and swaps in a scripted message box
 * presenter for the lifetime of an object so that a test can read back what was shown.
 */
#pragma once

// Small Zarr stores written file by file in a test, and the message boxes an open showed.

#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>

#include "Import/Readers/Zarr/ZarrTestStores.h"
#include "Platform/MessageBox.h"

namespace ZarrTinyStore
{
namespace fs = boost::filesystem;

class Store
{
public:
    // key -> contents; folders are created as needed.
    void Write(const std::string& key, const std::string& bytes) const
    {
        const fs::path path = Root() / key;
        boost::system::error_code error;
        // An ofstream creates no folders, so key "0/.zarray" needs folder "0" made first; writing
        // a key again replaces its contents.
        fs::create_directories(path.parent_path(), error);
        std::ofstream(path.string(), std::ios::binary) << bytes;
    }
    void Write(const std::map<std::string, std::string>& files) const
    {
        for (const auto& [key, bytes] : files)
            Write(key, bytes);
    }
    fs::path Root() const { return m_scratch.Path() / "store"; }
    std::string Path() const { return Root().string(); }
    // The parent of Root(), for files that must lie beside the store, not in it.
    const fs::path& Outside() const { return m_scratch.Path(); }

private:
    ZarrTestStores::Scratch m_scratch;
};

// Records the boxes shown while alive; Texts() gives each box's text without its final newline.
class Boxes
{
public:
    Boxes() : m_presenter(std::make_shared<Platform::ScriptedMessageBoxPresenter>())
    {
        m_previous = Platform::SetMessageBoxPresenter(m_presenter);
    }
    // Nested objects must end in reverse order, or an earlier presenter is put back too soon.
    ~Boxes() { Platform::SetMessageBoxPresenter(m_previous); }
    Boxes(const Boxes&) = delete;
    Boxes& operator=(const Boxes&) = delete;

    std::vector<std::string> Texts() const
    {
        std::vector<std::string> texts;
        for (const Platform::MessageBoxRequest& request : m_presenter->GetShown())
        {
            std::string text = request.text;
            // Drops one newline at most: "a\n\n" gives "a\n".
            if (!text.empty() && text.back() == '\n')
                text.pop_back();
            texts.push_back(text);
        }
        return texts;
    }

private:
    std::shared_ptr<Platform::ScriptedMessageBoxPresenter> m_presenter;
    std::shared_ptr<Platform::IMessageBoxPresenter> m_previous;
};

// Copies samples in host byte order, which matches dtype "<u2" on a little-endian machine: 258
// becomes bytes 2, 1.
inline std::string Bytes16(const std::vector<uint16_t>& samples)
{
    return std::string(reinterpret_cast<const char*>(samples.data()), samples.size() * 2);
}
}
