#pragma once

// Stand-in for the crosshair that marks the pointed voxel of a project, until the view tools bring it: it
// counts its per-frame steps and draws nothing.

#include "TsApi.h"

class Core;

class TS_API Crosshair
{
public:
    explicit Crosshair(Core* core) : m_core(core) {}

    // The per-frame step.
    void Update() { ++m_updateCount; }

    Core* GetCore() const { return m_core; }
    int GetUpdateCount() const { return m_updateCount; }

private:
    Core* m_core;
    int m_updateCount = 0;
};
