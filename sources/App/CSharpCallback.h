#pragma once

// The callback object lives below the application so that the content libraries can hold it too.
#include "Framework/CSharpCallback.h"
