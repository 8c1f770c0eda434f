#pragma once

// The record reader of every CSV import: RFC 4180 text as spreadsheets and scripting tools write it.
//
// - A UTF-8 byte-order mark at the start is skipped.
// - Records end at "\r\n", "\n" or a lone "\r"; fields are cut at the separator.
// - A field that begins with a double quote (spaces and tabs before it allowed) is quoted: it runs to the next
//   lone quote and may hold separators and line breaks; "" inside it is one quote. Spaces and tabs after the
//   closing quote are dropped; anything else there breaks the record.
// - A quote inside an unquoted field is an ordinary character.
// - With `backslashEscapes`, \" and \\ inside a quoted field are one quote and one backslash (the form the
//   landmark exports write); a \" followed by the separator or the end of a line closes the field as a quote
//   would, so that a field ending in a backslash (C:\) still reads. A quote followed by the separator or a line
//   break is therefore written with a backslash before that character too: \"\, is a quote and a separator
//   inside the field (as Python's reader with escapechar reads it). Every other backslash is itself.
// - With a `comment` character, a record whose first character it is comes back whole as a comment, without
//   being cut into fields (so that a quote in a comment cannot swallow the lines after it).
//
// A record whose quoting is broken comes back with `error` set, and reading goes on after it (a quote never
// closed ends its field, and its record, at the end of its line). Line numbers are 1-based and count the line breaks inside quoted fields.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "TsApi.h"

namespace QV
{

struct CsvRecord
{
    std::vector<std::string> fields;
    std::vector<uint8_t> quoted; // one per field: 1 when the field was quoted
    size_t line = 0;             // the line the record begins on
    bool comment = false;        // fields holds the whole line
    std::string error;           // empty when the record is whole

    // A record of one unquoted field of only spaces and tabs (or none): an empty line.
    bool Blank() const;
};

class TS_API CsvReader
{
public:
    struct Options
    {
        char separator = ',';
        bool backslashEscapes = false;
        char comment = '\0';
    };

    explicit CsvReader(std::string_view text);
    CsvReader(std::string_view text, Options options);

    // The next record; false at the end of the text.
    bool Next(CsvRecord& record);

private:
    bool AtLineEnd() const;
    void SkipLineEnd();
    void ReadQuoted(std::string& field, CsvRecord& record);

    std::string_view m_text;
    Options m_options;
    size_t m_position = 0;
    size_t m_line = 1;
};

} // namespace QV
