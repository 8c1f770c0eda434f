#pragma once

// The saved view cards of every project, in one key-value store "cards" under the LocalAppData root: key =
// project name, "::", card id (32 lower-case hex digits); value = the binary CardRecord.
//
// The manager sits below the application: what it needs of the running engine comes through hooks that the
// application core installs on its manager.
// - Capture hook: the viewer pose and the bound and attached projects (names, placement, frame, render
//   settings) for CreateCard. Without it CreateCard returns a default card (plus title and description).
// - Session hooks: the room's shared project names, publishing names, whether the client is connected and
//   whether a narration plays. Without them there is no session: nothing is shared and nothing plays.
// - Restore handler: receives the restore requests on the frame thread (a completion of the shared task pool)
//   and opens the projects and applies the view. Without one a request is logged and the held card cleared.
// - Auto-bind test (process-wide, since the store opens in the constructor): whether the headset binds on its
//   own; the "cards not accessible" message is shown only inside the front end's window and without it.
//
// Threads. SaveCard encodes, stores and calls the saved callback on a worker of the shared task pool; a save
// that outlives its manager touches only the store, which it keeps alive. The store itself is safe for
// concurrent single operations; the hooks, the held card and the callbacks belong to the frame thread.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <boost/filesystem/path.hpp>
#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include "DataLibraries/Cards/CardRecord.h"
#include "Volumes/Raster.h"
#include "TsApi.h"

class CSharpCallback;
class ICardHost;

using ProjectCards = std::map<std::string, CardRecord>;

// A picture file under the user's pictures ("<name>" relative to it), its folders made: the whole file or none
// (a full disk, a kill midway leave no partial picture). False, logged, when it could not be written.
TS_API bool WriteUserPicture(const std::string& name, const std::vector<uint8_t>& png);

class TS_API CardManager
{
public:
    // What CreateCard records of the running engine.
    struct ProjectCapture
    {
        std::string name;
        glm::vec3 position{0.0f};
        glm::quat rotation{1.0f, 0.0f, 0.0f, 0.0f};
        float scale = 1.0f;
        // Only for a voxel project: its frame and its render settings as JSON text.
        bool isVoxelProject = false;
        int32_t frame = -1;
        std::string renderSettings;
    };
    struct CaptureState
    {
        glm::vec3 viewerPosition{0.0f};
        glm::quat viewerRotation{1.0f, 0.0f, 0.0f, 0.0f};
        bool hasBound = false;
        ProjectCapture bound;
        bool hasAttached = false;
        ProjectCapture attached;
    };
    using CaptureHook = std::function<CaptureState()>;

    struct SessionHooks
    {
        // The room's OpenedProject and AttachedProject (empty text for a slot without data).
        std::function<std::pair<std::string, std::string>()> sharedNames;
        // UpdateOpenedProject(first), UpdateAttachedProject(second).
        std::function<void(const std::string& opened, const std::string& attached)> publish;
        std::function<bool()> connected;
        std::function<bool()> narrationPlaying;
    };

    // One request to open a card's projects and apply its view.
    struct RestoreRequest
    {
        enum class Form
        {
            // RestoreState(card, forceLocal, adoptSharedNames).
            Card,
            // RestoreState(card, attachedProjectName).
            WithAttached,
        };
        Form form = Form::Card;
        CardRecord card;
        bool forceLocal = false;
        bool adoptSharedNames = false;
        std::string attachedProjectName;
        // The room's names read when the request was made.
        std::string sharedOpened;
        std::string sharedAttached;
    };
    using RestoreHandler = std::function<void(const RestoreRequest&)>;

    static constexpr const char* k_storeName = "cards";

    // `host` (null: none) outlives the manager.
    explicit CardManager(const ICardHost* host);
    CardManager();
    ~CardManager();
    CardManager(const CardManager&) = delete;
    CardManager& operator=(const CardManager&) = delete;

    // Whether the store opened.
    bool IsStoreOpen() const;

    CardRecord CreateCard();
    // Returns "<project>/<local date-time>.png" at once; the picture file (under the user's pictures, written
    // whole or not at all), the stored card and the saved callback follow on a worker, and then `done`, on the
    // frame thread, learns whether both the file and the card were stored (a full disk, a store that refused).
    // A picture that is not one 8-bit plane (R8, RGB8, RGBA8) or whose project name is not one safe file-name
    // component gives "" and queues nothing.
    std::string SaveCard(CardRecord card, Raster picture, std::function<void(bool saved)> done = {});
    bool SaveCardToDB(const std::string& projectName, const std::string& cardId, const CardRecord& card);
    bool SaveCardToFile(const CardRecord& card, const boost::filesystem::path& path);
    // Damaged records read as a default card (logged); nothing here throws.
    CardRecord GetCard(const std::string& projectName, const std::string& cardId);
    ProjectCards GetProjectCards(const std::string& projectName);
    CardRecord GetSupplementalCard(const boost::filesystem::path& path);
    bool DeleteCard(const std::string& projectName, const std::string& cardId);

    void RestoreState(CardRecord card, bool forceLocal = false, bool adoptSharedNames = false);
    void RestoreState(CardRecord card, std::string attachedProjectName);
    // Without this overload a string literal would pick the bool form.
    void RestoreState(CardRecord card, const char* attachedProjectName)
    {
        RestoreState(std::move(card), std::string(attachedProjectName ? attachedProjectName : ""));
    }
    // The application's name for the first form: forceLocal = restoring, adoptSharedNames = silent.
    void RestoreStateFromCard(CardRecord card, bool restoring, bool silent)
    {
        RestoreState(std::move(card), restoring, silent);
    }

    std::pair<bool, CardRecord> GetIsRestoringSharedCard() const { return m_restoringSharedCard; }
    void SetIsRestoringSharedCard(bool restoring);

    void SetCardSavedCallback(CSharpCallback* callback);
    void SetRefreshProjectInfoCallback(CSharpCallback* callback) { m_refreshProjectInfoCallback = callback; }
    CSharpCallback* GetRefreshProjectInfoCallback() const { return m_refreshProjectInfoCallback; }
    void SetRefreshProjectTreeViewCallback(CSharpCallback* callback) { m_refreshProjectTreeViewCallback = callback; }
    void SetRefreshPresentationTreeViewCallback(CSharpCallback* callback)
    {
        m_refreshPresentationTreeViewCallback = callback;
    }
    void RefreshProjectTreeView();
    void RefreshPresentationTreeView();
    void CreateTest() {}

    // Hooks installed by the application core.
    void SetCaptureHook(CaptureHook hook) { m_captureHook = std::move(hook); }
    void SetSessionHooks(SessionHooks hooks) { m_sessionHooks = std::move(hooks); }
    void SetRestoreHandler(RestoreHandler handler) { m_restoreHandler = std::move(handler); }

    // "%04u%02u%02u%02u%02u%02u" of a local time: the title of a new card.
    static std::string MakeTitle(const std::tm& localTime);
    // 32 lower-case hex digits of a random version-4 UUID (getrandom); "" when the generator fails.
    static std::string MakeCardId();

private:
    struct Shared;

    void OpenStore();
    void QueueRestore(RestoreRequest request);

    const ICardHost* m_host = nullptr;
    // The store and the saved callback, shared with SaveCard's workers so that they outlive the manager.
    std::shared_ptr<Shared> m_shared;
    std::pair<bool, CardRecord> m_restoringSharedCard{false, CardRecord()};
    CSharpCallback* m_refreshProjectInfoCallback = nullptr;
    CSharpCallback* m_refreshProjectTreeViewCallback = nullptr;
    CSharpCallback* m_refreshPresentationTreeViewCallback = nullptr;
    CaptureHook m_captureHook;
    SessionHooks m_sessionHooks;
    RestoreHandler m_restoreHandler;
};
