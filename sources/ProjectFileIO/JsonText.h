#pragma once

// JSON in the compact text form that records, cards and the room share: no indentation and no line breaks.

#include <string>

#include <json/value.h>

#include "TsApi.h"

namespace ProjectIO
{
TS_API std::string CompactJson(const Json::Value& value);
} // namespace ProjectIO
