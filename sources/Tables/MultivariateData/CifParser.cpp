/*
 * Splits CIF text into tokens and hands tables to the callbacks registered for their categories,
 * which pull rows out with GetColumnIndex and ReadRow. Parse resets the state and runs
 * ParseTokens, which sends loop_ tables to ParseLoop and name-value runs to ParseItems; both
 * collect column names and end in DispatchCategory. A category met before one it depends on is
 * noted and read again from its place when the block ends. Where a file declares PDBx styling,
 * fixed-width rows are cut at offsets measured on the first row. Ranges given to callbacks point
 * into the input or reused buffers, so callbacks copy what they keep.
 */
#include "Tables/MultivariateData/CifParser.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
bool CifIsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
// NUL counts as a line end and not as a word byte, so the scanning loops stop at the end of the
// input without comparing against m_end.
bool CifIsLineEnd(char c)
{
    return c == '\0' || c == '\n' || c == '\r';
}
bool CifIsWordByte(char c)
{
    return c != '\0' && !CifIsBlank(c);
}
// Folds the ASCII letters alone, so matching does not change with the process locale.
char CifLower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
std::string CifLowered(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        c = CifLower(c);
    return out;
}
// The keyword must be given in lower case, since only the text is folded. Text that runs out
// before the keyword does is a mismatch.
bool CifStartsNoCase(const char* begin, const char* end, const char* keyword)
{
    for (; *keyword; ++keyword, ++begin)
        if (begin == end || CifLower(*begin) != *keyword)
            return false;
    return true;
}
// A lower-case keyword written at p and ended by a blank or NUL (when whole is set) or by anything.
bool CifKeywordAt(const char* p, const char* keyword, bool whole)
{
    const size_t length = std::strlen(keyword);
    // The comparison ends at the input's NUL, so a keyword cut short there reads nothing behind
    // it.
    if (std::strncmp(p, keyword, length) != 0)
        return false;
    return !whole || !CifIsWordByte(p[length]);
}

// The file's bytes followed by at least one NUL: an anonymous reservation one page longer than the file, with the
// file mapped over its start (the tail of the file's last page reads as zeros, the extra page is zeros).
class CifMappedFile
{
public:
    explicit CifMappedFile(const std::string& path)
    {
        m_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (m_fd < 0)
            Throw("opening file for reading");
        struct stat info{};
        if (::fstat(m_fd, &info) != 0)
            Throw("getting file size");
        const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
        const size_t fileSize = static_cast<size_t>(info.st_size);
        // There is room for a NUL even when the file fills its pages: with 4096-byte pages, 100
        // bytes reserve 4096 and 4096 bytes reserve 8192.
        m_size = (fileSize / page + 1) * page;
        void* reserved = ::mmap(nullptr, m_size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (reserved == MAP_FAILED)
            Throw("creating file mapping");
        // Stored before the second mapping, so that Release also frees the reservation when that
        // one fails.
        m_data = reserved;
        // An empty file skips this step, as mmap refuses a length of zero; the reserved zero page
        // then reads as an empty text.
        if (fileSize > 0 && ::mmap(reserved, fileSize, PROT_READ, MAP_PRIVATE | MAP_FIXED, m_fd, 0) == MAP_FAILED)
            Throw("creating file view");
    }
    ~CifMappedFile() { Release(); }
    CifMappedFile(const CifMappedFile&) = delete;
    CifMappedFile& operator=(const CifMappedFile&) = delete;
    const char* Data() const { return static_cast<const char*>(m_data); }

private:
    // Cleans up by hand, because the destructor does not run when the constructor throws. errno is
    // read first, since munmap and close may overwrite it.
    [[noreturn]] void Throw(const char* step)
    {
        const int error = errno;
        Release();
        throw std::runtime_error(std::string(step) + ": " + std::strerror(error));
    }
    void Release()
    {
        if (m_data)
            ::munmap(m_data, m_size);
        if (m_fd >= 0)
            ::close(m_fd);
        m_data = nullptr;
        m_fd = -1;
    }
    int m_fd = -1;
    void* m_data = nullptr;
    size_t m_size = 0;
};

// Clears the flag on leaving the scope, also through an exception; otherwise one failed parse
// would make later ones stop with "Already parsing".
struct CifParsingFlag
{
    bool& flag;
    ~CifParsingFlag() { flag = false; }
};
} // namespace

// The names are indexed by token kind, so they must stay in the order of the enumeration.
// ParseLoop and ParseItems rely on that order too when they test for the range from DataBlock to
// StopKeyword.
const char* CifParser::TokenKindName(int kind)
{
    static const char* const names[] = {"Start of intput",
                                        "data_ block",
                                        "global_ keyword",
                                        "loop_ keyword",
                                        "save_ frame",
                                        "stop_ keyword",
                                        "data name",
                                        "data value",
                                        "unquoted left square bracket",
                                        "unquoted right square brecket",
                                        "End of input"};
    return kind >= 0 && kind <= EndOfInput ? names[kind] : "unknown token";
}

CifParser::CifParser() = default;
CifParser::~CifParser() = default;

void CifParser::OnDataBlock(const std::string&) {}
// The refusal rests here alone: ParseTokens would read on behind the frame's heading if this
// returned.
void CifParser::OnSaveFrame(const std::string&)
{
    Fail("unexpected save_ keyword");
}
void CifParser::OnGlobal()
{
    Fail("unexpected global_ keyword");
}
void CifParser::OnReset() {}
void CifParser::OnParseEnd() {}

void CifParser::Fail(const std::string& message) const
{
    FailAt(message, m_line);
}

void CifParser::FailAt(const std::string& message, int64_t line) const
{
    throw std::runtime_error(message + " near line " + std::to_string(line));
}

// A dependency has to be registered before the category that names it. That rules out cycles and
// makes m_registrationOrder an order in which dependencies come first, as ProcessDeferred needs.
void CifParser::RegisterCategory(const std::string& name, CategoryCallback callback,
                                 const std::vector<std::string>& dependencies)
{
    const std::string lowered = CifLowered(name);
    std::vector<std::string> loweredDependencies;
    for (const std::string& dependency : dependencies)
    {
        std::string d = CifLowered(dependency);
        if (!m_registered.count(d))
            throw std::logic_error("Reference to unregistered dependency '" + d + "' in category '" + lowered +
                                   "'");
        loweredDependencies.push_back(std::move(d));
    }
    if (!callback)
        throw std::runtime_error("missing category callback");
    // A second registration of a name, in whatever case, is ignored and the first callback stays.
    if (m_registered.count(lowered))
        return;
    m_registrationOrder.push_back(lowered);
    m_registered.emplace(lowered, Registration{name, std::move(callback), std::move(loweredDependencies)});
}

// Serves categories that have no registration of their own. Setting it also makes
// FewerProcessedThanRegistered answer true throughout.
void CifParser::SetCatchAllCallback(CategoryCallback callback)
{
    m_catchAll = std::move(callback);
}

// Neither category has dependencies, so both are dispatched where they stand in the file and can
// set the styling for the tables after them.
void CifParser::EnablePDBxStyleDetection()
{
    RegisterCategory("audit_conform", [this] { OnAuditConform(); });
    RegisterCategory("audit_syntax", [this] { OnAuditSyntax(); });
}

void CifParser::OnAuditConform()
{
    std::string name;
    double version = 0.0;
    std::vector<CifColumnBinding> bindings(2);
    // Optional columns: a missing one gives -1, ReadRow drops its binding, and the variable keeps
    // its empty or zero value.
    bindings[0].column = GetColumnIndex("dict_name", false);
    bindings[0].textRange = true;
    bindings[0].onRange = [&](const char* b, const char* e) { name.assign(b, e); };
    bindings[1].column = GetColumnIndex("dict_version", false);
    bindings[1].onValue = [&](const char* b) { version = std::strtod(b, nullptr); };
    if (!ReadRow(bindings))
        return;
    // Both parts must hold: this dictionary name with version 5.2 turns styling on, while version
    // 4.0 does not. The names are inserted in lower case because ReadRow looks up m_categoryLower.
    if (name == "mmcif_pdbx.dic" && version > 4.0)
    {
        m_stylized = true;
        m_fixedWidth.insert("atom_site");
        m_fixedWidth.insert("atom_site_anisotrop");
    }
}

// Replaces the styling and the fixed-width list outright, so whichever of the two audit categories
// comes later in the file decides.
void CifParser::OnAuditSyntax()
{
    std::string flag;
    std::string fixedWidth;
    std::vector<CifColumnBinding> bindings(2);
    bindings[0].column = GetColumnIndex("case_sensitive_flag", false);
    bindings[0].textRange = true;
    bindings[0].onRange = [&](const char* b, const char* e) { flag.assign(b, e); };
    bindings[1].column = GetColumnIndex("fixed_width", false);
    bindings[1].textRange = true;
    bindings[1].onRange = [&](const char* b, const char* e) { fixedWidth.assign(b, e); };
    if (!ReadRow(bindings))
        return;
    m_stylized = !flag.empty() && (flag[0] == 'Y' || flag[0] == 'y');
    m_fixedWidth.clear();
    size_t i = 0;
    while (i < fixedWidth.size())
    {
        // Splits the list at blanks: "atom_site  atom_site_anisotrop" gives two names, and the run
        // of two spaces adds no empty one.
        while (i < fixedWidth.size() && CifIsBlank(fixedWidth[i]))
            ++i;
        const size_t begin = i;
        while (i < fixedWidth.size() && !CifIsBlank(fixedWidth[i]))
            ++i;
        if (i > begin)
            m_fixedWidth.insert(CifLowered(std::string_view(fixedWidth).substr(begin, i - begin)));
    }
}

// The mapping lives until Parse returns, because tokens and text ranges point straight into it.
void CifParser::ParseFile(const std::string& path)
{
    CifMappedFile file(path);
    Parse(file.Data());
}

// Forgets everything learned from the previous input. The registered categories and the catch-all
// callback stay, so one parser can read several inputs.
void CifParser::Reset()
{
    m_version.clear();
    m_parsing = false;
    m_stylized = false;
    m_dotted = false;
    m_fixedWidth.clear();
    m_blockName.clear();
    m_haveBlock = false;
    ClearCategory();
    m_rowOffsets.clear();
    m_processed.clear();
    m_processedRegistered = 0;
    m_deferred.clear();
    m_start = m_pos = m_end = nullptr;
    m_kind = StartOfInput;
    m_tokStart = m_tokEnd = m_tokBegin = nullptr;
    m_tokInBuffer = false;
    m_tokBuffer.clear();
    m_line = 1;
    m_capturing = false;
    OnReset();
}

void CifParser::Parse(const char* buffer)
{
    if (m_parsing)
        Fail("Already parsing");
    Reset();
    m_start = m_pos = buffer;
    m_end = buffer + std::strlen(buffer);
    m_parsing = true;
    CifParsingFlag guard{m_parsing};
    // The backslash is escaped in the literal, so seven characters are compared. The version
    // starts behind the first three: a first line of "#\#CIF_1.1" gives "CIF_1.1".
    if (std::strncmp(buffer, "#\\#CIF_", 7) == 0)
    {
        const char* p = buffer + 3;
        while (CifIsWordByte(*p))
            ++p;
        m_version.assign(buffer + 3, p);
        // Stop on the line end, which the tokenizer counts.
        while (!CifIsLineEnd(*p))
            ++p;
        m_pos = p;
    }
    ParseTokens(false);
    // Cleared before OnParseEnd, which is reached when the whole input was read without an
    // exception.
    m_parsing = false;
    OnParseEnd();
}

// Sets the kind and the text range of the next token and moves m_pos behind it. At the end of
// input it does nothing, so whoever moves m_pos back must first set another kind.
void CifParser::NextToken()
{
    if (m_kind == EndOfInput)
        return;
    for (;;)
    {
        const char c = *m_pos;
        if (c == ' ' || c == '\t')
            ++m_pos;
        else if (c == '\n')
        {
            ++m_line;
            ++m_pos;
        }
        else if (c == '\r')
        {
            ++m_line;
            ++m_pos;
            // The line feed after a carriage return belongs to the same line end and is not
            // counted again.
            if (*m_pos == '\n')
                ++m_pos;
        }
        else if (c == '#')
        {
            // The line end stays for the loop above, so that every line end counts once.
            while (!CifIsLineEnd(*m_pos))
                ++m_pos;
        }
        else
            break;
    }
    const char* p = m_pos;
    // Keeps where the token is written, with its underscore or quote, whereas m_tokStart may lie
    // behind that or in m_tokBuffer. Deferred categories are read again from this place.
    m_tokBegin = p;
    m_tokInBuffer = false;
    const char c = *p;
    if (c == '\0')
    {
        m_kind = EndOfInput;
        m_tokStart = m_tokEnd = p;
        return;
    }
    if (c == '"' || c == '\'')
    {
        const char* q = p + 1;
        for (;;)
        {
            if (CifIsLineEnd(*q))
                Fail("unterminated string");
            // A quote closes the value when a blank follows it, so 'a dog's life' is read as a
            // dog's life: the inner quote is followed by an s.
            if (*q == c && CifIsBlank(q[1]))
                break;
            ++q;
        }
        m_kind = DataValue;
        m_tokStart = p + 1;
        m_tokEnd = q;
        m_pos = q + 1;
        return;
    }
    // A semicolon opens a text field at the start of a line alone; elsewhere it begins an ordinary
    // word. The value runs up to the next line that starts with one, so ";abc", "def", ";" gives
    // "abc", a line feed and "def", with no line feed at the end.
    if (c == ';' && (p == m_start || p[-1] == '\n' || p[-1] == '\r'))
    {
        const int64_t opening = m_line;
        if (!m_haveBlock)
            FailAt("string outside of data block", opening);
        m_tokBuffer.clear();
        const char* q = p + 1;
        for (;;)
        {
            const char* lineStart = q;
            while (!CifIsLineEnd(*q))
                ++q;
            // The text is copied just for a category that someone reads. In a skipped one the
            // field is still scanned to its end, but its token stays empty.
            if (m_capturing)
                m_tokBuffer.append(lineStart, q);
            if (*q == '\0')
            {
                m_pos = q;
                FailAt("incomplete multiline data value", opening);
            }
            if (*q == '\r' && q[1] == '\n')
                ++q;
            ++q;
            ++m_line;
            // Tested before the line feed is added, which is why the last line end does not become
            // part of the value.
            if (*q == ';')
            {
                ++q;
                break;
            }
            if (m_capturing)
                m_tokBuffer.push_back('\n');
        }
        m_pos = q;
        m_kind = DataValue;
        m_tokInBuffer = true;
        m_tokStart = m_tokBuffer.data();
        m_tokEnd = m_tokBuffer.data() + m_tokBuffer.size();
        return;
    }
    if (c == '[' || c == ']')
    {
        m_kind = c == '[' ? LeftBracket : RightBracket;
        m_tokStart = p;
        m_tokEnd = p + 1;
        m_pos = p + 1;
        return;
    }
    const char* q = p;
    while (CifIsWordByte(*q))
        ++q;
    m_pos = q;
    const size_t length = static_cast<size_t>(q - p);
    if (c == '_')
    {
        m_kind = DataName;
        // The name is kept without its underscore. Being in the buffer, it is valid until the
        // buffer is next written, so callers copy it before they ask for another token.
        m_tokBuffer.assign(p + 1, q);
        m_tokInBuffer = true;
        m_tokStart = m_tokBuffer.data();
        m_tokEnd = m_tokBuffer.data() + m_tokBuffer.size();
        return;
    }
    m_kind = DataValue;
    m_tokStart = p;
    m_tokEnd = q;
    // An unquoted word is a value unless it is one of the keywords, in any case. The length is
    // checked as well: "loop_" is a keyword, "loop_x" stays a value, and "data_1ABC" is a block
    // named "1ABC".
    switch (c)
    {
    case 'D':
    case 'd':
        if (length >= 5 && CifStartsNoCase(p, q, "data_"))
        {
            m_kind = DataBlock;
            m_tokStart = p + 5;
        }
        break;
    case 'G':
    case 'g':
        if (length == 7 && CifStartsNoCase(p, q, "global_"))
            m_kind = GlobalKeyword;
        break;
    case 'L':
    case 'l':
        if (length == 5 && CifStartsNoCase(p, q, "loop_"))
            m_kind = LoopKeyword;
        break;
    case 'S':
    case 's':
        if (length >= 5 && CifStartsNoCase(p, q, "save_"))
        {
            m_kind = SaveFrame;
            m_tokStart = p + 5;
        }
        else if (length == 5 && CifStartsNoCase(p, q, "stop_"))
            m_kind = StopKeyword;
        break;
    default:
        break;
    }
}

// Leaves a token that closes a table as the current one, so the loop goes on without fetching
// another. With oneCategory set it returns after one category or at a block, global or frame
// keyword; that is how ProcessDeferred reads a single table again.
void CifParser::ParseTokens(bool oneCategory)
{
    NextToken();
    for (;;)
    {
        switch (m_kind)
        {
        case EndOfInput:
            if (!oneCategory && !m_deferred.empty())
                ProcessDeferred();
            return;
        case StartOfInput:
            Fail("unexpected restart of input");
        case DataBlock:
        {
            if (oneCategory)
                return;
            // Runs while m_blockName is still the old one, as the deferred tables belong to that
            // block. The tokenizer is restored afterwards, so TokenText still gives the new
            // block's name.
            ProcessDeferred();
            m_processed.clear();
            m_processedRegistered = 0;
            m_blockName = TokenText();
            m_haveBlock = true;
            OnDataBlock(m_blockName);
            if (m_stylized)
                SkipToKeyword(true);
            else
                NextToken();
            break;
        }
        case GlobalKeyword:
            if (oneCategory)
                return;
            ProcessDeferred();
            OnGlobal();
            NextToken();
            break;
        case SaveFrame:
            if (oneCategory)
                return;
            ProcessDeferred();
            OnSaveFrame(TokenText());
            NextToken();
            break;
        case StopKeyword:
            Fail("unexpected stop_ keyword");
        case DataValue:
            Fail("unexpected data value");
        case LeftBracket:
            Fail("left square bracket is illegal outside of quotes in CIF 1.1");
        case RightBracket:
            Fail("right square bracket is illegal outside of quotes in CIF 1.1");
        case LoopKeyword:
            if (ParseLoop(oneCategory))
                return;
            break;
        case DataName:
            if (ParseItems(oneCategory))
                return;
            break;
        default:
            Fail("unexpected token");
        }
    }
}

// Splits a name without a dot at the longest registered prefix. With "atom_site" registered,
// "atom_site_label_id" first tries "atom_site_label", then finds "atom_site" and leaves "label_id"
// as the column. Lookup ignores case, but both results keep their written spelling.
bool CifParser::ResolveUnderscoreName(const std::string& name, std::string& category, std::string& column) const
{
    const std::string lowered = CifLowered(name);
    for (size_t cut = lowered.rfind('_'); cut != std::string::npos && cut > 0; cut = lowered.rfind('_', cut - 1))
    {
        if (m_registered.count(lowered.substr(0, cut)))
        {
            category = name.substr(0, cut);
            column = name.substr(cut + 1);
            return true;
        }
        if (cut == 0)
            break;
    }
    return false;
}

// The count grows in DispatchCategory and starts over at each data block.
bool CifParser::FewerProcessedThanRegistered() const
{
    // With a catch-all callback every category is wanted, so nothing may be passed over.
    return m_catchAll || m_processedRegistered < m_registered.size();
}

// Decides whether the category is read now, put off or skipped. m_capturing carries that decision
// to the tokenizer, the column lists and the dispatch.
void CifParser::BeginCategory(const std::string& category, const std::string& lowered, const char* place,
                              int64_t line, bool oneCategory, bool loop)
{
    m_category = category;
    m_categoryLower = lowered;
    m_loop = loop;
    const auto found = m_registered.find(lowered);
    m_categoryRegistered = found != m_registered.end();
    m_capturing = m_categoryRegistered;
    if (m_categoryRegistered && !oneCategory)
    {
        // One unread dependency is enough to put the category off. In the second reading, with
        // oneCategory set, this test is left out, so a table is still read when its dependency
        // does not occur in the block.
        for (const std::string& dependency : found->second.dependencies)
            if (!m_processed.count(dependency))
            {
                m_capturing = false;
                // The emplace keeps the place noted first if the category is met again before the
                // deferred ones run.
                m_deferred.emplace(lowered, DeferredPlace{place, line});
                break;
            }
    }
    if (!m_categoryRegistered && m_catchAll)
        m_capturing = true;
}

// Counts the category as processed before the callback runs, whether or not the callback reads any
// rows, and clears the column and value lists after it.
void CifParser::DispatchCategory(bool loop)
{
    m_processed.insert(m_categoryLower);
    if (m_categoryRegistered)
        ++m_processedRegistered;
    m_loop = loop;
    // Makes the first ReadRow of this table sort its bindings and measure the row.
    m_prepareBindings = true;
    const auto found = m_registered.find(m_categoryLower);
    if (found != m_registered.end())
        found->second.callback();
    else if (m_catchAll)
        m_catchAll();
    ClearCategory();
    m_capturing = false;
}

void CifParser::ClearCategory()
{
    m_category.clear();
    m_categoryLower.clear();
    m_categoryRegistered = false;
    m_columns.clear();
    m_columnsLower.clear();
    m_values.clear();
    m_values.reserve(60);
    m_rowOffsets.clear();
    m_bindingOrder.clear();
}

bool CifParser::ParseLoop(bool oneCategory)
{
    // The place of loop_ itself, so that a second reading passes through the whole heading again.
    const char* place = m_tokBegin;
    const int64_t placeLine = m_line;
    NextToken();
    if (m_kind != DataName)
        Fail(std::string("expected data name after loop_, not ") + TokenKindName(m_kind));
    ClearCategory();
    const std::string first = TokenText();
    const size_t dot = first.find('.');
    m_dotted = dot != std::string::npos;
    std::string category;
    std::string column;
    bool known = true;
    if (m_dotted)
    {
        category = first.substr(0, dot);
        column = first.substr(dot + 1);
    }
    else
    {
        known = ResolveUnderscoreName(first, category, column);
        // An undotted category that was already processed is not handed to its callback again; the
        // name is then treated like an unregistered one.
        if (known && m_processed.count(CifLowered(category)))
            known = false;
        if (!known)
        {
            // The whole name stands as the category and the first column stays empty; the names
            // after it are stored whole as columns.
            category = first;
            column.clear();
        }
    }
    const std::string lowered = CifLowered(category);
    if (known)
        BeginCategory(category, lowered, place, placeLine, oneCategory, true);
    else
    {
        // No registered category takes the name: only a catch-all callback wants it.
        m_category = category;
        m_categoryLower = lowered;
        m_categoryRegistered = false;
        m_capturing = static_cast<bool>(m_catchAll);
    }
    if (m_capturing)
    {
        m_columns.push_back(column);
        m_columnsLower.push_back(CifLowered(column));
    }
    const std::string prefix = category + (m_dotted ? "." : "_");
    // Stops at the first token that is no data name. In a table with rows that is the first value,
    // which ReadRow expects as the current token.
    for (NextToken(); m_kind == DataName; NextToken())
    {
        if (!known)
        {
            if (m_capturing)
            {
                m_columns.push_back(TokenText());
                m_columnsLower.push_back(CifLowered(m_columns.back()));
            }
            continue;
        }
        const size_t length = static_cast<size_t>(m_tokEnd - m_tokStart);
        // Compared byte for byte with the category as the first name spells it.
        if (length < prefix.size() || std::memcmp(m_tokStart, prefix.data(), prefix.size()) != 0)
            Fail("loop_ may only be for one category");
        if (m_capturing)
        {
            m_columns.emplace_back(m_tokStart + prefix.size(), m_tokEnd);
            m_columnsLower.push_back(CifLowered(m_columns.back()));
        }
    }
    if (m_capturing)
        DispatchCategory(true);
    else
        ClearCategory();
    m_capturing = false;
    if (oneCategory)
        return true;
    // Rows the callback left unread are passed over here: token by token without styling, line by
    // line with it.
    if (!m_stylized)
    {
        while (m_kind == DataValue)
            NextToken();
    }
    else if (m_kind < DataBlock || m_kind > StopKeyword)
    {
        const bool fewer = FewerProcessedThanRegistered();
        // A data name that is already the current token must not be skipped while more categories
        // are wanted, as the skip would start behind it.
        if (!(m_kind == DataName && fewer))
            SkipToKeyword(fewer);
    }
    return false;
}

// Reads a run of names that each have one value, and dispatches whenever the category changes.
// Such a category forms a table with a single row.
bool CifParser::ParseItems(bool oneCategory)
{
    ClearCategory();
    m_capturing = false;
    // The first name decides for the whole run whether categories end at a dot or at an
    // underscore.
    m_dotted = std::memchr(m_tokStart, '.', static_cast<size_t>(m_tokEnd - m_tokStart)) != nullptr;
    for (;;)
    {
        const std::string name = TokenText();
        std::string category;
        std::string column;
        bool known = true;
        if (m_dotted)
        {
            const size_t dot = name.find('.');
            if (dot == std::string::npos)
            {
                category = name;
                known = false;
            }
            else
            {
                category = name.substr(0, dot);
                column = name.substr(dot + 1);
            }
        }
        else
        {
            const std::string lowered = CifLowered(name);
            // The current category is tried first: after "cell", the name "cell_length_a" gives
            // the column "length_a" without a lookup. The underscore test keeps "cellular_x" out.
            if (!m_categoryLower.empty() && lowered.size() > m_categoryLower.size() &&
                lowered.compare(0, m_categoryLower.size(), m_categoryLower) == 0 &&
                lowered[m_categoryLower.size()] == '_')
            {
                category = m_category;
                column = name.substr(m_categoryLower.size() + 1);
            }
            else if (!ResolveUnderscoreName(name, category, column))
            {
                category = name;
                known = false;
            }
        }
        const std::string lowered = CifLowered(category);
        if (lowered != m_categoryLower || m_categoryLower.empty())
        {
            // Noted before the dispatch, which clears m_categoryLower.
            const bool hadCategory = !m_categoryLower.empty();
            if (m_capturing)
                DispatchCategory(false);
            // The second reading of a deferred category ends where the next category begins.
            if (oneCategory && hadCategory)
                return true;
            ClearCategory();
            if (known)
                BeginCategory(category, lowered, m_tokBegin, m_line, oneCategory, false);
            else
            {
                m_category = category;
                m_categoryLower = lowered;
                m_categoryRegistered = false;
                m_capturing = static_cast<bool>(m_catchAll);
            }
        }
        if (m_capturing)
        {
            m_columns.push_back(column);
            m_columnsLower.push_back(CifLowered(column));
        }
        NextToken();
        if (m_kind != DataValue)
            Fail(std::string("expected data value after data name, not ") + TokenKindName(m_kind));
        // Copied because the next token may overwrite the buffer; ReadRow later finds the value at
        // the same index as its column.
        if (m_capturing)
            m_values.push_back(TokenText());
        NextToken();
        if (m_kind != DataName)
            break;
    }
    if (m_capturing)
        DispatchCategory(false);
    ClearCategory();
    m_capturing = false;
    if (oneCategory)
        return true;
    if (!FewerProcessedThanRegistered() && (m_kind < DataBlock || m_kind > StopKeyword))
        SkipToKeyword(false);
    return false;
}

// Takes a copy of the buffer too, since a name or a text field lives there and not in the input.
CifParser::TokenizerState CifParser::SaveTokenizer() const
{
    return TokenizerState{m_pos, m_kind, m_tokStart, m_tokEnd, m_tokBegin, m_tokInBuffer, m_tokBuffer, m_line};
}

void CifParser::RestoreTokenizer(const TokenizerState& state)
{
    m_pos = state.position;
    m_kind = state.kind;
    m_tokBegin = state.tokenBegin;
    m_tokInBuffer = state.tokenInBuffer;
    m_tokBuffer = state.buffer;
    m_line = state.line;
    // A buffered token must point into m_tokBuffer as it is now, because the saved pointers refer
    // to storage that may have been reused or replaced.
    if (m_tokInBuffer)
    {
        m_tokStart = m_tokBuffer.data();
        m_tokEnd = m_tokBuffer.data() + m_tokBuffer.size();
    }
    else
    {
        m_tokStart = state.tokenStart;
        m_tokEnd = state.tokenEnd;
    }
}

// Reads the postponed tables at the end of a block or of the input, then returns to the token that
// was current. If "b" needs "a" but stands before it, "a" is dispatched when met and "b" here.
void CifParser::ProcessDeferred()
{
    if (m_deferred.empty())
        return;
    const TokenizerState saved = SaveTokenizer();
    std::unordered_map<std::string, DeferredPlace> deferred;
    deferred.swap(m_deferred);
    // Registration order puts dependencies ahead of the categories that need them, also when both
    // were deferred; the hash map has no useful order.
    for (const std::string& name : m_registrationOrder)
    {
        if (m_processed.count(name))
            continue;
        const auto found = deferred.find(name);
        if (found == deferred.end())
            continue;
        m_pos = found->second.position;
        m_line = found->second.line;
        // At the end of input the kind would still be EndOfInput, and NextToken would then refuse
        // to read from the restored place.
        m_kind = StartOfInput;
        ParseTokens(true);
    }
    RestoreTokenizer(saved);
}

// Moves from line to line without making tokens and stops in front of a keyword, or a data name if
// asked. Both count at the start of a line alone, and keywords in lower case alone. Line ends are
// still counted, so later error messages keep their numbers.
void CifParser::SkipToKeyword(bool stopAtNames)
{
    const char* p = m_pos;
    for (;;)
    {
        const char c = *p;
        if (c == '\0')
        {
            m_pos = p;
            m_kind = StartOfInput;
            NextToken();
            return;
        }
        if (c != '\n' && c != '\r')
        {
            ++p;
            continue;
        }
        ++m_line;
        if (c == '\r' && p[1] == '\n')
            ++p;
        ++p;
        const char d = *p;
        // Handled before the stop test, because a line inside a text field may itself begin with
        // "loop_" or an underscore.
        if (d == ';')
        {
            // A text field: passed over up to its closing line.
            const int64_t opening = m_line;
            for (;;)
            {
                while (!CifIsLineEnd(*p))
                    ++p;
                if (*p == '\0')
                {
                    m_pos = p;
                    FailAt("incomplete multiline data value", opening);
                }
                if (*p == '\r' && p[1] == '\n')
                    ++p;
                ++p;
                ++m_line;
                if (*p == ';')
                {
                    ++p;
                    break;
                }
            }
            continue;
        }
        const bool stop = (d == '_' && stopAtNames) || d == '\0' || CifKeywordAt(p, "data_", false) ||
                          CifKeywordAt(p, "global_", true) || CifKeywordAt(p, "loop_", true) ||
                          CifKeywordAt(p, "save_", false) || CifKeywordAt(p, "stop_", true);
        if (stop)
        {
            m_pos = p;
            m_kind = StartOfInput;
            NextToken();
            return;
        }
    }
}

// Call this before the rows are used up: ReadRow empties the column list at the end of a loop and
// after the one row of an item category, and this then throws. An optional column that is missing
// gives -1, which may go into a binding as it is.
int32_t CifParser::GetColumnIndex(std::string_view name, bool required)
{
    if (m_columnsLower.empty())
        throw std::runtime_error("must be parsing a table before getting a column position");
    const std::string lowered = CifLowered(name);
    for (size_t i = 0; i < m_columnsLower.size(); ++i)
        if (m_columnsLower[i] == lowered)
            return static_cast<int32_t>(i);
    if (required)
        Fail("Missing column '" + std::string(name) + "'");
    return -1;
}

// Null for a token in the buffer, which has no usable place in the input. A non-blank byte just
// before the token is its opening quote, so the start steps back over it.
const char* CifParser::RowStart() const
{
    if (m_tokInBuffer || !m_tokStart)
        return nullptr;
    const char* start = m_tokStart;
    if (start > m_start && CifIsWordByte(start[-1]))
        --start;
    return start;
}

// Records where the columns of the first row begin, counted from its start, and last the offset of
// its line end. "ATOM 1  N" with three columns gives 0, 5, 8 and 9. If the row does not begin a
// line, spans several or holds a text field, the list stays empty and ReadRow goes by tokens.
void CifParser::MeasureRowLayout()
{
    m_rowOffsets.clear();
    const char* rowStart = RowStart();
    if (!rowStart || rowStart == m_start || (rowStart[-1] != '\n' && rowStart[-1] != '\r'))
        return;
    const TokenizerState saved = SaveTokenizer();
    std::vector<int32_t> offsets{0};
    bool usable = true;
    for (size_t c = 1; c < m_columns.size() && usable; ++c)
    {
        NextToken();
        if (m_kind != DataValue || m_tokInBuffer)
        {
            usable = false;
            break;
        }
        int64_t offset = m_tokStart - rowStart;
        // A quoted value's column begins at its quote, one byte before the token.
        if (!CifIsBlank(m_tokStart[-1]))
            --offset;
        offsets.push_back(static_cast<int32_t>(offset));
    }
    if (usable && m_line == saved.line)
    {
        const char* p = m_pos;
        while (!CifIsLineEnd(*p))
            ++p;
        if (*p == '\r' && p[1] == '\n')
            ++p;
        if (p - rowStart < INT32_MAX)
        {
            offsets.push_back(static_cast<int32_t>(p - rowStart));
            m_rowOffsets = std::move(offsets);
        }
    }
    // The walk was a trial: the first row is still to be delivered, so the tokenizer goes back to
    // its first value.
    RestoreTokenizer(saved);
}

// Cuts the row at the measured offsets without splitting it into tokens. The width is checked
// first, so the slices below stay inside one line of the input.
bool CifParser::ReadFixedWidthRow(const std::vector<CifColumnBinding>& bindings)
{
    const char* rowStart = RowStart();
    if (!rowStart || rowStart == m_start || (rowStart[-1] != '\n' && rowStart[-1] != '\r'))
        Fail("PDBx/mmCIF styling lost");
    const size_t n = m_rowOffsets.size() - 1;
    // The row must be one whole line of the measured width, inside the input.
    if (m_end - rowStart < m_rowOffsets[n])
        Fail("PDBx/mmCIF styling lost");
    const char* lineEnd = rowStart + m_rowOffsets[n];
    if (!CifIsLineEnd(*lineEnd))
        Fail("PDBx/mmCIF styling lost");
    // For CR LF the measured width reaches to the line feed, so the carriage return is taken off
    // the last column here.
    const char* lastContent = (*lineEnd == '\n' && lineEnd > rowStart && lineEnd[-1] == '\r') ? lineEnd - 1 : lineEnd;
    for (const char* p = rowStart; p < lastContent; ++p)
        if (CifIsLineEnd(*p))
            Fail("PDBx/mmCIF styling lost");
    for (const uint32_t index : m_bindingOrder)
    {
        const CifColumnBinding& binding = bindings[index];
        const size_t c = static_cast<size_t>(binding.column);
        const char* begin = rowStart + m_rowOffsets[c];
        const char* end = c + 1 == n ? lastContent : rowStart + m_rowOffsets[c + 1];
        const char* valueBegin = begin;
        const char* valueEnd = end;
        bool quoted = false;
        if (begin < end && (*begin == '\'' || *begin == '"'))
        {
            // Searched from the right, so that quotes inside the value stay part of it and the
            // padding behind the closing quote is left out.
            for (const char* q = end - 1; q > begin; --q)
                if (*q == *begin)
                {
                    valueBegin = begin + 1;
                    valueEnd = q;
                    quoted = true;
                    break;
                }
        }
        if (!quoted)
            while (valueEnd > valueBegin && CifIsBlank(valueEnd[-1]))
                --valueEnd;
        if (binding.textRange)
        {
            if (binding.onRange)
                binding.onRange(valueBegin, valueEnd);
        }
        else if (binding.onValue)
            binding.onValue(valueBegin);
    }
    ++m_line;
    const char* next = *lineEnd == '\0' ? lineEnd : lineEnd + 1;
    m_pos = next;
    // The table goes on while lines look like rows; a comment, name, keyword or the end of input closes it.
    const char d = *next;
    const bool row = d != '\0' && d != '#' && d != '_' && d != ';' && !CifIsBlank(d) &&
                     !CifStartsNoCase(next, m_end, "loop_") && !CifStartsNoCase(next, m_end, "data_") &&
                     !CifStartsNoCase(next, m_end, "save_") && !CifStartsNoCase(next, m_end, "stop_") &&
                     !CifStartsNoCase(next, m_end, "global_");
    if (row)
    {
        m_kind = DataValue;
        // An empty token that just marks the start of the next row, for RowStart and for the kind
        // test in ReadRow.
        m_tokStart = m_tokEnd = m_tokBegin = next;
        m_tokInBuffer = false;
    }
    else
    {
        m_kind = StartOfInput;
        NextToken();
    }
    return true;
}

// Delivers one row to the bindings and returns false when the table has no more. The order worked
// out in the first call is used for the later rows, so a callback must pass the same bindings with
// the same columns every time.
bool CifParser::ReadRow(const std::vector<CifColumnBinding>& bindings)
{
    if (m_categoryLower.empty())
        Fail("no values available");
    if (m_columns.empty())
        return false;
    if (m_prepareBindings)
    {
        m_prepareBindings = false;
        m_bindingOrder.clear();
        for (uint32_t i = 0; i < bindings.size(); ++i)
            if (bindings[i].column >= 0 && static_cast<size_t>(bindings[i].column) < m_columns.size())
                m_bindingOrder.push_back(i);
        // The token path walks the columns once from left to right, so bindings for columns 3 and
        // 1 must be served as 1, 3. The stable sort keeps two bindings of one column in the order
        // given.
        std::stable_sort(m_bindingOrder.begin(), m_bindingOrder.end(),
                         [&](uint32_t a, uint32_t b) { return bindings[a].column < bindings[b].column; });
        m_rowOffsets.clear();
        if (m_loop && m_stylized && m_fixedWidth.count(m_categoryLower) && m_kind == DataValue)
            MeasureRowLayout();
    }
    if (!m_loop)
    {
        for (const uint32_t index : m_bindingOrder)
        {
            const CifColumnBinding& binding = bindings[index];
            const size_t c = static_cast<size_t>(binding.column);
            if (c >= m_values.size())
                continue;
            const std::string& value = m_values[c];
            if (binding.textRange)
            {
                if (binding.onRange)
                    binding.onRange(value.data(), value.data() + value.size());
            }
            else if (binding.onValue)
                binding.onValue(value.c_str());
        }
        // Empty columns make the next call return false, which ends the callback's loop after this
        // single row.
        m_columns.clear();
        m_columnsLower.clear();
        m_values.clear();
        return true;
    }
    // A table may end here, between two rows. Running out of values inside a row is an error
    // further down.
    if (m_kind != DataValue)
    {
        m_columns.clear();
        m_columnsLower.clear();
        return false;
    }
    if (!m_rowOffsets.empty())
        return ReadFixedWidthRow(bindings);
    size_t next = 0;
    for (size_t c = 0; c < m_columns.size(); ++c)
    {
        if (m_kind != DataValue)
            Fail(std::string("not enough data values, found ") + TokenKindName(m_kind));
        // Serves every binding of this column; columns nobody asked for are read and dropped.
        for (; next < m_bindingOrder.size() && static_cast<size_t>(bindings[m_bindingOrder[next]].column) == c;
             ++next)
        {
            const CifColumnBinding& binding = bindings[m_bindingOrder[next]];
            if (binding.textRange)
            {
                if (binding.onRange)
                    binding.onRange(m_tokStart, m_tokEnd);
            }
            else if (binding.onValue)
            {
                // A start-only reader stops at the first byte it does not take; a value copied into the buffer
                // ends with the buffer's NUL, one read in place with a blank, a quote or the input's NUL.
                binding.onValue(m_tokStart);
            }
        }
        NextToken();
    }
    return true;
}
