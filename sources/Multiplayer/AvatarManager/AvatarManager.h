#pragma once

// The users' avatars: glTF binary models (".glb") made by an outside avatar service, fetched into the cache
// (AvatarCache.h), loaded in the background and drawn with faces that speak, blink and show emotions.
//
// The service side. A download asks the token endpoint (the setting "avatarTokenUrl", https only, with the
// client secret "avatarClientSecret" in the header "Tsj-Client-Secret") for a token once, keeps it in memory
// only and sends it as "Authorization: Bearer" with every model request; a download that fails with a kept
// token drops it and is tried exactly once more with a new one. Model addresses of remote users come from
// peers, so the token goes only to https addresses whose host is one of the setting "avatarHosts" (a comma
// list); any other address is refused without a request, as is the host of the setting "avatarRefusedHost"
// (a service whose models are not shown). Every reply is bounded in size and time; a model reply that is not
// a whole, loadable glTF binary is an error and nothing reaches the cache.
//
// The per-frame pass (Update) decides, in frames where the world state changed, which remote slot needs which
// cached model: a cached file of the slot's address and version is loaded, an older cached version is copied
// to the new name, and only an avatar with no version cached is downloaded, on the manager's own pool. Loads
// run there too; their completions run in Update, on the frame thread. A slot whose download or load fails is
// tried again at the next changed frame. The local avatar's background load downloads its file again when it
// does not load, at most k_localRetries times in a row.
//
// What the manager reads of the application (the room's client, the live world state, the narration player) it
// reads through AvatarHost, which Core fills.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include <glm/glm.hpp>

#include "Render/GUI/GUITriangleMesh.h"
#include "TsApi.h"

class TaskManager;
namespace QV
{
class Camera;
class Shader;
}
namespace StateSync
{
class WorldState;
}
namespace tinygltf
{
class Model;
}

namespace Avatar
{
enum Emotion : int
{
    Neutral = 0,
    Happy = 1,
    Sad = 2,
    Angry = 3,
    Party = 4,
    Inactive = 5, // chosen by the scene drawing for a user marked inactive, never offered
};
}

struct AvatarHost
{
    std::function<int()> userId;           // the room's slot of this user: -1 offline, 0 recording a narration
    std::function<uint32_t()> clientSlots; // the occupied slots
    std::function<bool()> narrationShown;  // a narration is playing or paused (slot 0 is its user)
    StateSync::WorldState* world = nullptr;
};

class TS_API AvatarManager : public QV::GUIDrawable
{
public:
    static constexpr const char* k_tokenSetting = "avatarTokenUrl";
    static constexpr const char* k_secretSetting = "avatarClientSecret";
    static constexpr const char* k_hostsSetting = "avatarHosts";
    static constexpr const char* k_refusedHostSetting = "avatarRefusedHost";
    // The token request of a download, byte for byte.
    static constexpr const char* k_downloadTokenBody =
        "{\"userId\": \"Unknown\", \"userName\": \"Unknown (Download)\", \"maxAvatarCreations\" : \"0\"}";
    static constexpr const char* k_localModelKey = "avatar";
    static constexpr uint64_t k_maxTokenReplyBytes = 64 * 1024;
    static constexpr uint64_t k_maxModelBytes = uint64_t(64) << 20;
    static constexpr int k_localRetries = 3;
    static constexpr size_t k_slots = 32;

    explicit AvatarManager(AvatarHost host);
    // Stops the pool (queued work dropped, running work finishes). GL names are left to the context.
    ~AvatarManager() override;
    AvatarManager(const AvatarManager&) = delete;
    AvatarManager& operator=(const AvatarManager&) = delete;

    // [SECTION] Service and cache

    // Fetches one model into the cache; blocks until the requests end. With cacheOnly the file is `url` at
    // `version`; without, it becomes the local user's avatar at version 0 (the settings "avatarGlbURL" and
    // "avatarGlbVersion" follow, the previous own file is deleted) and the local avatar is loaded again.
    bool DownloadAvatar(const std::string& url, int version = 0, int user = -1, bool cacheOnly = false);
    // A token with which the front end lets the user make an avatar; empty on any failure. Blocks.
    std::string GetAvatarCreationToken(const std::string& userId, const std::string& userName);
    // Forgets the local user's avatar: its cache file and both settings (each saved, the change callback called
    // for each). The model already loaded stays drawn until another replaces it.
    static void DeleteAvatar();
    // The frame step: finished loads and downloads, the blink timers, then the remote slots' avatars.
    void Update(float dt);
    // Waits until the pool's queued downloads and loads have run (their completions wait for Update).
    void WaitForBackgroundWork();

    // [SECTION] Models and drawing

    // Queues the background load of a cached model: -1 the local avatar (the name is ignored), or a slot.
    void AddModel(int user, const std::string& name = "");
    // For -1: whether the local model has loaded; for a slot: whether it has shown a model.
    bool HasUserAvatar(int user) const;
    // Draws the model of `user` placed at `placement`; nothing without a loaded model. GL context current.
    void Draw(QV::Camera* camera, int user, glm::mat4 placement, float mouthOpen, Avatar::Emotion emotion);
    // The local avatar mirrored into a panel (the GUI element calls PreRender, this, PostRender).
    void Render(const glm::mat4& projectionTransform) override { DrawOnMenu(projectionTransform); }
    void DrawOnMenu(const glm::mat4& projectionTransform);
    void SetMouthOpenOnMenu(float open) { m_mouthOpenOnMenu = open; }

    // The kind tag of a loaded model ("2.1", "2.0", "1.8"), empty when none is loaded under the key.
    std::string GetModelKind(const std::string& key) const;
    const std::string& GetUserModelKey(int slot) const { return m_userModelKeys[size_t(slot) % k_slots]; }
    uint32_t GetPendingDownloads() const { return m_pendingDownloads; }
    uint32_t GetPendingLoads() const { return m_pendingLoads; }

    // Parses a glTF binary from memory with every external file refused: false with the loader's texts.
    static bool ParseModel(const std::string& bytes, tinygltf::Model& model, std::string& error, std::string& warning);
    // The four morph targets and weights of an emotion for a kind (values outside 0-5 read as neutral), before
    // the mouth and the blink are applied.
    static void EmotionTargets(const std::string& kind, int emotion, int targets[4], float weights[4]);
    // Whether an emotion blinks.
    static bool Blinks(int emotion) { return emotion != Avatar::Angry && emotion != Avatar::Inactive; }
    // The eyes' weight while a blink timer reads t: rising from 0 to 1 at t = 0.2 and back within (0, 0.4).
    static float BlinkWeight(float t);

private:
    struct Loaded;
    struct Request;

    // The bearer token, asked for when none is kept. Empty when the endpoint gave none.
    std::string Token(bool& wasKept);
    std::string AskToken(const std::string& body) const;
    bool Fetch(const std::string& url, const std::string& token, std::string& body) const;
    bool MayFetch(const std::string& url) const;
    void StoreLocal(const std::string& url, const std::string& body);
    void LoadWork(int user, const std::string& name, std::function<void()>& completion);
    void Finish(int user, bool ok, const std::string& key, std::shared_ptr<tinygltf::Model> model);

    // Rendering (AvatarRendering.cpp).
    void MakeResources(const std::string& key, Loaded& loaded);
    void DrawNode(Loaded& loaded, int node, const glm::mat4& parent, std::vector<char>& visited);
    void DrawMesh(Loaded& loaded, int mesh, const glm::mat4& matrix);
    bool PrepareShader();

    AvatarHost m_host;
    std::unique_ptr<TaskManager> m_taskManager;
    std::unordered_map<std::string, std::shared_ptr<Loaded>> m_models;
    std::array<std::string, k_slots> m_userModelKeys;
    std::unordered_map<int, float> m_blinkTimers;
    uint32_t m_pendingDownloads = 0;
    uint32_t m_pendingLoads = 0;
    // Cache names being loaded, with the slots waiting for each.
    std::map<std::string, uint32_t> m_loadingNames;
    std::atomic<int> m_localFailures{0};

    // The draw in progress.
    QV::Shader* m_shader = nullptr;
    uint32_t m_vertexArray = 0;
    bool m_shaderTried = false;
    std::map<std::string, int> m_attributeLocations;
    int m_drawUser = -1;
    glm::mat4 m_modelMatrix{1.0f};
    float m_mouthOpen = 0.0f;
    float m_mouthOpenOnMenu = 0.0f;
    int m_targetIndices[4] = {0, 0, 0, 0};
    float m_morphWeights[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    int m_deferredMesh = -1;
    glm::mat4 m_deferredMatrix{1.0f};

    std::mutex m_tokenMutex;
    std::string m_authToken;
};
