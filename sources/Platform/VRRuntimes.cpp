/*
 * Decides which implementation of the four device interfaces a caller gets. Each Create function
 * passes its maker slot and two fallback builders to CreateWith, which tries the installed maker
 * first and then, according to GetKind, builds the simulated runtime or the adapter that reports
 * not available. The maker slots and the kind override are process-wide and guarded by one mutex.
 * A change to them affects later Create calls, not the objects already handed out, which belong to
 * their callers.
 */
#include "Platform/VRRuntimes.h"

#include "Platform/OculusRuntime.h"
#include "Platform/OpenVRRuntime.h"
#include "Platform/SpatialRealityRuntime.h"
#include "Platform/StylusTracking.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>

namespace Platform
{
namespace
{
std::mutex s_runtimeMutex;
// Empty means no override, so GetKind goes on to the environment; a plain Kind could not tell "not
// set" from a chosen NotAvailable.
std::optional<VRRuntimes::Kind> s_kind;
std::function<std::unique_ptr<IOpenVRRuntime>()> s_openVRMaker;
std::function<std::unique_ptr<IOculusRuntime>()> s_oculusMaker;
std::function<std::unique_ptr<ISpatialRealityRuntime>()> s_spatialMaker;
std::function<std::unique_ptr<IStylusTracking>()> s_stylusMaker;

template <class Interface, class Simulated, class NotAvailable>
std::unique_ptr<Interface> CreateWith(const std::function<std::unique_ptr<Interface>()>& maker,
                                      const std::function<std::unique_ptr<Simulated>()>& simulated,
                                      const std::function<std::unique_ptr<NotAvailable>()>& notAvailable)
{
    std::function<std::unique_ptr<Interface>()> copy;
    {
        // The lock covers only the copy. GetKind below takes the same non-recursive mutex, and a
        // maker may itself call into VRRuntimes, so holding the lock any longer would deadlock.
        std::lock_guard<std::mutex> lock(s_runtimeMutex);
        copy = maker;
    }
    // The maker's result is returned as it is: a null pointer from it does not fall through to the
    // kind.
    if (copy)
        return copy();
    if (VRRuntimes::GetKind() == VRRuntimes::Kind::Simulated)
        return simulated();
    return notAvailable();
}

// The eye of the simulated headsets that a run chooses (not the scripted runtimes tests make for themselves): the
// size of a real headset's eye, so that the window's mirror of it shows the room and the menus as one would see them,
// not the few pixels of a test's eye blown up.
constexpr uint32_t k_simulatedEyeWidth = 1080;
constexpr uint32_t k_simulatedEyeHeight = 1200;

template <class Maker> void Install(Maker& slot, Maker maker)
{
    std::lock_guard<std::mutex> lock(s_runtimeMutex);
    slot = std::move(maker);
}
} // namespace

std::string RuntimeNotAvailableText(const char* name)
{
    return std::string(name) + " runtime not available on this platform";
}

VRRuntimes::Kind VRRuntimes::GetKind()
{
    {
        std::lock_guard<std::mutex> lock(s_runtimeMutex);
        if (s_kind)
            return *s_kind;
    }
    // Read again on each call that finds no override; nothing is cached. The match is exact:
    // "simulated" chooses the simulated runtimes, while "Simulated", an empty value or an unset
    // variable gives NotAvailable.
    const char* chosen = std::getenv("TESSALY_VR_RUNTIME");
    return chosen && std::strcmp(chosen, "simulated") == 0 ? Kind::Simulated : Kind::NotAvailable;
}

void VRRuntimes::SetKind(Kind kind)
{
    std::lock_guard<std::mutex> lock(s_runtimeMutex);
    s_kind = kind;
}

void VRRuntimes::ResetKind()
{
    std::lock_guard<std::mutex> lock(s_runtimeMutex);
    s_kind.reset();
}

std::unique_ptr<IOpenVRRuntime> VRRuntimes::CreateOpenVR()
{
    // The template arguments are spelled out because the compiler cannot deduce a std::function
    // parameter's type from a lambda.
    return CreateWith<IOpenVRRuntime, SimulatedOpenVRRuntime, NotAvailableOpenVRRuntime>(
        s_openVRMaker,
        []
        {
            auto runtime = std::make_unique<SimulatedOpenVRRuntime>();
            runtime->targetWidth = k_simulatedEyeWidth;
            runtime->targetHeight = k_simulatedEyeHeight;
            return runtime;
        },
        [] { return std::make_unique<NotAvailableOpenVRRuntime>(); });
}

std::unique_ptr<IOculusRuntime> VRRuntimes::CreateOculus()
{
    return CreateWith<IOculusRuntime, SimulatedOculusRuntime, NotAvailableOculusRuntime>(
        s_oculusMaker,
        []
        {
            // The device renders each eye at twice the size asked for in both directions.
            auto runtime = std::make_unique<SimulatedOculusRuntime>();
            // Half of 1080 x 1200 is 540 x 600, which the device's doubling brings back to 1080 x
            // 1200. The division is an integer one, so an odd constant would lose a pixel.
            runtime->fovTextureWidth = int32_t(k_simulatedEyeWidth / 2);
            runtime->fovTextureHeight = int32_t(k_simulatedEyeHeight / 2);
            return runtime;
        },
        [] { return std::make_unique<NotAvailableOculusRuntime>(); });
}

std::unique_ptr<ISpatialRealityRuntime> VRRuntimes::CreateSpatialReality()
{
    return CreateWith<ISpatialRealityRuntime, SimulatedSpatialRealityRuntime, NotAvailableSpatialRealityRuntime>(
        s_spatialMaker, [] { return std::make_unique<SimulatedSpatialRealityRuntime>(); },
        [] { return std::make_unique<NotAvailableSpatialRealityRuntime>(); });
}

std::unique_ptr<IStylusTracking> VRRuntimes::CreateStylusTracking()
{
    return CreateWith<IStylusTracking, SimulatedStylusTracking, NotAvailableStylusTracking>(
        s_stylusMaker, [] { return SimulatedStylusTracking::DeskSet(); },
        [] { return std::make_unique<NotAvailableStylusTracking>(); });
}

void VRRuntimes::SetOpenVRMaker(std::function<std::unique_ptr<IOpenVRRuntime>()> maker)
{
    Install(s_openVRMaker, std::move(maker));
}

void VRRuntimes::SetOculusMaker(std::function<std::unique_ptr<IOculusRuntime>()> maker)
{
    Install(s_oculusMaker, std::move(maker));
}

void VRRuntimes::SetSpatialRealityMaker(std::function<std::unique_ptr<ISpatialRealityRuntime>()> maker)
{
    Install(s_spatialMaker, std::move(maker));
}

void VRRuntimes::SetStylusTrackingMaker(std::function<std::unique_ptr<IStylusTracking>()> maker)
{
    Install(s_stylusMaker, std::move(maker));
}
} // namespace Platform
