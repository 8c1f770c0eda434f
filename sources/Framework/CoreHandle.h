#pragma once

// The application's hub as an opaque handle. What the application installs for the layers below (the device
// choice's queries, the voice answers' display, the capture hooks) is keyed on it; a layer that is handed one of
// the hub's interfaces passes the handle on as it was given, without seeing the hub.

class Core;

// The handle of the hub behind `services` (any of its interfaces that hands one out); null without one.
template <class Services>
Core* CoreHandle(const Services* services)
{
    return services ? services->AsCore() : nullptr;
}
