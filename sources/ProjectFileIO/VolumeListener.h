#pragma once

// What a back-end of a volume file hears from the file's shared object (ProjectRegistry.h). The native
// back-end implements it, so the registry does not depend on the back-end.

namespace ProjectIO
{

class VolumeListener
{
public:
    virtual ~VolumeListener() = default;
    // Another back-end replaced the record of (t, path).
    virtual void DropCachedBlock(int timePoint, int path) = 0;
};

} // namespace ProjectIO
