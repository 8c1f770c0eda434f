/*
 * Turns the XML text into a list of steps and walks through it with an index, an elapsed time and
 * an active flag. Start sets the walk going; after that Update moves on when a step's time is up
 * and OnEvent when its end event arrives. The index may stand one past the last step until the
 * next Update calls End, so each access to the current step checks the range first.
 */
#include "SceneObjects/Tutorial/Tutorial.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <pugixml.hpp>

#include "SceneObjects/GeometryRenderer/IGeometryRenderer.h"
#include "Framework/FileSystem/QVFileSystem.h"
#include "Framework/QVAssert.h"
#include "Render/TextEngine/LabelTextureFactory.h"
#include "Framework/VRWorldTransform.h"

namespace
{
// A tutorial is a few kilobytes; a file past this is not one.
constexpr size_t k_maxTutorialBytes = 4u << 20;
} // namespace

Tutorial& Tutorial::GetInstance()
{
    static Tutorial tutorial;
    return tutorial;
}

void Tutorial::Init(const TutorialScene& scene)
{
    // The pointers are borrowed and DrawText tests them only for null, so the objects must live as
    // long as Update may draw.
    m_scene = scene;
    Load();
}

void Tutorial::Load()
{
    QV::FileHandle file = QV::FileSystem::OpenFile(std::string(k_fileName), QV::IFile::FILE_READ, QV::Location::Resources);
    std::string bytes;
    bool read = file.Valid();
    if (read)
    {
        const size_t size = file.GetSize();
        bytes.resize(size);
        size_t delivered = 0;
        // A short read counts as a failure and keeps the old steps. An empty file counts as read,
        // so the step list ends up empty.
        read = size <= k_maxTutorialBytes && (size == 0 || (file.Read(bytes.data(), size, &delivered) && delivered == size));
    }
    if (!read)
    {
        Print(2, "Missing file: %s", k_fileName);
        PrintFunc("File:%s\nline:%d\n", "sources/SceneObjects/Tutorial/Tutorial", __LINE__);
        return;
    }
    LoadFromText(bytes);
}

void Tutorial::LoadFromText(const std::string& text)
{
    pugi::xml_document document;
    // Whatever the parser built before an error is used (often nothing).
    document.load_buffer(text.data(), text.size());
    m_steps.clear();
    // Without a <tutorial> root the parser returns a null node with no children, so the list stays
    // empty and a running tutorial ends at the next Update.
    for (const pugi::xml_node step : document.child("tutorial").children("step"))
    {
        TutorialStep entry;
        entry.name = step.attribute("name").as_string("");
        entry.durationMs = step.attribute("duration").as_int(0);
        entry.text = step.attribute("text").as_string("");
        entry.endEvent = step.attribute("endevent").as_string("");
        // When a name occurs twice in a step, the last value wins.
        for (const pugi::xml_node var : step.children("var"))
            entry.settings[var.attribute("name").as_string("")] = var.attribute("value").as_bool(false);
        m_steps.push_back(std::move(entry));
    }
    m_currentStep = 0;
}

void Tutorial::Start()
{
    m_currentStep = 0;
    // Needed because Update also counts while inactive; otherwise a timed first step could end in
    // its first frame.
    m_elapsedMs = 0;
    m_isActive = true;
}

void Tutorial::End()
{
    m_elapsedMs = 0;
    m_isActive = false;
    m_currentStep = 0;
}

bool Tutorial::GetStepSetting(const std::string& name) const
{
    // Covers an empty list and the moment after Update has stepped past the last entry but has not
    // yet called End.
    if (!m_isActive || m_currentStep < 0 || size_t(m_currentStep) >= m_steps.size())
        return false;
    const std::map<std::string, bool>& settings = m_steps[size_t(m_currentStep)].settings;
    const auto found = settings.find(name);
    return found != settings.end() && found->second;
}

void Tutorial::OnEvent(const std::string& event)
{
    if (!m_isActive || m_currentStep < 0 || size_t(m_currentStep) >= m_steps.size())
        return;
    if (event != m_steps[size_t(m_currentStep)].endEvent)
        return;
    // The next step gets its full duration, however long this one took.
    m_elapsedMs = 0;
    ++m_currentStep;
    if (size_t(m_currentStep) >= m_steps.size())
        End();
}

void Tutorial::Update(float seconds)
{
    // Counted while inactive too, so it saturates rather than wrapping after weeks of running.
    const double elapsed = double(m_elapsedMs) + std::trunc(double(seconds) * 1000.0);
    // Clamped while still a double, because casting a value outside the int32_t range is
    // undefined. Fractions of a millisecond are dropped per call: 0.0167 s counts as 16 ms.
    m_elapsedMs = int32_t(std::clamp(elapsed, double(std::numeric_limits<int32_t>::min()),
                                     double(std::numeric_limits<int32_t>::max())));
    if (!m_isActive)
        return;
    if (m_currentStep < 0 || size_t(m_currentStep) >= m_steps.size())
    {
        End();
        return;
    }
    const TutorialStep& step = m_steps[size_t(m_currentStep)];
    if (!step.text.empty())
        DrawText(step.text);
    // The comparison is strict, so a duration of 1000 ends at 1001 ms or later. The text was
    // already drawn in this frame; the next step's text follows in the next one, and the surplus
    // time is not carried over.
    if (step.durationMs != 0 && m_elapsedMs > step.durationMs)
    {
        ++m_currentStep;
        m_elapsedMs = 0;
    }
}

void Tutorial::DrawText(const std::string& text) const
{
    if (!m_scene.labels || !m_scene.world || !m_scene.geometry)
        return;
    glm::ivec2 size(900, 300);
    const std::shared_ptr<QV::Texture> texture =
        m_scene.labels->GetLabelTexture(text, glm::vec4(255.0f), glm::vec4(0.4f, 0.4f, 0.4f, 0.1f), 3, &size, true);
    if (!texture)
        return;
    // Moves from the stored point against the matrix's third column, which is its z axis.
    const glm::vec3 position = m_scene.world->TransformStoredPoint() - glm::vec3(m_scene.world->GetMatrix()[2]);
    m_scene.geometry->AddVertexRGB(position, 0.0012f, 255, 255, 255);
    // Repeats the 900 x 300 of `size` and its halves, so these numbers must change together.
    m_scene.geometry->SetLabelTexture(texture, 900, 300, 450, 150);
    m_scene.geometry->EndBillboards();
}
