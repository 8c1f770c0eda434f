/*
 * Turns the bytes of a GLB file into a tinygltf model, or refuses them with a text that says why.
 * Parse checks the container first, then runs the loader with callbacks that keep it away from the
 * disk and bound image sizes, and last checks that the buffer views fit their buffers. Classify
 * works on a parsed model and stores its kind tag in the model's own asset data.
 */
#include "Multiplayer/AvatarManager/AvatarModel.h"

#include <cstring>

#include <stb_image.h>
#include <tiny_gltf.h>

#include "Framework/ConfigSettings/ConfigManager.h"
#include "Render/Scene/QVModelFile.h"

namespace
{
constexpr uint32_t k_magic = 0x46546C67; // "glTF"

// Puts the bytes together in little-endian order, whatever the machine's own order or the
// pointer's alignment. Each byte is widened first, as shifting a high byte by 24 in an int could
// reach the sign bit.
uint32_t Word(const unsigned char* bytes)
{
    return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
}

// The engine's GLB container check, after a length check of its own that names a file cut short.
bool CheckContainer(const std::string& file, std::string& error)
{
    // Bytes 8 to 11 hold the total length. A file of 4096 bytes whose header says 5000 gets the
    // message with both numbers; one below 12 bytes has no such field and is left to the engine's
    // check.
    const auto* bytes = reinterpret_cast<const unsigned char*>(file.data());
    if (file.size() >= 12 && Word(bytes) == k_magic && Word(bytes + 8) != file.size())
    {
        error = "the avatar file is " + std::to_string(file.size()) + " bytes, its header says " +
                std::to_string(Word(bytes + 8)) + " (cut short?)";
        return false;
    }
    if (!QV::ModelFile::CheckContainer(bytes, file.size(), error))
    {
        error = "the avatar file is no glTF binary: " + error;
        return false;
    }
    return true;
}

// With the three functions below, this replaces the loader's file access: nothing exists, paths
// stay as they are, and reads and writes fail.
bool NoFileExists(const std::string&, void*)
{
    return false;
}
std::string NoExpand(const std::string& path, void*)
{
    return path;
}
bool NoRead(std::vector<unsigned char>*, std::string* error, const std::string& path, void*)
{
    if (error)
        *error = "the avatar refers to the outside file \"" + path + "\", which is not read";
    return false;
}
bool NoWrite(std::string*, const std::string&, const std::vector<unsigned char>&, void*)
{
    return false;
}

// Images are decoded by the glTF library's own decoder once their size is known to be sound.
bool BoundedImage(tinygltf::Image* image, const int index, std::string* error, std::string* warning, int width,
                  int height, const unsigned char* bytes, int size, void* data)
{
    int w = 0;
    int h = 0;
    int components = 0;
    // stbi_info reads only the image header, so the sides are known before any memory is taken for
    // texels. A small compressed file can claim a huge picture.
    if (size <= 0 || !stbi_info_from_memory(bytes, size, &w, &h, &components))
    {
        if (error)
            *error += "image " + std::to_string(index) + " of the avatar cannot be read\n";
        return false;
    }
    if (w <= 0 || h <= 0 || w > AvatarModel::k_maxImageSide || h > AvatarModel::k_maxImageSide)
    {
        // Texts are appended, so what the loader reported earlier stays. A side exactly at the
        // limit is accepted.
        if (error)
            *error += "image " + std::to_string(index) + " of the avatar is " + std::to_string(w) + " by " +
                      std::to_string(h) + " texels, more than " + std::to_string(AvatarModel::k_maxImageSide) +
                      " a side\n";
        return false;
    }
    return tinygltf::LoadImageData(image, index, error, warning, width, height, bytes, size, data);
}
} // namespace

namespace AvatarModel
{
bool Parse(const std::string& bytes, tinygltf::Model& model, std::string& error, std::string& warning)
{
    if (!CheckContainer(bytes, error))
        return false;
    tinygltf::TinyGLTF loader;
    tinygltf::FsCallbacks callbacks{&NoFileExists, &NoExpand, &NoRead, &NoWrite, nullptr};
    loader.SetFsCallbacks(callbacks);
    loader.SetImageLoader(&BoundedImage, nullptr);
    bool ok = false;
    // An exception from the loader becomes an ordinary failure here, so it does not reach the pool
    // task that called.
    try
    {
        ok = loader.LoadBinaryFromMemory(&model, &error, &warning, reinterpret_cast<const unsigned char*>(bytes.data()),
                                         unsigned(bytes.size()), "", tinygltf::REQUIRE_VERSION);
    }
    catch (const std::exception& thrown)
    {
        error = std::string("the avatar file cannot be read: ") + thrown.what();
        ok = false;
    }
    // Callers log the text, so a failure needs one even when the loader gave none.
    if (!ok && error.empty())
        error = "the avatar file is not a readable glTF model";
    // Buffers must be the file's own: a URI would have been refused above, an empty one is never filled.
    for (const tinygltf::BufferView& view : model.bufferViews)
        if (ok && (view.buffer < 0 || size_t(view.buffer) >= model.buffers.size() ||
                   view.byteOffset > model.buffers[size_t(view.buffer)].data.size() ||
                   view.byteLength > model.buffers[size_t(view.buffer)].data.size() - view.byteOffset))
        {
            // The offset is compared with the buffer size before it is subtracted, so the unsigned
            // difference cannot wrap. In a buffer of 100 bytes, a view at offset 60 may have at
            // most 40. Once a view fails, `ok` stops further tests and the first error stands.
            error = "a buffer view of the avatar lies outside its buffer";
            ok = false;
        }
    return ok;
}

std::string Classify(tinygltf::Model& model)
{
    // The first primitive of the first mesh speaks for the whole model: exactly 7 morph targets
    // give k_kindSeven, any other number k_kindMany.
    if (!model.meshes.empty() && !model.meshes[0].primitives.empty())
        model.asset.minVersion = model.meshes[0].primitives[0].targets.size() == 7 ? k_kindSeven : k_kindMany;
    const std::string mark = ConfigManager::GetStringVariable(k_markSetting);
    if (mark.empty() || model.asset.copyright.find(mark) == std::string::npos)
        model.asset.minVersion = k_kindOther;
    return model.asset.minVersion;
}
}
