/*
 * Decides which avatar file each slot needs, gets it in the background and assigns the loaded
 * model. Update queues downloads and loads; pool tasks do the blocking work in DownloadAvatar and
 * LoadWork, then hand back completions that Update runs. Pending masks, slot keys and the model
 * map are changed here only by Update and those completions, so they carry no lock, while the
 * token has a mutex and the local failure count is atomic. A finished download for a remote slot
 * assigns no model: a later Update finds the file in the cache and loads it.
 */
#include "Multiplayer/AvatarManager/AvatarManager.h"

#include <cstdlib>
#include <cstring>
#include <sstream>

#include <json/json.h>
#include <tiny_gltf.h>

#include "Multiplayer/AvatarManager/AvatarModel.h"
#include "Multiplayer/AvatarManager/AvatarCache.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "Network/WebUtils/WebUtils.h"
#include "Framework/QVAssert.h"
#include "Framework/QVJson.h"
#include "Multiplayer/StateSync/StateSlotTable.h"
#include "Multiplayer/StateSync/WorldState.h"
#include "Multiplayer/StateSync/WorldStateLayout.h"
#include "Framework/TaskManager/TaskManager.h"

namespace
{
float RandomBlinkStart()
{
    return float(std::rand()) * (1.0f / 32767.0f) + 5.0f;
}

// One hardware thread is left for the rest of the program: 8 give a pool of 7.
// hardware_concurrency may return 0 when the number is unknown, and the pool still gets one thread
// then.
int PoolSize()
{
    const unsigned hardware = std::thread::hardware_concurrency();
    return hardware > 1 ? int(hardware) - 1 : 1;
}

// The host of an absolute URL in lower case, without user information and port; empty when it has none.
std::string HostOf(const std::string& url, std::string& scheme)
{
    const size_t colon = url.find("://");
    // `scheme` stays as the caller passed it when there is no "://"; callers look at the empty
    // host first.
    if (colon == std::string::npos)
        return std::string();
    scheme = url.substr(0, colon);
    for (char& c : scheme)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    size_t start = colon + 3;
    const size_t end = url.find_first_of("/?#", start);
    std::string authority = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // User information goes before the port is looked for, because it may hold a ":" itself: in
    // "me:pw@Host" the last colon belongs to the password, and cutting there first would leave
    // "me". With this order "me:pw@Host:443" gives "host".
    const size_t at = authority.rfind('@');
    if (at != std::string::npos)
        authority = authority.substr(at + 1);
    std::string host = authority.substr(0, authority.rfind(':') == std::string::npos ? authority.size()
                                                                                     : authority.rfind(':'));
    for (char& c : host)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return host;
}

// Items come back trimmed and in lower case, ready to compare with HostOf's result. Blank items
// are skipped: " A.org, ,b.org" gives "a.org" and "b.org".
std::vector<std::string> SplitList(const std::string& text)
{
    std::vector<std::string> items;
    std::stringstream stream(text);
    std::string item;
    while (std::getline(stream, item, ','))
    {
        const size_t first = item.find_first_not_of(" \t");
        const size_t last = item.find_last_not_of(" \t");
        if (first == std::string::npos)
            continue;
        item = item.substr(first, last - first + 1);
        for (char& c : item)
            c = char(std::tolower(static_cast<unsigned char>(c)));
        items.push_back(item);
    }
    return items;
}

// Swaps each listed character for one "*", so the length stays the same: "A/B" becomes "A*B".
std::string CleanCreationName(std::string name)
{
    for (char& c : name)
        if (c == '"' || c == '\\' || c == '\n' || c == '\r' || c == '\t' || c == '\b' || c == '\f' || c == '/')
            c = '*';
    return name;
}

// A JSON string's contents for a text placed between quotes of a fixed body: plain values stay byte for byte.
std::string JsonEscaped(const std::string& text)
{
    // The library returns the text with its quotes, and one character is cut from each end: a"b
    // comes back as a\"b inside quotes and leaves without them. Passing c_str() means that the
    // text ends at its first zero byte.
    const std::string quoted = Json::valueToQuotedString(text.c_str());
    return quoted.size() >= 2 ? quoted.substr(1, quoted.size() - 2) : std::string();
}

} // namespace

// [SECTION] Construction

AvatarManager::AvatarManager(AvatarHost host) : m_host(std::move(host)), m_taskManager(std::make_unique<TaskManager>(PoolSize()))
{
    // The key -1 is the local avatar. Update counts down the timers found in this map and adds
    // none.
    m_blinkTimers[-1] = RandomBlinkStart();
}

// The pool must end before any other member goes. m_taskManager is declared ahead of the model
// map, the token and its mutex, so the implicit destruction would take those away first, while a
// running task could still use them through `this`.
AvatarManager::~AvatarManager()
{
    m_taskManager->Stop();
    m_taskManager.reset();
}

// [SECTION] Models from bytes

bool AvatarManager::ParseModel(const std::string& bytes, tinygltf::Model& model, std::string& error,
                               std::string& warning)
{
    return AvatarModel::Parse(bytes, model, error, warning);
}

// [SECTION] Service

bool AvatarManager::MayFetch(const std::string& url) const
{
    std::string scheme;
    const std::string host = HostOf(url, scheme);
    if (host.empty())
        return false;
    // This setting is matched as plain text anywhere in the address, path included and with case
    // respected. When it is empty, it refuses nothing.
    const std::string refused = ConfigManager::GetStringVariable(k_refusedHostSetting);
    if (!refused.empty() && url.find(refused) != std::string::npos)
        return false;
    if (scheme != "https")
        return false;
    // Hosts must match whole: an entry "a.org" does not admit "cdn.a.org". With an empty list no
    // address passes. Settings are read on each call, so a change counts from the next download.
    for (const std::string& allowed : SplitList(ConfigManager::GetStringVariable(k_hostsSetting)))
        if (host == allowed)
            return true;
    return false;
}

// Sends one blocking request and turns every failure it detects into an empty string, so callers
// test for that alone. The endpoint needs https and a host, but it is not looked up in the list of
// avatar hosts.
std::string AvatarManager::AskToken(const std::string& body) const
{
    const std::string endpoint = ConfigManager::GetStringVariable(k_tokenSetting);
    std::string scheme;
    if (HostOf(endpoint, scheme).empty() || scheme != "https")
        return std::string();
    WebUtils::UrlRequest request;
    request.SetMethod(WebUtils::UrlRequest::HTTP_POST);
    request.SetUrl(endpoint);
    request.SetData(body);
    request.AddHeader("Content-Type", "application/json");
    request.AddHeader("Tsj-Client-Secret", ConfigManager::GetStringVariable(k_secretSetting));
    // The secret rides in a header: no redirect may carry it elsewhere, and it is never sent in clear.
    request.SetSecretInPathOrBody();
    request.SetMaxBodySize(k_maxTokenReplyBytes);
    request.SetDeadline(WebUtils::OnlineRequestSeconds());
    const WebUtils::UrlResponsePtr response = WebUtils::SendAndWait(WebUtils::Service::GetInstance(), request);
    if (!response->IsDone() || response->GetStatus() != 200)
        return std::string();
    const Json::Value reply = response->GetJson();
    // The object test comes first because jsoncpp allows lookup by member name only on an object
    // or null. A missing "authToken" reads as null and fails isString.
    if (!reply.isObject() || !reply["authToken"].isString())
        return std::string();
    return reply["authToken"].asString();
}

// The lock is held during the request, so downloads that start together wait and share one token
// instead of asking for one each. A failed request leaves the member empty, and the next call asks
// again. `wasKept` tells the caller whether the token could be stale.
std::string AvatarManager::Token(bool& wasKept)
{
    std::lock_guard<std::mutex> lock(m_tokenMutex);
    wasKept = !m_authToken.empty();
    if (m_authToken.empty())
        m_authToken = AskToken(k_downloadTokenBody);
    return m_authToken;
}

// True means only that the server answered with status 200; the caller must still parse the body.
// On failure `body` is left untouched.
bool AvatarManager::Fetch(const std::string& url, const std::string& token, std::string& body) const
{
    WebUtils::UrlRequest request;
    request.SetMethod(WebUtils::UrlRequest::HTTP_POST);
    request.SetUrl(url);
    request.AddHeader("Authorization", "Bearer " + token);
    request.SetMaxBodySize(k_maxModelBytes);
    request.SetDeadline(WebUtils::OnlineRequestSeconds());
    const WebUtils::UrlResponsePtr response = WebUtils::SendAndWait(WebUtils::Service::GetInstance(), request);
    if (!response->IsDone() || response->GetStatus() != 200)
        return false;
    response->GetBodyAsString(body);
    return true;
}

// Runs in order: address check, token, request, parse, cache write, and for the local avatar the
// settings and a new load. It blocks, so Update calls it from a pool task. Each early return comes
// before the settings change, so a failure keeps the previous avatar selected.
bool AvatarManager::DownloadAvatar(const std::string& url, int version, int user, bool cacheOnly)
{
    if (!MayFetch(url))
        return false;
    bool wasKept = false;
    const std::string token = Token(wasKept);
    if (token.empty())
        return false;
    std::string body;
    if (!Fetch(url, token, body))
    {
        // A token asked for just now is not stale, so a second one would not help.
        if (!wasKept)
            return false;
        {
            std::lock_guard<std::mutex> lock(m_tokenMutex);
            // Another download may have replaced the token already. If two fail with token A and
            // the first has stored B, the second finds B here and keeps it.
            if (m_authToken == token)
                m_authToken.clear();
        }
        // Once more with a fresh token; that call cannot retry again, as it starts without one.
        bool fresh = false;
        const std::string next = Token(fresh);
        if (next.empty() || !Fetch(url, next, body))
            return false;
    }
    // What reaches the cache must load: a torn or hostile reply is refused here, and the cache keeps its files.
    tinygltf::Model model;
    std::string error;
    std::string warning;
    if (!ParseModel(body, model, error, warning))
    {
        Print(2, "Avatar %s refused: %s\n", WebUtils::RedactUrl(url).c_str(), error.c_str());
        return false;
    }
    // A remote user's file ends here, without touching the local settings or queuing a load.
    if (cacheOnly)
        return AvatarCache::Write(AvatarCache::FileName(url, version), body);
    const std::string name = AvatarCache::FileName(url, 0);
    if (!AvatarCache::Write(name, body))
        return false;
    // The old name must be built before the setters below overwrite the address and version it
    // comes from.
    const std::string previous = AvatarCache::FileName(ConfigManager::GetStringVariable("avatarGlbURL"),
                                                       ConfigManager::GetIntVariable("avatarGlbVersion"));
    // When the address is the same and the old version was 0, both names are equal, and removing
    // the old one would delete the file just written.
    if (previous != name && !ConfigManager::GetStringVariable("avatarGlbURL").empty())
        AvatarCache::Remove(previous);
    if (url != ConfigManager::GetStringVariable("avatarGlbURL"))
        ConfigManager::SetStringVariable("avatarGlbURL", url);
    // Each setter saves the configuration and tells its listener.
    ConfigManager::SetIntVariable("avatarGlbVersion", 0);
    AddModel(user, "");
    return true;
}

std::string AvatarManager::GetAvatarCreationToken(const std::string& userId, const std::string& userName)
{
    // The name is cleaned and then escaped, the id only escaped. This body asks for "1" creation
    // where the download body asks for "0", and its token goes to the caller without being kept in
    // m_authToken.
    const std::string body = "{\"userId\": \"" + JsonEscaped(userId) + "\", \"userName\": \"" +
                             JsonEscaped(CleanCreationName(userName)) + "\", \"maxAvatarCreations\" : \"1\"}";
    return AskToken(body);
}

void AvatarManager::DeleteAvatar()
{
    const std::string url = ConfigManager::GetStringVariable("avatarGlbURL");
    // The file goes first, as its name can only be built while both settings still hold their
    // values.
    if (!url.empty())
        AvatarCache::Remove(AvatarCache::FileName(url, ConfigManager::GetIntVariable("avatarGlbVersion")));
    // Each setter saves the configuration and tells its listener: two saves, two calls.
    ConfigManager::SetStringVariable("avatarGlbURL", "");
    ConfigManager::SetIntVariable("avatarGlbVersion", 0);
}

// [SECTION] Loads

void AvatarManager::AddModel(int user, const std::string& name)
{
    // The lambda copies `user` and `name`, because the task runs after the caller's string may be
    // gone. LoadWork fills `completion`, which carries the result back.
    auto* task = new TaskManager::Task(
        [this, user, name](std::function<void()>& completion) { LoadWork(user, name, completion); });
    m_taskManager->AddTask(task);
}

// Runs on a pool thread, so it leaves the model map and slot keys alone and passes everything on
// to Finish through `completion`. That is set after a failure too, since Finish must clear the
// pending bits either way.
void AvatarManager::LoadWork(int user, const std::string& name, std::function<void()>& completion)
{
    auto model = std::make_shared<tinygltf::Model>();
    std::string key = name;
    std::string error;
    std::string warning;
    bool ok = false;
    if (user < 0)
    {
        key = k_localModelKey;
        const std::string url = ConfigManager::GetStringVariable("avatarGlbURL");
        if (url.empty())
            warning = "No avatar URL";
        else
        {
            std::string bytes;
            const std::string file = AvatarCache::FileName(url, ConfigManager::GetIntVariable("avatarGlbVersion"));
            ok = AvatarCache::Read(file, bytes, k_maxModelBytes) && ParseModel(bytes, *model, error, warning);
            // A failed Read gives no text of its own, while ParseModel does; this fills the gap
            // for the log.
            if (!ok && error.empty())
                error = "cannot read " + file;
            // A missing or broken own file is fetched again, which queues a new load; a file that downloads
            // but never loads stops after a few rounds.
            if (!ok && m_localFailures.fetch_add(1) < k_localRetries)
                DownloadAvatar(url, 0, -1, false);
            // fetch_add returns the count before adding, so failures that read 0, 1 and 2 download
            // again and the one that reads 3 does not. A good load resets the count, so only
            // failures in a row add up.
            if (ok)
                m_localFailures.store(0);
        }
    }
    else
    {
        std::string bytes;
        ok = AvatarCache::Read(name, bytes, k_maxModelBytes) && ParseModel(bytes, *model, error, warning);
        if (!ok && error.empty())
            error = "cannot read " + name;
    }
    if (!warning.empty())
        Print(0, "Warn: %s\n", warning.c_str());
    if (!error.empty())
        Print(0, "Err: %s\n", error.c_str());
    if (ok)
        Print(0, "Avatar %s loaded\n", key.c_str());
    completion = [this, user, ok, key, model] { Finish(user, ok, key, ok ? model : nullptr); };
}

void AvatarManager::Finish(int user, bool ok, const std::string& key, std::shared_ptr<tinygltf::Model> model)
{
    // Slot 5 gives the mask 32. The local avatar (-1) gives 0, so its load changes no slot's key.
    uint32_t waiting = user >= 0 && user < int(k_slots) ? 1u << user : 0u;
    // Collects the slots that joined this load while it ran. If slots 2 and 5 wait for one file,
    // the mask is 4 | 32 = 36 and both get the key below.
    if (const auto shared = m_loadingNames.find(key); user >= 0 && shared != m_loadingNames.end())
    {
        waiting |= shared->second;
        m_loadingNames.erase(shared);
    }
    // Cleared before the result is looked at; otherwise a slot whose load failed would be skipped
    // by Update from then on.
    m_pendingLoads &= ~waiting;
    if (!ok || !model)
    {
        Print(0, "Failed to load the avatar.\n");
        return;
    }
    for (size_t slot = 0; slot < k_slots; ++slot)
        if (waiting & (1u << slot))
            m_userModelKeys[slot] = key;
    auto loaded = std::make_shared<Loaded>();
    loaded->model = std::move(model);
    loaded->kind = AvatarModel::Classify(*loaded->model);
    // The GL names of a model replaced under the same key go with it; the new one's are made at its first draw.
    if (const auto old = m_models.find(key); old != m_models.end())
        old->second->Release();
    m_models[key] = loaded;
}

// A slot keeps its old key while a newer file is fetched and loaded, so the answer stays true in
// the meantime.
bool AvatarManager::HasUserAvatar(int user) const
{
    if (user < 0)
        return m_models.count(k_localModelKey) != 0;
    return user < int(k_slots) && !m_userModelKeys[size_t(user)].empty();
}

std::string AvatarManager::GetModelKind(const std::string& key) const
{
    const auto found = m_models.find(key);
    return found == m_models.end() ? std::string() : found->second->kind;
}

// [SECTION] Frame step

void AvatarManager::WaitForBackgroundWork()
{
    m_taskManager->WaitAll();
}

void AvatarManager::Update(float dt)
{
    // Completions run first, so the slot pass below sees the masks and keys of the work that has
    // just ended.
    m_taskManager->Update();
    // A timer goes below zero for one frame before it restarts: 0.01 with a dt of 0.016 reads
    // -0.006, and the next frame draws a new start.
    for (auto& [user, timer] : m_blinkTimers)
        timer = timer >= 0.0f ? timer - dt : RandomBlinkStart();

    const int self = m_host.userId ? m_host.userId() : -1;
    const bool narration = m_host.narrationShown && m_host.narrationShown();
    // Without a userId callback the user counts as offline. Slot 0, a recording, also stops here
    // unless a narration is shown.
    if (self < 1 && !narration)
        return;
    StateSync::WorldState* world = m_host.world;
    if (!world || !world->GetChanged())
        return;
    const uint32_t occupied = m_host.clientSlots ? m_host.clientSlots() : 0;
    StateSync::StringList urls = world->GetSlots().Get<StateSync::Slot::UserAvatarURLs>();
    // The list may be shorter than the slot table; the added entries are empty and get skipped.
    urls.resize(k_slots);
    // Slot 0 alone forgets its model when its address goes away; the other slots keep their last
    // key.
    if (urls[0].empty() && !m_userModelKeys[0].empty())
        m_userModelKeys[0].clear();
    for (size_t i = 0; i < k_slots; ++i)
    {
        // Passes over the user's own slot, slots without an address, unoccupied slots and those
        // with work under way. Slot 0 needs no occupied bit. With occupied = 10 (slots 1 and 3)
        // and self = 1, slots 0 and 3 remain if they have addresses.
        const uint32_t bit = 1u << i;
        if ((self >= 1 && int(i) == self) || urls[i].empty() || (i >= 1 && !(occupied & bit)) ||
            ((m_pendingDownloads | m_pendingLoads) & bit))
            continue;
        const int version = int(world->Get(StateSync::Global::UserAvatarVersions, i));
        const std::string name = AvatarCache::FileName(urls[i], version);
        // A slot already showing its file needs no look into the cache: the world state changes almost every
        // frame of a room, and this keeps those frames free of file-system calls.
        if (m_userModelKeys[i] == name)
            continue;
        if (!AvatarCache::Exists(name))
        {
            // The last entry is the newest cached version. Copied to the wanted name, it can load
            // at once, with no request.
            const std::vector<std::string> versions = AvatarCache::Versions(AvatarCache::Stem(urls[i]));
            if (versions.empty() || !AvatarCache::Copy(versions.back(), name))
            {
                // Set before the task is queued, so later frames do not start the same download
                // again. The completion clears it on success and failure alike.
                m_pendingDownloads |= bit;
                const std::string url = urls[i];
                auto* task = new TaskManager::Task([this, url, version, i, bit](std::function<void()>& completion) {
                    DownloadAvatar(url, version, int(i), true);
                    completion = [this, bit] { m_pendingDownloads &= ~bit; };
                });
                m_taskManager->AddTask(task);
                continue;
            }
        }
        // Another slot has loaded this file already, so the model is shared without a new load.
        if (m_models.count(name))
        {
            m_userModelKeys[i] = name;
            continue;
        }
        m_pendingLoads |= bit;
        // Slots showing the same file share one load.
        if (const auto shared = m_loadingNames.find(name); shared != m_loadingNames.end())
        {
            shared->second |= bit;
            continue;
        }
        // Entered before the load is queued, so that slots later in this loop can join it; Finish
        // removes the entry.
        m_loadingNames[name] = bit;
        AddModel(int(i), name);
    }
}
