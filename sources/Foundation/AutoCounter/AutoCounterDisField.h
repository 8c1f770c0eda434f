#pragma once

// Stand-in for the automatic counter of a volume project (candidate cells found by a distance field over
// the thresholded volume), until the automatic analysis brings it: started, it counts nothing and stays at
// the progress a test gives it. The counter runs its tiles on the project's private worker pool and reports
// its candidate points through the counting-point manager; the project shows its progress in the room.

#include "TsApi.h"

class IAnnotatedProject;
class TaskManager;

class TS_API AutoCounterDisField
{
public:
    // `threshold` in 0..1 of the data range; `flag` is passed on by the caller that starts the counting.
    AutoCounterDisField(IAnnotatedProject* project, TaskManager* pool, float threshold, bool flag)
        : m_project(project), m_pool(pool), m_threshold(threshold), m_flag(flag)
    {
    }
    virtual ~AutoCounterDisField() = default;
    AutoCounterDisField(const AutoCounterDisField&) = delete;
    AutoCounterDisField& operator=(const AutoCounterDisField&) = delete;

    // Starts the counting on the pool.
    virtual void Start() { m_started = true; }
    // 0 at the start, 1 once every tile is counted.
    float GetProgress() const { return m_progress; }

    bool GetIsStarted() const { return m_started; }
    IAnnotatedProject* GetProject() const { return m_project; }
    TaskManager* GetPool() const { return m_pool; }
    float GetThreshold() const { return m_threshold; }
    bool GetFlag() const { return m_flag; }

    void SetProgressForTest(float progress) { m_progress = progress; }

private:
    IAnnotatedProject* m_project;
    TaskManager* m_pool;
    float m_threshold;
    bool m_flag;
    bool m_started = false;
    float m_progress = 0.0f;
};
