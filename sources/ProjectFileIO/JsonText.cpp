/*
 * Serialises a JSON value to a string with a writer configured afresh per call.
 */
#include "ProjectFileIO/JsonText.h"

#include <json/writer.h>

namespace ProjectIO
{
std::string CompactJson(const Json::Value& value)
{
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return Json::writeString(builder, value);
}
} // namespace ProjectIO
