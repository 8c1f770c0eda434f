#include "Annotations/DVIDGrabber/DVIDSliceControl.h"

#include "Annotations/DVIDGrabber/DVIDGrabber.h"

std::shared_ptr<IDVIDSliceControl> IDVIDSliceControl::Of(DVIDGrabber* view)
{
    if (!view)
        return nullptr;
    // The project owns its view through a shared pointer; the control shares that ownership.
    const std::shared_ptr<DVIDGrabber> owner = view->weak_from_this().lock();
    return owner ? std::shared_ptr<IDVIDSliceControl>(owner, view) : nullptr;
}
