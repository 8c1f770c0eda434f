#pragma once

// A preview of the presenter's arc that keeps every call, one line each ("Next", "Previous", "Load", "Update",
// "Initialize"), and shows nothing. Its active and dirty flags are the base class's.
//
//   TestSupport::RecordingPreview slides;
//   links.getPreview = [&] { return &slides; };

#include <string>
#include <vector>

#include "Studio/Preview.h"

namespace TestSupport
{
class RecordingPreview final : public Preview
{
public:
    void Next() override { calls.push_back("Next"); }
    void Previous() override { calls.push_back("Previous"); }
    void Load() override { calls.push_back("Load"); }
    void Update(float) override { calls.push_back("Update"); }
    void Initialize() override { calls.push_back("Initialize"); }
    bool UsesArcLayout() override { return true; }

    std::vector<std::string> calls;
};
} // namespace TestSupport
