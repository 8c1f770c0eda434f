#pragma once

// A project's placement in the room. Only what the frame reads so far; the placement itself comes with the
// project classes that own one.

#include <glm/glm.hpp>

#include "TsApi.h"

class TS_API ITransformation
{
public:
    virtual ~ITransformation() = default;
    // The project's position in the room: the translation of its world matrix.
    virtual glm::tvec3<float> GetTranslation() const = 0;
};
