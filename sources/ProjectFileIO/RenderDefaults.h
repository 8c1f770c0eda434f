#pragma once

// Seeding a newly converted project's render settings from the display defaults its source carries.

#include <string>

#include "TsApi.h"

class IReader;

namespace ProjectIO
{

class Project;

// Called once a conversion has finished, on the opened new project: a non-empty window text goes to
// ApplyWindowDefaults, a non-empty contrast text to ApplyContrastDefaults, and optical model 1 (absorption)
// to ApplyAbsorptionModel, 2 (maximum intensity projection) to ApplyMIPModel. Other models change nothing.
TS_API void ApplyRenderDefaults(const Project& project, const std::string& windowText,
                                const std::string& contrastText, int opticalModel);
// The same with the source reader's GetWindowString, GetContrastString and GetDefaultOpticalModel.
TS_API void ApplyRenderDefaults(const Project& project, const IReader& source);

} // namespace ProjectIO
