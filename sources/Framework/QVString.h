#pragma once

// Text conversions used for every path and entry name.
//
// Encodings: wide text is UTF-32 (one wchar_t per code point); narrow text is UTF-8, which is also the locale
// encoding and the "ANSI" code page of this platform. Zip entry names may be stored in code page 437.

#include <string>

#include "TsApi.h"

// Locale (UTF-8) <-> wide. Empty result when the input is not valid UTF-8 or holds a value that is not a
// Unicode scalar value; nothing is reported.
TS_API std::wstring StringToWString(const std::string& text);
TS_API std::string WStringToString(const std::wstring& text);

// UTF-8 <-> wide. On invalid input: "bad conversion" and a newline on standard error, and an empty result.
TS_API std::wstring Utf8ToWString(const std::string& text);
TS_API std::string WStringToUtf8(const std::wstring& text);

// Locale <-> UTF-8, through wide text; empty when either step fails.
TS_API std::string LocaleToUtf8(const std::string& text);
TS_API std::string Utf8ToLocale(const std::string& text);

// Zero-terminated UTF-8 (null gives an empty result). Never fails: every ill-formed sequence becomes one
// U+FFFD, so a bad name still yields a path that can be reported, never an empty one.
TS_API std::wstring Utf8BytesToWString(const char* text);

// Byte maps between code page 437 and ISO 8859-1 ("ANSI"), same length as the input. Only the 55 characters
// that both code pages share outside ASCII are mapped; every other byte passes unchanged, so the maps are
// not inverse for the bytes that are a mapping target but not a source (0xB0 shade <-> degree sign, ...).
TS_API std::string Cp437ToAnsi(const std::string& text);
TS_API std::string AnsiToCp437(const std::string& text);

// Code page 437 <-> UTF-8 over all 256 characters of the code page (0x14 and 0x15 are the pilcrow and the
// section sign, as in the byte maps above; the other bytes below 0x80 are ASCII).
TS_API std::string Cp437ToUtf8(const std::string& cp437);
// True, with cp437 set, when the text is valid UTF-8 and every character has a code page 437 form; otherwise
// false and cp437 is empty.
TS_API bool Utf8ToCp437(const std::string& utf8, std::string& cp437);
