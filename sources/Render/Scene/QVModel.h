#pragma once

// A list of render proxies drawn in one view, plus a clock and the sky box.
//
// AddNode gathers copies of a node tree's render proxies with their world matrices; Draw draws them and then
// empties the list, DrawWithShader empties it only when asked. The sky box is a cube-map cube around the
// camera (see DrawSkybox).

#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include "Render/Scene/QVRenderProxy.h"
#include "Render/Texture/QVTexture.h"
#include "TsApi.h"

namespace QV
{

class Camera;
class MaterialManager;
class SceneNode;
class Shader;
class ShaderManager;
class TextureManager;

class TS_API Model
{
public:
    // Empty; the clock starts now. Uses the process-wide managers until SetManagers.
    Model();
    ~Model();
    Model(const Model&) = delete;
    Model& operator=(const Model&) = delete;

    void SetManagers(ShaderManager* shaders, TextureManager* textures, const MaterialManager* materials);

    // Gathers the node's proxies (one world matrix per local matrix of the node) and those of its visible
    // children's subtrees.
    Model& AddNode(SceneNode* node);
    // Adds one proxy as it is, with the world matrices it carries (instances drawn apart from their node tree).
    Model& AddProxy(const RenderProxy& proxy)
    {
        m_proxies.push_back(proxy);
        return *this;
    }
    void Draw(const Camera& camera);
    void DrawWithShader(const Camera& camera, Shader* shader, bool clear);
    void Clear() { m_proxies.clear(); }
    size_t GetProxyCount() const { return m_proxies.size(); }
    const std::vector<RenderProxy>& GetProxies() const { return m_proxies; }

    // Adds the time since the last tick (or construction) to the elapsed time.
    void Tick();
    double GetElapsedSeconds() const { return m_elapsed; }

    // Loads "skybox.vs"/"skybox.fs", builds the unit cube (36 vertices, corners at +-1) and loads the sky
    // "Skybox_<sky>.pvr" when `enable` is set. False when the program is not valid.
    bool SetUpSkybox(bool enable, int sky);
    // -1: nothing. -2: clears the colour buffer to the configuration colour "greenScreenColorARGB" with sRGB
    // writes off. Otherwise draws the sky's cube map with the view's translation scaled by 0.025, "u_VP" and
    // "u_brightness" (configuration "skyboxBrightness"), depth writes off. The texture is reloaded only when
    // the id changes; an id whose texture is missing draws nothing and is logged once.
    void DrawSkybox(const Camera& camera, int skyboxId);

private:
    void Gather(SceneNode* node, bool root);
    void LoadSky(int sky);

    std::vector<RenderProxy> m_proxies;
    ShaderManager* m_shaders;
    TextureManager* m_textures;
    const MaterialManager* m_materials = nullptr;
    uint64_t m_lastTickUs = 0;
    double m_elapsed = 0.0;

    Shader* m_skyShader = nullptr;
    TexturePtr m_skyTexture;
    int m_lastSkyId = -1;
    bool m_skyLoaded = false;
    GLuint m_skyVao = 0;
    GLuint m_skyBuffer = 0;
    std::set<int> m_missingSkies;
};

} // namespace QV
