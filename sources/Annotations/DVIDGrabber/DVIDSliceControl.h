#pragma once

// What the DVID slice tool needs of a project's DVID slice view (DVIDGrabber implements it): whether the project
// names a DVID source, the requests that place and move the slice, and the two flags the tool keeps there (slice
// visible, slide lock). The tool treats a project without a view as one without a DVID source. Frame thread only.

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

    // The control of a project's slice view (null for none); it keeps the view alive while it is held.
    static std::shared_ptr<IDVIDSliceControl> Of(DVIDGrabber* view);
};
