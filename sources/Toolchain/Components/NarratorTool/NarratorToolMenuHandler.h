#pragma once

// The narrator's page in the tool menu ("NarratorToolMenu.xml"): the panel that records narrations ("scenes"),
// plays, pauses and stops them, restores the state a narration begins with, deletes and renames them, runs
// learning modules and sets the playback volume, with the list of recordings beside it.
//
// The list: a section of the narration library (its folders, narrations ".tsn" and learning modules ".tsa",
// ordered by the library's index of each path, folders before files of equal index) and a section of
// presentations, one row of "NarratorToolButtonTemplate.xml" each, 85 pt apart. The user opens and closes the
// sections, walks into folders and back ("BackButton") and picks one entry; with the filter on, only narrations
// recorded over the bound or the attached project are listed.
//
// Every tool is built once per hand, so there are two pages. They share the selection (the narration player's
// highlighted name and its ToolMenuSelection) and refresh through the player's menus-dirty pair (first:
// the primary hand's page): whoever changes what the pages show sets both, each page clears its own. The
// buttons follow the player's state every frame; the list is rebuilt only when the page's element is set.
// Frame thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/filesystem/path.hpp>

#include "Media/Narration/NarrationPlayer.h"
#include "Toolchain/ToolMenuHandler.h"

class NarrationLibrary;
class NarratorListRows;
class PresentationLibrary;
class ToolServices;
namespace QV
{
class GUIElement;
}

class TS_API NarratorToolMenuHandler : public ToolMenuHandler
{
public:
    static constexpr float k_rowPitch = 85.0f;
    static constexpr float k_snapLength = 75.0f;
    static constexpr float k_lengthReduction = 30.0f;
    static constexpr const char* k_rootFolder = "narration";

    explicit NarratorToolMenuHandler(Tool* owner);
    ~NarratorToolMenuHandler() override;

    void Update(float dt) override;
    void OnGUIAction(const QV::BasicEvents::GUIAction& event) override;
    // Recreates every row of "recordings_scrollwindow".
    void RebuildRecordingsList();

    // Removes \ / : * ? " < > | and full stops.
    static std::string SanitiseFileName(const std::string& name);
    // The state's caption for "state_description", empty for a state the page does not know.
    static std::string StateCaption(int32_t state);
    // Whether a finished video goes to the user's cloud storage (signed in, and the machine joined a class or the
    // headset binds to the account): such a video is made at the default data quality. Core installs it; without
    // one no video is uploaded.
    static void SetVideoUploadQuery(std::function<bool()> query);

    QV::GUIElement* GetRoot() const { return m_root; }
    const boost::filesystem::path& GetNarrationFolder() const { return m_narrationFolder; }
    const boost::filesystem::path& GetPresentationFolder() const { return m_presentationFolder; }

protected:
    std::unique_ptr<QV::GUIElement> LoadMenu() override;

private:
    ToolServices* GetCore() const;
    NarrationPlayer* Player() const;
    NarrationPlayer::ToolMenuSelection& Selection();
    NarrationLibrary* Library() const;
    bool MyDirty() const;
    void ClearMyDirty();
    void MarkMenusDirty();
    void SetButton(const char* name, bool on);
    void SetText(const char* name, const std::string& text);
    void SetPlaybackButtons(bool enable, bool playing);
    void SetCaptureButton(bool on);
    void SetDeleteButton(bool on);
    void SetTrimButton(bool on);
    void SetStateDescription(const std::string& text);
    void ShowVolume();
    void ResetScroll();
    void Capture();
    void ConfirmDelete();
    void ConfirmTrim();
    void RecordVideo(const std::string& name);
    void DeleteSelectedRecording();
    void AskNewName(const QV::BasicEvents::GUIAction& event);
    void RenameRecording(const QV::BasicEvents::GUIAction& event);
    void Navigate(const QV::BasicEvents::GUIAction& event);
    // The two sections of the list: the narration library's current folder, the presentations' current folder.
    void ListNarrations(NarratorListRows& rows, NarrationPlayer& player, ToolServices& core);
    void ListPresentations(NarratorListRows& rows, NarrationPlayer& player, const PresentationLibrary* presentations);

    std::unique_ptr<QV::GUIElement> m_buttonTemplate;
    QV::GUIElement* m_root = nullptr;
    bool m_hadProject = false;
    bool m_narrationRootOpen = true;
    bool m_presentationRootOpen = true;
    boost::filesystem::path m_narrationFolder = k_rootFolder;
    boost::filesystem::path m_presentationFolder;
    int32_t m_lastPlayerState = 0;
    // The player's, or nothing selected without a player.
    NarrationPlayer::ToolMenuSelection m_noPlayerSelection;
};
