#pragma once

// The scene's named groups of grabbable objects. This part is the bookkeeping the projects use; picking and
// grabbing come with the tool layer (issue "Tool chain framework").

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "TsApi.h"

class InteractiveObject;

class TS_API ObjectScene
{
public:
    // Appends the object to the group unless it is already there.
    void AddObject(const std::shared_ptr<InteractiveObject>& object, const std::string& group);
    void RemoveObject(const std::shared_ptr<InteractiveObject>& object, const std::string& group);
    void ClearGroup(const std::string& group);

    // An empty list for an unknown group.
    const std::vector<std::shared_ptr<InteractiveObject>>& GetGroup(const std::string& group) const;
    bool Contains(const std::shared_ptr<InteractiveObject>& object, const std::string& group) const;

private:
    std::map<std::string, std::vector<std::shared_ptr<InteractiveObject>>> m_groups;
};
