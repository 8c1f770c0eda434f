/*
 * Plays library projects in turn while nobody is interacting. Update, ticked with the elapsed
 * time, is a two-state machine on m_on: stillness for k_idleSeconds starts the loop, movement ends
 * it, and in between OpenNextExhibitProject runs each time k_projectSeconds have passed. HasMoved
 * decides both transitions, measuring against m_lastHeadPosition, so Update must ask it before
 * storing a new reference position.
 */
#include "Interface/ScreenSaver/ScreenSaver.h"

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "Interface/MenuStates/InterfaceServices.h"
#include "DataLibraries/Cards/CardManager.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "DataLibraries/VolumeLibrary.h"
#include "Scene/KeyFrames/KeyFrameManager.h"
#include "Interface/MenuStates/IMenuToolchain.h"
#include "Interface/MenuStates/MenuStateMachine.h"
#include "ProjectFileIO/ProjectIO.h"
#include "Scene/Projects/BaseProject.h"
#include "SceneObjects/ProjectLeaves/DeviceChoiceState.h"
#include "Scene/Projects/VoxelProject.h"
#include "Framework/FrameRequests.h"
#include "Render/Scene/QVCameraFreeFlightController.h"
#include "Render/VR/QVVR.h"
#include "Framework/TaskManager/FunctionTask.h"
#include "Framework/TaskManager/TaskManager.h"
#include "Interface/VirtualDisplay/VirtualDisplay.h"

namespace
{
std::string Trimmed(const std::string& text)
{
    const char* const blanks = " \t\r\n\f\v";
    const size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos)
        return std::string();
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// Splits at commas and trims each piece. Empty pieces are kept, so the result has at least one
// element: "heart, brain" gives "heart" and "brain", while an empty text gives one empty keyword.
std::vector<std::string> Keywords(const std::string& text)
{
    std::vector<std::string> keywords;
    size_t start = 0;
    while (true)
    {
        const size_t comma = text.find(',', start);
        keywords.push_back(Trimmed(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start)));
        if (comma == std::string::npos)
            return keywords;
        start = comma + 1;
    }
}

VoxelProject* VolumeOf(InterfaceServices* core)
{
    return core ? BaseProject::ToVoxelProject(core->GetProject()) : nullptr;
}
} // namespace

ScreenSaver::ScreenSaver(InterfaceServices* core) : m_core(core) {}

// The flag is stored even without services; the tools and views are touched only when switching
// on. Update does not read this flag.
void ScreenSaver::SetIsExhibitMode(bool exhibitMode)
{
    m_exhibitMode = exhibitMode;
    if (!exhibitMode || !m_core)
        return;
    if (m_toolchain)
        m_toolchain->SetDefaultTools();
    // The in-VR screen shows the picture only.
    if (VirtualDisplay* display = m_core->GetVirtualDisplay())
        for (const int view : {2, 4, 3, 5})
            display->SetViewVisible(view, false);
}

glm::vec3 ScreenSaver::CurrentHeadPosition() const
{
    const std::shared_ptr<QV::VR> device = DeviceChoice::DeviceOf(m_core);
    return device ? device->GetHeadPosition() : glm::vec3(0.0f);
}

float ScreenSaver::GetHeadMovement() const
{
    return glm::distance(m_lastHeadPosition, CurrentHeadPosition());
}

// With a virtual display the head's distance from the stored position counts, otherwise camera
// input does. The threshold is ten times wider while the loop runs: a shift of 0.02 restarts the
// idle count but does not end a running loop.
bool ScreenSaver::HasMoved() const
{
    if (DeviceChoice::UsesVirtualDisplay(DeviceChoice::StateOf(m_core)))
        return GetHeadMovement() > (m_on ? 0.05f : 0.005f);
    const QV::CameraFreeFlightController* controller = m_core ? m_core->GetCameraController() : nullptr;
    return controller && controller->HasInput();
}

void ScreenSaver::Update(float dt)
{
    KeyFrameManager* keyFrames = m_core ? m_core->GetKeyFrameManager() : nullptr;
    const std::shared_ptr<QV::VR> device = DeviceChoice::DeviceOf(m_core);
    const bool worn = device && device->IsHeadsetWorn();
    // Acts only on the tick where the headset goes from not worn to worn, which is why
    // m_headsetWorn is updated after this test.
    if (worn && !m_headsetWorn && keyFrames)
        keyFrames->ResetCameraTransformation();
    m_headsetWorn = worn;

    const bool moved = HasMoved();
    if (m_on)
    {
        if (moved)
        {
            m_lastHeadPosition = CurrentHeadPosition();
            if (keyFrames)
                keyFrames->SetPlayIntroSequence(false);
            // m_idleTimeOff still holds the full wait that started the loop; left uncleared, the
            // next still tick would start it again.
            m_idleTimeOn = m_idleTimeOff = 0.0f;
            m_on = false;
            if (VoxelProject* volume = VolumeOf(m_core))
                volume->SetFoveated(true);
            return;
        }
        m_idleTimeOn += dt;
        // With no project open there is nothing to show, so the wait is skipped.
        if (m_idleTimeOn >= k_projectSeconds || !(m_core && m_core->GetProject()))
        {
            m_idleTimeOn = 0.0f;
            OpenNextExhibitProject();
        }
        return;
    }

    if (moved)
    {
        m_lastHeadPosition = CurrentHeadPosition();
        m_idleTimeOff = 0.0f;
        return;
    }
    m_idleTimeOff += dt;
    if (m_idleTimeOff < k_idleSeconds)
    {
        // A window that waits for input while nothing moves runs the frame that starts the loop on time.
        QV::FrameRequests::WakeIn(double(k_idleSeconds - m_idleTimeOff));
        return;
    }
    m_lastHeadPosition = CurrentHeadPosition();
    if (BaseProject* project = m_core ? m_core->GetProject() : nullptr)
        project->ResetPositionInRoom();
    if (keyFrames)
        keyFrames->SetPlayIntroSequence(true);
    // The project already open gets its full k_projectSeconds before the first switch.
    m_idleTimeOn = 0.0f;
    m_on = true;
    if (VoxelProject* volume = VolumeOf(m_core))
        volume->SetFoveated(false);
    if (MenuStateMachine* menus = m_core ? m_core->GetMenuStateMachine() : nullptr)
        menus->SetIsMenuOpen(false, true);
}

void ScreenSaver::OpenNextExhibitProject()
{
    const VolumeLibrary* library = m_core ? m_core->GetVolumeLibrary() : nullptr;
    CardManager* cards = m_core ? m_core->GetCardManager() : nullptr;
    if (!library || !cards)
        return;
    const std::vector<VolumeLibrary::LibraryEntry> entries = library->GetLibraryEntries();
    const BaseProject* open = m_core->GetProject();
    const std::string current = open ? open->GetProjectName() : std::string();

    std::set<std::string> candidates;
    // Matching is a case-sensitive substring search in the notes, so "heart" also finds "hearts".
    // An empty keyword is found in any notes and makes every entry a candidate. The set merges
    // entries matched by several keywords.
    for (const std::string& keyword : Keywords(ConfigManager::GetStringVariable("exhibitModeKeywords")))
        for (const VolumeLibrary::LibraryEntry& entry : entries)
            if (entry.notes.find(keyword) != std::string::npos)
                candidates.insert(entry.name);
    if (candidates.empty() || entries.empty())
        return;

    // One pass at most, starting after the open project's entry (at the first entry when none is open or the
    // open one is not in the library), and never reopening the open one.
    size_t start = 0;
    if (open)
    {
        const auto found = std::find_if(entries.begin(), entries.end(),
                                        [&](const VolumeLibrary::LibraryEntry& entry) { return entry.name == current; });
        if (found != entries.end())
            start = size_t(found - entries.begin()) + 1;
    }
    // The modulo wraps the pass around the end. With five entries and the open one at index 3,
    // start is 4 and the visits are 4, 0, 1, 2, then 3, where the name test stops; if index 4 is
    // open, start is 5 and wraps to 0.
    for (size_t step = 0; step < entries.size(); ++step)
    {
        const VolumeLibrary::LibraryEntry& entry = entries[(start + step) % entries.size()];
        if (open && entry.name == current)
            return;
        if (candidates.count(entry.name) == 0 || !ProjectIO::IsAProjectFile(entry.path))
            continue;
        CardRecord card;
        card.m_projectName = entry.name;
        cards->RestoreStateFromCard(card, false, false);
        // The completion may run after this object is gone, so it holds only a weak reference and
        // reaches m_core through it after locking. It also asks for the project again instead of
        // keeping the pointer read above, since restoring the card can replace that project.
        std::weak_ptr<ScreenSaver*> weak = m_self;
        TaskManager::GetInstance()->AddCompletion(new FunctionTask(
            [weak]
            {
                const std::shared_ptr<ScreenSaver*> alive = weak.lock();
                if (!alive)
                    return;
                InterfaceServices* core = (*alive)->m_core;
                if (BaseProject* project = core->GetProject())
                    project->ResetPositionInRoom();
                if (KeyFrameManager* keyFrames = core->GetKeyFrameManager())
                    keyFrames->SetPlayIntroSequence(true);
            }));
        return;
    }
}
