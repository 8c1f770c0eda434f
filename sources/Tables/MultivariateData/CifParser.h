#pragma once

// A streaming reader of CIF 1.1 text (the STAR subset written for crystallographic and macromolecular
// structures). It builds no document: clients register the categories they want, and the parser calls a
// category's callback while that category is current; inside the callback the client looks up its columns
// (GetColumnIndex) and pulls rows (ReadRow) through column bindings that receive pointers into the input.
//
// A category may name dependencies: met before them in a data block, it is parsed again from its remembered
// position when the block ends, in registration order. Files in the archive's fixed-width layout (detected
// from "audit_conform"/"audit_syntax", see EnablePDBxStyleDetection) have their big tables read by column
// offsets measured on the first row, and unwanted parts are passed over by looking at line starts only.
//
// Syntax errors are std::runtime_error whose text ends with " near line N".

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "TsApi.h"

// How the client takes one column's values. column is the index from CifParser::GetColumnIndex (-1: absent,
// never called). With textRange clear, onValue gets the first byte of the value and parses until a byte it does
// not accept; with textRange set, onRange gets the value's start and end. The pointers stay valid until the
// parser reads on.
struct CifColumnBinding
{
    int32_t column = -1;
    bool textRange = false;
    std::function<void(const char*)> onValue;
    std::function<void(const char*, const char*)> onRange;
};

class TS_API CifParser
{
public:
    using CategoryCallback = std::function<void()>;

    enum TokenKind : int
    {
        StartOfInput = 0,
        DataBlock = 1,
        GlobalKeyword = 2,
        LoopKeyword = 3,
        SaveFrame = 4,
        StopKeyword = 5,
        DataName = 6,
        DataValue = 7,
        LeftBracket = 8,
        RightBracket = 9,
        EndOfInput = 10,
    };
    // The kind's name as error messages give it.
    static const char* TokenKindName(int kind);

    CifParser();
    virtual ~CifParser();
    CifParser(const CifParser&) = delete;
    CifParser& operator=(const CifParser&) = delete;

    // Names are compared without regard to case; every dependency must be registered first (std::logic_error).
    // A second registration of a name keeps the first.
    void RegisterCategory(const std::string& name, CategoryCallback callback,
                          const std::vector<std::string>& dependencies = {});
    // Called for every category that has no callback of its own; none by default.
    void SetCatchAllCallback(CategoryCallback callback);
    // Registers "audit_conform" and "audit_syntax", which switch on the fixed-width layout.
    void EnablePDBxStyleDetection();

    // path in UTF-8. Throws on any failure; file errors name the step and the system's message.
    void ParseFile(const std::string& path);
    // buffer must stay valid during the call and end with a NUL byte (the first NUL ends the input).
    void Parse(const char* buffer);

    // For callbacks: the zero-based column of name in the current category, -1 when absent and not required.
    int32_t GetColumnIndex(std::string_view name, bool required);
    // For callbacks: hands the next row to the bindings; false at the end of the category.
    bool ReadRow(const std::vector<CifColumnBinding>& bindings);
    // Bytes consumed so far.
    size_t GetPosition() const { return static_cast<size_t>(m_pos - m_start); }

    // For callbacks: the current category as written in the file, and the current data block's name.
    const std::string& GetCategoryName() const { return m_category; }
    // For callbacks: the current category's column names as written.
    const std::vector<std::string>& GetColumnNames() const { return m_columns; }
    const std::string& GetDataBlockName() const { return m_blockName; }
    // The version named by a leading "#\#CIF_..." line ("CIF_1.1"), else empty.
    const std::string& GetVersion() const { return m_version; }
    bool IsStylized() const { return m_stylized; }

protected:
    virtual void OnDataBlock(const std::string& name);
    virtual void OnSaveFrame(const std::string& name);
    virtual void OnGlobal();
    virtual void OnReset();
    virtual void OnParseEnd();

    // Throws std::runtime_error(message + " near line " + current line).
    [[noreturn]] void Fail(const std::string& message) const;

private:
    struct Registration
    {
        std::string name;
        CategoryCallback callback;
        std::vector<std::string> dependencies;
    };
    struct DeferredPlace
    {
        const char* position = nullptr;
        int64_t line = 1;
    };
    struct TokenizerState
    {
        const char* position;
        int kind;
        const char* tokenStart;
        const char* tokenEnd;
        const char* tokenBegin;
        bool tokenInBuffer;
        std::string buffer;
        int64_t line;
    };

    void Reset();
    void NextToken();
    void ParseTokens(bool oneCategory);
    bool ParseLoop(bool oneCategory);
    bool ParseItems(bool oneCategory);
    void ProcessDeferred();
    void SkipToKeyword(bool stopAtNames);
    // Finds the category of a data name (without "_"); false when no registered category takes it.
    bool ResolveUnderscoreName(const std::string& name, std::string& category, std::string& column) const;
    void BeginCategory(const std::string& category, const std::string& lowered, const char* place,
                       int64_t line, bool oneCategory, bool loop);
    void DispatchCategory(bool loop);
    void ClearCategory();
    void MeasureRowLayout();
    bool ReadFixedWidthRow(const std::vector<CifColumnBinding>& bindings);
    const char* RowStart() const;
    TokenizerState SaveTokenizer() const;
    void RestoreTokenizer(const TokenizerState& state);
    std::string TokenText() const { return std::string(m_tokStart, m_tokEnd); }
    bool FewerProcessedThanRegistered() const;
    [[noreturn]] void FailAt(const std::string& message, int64_t line) const;

    void OnAuditConform();
    void OnAuditSyntax();

    std::unordered_map<std::string, Registration> m_registered;
    std::vector<std::string> m_registrationOrder;
    CategoryCallback m_catchAll;

    bool m_parsing = false;
    bool m_stylized = false;
    bool m_dotted = false;
    std::string m_version;
    std::string m_blockName;
    bool m_haveBlock = false;

    std::string m_category;
    std::string m_categoryLower;
    bool m_categoryRegistered = false;
    std::vector<std::string> m_columns;
    std::vector<std::string> m_columnsLower;
    std::vector<std::string> m_values;
    bool m_loop = false;
    bool m_prepareBindings = false;
    std::vector<uint32_t> m_bindingOrder;
    std::vector<int32_t> m_rowOffsets;

    std::unordered_set<std::string> m_fixedWidth;
    std::unordered_set<std::string> m_processed;
    size_t m_processedRegistered = 0;
    std::unordered_map<std::string, DeferredPlace> m_deferred;

    int m_kind = StartOfInput;
    const char* m_tokStart = nullptr;
    const char* m_tokEnd = nullptr;
    const char* m_tokBegin = nullptr; // where the token starts in the input
    bool m_tokInBuffer = false;
    std::string m_tokBuffer;
    const char* m_start = nullptr;
    const char* m_end = nullptr;
    const char* m_pos = nullptr;
    int64_t m_line = 1;
    bool m_capturing = false;
};
