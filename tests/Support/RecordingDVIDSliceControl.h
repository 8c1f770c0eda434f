#pragma once

// A DVID slice view for tool tests that keeps what the slice tool asks of it (IDVIDSliceControl): the plane
// requests in order and the steps of the moves, and behaves as a view with a client that answers at once (a
// request with a width becomes the current plane; a move requests the current plane moved by its steps). Its
// source is the test's to set. A test installs the factory that makes it for the projects made in its scope:
//
//   TestSupport::DVIDSliceControlScope views;            // before the project is made
//   TestSupport::RecordingDVIDSliceControl& view = *TestSupport::RecordingDVIDSliceControl::Of(project);
//   view.hasSource = true;

#include <memory>
#include <vector>

#include "Annotations/DVIDGrabber/DVIDGrabber.h"
#include "Annotations/DVIDGrabber/DVIDSliceControl.h"
#include "Scene/Projects/BaseProject.h"
#include "Support/RecordingSceneObjects.h"

namespace TestSupport
{

// DVIDGrabber is the IDVIDSliceControl already; these overrides replace its answers.
class RecordingDVIDSliceControl final : public RecordingDVIDGrabber
{
public:
    bool HasSource() const override { return hasSource; }
    void SetSlicePlane(const DVIDSlicePlane& plane) override
    {
        requests.push_back(plane);
        if (plane.width != 0 && hasSource)
            current = plane;
    }
    void MoveSlice(int steps) override
    {
        moves.push_back(steps);
        DVIDSlicePlane moved = current;
        moved.centre += float(steps) * moved.normal;
        SetSlicePlane(moved);
    }
    glm::vec3 GetSliceNormal() const override { return current.normal; }
    bool GetIsSliceVisible() const override { return visible; }
    void SetIsSliceVisible(bool shown) override { visible = shown; }
    bool GetSlideLock() const override { return locked; }
    void SetSlideLock(bool lock) override { locked = lock; }

    // The view of a project made while a DVIDSliceControlScope was installed, else null.
    static RecordingDVIDSliceControl* Of(const BaseProject& project)
    {
        return dynamic_cast<RecordingDVIDSliceControl*>(project.GetDVIDGrabber());
    }

    bool hasSource = false;
    bool visible = false;
    bool locked = false;
    DVIDSlicePlane current;
    std::vector<DVIDSlicePlane> requests;
    std::vector<int> moves;
};

class RecordingDVIDSliceObjects final : public RecordingSceneObjects
{
public:
    std::unique_ptr<DVIDGrabber> MakeDVIDGrabber() override { return std::make_unique<RecordingDVIDSliceControl>(); }
};

// Installs the factory of recording slice views for its lifetime (the factory installed before comes back).
class DVIDSliceControlScope
{
public:
    DVIDSliceControlScope() : m_before(SceneObjectFactory::Install(&m_factory)) {}
    ~DVIDSliceControlScope() { SceneObjectFactory::Install(m_before); }
    DVIDSliceControlScope(const DVIDSliceControlScope&) = delete;
    DVIDSliceControlScope& operator=(const DVIDSliceControlScope&) = delete;

private:
    RecordingDVIDSliceObjects m_factory;
    SceneObjectFactory* m_before;
};

} // namespace TestSupport
