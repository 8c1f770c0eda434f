/*
 * Starts from ten built-in colours, lays whatever the store holds over them, and afterwards only
 * reorders them, so the length stays ten and the index checks can test against k_colourCount.
 */
#include "Annotations/CutPlaneManager/CutPlaneManager.h"

#include <algorithm>
#include <exception>

#include "Framework/QVAssert.h"

const std::vector<glm::vec4>& CutPlaneManager::DefaultColors()
{
    static const std::vector<glm::vec4> colours = {
        {255, 51, 51, 255}, {0, 102, 0, 255},  {255, 153, 51, 255},  {255, 0, 255, 255}, {255, 255, 51, 255},
        {0, 255, 0, 255},   {0, 0, 255, 255},  {255, 153, 204, 255}, {0, 255, 255, 255}, {127, 0, 255, 255}};
    return colours;
}

CutPlaneManager::CutPlaneManager() : m_colours(DefaultColors())
{
}

void CutPlaneManager::InjectDB(const ProjectIO::DBAccessor& db)
{
    m_db = db;
    LoadFromDB(db);
}

void CutPlaneManager::LoadFromDB(const ProjectIO::DBAccessor& db)
{
    std::vector<glm::vec4> stored;
    try
    {
        // Read into a local list first, so that a throw here leaves m_colours untouched.
        stored = db.GetValueInExperiment(k_colourKey, std::vector<glm::vec4>());
    }
    catch (const std::exception& error)
    {
        Print(2, "The cut-plane colours could not be read (%s); the project keeps its colours", error.what());
        return;
    }
    if (stored.size() > size_t(k_colourCount))
        Print(1, "The project stores %d cut-plane colours; the first %d are used", int(stored.size()), k_colourCount);
    // Only the colours stored replace theirs: the list keeps its ten.
    std::copy_n(stored.begin(), std::min(stored.size(), size_t(k_colourCount)), m_colours.begin());
}

glm::vec4 CutPlaneManager::GetColor(int index) const
{
    return index >= 0 && index < k_colourCount ? m_colours[size_t(index)] : m_colours.front();
}

void CutPlaneManager::MoveColorToEnd(int index)
{
    if (index < 0 || index >= k_colourCount)
        return;
    // A left rotation by one keeps the length: with index 7, the colours at 7, 8 and 9 become
    // those of 8, 9 and 7, and 0 to 6 stay. With index 9 nothing moves.
    std::rotate(m_colours.begin() + index, m_colours.begin() + index + 1, m_colours.end());
}
