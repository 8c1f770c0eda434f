#pragma once

// Loads PVR textures from the "Textures/" folder of the data archive and caches them.
//
// The cache key is the path together with the sRGB flag: the flag changes the texture's GL format, so one
// file asked for with both flags gives two textures. A missing file raises the assertion "file.Valid()"
// (which the headless presenter answers with Continue) and, like a file the PVR subset refuses, gives a
// texture object without an image; both are cached, so the failure is reported once.

#include <map>
#include <string>

#include "Render/Texture/QVPVR.h"
#include "Render/Texture/QVTexture.h"
#include "TsApi.h"

namespace QV
{

class TS_API TextureManager
{
public:
    // The process-wide manager; tests build their own.
    static TextureManager& GetInstance();

    void SetResourcePath(const std::string& prefix) { m_prefix = prefix; }
    const std::string& GetResourcePath() const { return m_prefix; }

    // The one-argument form means sRGB on.
    TexturePtr GetTexture(const std::string& path, bool sRGB);
    TexturePtr GetTexture(const std::string& path) { return GetTexture(path, true); }

    // Drops every cached texture (their GL names go with the last holder).
    void Clear() { m_cache.clear(); }
    size_t GetCachedCount() const { return m_cache.size(); }

    // Uploads a parsed image into a new texture (2-D or cube map). Null never; a texture without image when
    // the GL upload fails.
    static TexturePtr Upload(const PVR::Image& image, bool sRGB);

private:
    std::string m_prefix;
    std::map<std::pair<std::string, bool>, TexturePtr> m_cache;
};

} // namespace QV
