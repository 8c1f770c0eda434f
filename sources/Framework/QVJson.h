#pragma once

// The one way the engine reads JSON text. The library throws, instead of failing, on text nested deeper than
// its stack limit (a few kilobytes of "[" are enough), and a throw out of a reader ends the application; here
// every failure of the library comes back as false and a reason.

#include <string>
#include <string_view>

#include <json/value.h>

#include "TsApi.h"

namespace QV
{
// Nesting the reader accepts by default: deeper text is refused before it can exhaust a thread's stack.
constexpr unsigned k_maxJsonDepth = 1000;

struct JsonReadOptions
{
    // "//" and "/* */" comments are always read, as hand-edited files hold them. When collected they are kept on
    // the values they stand beside, so that a document written back keeps them; otherwise they are dropped.
    bool collectComments = false;
    // The deepest nesting of arrays and objects accepted (at most k_maxJsonDepth).
    unsigned maxDepth = k_maxJsonDepth;
    // Text after the document other than blanks and comments fails the parse; by default the document is read
    // and the rest ignored.
    bool refuseTrailingText = false;
};

// Parses `text` as one JSON document into `document`. Never throws: text that does not parse, that nests
// deeper than the options allow, or that the library refuses in any other way gives false, a null `document`
// and, when `error` is given, one line saying why: "<source>: <reason>" (the reason alone when `source` is
// empty). `source` names the text for a reader of the log: a file's path, or what it is ("the PACS server list").
TS_API bool ParseJson(std::string_view text, Json::Value& document, std::string* error = nullptr,
                      std::string_view source = {}, const JsonReadOptions& options = {});

// How deep the arrays and objects of `text` nest, counted without reading it as a document (brackets inside
// strings do not count; text that is no JSON gives some count): for text handed to a library that reads nested
// values by recursion, without a limit of its own, which a few tens of kilobytes of "[" take past the stack.
TS_API size_t JsonNestingDepth(std::string_view text);
} // namespace QV
