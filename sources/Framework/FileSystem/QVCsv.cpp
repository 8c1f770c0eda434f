/*
 * Cuts CSV text into records with one forward-moving position and a line counter. Next reads one
 * record per call, handing quoted fields to ReadQuoted, which leaves the position on a separator
 * or at a line end, just as the unquoted branch does. Next relies on that to choose between
 * another field and the end of the record. The reader holds only a view, so the text must outlive
 * it.
 */
#include "Framework/FileSystem/QVCsv.h"

namespace QV
{

// A line holding just "" is not blank, because its field was quoted; nor is a lone separator,
// which makes two empty fields.
bool CsvRecord::Blank() const
{
    return !comment && fields.size() == 1 && !quoted[0] && fields[0].find_first_not_of(" \t") == std::string::npos;
}

CsvReader::CsvReader(std::string_view text) : CsvReader(text, Options()) {}

CsvReader::CsvReader(std::string_view text, Options options) : m_text(text), m_options(options)
{
    if (m_text.substr(0, 3) == "\xEF\xBB\xBF")
        m_position = 3;
}

// The end of the text counts as a line end, so loops that test this first never index past it.
bool CsvReader::AtLineEnd() const
{
    return m_position >= m_text.size() || m_text[m_position] == '\n' || m_text[m_position] == '\r';
}

void CsvReader::SkipLineEnd()
{
    if (m_position >= m_text.size())
        return;
    if (m_text[m_position] == '\r' && m_position + 1 < m_text.size() && m_text[m_position + 1] == '\n')
        ++m_position;
    ++m_position;
    ++m_line;
}

void CsvReader::ReadQuoted(std::string& field, CsvRecord& record)
{
    ++m_position; // the opening quote
    const size_t start = m_position;
    const size_t startLine = m_line;
    const char separator = m_options.separator;
    while (m_position < m_text.size())
    {
        const char c = m_text[m_position];
        if (c == '"')
        {
            if (m_position + 1 < m_text.size() && m_text[m_position + 1] == '"')
            {
                field += '"';
                m_position += 2;
                continue;
            }
            ++m_position;
            while (m_position < m_text.size() && (m_text[m_position] == ' ' || m_text[m_position] == '\t'))
                ++m_position;
            if (!AtLineEnd() && m_text[m_position] != separator)
            {
                // The field is not in the record yet, hence the + 1. It keeps its quoted content;
                // the rest of the line is dropped.
                record.error = "text follows the closing quote of field " + std::to_string(record.fields.size() + 1);
                while (!AtLineEnd())
                    ++m_position;
            }
            return;
        }
        if (c == '\\' && m_options.backslashEscapes && m_position + 1 < m_text.size())
        {
            const char next = m_text[m_position + 1];
            // \" then a backslash before the separator or a line break: a quote followed by that character,
            // which the exports write so, since \" just before one would close the field.
            if (next == '"' && m_position + 3 < m_text.size() && m_text[m_position + 2] == '\\' &&
                (m_text[m_position + 3] == separator || m_text[m_position + 3] == '\n' ||
                 m_text[m_position + 3] == '\r'))
            {
                // Moves past three characters, onto the separator or line break, which the next
                // round adds to the field as ordinary text.
                field += '"';
                m_position += 3;
                continue;
            }
            const bool quoteEndsField =
                next == '"' && (m_position + 2 >= m_text.size() || m_text[m_position + 2] == separator ||
                                m_text[m_position + 2] == '\n' || m_text[m_position + 2] == '\r');
            if (next == '\\' || (next == '"' && !quoteEndsField))
            {
                field += next;
                m_position += 2;
                continue;
            }
        }
        // A "\r\n" pair is counted once, at its "\n"; both characters stay in the field.
        if (c == '\n' || (c == '\r' && (m_position + 1 >= m_text.size() || m_text[m_position + 1] != '\n')))
            ++m_line;
        field += c;
        ++m_position;
    }
    // Never closed: the field ends with its first line, and the lines after it are read as records again.
    record.error = "a quoted field is not closed";
    // The search ran to the end of the text, so position and line go back to the field's start.
    // What was gathered is replaced by the raw rest of that line, separators included: "b,c
    // without a closing quote gives the single field b,c.
    m_position = start;
    m_line = startLine;
    while (!AtLineEnd())
        ++m_position;
    field.assign(m_text.substr(start, m_position - start));
}

bool CsvReader::Next(CsvRecord& record)
{
    record.fields.clear();
    record.quoted.clear();
    record.error.clear();
    record.comment = false;
    // Tested only on entry: a final line break adds no empty record, while "a," at the end of the
    // text still gives two fields, a and an empty one.
    if (m_position >= m_text.size())
        return false;
    record.line = m_line;

    if (m_options.comment != '\0' && m_text[m_position] == m_options.comment)
    {
        const size_t start = m_position;
        while (!AtLineEnd())
            ++m_position;
        record.comment = true;
        record.fields.emplace_back(m_text.substr(start, m_position - start));
        record.quoted.push_back(0);
        SkipLineEnd();
        return true;
    }

    for (;;)
    {
        std::string field;
        // Looks ahead without moving the position, so blanks are dropped before a quote but kept
        // at the start of an unquoted field.
        size_t look = m_position;
        while (look < m_text.size() && (m_text[look] == ' ' || m_text[look] == '\t'))
            ++look;
        const bool quoted = look < m_text.size() && m_text[look] == '"';
        if (quoted)
        {
            m_position = look;
            ReadQuoted(field, record);
        }
        else
        {
            const size_t start = m_position;
            while (!AtLineEnd() && m_text[m_position] != m_options.separator)
                ++m_position;
            field.assign(m_text.substr(start, m_position - start));
        }
        record.fields.push_back(std::move(field));
        record.quoted.push_back(quoted ? 1 : 0);
        if (m_position < m_text.size() && m_text[m_position] == m_options.separator)
        {
            ++m_position;
            continue;
        }
        SkipLineEnd();
        return true;
    }
}

} // namespace QV
