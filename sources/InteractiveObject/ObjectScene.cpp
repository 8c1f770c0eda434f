/*
 * Keeps ordered lists of shared objects under group names. AddObject asks Contains, which searches
 * the list from GetGroup, so an object appears once per group at most but may sit in several
 * groups.
 */
#include "InteractiveObject/ObjectScene.h"

#include <algorithm>

void ObjectScene::AddObject(const std::shared_ptr<InteractiveObject>& object, const std::string& group)
{
    if (!object || Contains(object, group))
        return;
    m_groups[group].push_back(object);
}

void ObjectScene::RemoveObject(const std::shared_ptr<InteractiveObject>& object, const std::string& group)
{
    auto found = m_groups.find(group);
    if (found == m_groups.end())
        return;
    std::erase(found->second, object);
}

void ObjectScene::ClearGroup(const std::string& group)
{
    m_groups.erase(group);
}

const std::vector<std::shared_ptr<InteractiveObject>>& ObjectScene::GetGroup(const std::string& group) const
{
    // One shared empty list lets an unknown name return a valid reference without inserting a
    // group.
    static const std::vector<std::shared_ptr<InteractiveObject>> s_empty;
    auto found = m_groups.find(group);
    return found == m_groups.end() ? s_empty : found->second;
}

bool ObjectScene::Contains(const std::shared_ptr<InteractiveObject>& object, const std::string& group) const
{
    const auto& objects = GetGroup(group);
    return std::find(objects.begin(), objects.end(), object) != objects.end();
}
