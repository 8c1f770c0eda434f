#include "Foundation/DVIDGrabber/DVIDSliceControl.h"

#include "Foundation/DVIDGrabber/DVIDGrabber.h"

namespace
{
// The view's own control, a forwarder when its class has the operations, else null.
template <class View>
std::shared_ptr<IDVIDSliceControl> DvidControlOf(View* view)
{
    const std::shared_ptr<View> owner = view->weak_from_this().lock();
    if (auto* control = dynamic_cast<IDVIDSliceControl*>(view))
        return std::shared_ptr<IDVIDSliceControl>(owner, control);
    if constexpr (SteerableSliceView<View>)
    {
        if (owner)
            return std::make_shared<SliceViewControl<View>>(owner);
    }
    return nullptr;
}
} // namespace

std::shared_ptr<IDVIDSliceControl> IDVIDSliceControl::Of(DVIDGrabber* view)
{
    return view ? DvidControlOf(view) : nullptr;
}
