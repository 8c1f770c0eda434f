#include "Foundation/DVIDGrabber/DVIDSliceControl.h"

#include "Foundation/DVIDGrabber/DVIDGrabber.h"

IDVIDSliceControl* IDVIDSliceControl::Of(DVIDGrabber* view) { return dynamic_cast<IDVIDSliceControl*>(view); }
