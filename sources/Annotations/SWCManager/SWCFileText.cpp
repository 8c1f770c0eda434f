/*
 * Turns SWC text into records, with two entry points for two dialects that share the line walker
 * and the field readers. Text flows from lines to string views of fields, then through the number
 * readers into a Record; a line that fails on the way ends up in the unread list with its reason.
 * The views point into the caller's text, but the returned contents own all their data. Values are
 * returned as written: the offset is reported and not added, and no axis is flipped here.
 */
#include "Annotations/SWCManager/SWCFileText.h"

#include <locale.h>

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

namespace SWCFileText
{
namespace
{
locale_t SwcFileCLocale()
{
    // Created once and kept for the life of the process. A fixed "C" locale keeps the point as the
    // decimal separator; under a locale with a decimal comma, "1.5" would be read as 1.
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", locale_t(0));
    return locale;
}

bool IsSwcFileSpace(char c)
{
    // A fixed list instead of isspace, which depends on the locale and is undefined for negative
    // char values.
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// A NUL-terminated copy of a field, on the stack for the usual short ones: the C readers must not run on into
// the next field.
class SwcFieldText
{
public:
    explicit SwcFieldText(std::string_view field)
    {
        // The strict comparison leaves room for the terminator: up to 63 characters stay in the
        // object, and 64 or more go to the string.
        if (field.size() < sizeof(m_small))
        {
            std::memcpy(m_small, field.data(), field.size());
            m_small[field.size()] = '\0';
            m_text = m_small;
        }
        else
        {
            m_large.assign(field);
            m_text = m_large.c_str();
        }
    }
    const char* Get() const { return m_text; }

private:
    char m_small[64];
    std::string m_large;
    // Points into this object's own buffer or string, so an instance is used where it was made and
    // not copied.
    const char* m_text = nullptr;
};

// Splits at runs of spaces and tabs; up to `max` fields are kept, the count goes on. A trailing separator run
// gives an empty last field.
size_t SwcSplitCompressed(std::string_view line, std::string_view* fields, size_t max)
{
    size_t count = 0;
    size_t start = 0;
    for (size_t i = 0;; ++i)
    {
        // The end of the line counts as a separator, so the last field needs no code of its own
        // and even an empty line gives one empty field. "1  2 " gives "1", "2" and an empty field,
        // count 3.
        if (i == line.size() || line[i] == ' ' || line[i] == '\t')
        {
            if (count < max)
                fields[count] = line.substr(start, i - start);
            ++count;
            if (i == line.size())
                break;
            while (i + 1 < line.size() && (line[i + 1] == ' ' || line[i + 1] == '\t'))
                ++i;
            start = i + 1;
        }
    }
    return count;
}

// Each single space separates, so "a  b" gives "a", an empty field and "b". Tabs stay inside a
// field. As above, the count goes on past max, and only the first max fields are written.
size_t SwcSplitSingle(std::string_view line, std::string_view* fields, size_t max)
{
    size_t count = 0;
    size_t start = 0;
    for (size_t i = 0;; ++i)
    {
        if (i == line.size() || line[i] == ' ')
        {
            if (count < max)
                fields[count] = line.substr(start, i - start);
            ++count;
            if (i == line.size())
                break;
            start = i + 1;
        }
    }
    return count;
}

// Calls `visit` for each line of `text` split at "\n" (the text after the last "\n" is a line too, when not
// empty) with its 1-based number; `visit` answers false to stop.
template<class Visit> void SwcForEachLine(std::string_view text, size_t& position, size_t& number, Visit&& visit)
{
    while (position < text.size())
    {
        const size_t end = text.find('\n', position);
        const std::string_view line =
            text.substr(position, end == std::string_view::npos ? std::string_view::npos : end - position);
        // The position moves on before the visit, so a line at which the visitor stops is already
        // consumed. A second call with the same position and number resumes on the line after it.
        position = end == std::string_view::npos ? text.size() : end + 1;
        ++number;
        if (!visit(line, number))
            return;
    }
}

std::string_view SwcWithoutByteOrderMark(std::string_view text)
{
    return text.substr(0, 3) == "\xEF\xBB\xBF" ? text.substr(3) : text;
}

// This also removes the "\r" that a Windows line end leaves after splitting at "\n".
std::string_view SwcTrimmed(std::string_view line)
{
    size_t start = 0;
    while (start < line.size() && IsSwcFileSpace(line[start]))
        ++start;
    size_t end = line.size();
    while (end > start && IsSwcFileSpace(line[end - 1]))
        --end;
    return line.substr(start, end - start);
}

// False with the reason when a field is not the number it must be.
bool SwcReadRecordFields(const std::string_view* fields, bool leadingDigitsType, Record& record, std::string& reason)
{
    static const char* const k_names[7] = {"id", "type", "x", "y", "z", "radius", "parent"};
    auto refuse = [&](int field) {
        reason = std::string("the ") + k_names[field] + " \"" + std::string(fields[field].substr(0, 32)) +
                 "\" is not a number";
        return false;
    };
    // The id cannot fail: text without leading digits gives 0. The fields array must hold seven
    // entries, and after a refusal the record is only partly filled, so the callers discard it.
    record.id = ReadLeadingInt64(fields[0]);
    if (leadingDigitsType)
    {
        const int64_t type = ReadLeadingInt64(fields[1]);
        // A type beyond 32 bits is clamped instead of wrapping: 5000000000 becomes 2147483647.
        record.type = int32_t(std::max<int64_t>(INT32_MIN, std::min<int64_t>(INT32_MAX, type)));
    }
    else if (!ReadInt32(fields[1], record.type))
        return refuse(1);
    float* const reals[4] = {&record.x, &record.y, &record.z, &record.radius};
    for (int k = 0; k < 4; ++k)
        if (!ReadFloat(fields[2 + k], *reals[k]))
            return refuse(2 + k);
    int32_t parent = 0;
    if (!ReadInt32(fields[6], parent))
        return refuse(6);
    record.parent = parent;
    return true;
}
} // namespace

// Reads an optional sign and the digits after it and stops at the first other character: "12abc"
// gives 12, " -7x" gives -7 and "abc" gives 0.
int64_t ReadLeadingInt64(std::string_view field)
{
    size_t i = 0;
    while (i < field.size() && IsSwcFileSpace(field[i]))
        ++i;
    bool negative = false;
    if (i < field.size() && (field[i] == '+' || field[i] == '-'))
        negative = field[i++] == '-';
    uint64_t value = 0;
    for (; i < field.size() && field[i] >= '0' && field[i] <= '9'; ++i)
        value = std::min<uint64_t>(value * 10 + uint64_t(field[i] - '0'), uint64_t(INT64_MAX) + 1);
    // The magnitude of INT64_MIN is one more than INT64_MAX, so it cannot be cast and then negated
    // and is returned by name.
    if (negative)
        return value > uint64_t(INT64_MAX) ? INT64_MIN : -int64_t(value);
    return int64_t(std::min<uint64_t>(value, INT64_MAX));
}

bool ReadInt32(std::string_view field, int32_t& value)
{
    const SwcFieldText text(field);
    char* end = nullptr;
    // The C readers set errno on a range error but do not clear it on success, so an old ERANGE
    // would otherwise refuse a good field.
    errno = 0;
    const long parsed = std::strtol(text.Get(), &end, 10);
    // No character consumed means no number. The explicit bounds are needed where long has 64
    // bits, since strtol then accepts 3000000000 without an error. "7.9" is read as 7.
    if (end == text.Get() || errno == ERANGE || parsed < INT32_MIN || parsed > INT32_MAX)
        return false;
    value = int32_t(parsed);
    return true;
}

bool ReadFloat(std::string_view field, float& value)
{
    const SwcFieldText text(field);
    char* end = nullptr;
    errno = 0;
    const float parsed = strtof_l(text.Get(), &end, SwcFileCLocale());
    if (end == text.Get() || errno == ERANGE)
        return false;
    value = parsed;
    return true;
}

// Works in two passes over one position. The first stops at the first line that is not a header
// line; that line is already consumed, so it is kept and read by hand before the second pass takes
// the rest. The shared counter keeps the reported line numbers right.
Contents ParsePlain(std::string_view text)
{
    text = SwcWithoutByteOrderMark(text);
    Contents contents;
    size_t position = 0;
    size_t number = 0;
    std::string_view firstRecordLine;
    size_t firstRecordNumber = 0;
    bool haveFirst = false;
    SwcForEachLine(text, position, number, [&](std::string_view line, size_t lineNumber) {
        if (line.empty() || line[0] != '#')
        {
            firstRecordLine = line;
            firstRecordNumber = lineNumber;
            haveFirst = true;
            return false;
        }
        if (line.substr(0, 8) == "# OFFSET")
        {
            std::string_view pieces[5];
            glm::vec3 offset;
            // "# OFFSET 1 2 3" splits into "#", "OFFSET", "1", "2" and "3", so the numbers are
            // pieces 2 to 4. A later valid line replaces an earlier one.
            if (SwcSplitSingle(line, pieces, 5) >= 5 && ReadFloat(pieces[2], offset.x) &&
                ReadFloat(pieces[3], offset.y) && ReadFloat(pieces[4], offset.z))
                contents.offset = offset;
        }
        return true;
    });

    auto readRecord = [&contents](std::string_view line, size_t lineNumber) {
        line = SwcTrimmed(line);
        if (line.empty() || line[0] == '#')
            return true;
        std::string_view fields[7];
        Record record;
        std::string reason;
        const size_t count = SwcSplitCompressed(line, fields, 7);
        // The count goes beyond seven although only seven fields are kept, so a line with eight
        // fields is refused and reported as such.
        if (count != 7)
            reason = std::to_string(count) + (count == 1 ? " field" : " fields") + " where a record has 7";
        else if (SwcReadRecordFields(fields, false, record, reason))
        {
            contents.records.push_back(record);
            return true;
        }
        contents.unread.push_back({lineNumber, std::move(reason)});
        return true;
    };
    if (haveFirst)
    {
        readRecord(firstRecordLine, firstRecordNumber);
        SwcForEachLine(text, position, number, readRecord);
    }
    return contents;
}

Contents ParsePhysical(std::string_view text)
{
    text = SwcWithoutByteOrderMark(text);
    Contents contents;
    size_t position = 0;
    size_t number = 0;
    bool inHeader = true;
    SwcForEachLine(text, position, number, [&](std::string_view line, size_t lineNumber) {
        // Only the leading "#" lines are skipped. Once any other line has been seen, a "#" line is
        // read like a record.
        if (inHeader && !line.empty() && line[0] == '#')
            return true;
        inHeader = false;
        if (SwcTrimmed(line).empty())
            return true;
        std::string_view fields[7];
        Record record;
        std::string reason;
        const size_t count = SwcSplitSingle(line, fields, 7);
        // Pieces after the seventh are ignored here, while ParsePlain refuses them.
        if (count < 7)
            reason = std::to_string(count) + (count == 1 ? " field" : " fields") + " where a record has 7";
        else if (SwcReadRecordFields(fields, true, record, reason))
        {
            contents.records.push_back(record);
            return true;
        }
        contents.unread.push_back({lineNumber, std::move(reason)});
        return true;
    });
    return contents;
}

} // namespace SWCFileText
