#pragma once

// What the DVID slice tool needs of a project's DVID slice view: whether the project names a DVID source, the
// requests that place and move the slice, and the two flags the tool keeps there (slice visible, slide lock).
// Of hands out the control of a view: the view itself when it implements IDVIDSliceControl, else a forwarder to
// a view that has these operations under the same names (and a plane record `SlicePlane` with the fields of
// DVIDSlicePlane), else null; the tool treats a project without a control as one without a DVID source.
// Frame thread only.

#include <concepts>
#include <cstdint>
#include <memory>

#include <glm/glm.hpp>

#include "TsApi.h"

class DVIDGrabber;

// One slice request, in the project's object space: the centre and the unit normal of the square slice, its
// size, and the unit directions of its first and second edge.
struct DVIDSlicePlane
{
    glm::vec3 centre{0.0f};
    glm::vec3 normal{0.0f};
    int32_t width = 0;
    int32_t height = 0;
    glm::vec3 axis1{0.0f};
    glm::vec3 axis2{0.0f};
};

class TS_API IDVIDSliceControl
{
public:
    virtual ~IDVIDSliceControl() = default;

    // The project names a DVID server, node or data instance.
    virtual bool HasSource() const = 0;
    // Asks for the slice of that plane (ignored for a width of 0 or without a DVID client); when it arrives its
    // plane becomes the current plane.
    virtual void SetSlicePlane(const DVIDSlicePlane& plane) = 0;
    // Asks for the current plane moved by `steps` normals (also for 0).
    virtual void MoveSlice(int steps) = 0;
    virtual glm::vec3 GetSliceNormal() const = 0;
    virtual bool GetIsSliceVisible() const = 0;
    virtual void SetIsSliceVisible(bool visible) = 0;
    virtual bool GetSlideLock() const = 0;
    virtual void SetSlideLock(bool locked) = 0;

    // The control of a project's slice view, or null; it keeps the view alive while it is held.
    static std::shared_ptr<IDVIDSliceControl> Of(DVIDGrabber* view);
};

// A slice view with the control's operations under their names, whatever its class.
template <class View>
concept SteerableSliceView = requires(View& view, const View& shown, typename View::SlicePlane plane) {
    { shown.HasSource() } -> std::convertible_to<bool>;
    view.SetSlicePlane(plane);
    view.MoveSlice(1);
    { shown.GetSliceNormal() } -> std::convertible_to<glm::vec3>;
    { shown.GetIsSliceVisible() } -> std::convertible_to<bool>;
    view.SetIsSliceVisible(true);
    { shown.GetSlideLock() } -> std::convertible_to<bool>;
    view.SetSlideLock(true);
    plane.centre = glm::vec3(0.0f);
    plane.normal = glm::vec3(0.0f);
    plane.width = int32_t(0);
    plane.height = int32_t(0);
    plane.axis1 = glm::vec3(0.0f);
    plane.axis2 = glm::vec3(0.0f);
};

// Forwards the control to such a view, which it keeps alive.
template <SteerableSliceView View>
class SliceViewControl final : public IDVIDSliceControl
{
public:
    explicit SliceViewControl(std::shared_ptr<View> view) : m_view(std::move(view)) {}

    bool HasSource() const override { return m_view->HasSource(); }
    void SetSlicePlane(const DVIDSlicePlane& plane) override
    {
        typename View::SlicePlane request{};
        request.centre = plane.centre;
        request.normal = plane.normal;
        request.width = plane.width;
        request.height = plane.height;
        request.axis1 = plane.axis1;
        request.axis2 = plane.axis2;
        m_view->SetSlicePlane(request);
    }
    void MoveSlice(int steps) override { m_view->MoveSlice(steps); }
    glm::vec3 GetSliceNormal() const override { return m_view->GetSliceNormal(); }
    bool GetIsSliceVisible() const override { return m_view->GetIsSliceVisible(); }
    void SetIsSliceVisible(bool visible) override { m_view->SetIsSliceVisible(visible); }
    bool GetSlideLock() const override { return m_view->GetSlideLock(); }
    void SetSlideLock(bool locked) override { m_view->SetSlideLock(locked); }

private:
    std::shared_ptr<View> m_view;
};
