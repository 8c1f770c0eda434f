#include "Tables/MultivariateData/StructureReader.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <filesystem>
#include <fstream>
#include <limits>
#include <new>
#include <string_view>
#include <system_error>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include "Tables/MultivariateData/CifParser.h"
#include "Framework/FileSystem/QVFileSystem.h"
#include "Platform/ProcessorCount.h"
#include "Framework/QVAssert.h"

namespace
{
int StructureStyleSlot(char s0, char s1)
{
    return (static_cast<signed char>(s1) % 27) * 27 + (static_cast<signed char>(s0) % 27);
}

// Fixed-column integers of the PDB format: read from the right, up to a blank; "-" negates and stops.
int64_t StructureColumnInteger(std::string_view line, size_t first, size_t last)
{
    int64_t value = 0;
    int64_t power = 1;
    if (first >= line.size())
        return 0;
    last = std::min(last, line.size() - 1);
    for (size_t i = last + 1; i-- > first;)
    {
        const char c = line[i];
        if (c == ' ')
            break;
        if (c == '-')
        {
            value = -value;
            break;
        }
        value += static_cast<int64_t>(c - '0') * power;
        power *= 10;
        if (power > 1000000000000LL)
            break;
    }
    return value;
}

// A coordinate field as std::strtof reads it (what follows the number ignored): the usual fixed-point form
// ("  -12.345") directly, anything else (exponents, "inf") by strtof itself. False when there is no number or
// it is out of range.
bool StructurePdbCoordinate(const char* field, float& value)
{
    static const double k_tens[] = {1.0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8};
    const char* p = field;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        ++p;
    const bool negative = *p == '-';
    if (*p == '-' || *p == '+')
        ++p;
    int64_t mantissa = 0;
    int digits = 0;
    int decimals = 0;
    for (; *p >= '0' && *p <= '9'; ++p, ++digits)
        mantissa = mantissa * 10 + (*p - '0');
    if (*p == '.')
        for (++p; *p >= '0' && *p <= '9'; ++p, ++digits, ++decimals)
            mantissa = mantissa * 10 + (*p - '0');
    if (digits > 0 && digits <= 8 && *p != 'e' && *p != 'E' && !(mantissa == 0 && (*p == 'x' || *p == 'X')))
    {
        const double magnitude = double(mantissa) / k_tens[decimals];
        value = float(negative ? -magnitude : magnitude);
        return true;
    }
    char* end = nullptr;
    errno = 0;
    value = std::strtof(field, &end);
    return end != field && errno != ERANGE;
}

// The hybrid-36 form of a fixed column of `width` characters, which writers use once the decimal numbers run
// out: "A000" follows 9999 as 10000 (upper-case letters and digits in base 36, then lower-case ones), "A0000"
// follows 99999 as 100000. A field that does not begin with a letter is read as a decimal column.
int64_t StructureHybrid36(std::string_view line, size_t first, size_t width)
{
    if (first + width > line.size())
        return StructureColumnInteger(line, first, first + width - 1);
    const char lead = line[first];
    const bool upper = lead >= 'A' && lead <= 'Z';
    const bool lower = lead >= 'a' && lead <= 'z';
    if (!upper && !lower)
        return StructureColumnInteger(line, first, first + width - 1);
    int64_t value = 0;
    for (size_t i = first; i < first + width; ++i)
    {
        const char c = line[i];
        int digit = -1;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (upper && c >= 'A' && c <= 'Z')
            digit = c - 'A' + 10;
        else if (lower && c >= 'a' && c <= 'z')
            digit = c - 'a' + 10;
        if (digit < 0)
            return StructureColumnInteger(line, first, first + width - 1);
        value = value * 36 + digit;
    }
    int64_t power36 = 1;
    int64_t power10 = 1;
    for (size_t i = 0; i + 1 < width; ++i)
        power36 *= 36;
    for (size_t i = 0; i < width; ++i)
        power10 *= 10;
    return upper ? value - 10 * power36 + power10 : value + 16 * power36 + power10;
}

// The residue templates: the index ("het_dictionary_header", 12-byte entries sorted by name) and the template
// atom records ("het_dictionary"), read once per process from the resources. Files that cannot be read leave
// it unloaded (every residue unknown), and the next reader tries again.
struct StructureResidueDictionary
{
    std::mutex mutex;
    bool loaded = false;
    std::vector<char> index;
    std::vector<char> templates;
};

StructureResidueDictionary& StructureDictionary()
{
    static StructureResidueDictionary dictionary;
    return dictionary;
}

bool StructureReadResource(const char* name, std::vector<char>& bytes)
{
    QV::FileHandle file = QV::FileSystem::OpenFile(name);
    if (!file.Valid())
        return false;
    const size_t size = file.GetSize();
    bytes.assign(size, 0);
    size_t delivered = 0;
    return size == 0 || (file.Read(bytes.data(), size, &delivered) && delivered == size);
}

void StructureLoadDictionary()
{
    StructureResidueDictionary& dictionary = StructureDictionary();
    std::lock_guard<std::mutex> lock(dictionary.mutex);
    if (dictionary.loaded)
        return;
    std::vector<char> index;
    std::vector<char> templates;
    if (!StructureReadResource("het_dictionary_header", index) || !StructureReadResource("het_dictionary", templates))
        return;
    dictionary.index = std::move(index);
    dictionary.templates = std::move(templates);
    dictionary.loaded = true;
}

uint32_t StructureLittleEndian32(const char* p)
{
    return uint32_t(uint8_t(p[0])) | uint32_t(uint8_t(p[1])) << 8 | uint32_t(uint8_t(p[2])) << 16 |
           uint32_t(uint8_t(p[3])) << 24;
}

// A template name of `length` bytes as strncmp compares it: its bytes up to and with its first zero byte, packed
// little-endian, and the mask of those bytes.
std::pair<uint32_t, uint32_t> StructureTemplateName(const char* name, int length)
{
    uint32_t bytes = 0, mask = 0;
    for (int i = 0; i < length; ++i)
    {
        bytes |= uint32_t(uint8_t(name[i])) << (8 * i);
        mask |= uint32_t(0xFF) << (8 * i);
        if (name[i] == '\0')
            break;
    }
    return {bytes, mask};
}

void StructureCopyText(char* into, size_t room, const char* begin, const char* end)
{
    for (size_t i = 0; i < room && begin + i < end; ++i)
        into[i] = begin[i];
}
} // namespace

int64_t StructureValueInteger(const char* value)
{
    bool negative = false;
    if (*value == '-')
    {
        negative = true;
        ++value;
    }
    uint32_t magnitude = 0;
    for (; *value >= '0' && *value <= '9'; ++value)
        magnitude = magnitude * 10u + static_cast<uint32_t>(*value - '0');
    const int32_t result = static_cast<int32_t>(negative ? 0u - magnitude : magnitude);
    return result;
}

double StructureDecimal(const char* value)
{
    static const double powers[] = {1e-9, 1e-8, 1e-7, 1e-6, 1e-5, 1e-4, 1e-3, 1e-2, 1e-1, 1.0,
                                    1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9};
    bool negative = false;
    bool exponentNegative = false;
    bool inExponent = false;
    bool inFraction = false;
    bool digits = false;
    uint64_t mantissa = 0;
    int64_t fractionDigits = 0;
    int64_t exponent = 0;
    for (const char* p = value;; ++p)
    {
        const char c = *p;
        if (c == '-')
        {
            if (inExponent)
                exponentNegative = true;
            else
                negative = true;
        }
        else if (c == '+')
        {
            if (!inExponent)
                break;
        }
        else if (c == '.' && !inExponent)
            inFraction = true;
        else if (c >= '0' && c <= '9')
        {
            if (inExponent)
            {
                if (exponent < 100000)
                    exponent = exponent * 10 + (c - '0');
            }
            else
            {
                mantissa = mantissa * 10u + static_cast<uint64_t>(c - '0');
                digits = true;
                if (inFraction)
                    ++fractionDigits;
            }
        }
        else if (c == 'e' || c == 'E')
            inExponent = true;
        else
            break;
    }
    if (!digits)
        return std::numeric_limits<double>::quiet_NaN();
    const int64_t power = (exponentNegative ? -exponent : exponent) - fractionDigits;
    double result = static_cast<double>(mantissa);
    result *= (power >= -9 && power <= 9) ? powers[power + 9] : std::pow(10.0, static_cast<double>(power));
    return negative ? -result : result;
}

// The residue thread reads a chain's atoms where they are while the chains grow: a chain that moved by copying
// would leave it reading freed memory.
static_assert(std::is_nothrow_move_constructible_v<MolecularChain>);

// What the residue thread makes of one residue; moved into the residue when the thread has ended.
struct StructureReader::ResidueWork
{
    size_t chain = 0;
    size_t residue = 0;
    std::array<char, 3> name{' ', ' ', ' '};
    std::vector<Atom> atoms;
    std::vector<MolecularBond> bonds;
};

// The second thread of a read: runs the reading thread's steps of completing residues (copy atoms from a chain,
// add a residue's template bonds) in the order they were handed over. The steps go over in batches, so that the
// threads meet once per few hundred residues, not per residue. A step reads atoms of a chain in place: the
// reading thread lets the thread run dry (Drain) before a chain's atoms would move.
class StructureReader::ResidueThread
{
public:
    explicit ResidueThread(StructureReader& reader) : m_reader(reader), m_thread([this] { Run(); }) {}
    ~ResidueThread()
    {
        try
        {
            Stop();
        }
        catch (...)
        {
            // Out of memory handing the last steps over: the read is failing with that, the steps are dropped.
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_stop = true;
            }
            m_wake.notify_one();
            if (m_thread.joinable())
                m_thread.join();
        }
    }
    ResidueThread(const ResidueThread&) = delete;
    ResidueThread& operator=(const ResidueThread&) = delete;

    // A record for a residue just added to the chain; it stays in place while the thread lives.
    ResidueWork& NewResidue(size_t chain, size_t residue, const std::array<char, 3>& name)
    {
        ResidueWork& work = m_works.emplace_back();
        work.chain = chain;
        work.residue = residue;
        work.name = name;
        return work;
    }
    void CopyAtoms(ResidueWork& work, const Atom* atoms, size_t count) { Add({&work, atoms, count}); }
    void ApplyTemplate(ResidueWork& work) { Add({&work, nullptr, 0}); }
    // Has the pages of a chain's new atom storage made ready at once, ahead of the reading thread's writes: the
    // first write to each fresh page is what a read of a large file spends most on.
    void Prepare(const Atom* atoms, size_t count)
    {
        Add({nullptr, atoms, count});
        Submit();
    }
    // Returns when every step handed over has run.
    void Drain()
    {
        Submit();
        std::unique_lock<std::mutex> lock(m_mutex);
        m_ran.wait(lock, [this] { return m_done == m_submitted; });
    }
    // Runs what is left and ends the thread; throws when the steps left cannot be handed over.
    void Stop()
    {
        if (!m_thread.joinable())
            return;
        Submit();
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_one();
        m_thread.join();
    }
    std::deque<ResidueWork>& Works() { return m_works; }
    // After Stop: the names of the residues without a template, in order, and what the thread threw.
    const std::vector<std::array<char, 3>>& Missing() const { return m_missing; }
    std::exception_ptr Failure() const { return m_failure; }

private:
    struct Step
    {
        ResidueWork* work; // null: prepare the pages of the atoms
        const Atom* atoms; // null: apply the template
        size_t count;
    };
    void Add(const Step& step)
    {
        m_pending.push_back(step);
        if (m_pending.size() >= 512)
            Submit();
    }
    void Submit()
    {
        if (m_pending.empty())
            return;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_queue.insert(m_queue.end(), m_pending.begin(), m_pending.end());
            m_submitted += m_pending.size();
        }
        m_pending.clear();
        m_wake.notify_one();
    }
    void Run()
    {
        {
            const std::unique_ptr<char[]> probe(new char[64]);
            AdviseHugePages(probe.get());
        }
        std::vector<Step> steps;
        for (;;)
        {
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_wake.wait(lock, [this] { return !m_queue.empty() || m_stop; });
                if (m_queue.empty())
                    return;
                steps.swap(m_queue);
            }
            // After a failure the later steps are skipped: the read gives up with it.
            if (!m_failure)
            {
                try
                {
                    for (const Step& step : steps)
                    {
                        if (!step.work)
                        {
                            PreparePages(step.atoms, step.count * sizeof(Atom));
                            continue;
                        }
                        ResidueWork& work = *step.work;
                        if (step.atoms)
                        {
                            work.atoms.insert(work.atoms.end(), step.atoms, step.atoms + step.count);
                            AdviseHugePages(work.atoms.data());
                        }
                        else
                            m_reader.ApplyTemplate(work.name, work.atoms, work.bonds, &m_missing);
                    }
                }
                catch (...)
                {
                    m_failure = std::current_exception();
                }
            }
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_done += steps.size();
            }
            m_ran.notify_one();
            steps.clear();
        }
    }

    // Faults the pages in without touching their bytes (where the kernel can; nothing otherwise).
    static void PreparePages(const void* begin, size_t bytes)
    {
#ifdef MADV_POPULATE_WRITE
        const uintptr_t page = uintptr_t(::sysconf(_SC_PAGESIZE));
        const uintptr_t first = uintptr_t(begin) / page * page;
        const uintptr_t end = (uintptr_t(begin) + bytes + page - 1) / page * page;
        if (bytes > 0)
            ::madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_WRITE);
#else
        (void)begin;
        (void)bytes;
#endif
    }

    // The residues' atoms and bonds are most of a structure's memory, and fresh pages cost most in a read (a
    // fault per 4 KB page). The allocator gives a thread other than the first its own heaps, each a mapping of
    // 64 MB at an address that is a multiple of that size; the thread's allocations are small and come from
    // there. Marking such a heap as worth huge pages when the thread first allocates in it (a hint: nothing
    // changes in what the memory holds) has its fresh memory come 2 MB at a time. An address in the main heap
    // (below the program break) is left alone.
    void AdviseHugePages(const void* allocated)
    {
#ifdef MADV_HUGEPAGE
        constexpr uintptr_t k_heap = uintptr_t(64) << 20;
        const uintptr_t heap = uintptr_t(allocated) / k_heap * k_heap;
        if (!allocated || heap == m_advisedHeap || uintptr_t(allocated) < uintptr_t(::sbrk(0)))
            return;
        m_advisedHeap = heap;
        ::madvise(reinterpret_cast<void*>(heap), k_heap, MADV_HUGEPAGE);
#else
        (void)allocated;
#endif
    }

    StructureReader& m_reader;
    uintptr_t m_advisedHeap = 0;
    std::deque<ResidueWork> m_works; // the reading thread's
    std::vector<Step> m_pending;     // the reading thread's, not yet handed over
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_ran;
    std::vector<Step> m_queue;
    size_t m_submitted = 0;
    size_t m_done = 0;
    bool m_stop = false;
    std::vector<std::array<char, 3>> m_missing; // the thread's until it ends
    std::exception_ptr m_failure;
    std::thread m_thread; // last: it starts once everything above is made
};

bool StructureReader::BeginResidueThread()
{
    EndResidueThread();
    try
    {
        m_residueThread = std::make_unique<ResidueThread>(*this);
    }
    catch (const std::system_error&)
    {
        return false;
    }
    m_chainLastWork.assign(m_structure->chains.size(), nullptr);
    return true;
}

void StructureReader::EndResidueThread()
{
    if (!m_residueThread)
        return;
    const std::unique_ptr<ResidueThread> thread = std::move(m_residueThread);
    m_chainLastWork.clear();
    thread->Stop();
    for (ResidueWork& work : thread->Works())
    {
        MolecularResidue& residue = m_structure->chains[work.chain].residues[work.residue];
        residue.atoms = std::move(work.atoms);
        residue.bonds = std::move(work.bonds);
    }
    for (const std::array<char, 3>& name : thread->Missing())
        Print(0, "Residue information for \"%.3s\" not found in HET Dictionary\n", name.data());
    if (thread->Failure())
        std::rethrow_exception(thread->Failure());
}

StructureReader::StructureReader()
{
    m_defaultStyle.green = 204;
    m_defaultStyle.radius = 0.9f;
    InitElementStyles();
    StructureLoadDictionary();
}

StructureReader::~StructureReader()
{
    // The thread may still hold steps of a read that threw: it runs them on the structure, which lives until here.
    m_residueThread.reset();
}

void StructureReader::InitElementStyles()
{
    struct Entry
    {
        const char* symbol;
        uint32_t r, g, b;
        float radius;
    };
    static const Entry entries[] = {
        {"C ", 35, 35, 35, 0.85f},    {"CA", 61, 255, 0, 0.9f},     {"CO", 240, 144, 160, 0.9f},
        {"CU", 200, 128, 51, 0.9f},   {"FE", 224, 102, 51, 0.9f},   {"H ", 255, 255, 255, 0.6f},
        {"K ", 143, 64, 212, 0.9f},   {"MG", 138, 255, 0, 0.9f},    {"MN", 156, 122, 199, 0.9f},
        {"N ", 135, 200, 255, 0.775f}, {"NA", 171, 92, 242, 0.9f},  {"O ", 255, 13, 13, 0.76f},
        {"P ", 254, 128, 0, 0.9f},    {"S ", 255, 255, 48, 0.9f},   {"V ", 166, 166, 171, 0.9f},
        {"ZN", 125, 128, 176, 0.9f},
    };
    for (const Entry& e : entries)
    {
        const int slot = StructureStyleSlot(e.symbol[0], e.symbol[1]);
        ElementStyle& style = m_styles[static_cast<size_t>(slot)];
        style.symbol = {e.symbol[0], e.symbol[1]};
        style.red = e.r;
        style.green = e.g;
        style.blue = e.b;
        style.radius = e.radius;
        m_styleFilled[static_cast<size_t>(slot)] = true;
    }
}

void StructureReader::SetElementStyle(Atom& atom, char s0, char s1) const
{
    // Bytes above 127 have no slot of their own: the default style.
    if (static_cast<signed char>(s0) < 0 || static_cast<signed char>(s1) < 0)
    {
        atom.style = m_defaultStyle;
        return;
    }
    const size_t slot = static_cast<size_t>(StructureStyleSlot(s0, s1));
    atom.style = m_styleFilled[slot] ? m_styles[slot] : m_defaultStyle;
}

void StructureReader::ApplyResidueTemplate(MolecularResidue& residue)
{
    ApplyTemplate(residue.name, residue.atoms, residue.bonds, nullptr);
}

void StructureReader::ApplyTemplate(const std::array<char, 3>& residueName, const std::vector<Atom>& atoms,
                                    std::vector<MolecularBond>& bonds, std::vector<std::array<char, 3>>* missing)
{
    const uint32_t key = uint32_t(uint8_t(residueName[0])) | uint32_t(uint8_t(residueName[1])) << 8 |
                         uint32_t(uint8_t(residueName[2])) << 16;
    auto cached = m_templateCache.find(key);
    if (cached == m_templateCache.end())
    {
        const int64_t entry = FindTemplateEntry(residueName.data());
        if (entry < 0 || IsCancelled())
        {
            if (missing)
                missing->push_back(residueName);
            else
                Print(0, "Residue information for \"%.3s\" not found in HET Dictionary\n", residueName.data());
            return;
        }
        cached = m_templateCache.emplace(key, ReadTemplate(entry)).first;
    }
    Template& found = cached->second;
    // Each name's atom: the first of the residue named as the template name (4 bytes), or named with a leading
    // blank and the template name's first three bytes. Residues of one name mostly list the same atom names in
    // the same order: the bonds found for the last such list are taken again.
    m_atomNames.resize(atoms.size());
    for (size_t i = 0; i < atoms.size(); ++i)
        std::memcpy(&m_atomNames[i], atoms[i].name.data(), 4);
    if (!found.lastUsed || found.lastAtomNames != m_atomNames)
    {
        m_namedAtoms.assign(found.names.size(), -1);
        for (size_t n = 0; n < found.names.size(); ++n)
        {
            const Template::Name& name = found.names[n];
            for (size_t i = 0; i < m_atomNames.size(); ++i)
            {
                const uint32_t bytes = m_atomNames[i];
                if ((bytes & name.wholeMask) == name.whole ||
                    ((bytes & 0xFF) == uint32_t(' ') && ((bytes >> 8) & name.shiftedMask) == name.shifted))
                {
                    m_namedAtoms[n] = int32_t(i);
                    break;
                }
            }
        }
        found.lastBonds.clear();
        for (const auto& [a, b] : found.bonds)
            if (m_namedAtoms[a] >= 0 && m_namedAtoms[b] >= 0)
                found.lastBonds.emplace_back(uint32_t(m_namedAtoms[a]), uint32_t(m_namedAtoms[b]));
        found.lastAtomNames = m_atomNames;
        found.lastUsed = true;
    }
    // Each bond is copied from a blank one and then given its atoms: building it as one value first clears and
    // copies a bond-sized temporary per bond (the clear alone took a third of this function's own time).
    bonds.reserve(bonds.size() + found.lastBonds.size());
    static const MolecularBond s_blank{};
    for (const auto& [a, b] : found.lastBonds)
    {
        MolecularBond& bond = bonds.emplace_back(s_blank);
        bond.first = atoms[a];
        bond.second = atoms[b];
    }
}

int64_t StructureReader::FindTemplateEntry(const char* residueName) const
{
    const StructureResidueDictionary& dictionary = StructureDictionary();
    if (!dictionary.loaded)
        return -1;
    int64_t low = 0;
    int64_t high = static_cast<int64_t>(dictionary.index.size() / 12) - 1;
    while (low <= high && !IsCancelled())
    {
        const int64_t middle = low + (high - low) / 2;
        const int order = std::strncmp(dictionary.index.data() + middle * 12, residueName, 3);
        if (order == 0)
            return middle;
        if (order < 0)
            low = middle + 1;
        else
            high = middle - 1;
    }
    return -1;
}

StructureReader::Template StructureReader::ReadTemplate(int64_t entry) const
{
    const StructureResidueDictionary& dictionary = StructureDictionary();
    const char* record = dictionary.index.data() + entry * 12;
    size_t offset = StructureLittleEndian32(record + 4);
    const int32_t atoms = static_cast<int32_t>(StructureLittleEndian32(record + 8));
    const std::vector<char>& templates = dictionary.templates;
    Template result;
    std::vector<uint32_t> raw; // the names' four bytes, to find repeats
    const auto nameIndex = [&](const char* name) {
        uint32_t bytes = 0;
        std::memcpy(&bytes, name, 4);
        const auto at = std::find(raw.begin(), raw.end(), bytes);
        if (at != raw.end())
            return uint32_t(at - raw.begin());
        raw.push_back(bytes);
        const auto [whole, wholeMask] = StructureTemplateName(name, 4);
        const auto [shifted, shiftedMask] = StructureTemplateName(name, 3);
        result.names.push_back({whole, wholeMask, shifted, shiftedMask});
        return uint32_t(raw.size() - 1);
    };
    for (int32_t i = 0; i < atoms; ++i)
    {
        // A record that would run past the data ends the template.
        if (offset > templates.size() || templates.size() - offset < 5)
            break;
        const char* name = templates.data() + offset;
        const size_t partners = uint8_t(name[4]);
        if (templates.size() - offset - 5 < partners * 4)
            break;
        offset += 5 + partners * 4;
        const uint32_t first = nameIndex(name);
        for (size_t k = 0; k < partners; ++k)
            result.bonds.emplace_back(first, nameIndex(name + 5 + 4 * k));
    }
    return result;
}

void StructureReader::NewStructure()
{
    m_structure = std::make_unique<MolecularStructure>();
    m_currentChain = -1;
    m_chainInsertionCodes.clear();
    m_chainAtomsInResidues.clear();
    m_expectedChainAtoms.clear();
}

void StructureReader::SetProgress(int64_t position, int64_t size)
{
    if (size > 0 && position >= 0)
        m_progress.store(static_cast<int32_t>((position * 100 + size / 2) / size));
}

void StructureReader::CopyResidueAtoms(size_t chain)
{
    // Only the chain's last residue can lack atoms: every other one was completed when the next one began.
    MolecularChain& c = m_structure->chains[chain];
    size_t& copied = m_chainAtomsInResidues[chain];
    if (!c.residues.empty() && copied < c.atoms.size())
    {
        if (m_residueThread)
            m_residueThread->CopyAtoms(*m_chainLastWork[chain], c.atoms.data() + copied, c.atoms.size() - copied);
        else
        {
            std::vector<Atom>& atoms = c.residues.back().atoms;
            atoms.insert(atoms.end(), c.atoms.begin() + static_cast<std::ptrdiff_t>(copied), c.atoms.end());
        }
    }
    copied = c.atoms.size();
}

void StructureReader::ApplyLastResidueTemplate(size_t chain)
{
    MolecularChain& c = m_structure->chains[chain];
    if (c.residues.empty())
        return;
    if (m_residueThread)
        m_residueThread->ApplyTemplate(*m_chainLastWork[chain]);
    else
        ApplyResidueTemplate(c.residues.back());
}

void StructureReader::CompleteCurrentChain()
{
    if (m_currentChain < 0)
        return;
    CopyResidueAtoms(static_cast<size_t>(m_currentChain));
    ApplyLastResidueTemplate(static_cast<size_t>(m_currentChain));
}

void StructureReader::FinishChains()
{
    for (size_t c = 0; c < m_structure->chains.size(); ++c)
        CopyResidueAtoms(c);
}

void StructureReader::AddAtom(const Atom& atom, bool compareWholeChainId, bool lockResidues, char insertionCode)
{
    auto& chains = m_structure->chains;
    auto same = [&](const MolecularChain& chain) {
        return chain.id[0] == atom.chain[0] && (!compareWholeChainId || chain.id[1] == atom.chain[1]);
    };
    if (m_currentChain < 0 || !same(chains[static_cast<size_t>(m_currentChain)]))
    {
        int64_t found = -1;
        for (size_t i = 0; i < chains.size(); ++i)
            if (same(chains[i]))
            {
                found = static_cast<int64_t>(i);
                break;
            }
        if (found < 0)
        {
            CompleteCurrentChain();
            MolecularChain chain;
            chain.id = compareWholeChainId ? atom.chain : std::array<char, 2>{atom.chain[0], ' '};
            if (!m_expectedChainAtoms.empty())
            {
                // Only a saving: a count that cannot be had at once (a file of bare atom lines) is left to grow.
                try
                {
                    chain.atoms.reserve(m_expectedChainAtoms[uint8_t(atom.chain[0])]);
                    if (m_residueThread)
                        m_residueThread->Prepare(chain.atoms.data(), chain.atoms.capacity());
                }
                catch (const std::bad_alloc&)
                {
                }
            }
            chains.push_back(std::move(chain));
            m_chainInsertionCodes.push_back(' ');
            m_chainAtomsInResidues.push_back(0);
            if (m_residueThread)
                m_chainLastWork.push_back(nullptr);
            found = static_cast<int64_t>(chains.size() - 1);
        }
        m_currentChain = found;
    }
    MolecularChain& chain = chains[static_cast<size_t>(m_currentChain)];
    char& lastInsertionCode = m_chainInsertionCodes[static_cast<size_t>(m_currentChain)];
    if (chain.residues.empty() || chain.residues.back().sequenceNumber != atom.residueSequenceNumber ||
        lastInsertionCode != insertionCode)
    {
        lastInsertionCode = insertionCode;
        CopyResidueAtoms(static_cast<size_t>(m_currentChain));
        ApplyLastResidueTemplate(static_cast<size_t>(m_currentChain));
        MolecularResidue residue;
        residue.name = atom.residueName;
        residue.sequenceNumber = atom.residueSequenceNumber;
        std::unique_lock<std::mutex> lock(m_residueMutex, std::defer_lock);
        if (lockResidues)
            lock.lock();
        chain.residues.push_back(std::move(residue));
        if (m_residueThread)
            m_chainLastWork[static_cast<size_t>(m_currentChain)] = &m_residueThread->NewResidue(
                static_cast<size_t>(m_currentChain), chain.residues.size() - 1, atom.residueName);
    }
    // The residue thread copies atoms from where they are: it has to be done with them before they move.
    if (m_residueThread && chain.atoms.size() == chain.atoms.capacity())
        m_residueThread->Drain();
    chain.atoms.push_back(atom);
}

// ---- PDB ------------------------------------------------------------------------------------------------------

namespace
{

// The lines of a file read in pieces into one buffer (a piece at a time, not the whole file), each without its
// delimiter; a line is valid until the next one is asked for.
class StructureLines
{
public:
    explicit StructureLines(const std::string& path) : m_path(path), m_stream(path, std::ios::binary) {}

    // The file's size, 0 when it cannot be read or is no regular file (a folder opens, and seeks to no end).
    int64_t Size()
    {
        std::error_code error;
        if (!m_stream || !std::filesystem::is_regular_file(m_path, error))
            return 0;
        m_stream.seekg(0, std::ios::end);
        const std::streamoff end = m_stream.tellg();
        Rewind();
        return end > 0 ? int64_t(end) : 0;
    }
    void Rewind()
    {
        m_stream.clear();
        m_stream.seekg(0);
        m_start = m_filled = 0;
        m_offset = 0;
        m_end = false;
    }
    // The next line, and the offset in the file of the line after it; false past the last line (a delimiter
    // at the very end ends the last line, it starts no empty one).
    bool Next(char delimiter, std::string_view& line, int64_t& next)
    {
        for (;;)
        {
            const char* begin = m_buffer.data() + m_start;
            const size_t left = m_filled - m_start;
            if (const void* found = std::memchr(begin, delimiter, left))
            {
                const size_t length = size_t(static_cast<const char*>(found) - begin);
                line = std::string_view(begin, length);
                m_start += length + 1;
                next = m_offset + int64_t(m_start);
                m_sawDelimiter = true;
                return true;
            }
            if (m_end)
            {
                if (left == 0)
                    return false;
                line = std::string_view(begin, left);
                m_start = m_filled;
                next = m_offset + int64_t(m_filled);
                return true;
            }
            // The unfinished line moves to the front; a line longer than the buffer doubles it.
            std::memmove(m_buffer.data(), begin, left);
            m_offset += int64_t(m_start);
            m_start = 0;
            m_filled = left;
            if (m_filled == m_buffer.size())
                m_buffer.resize(2 * m_buffer.size());
            m_stream.read(m_buffer.data() + m_filled, std::streamsize(m_buffer.size() - m_filled));
            const std::streamsize got = m_stream.gcount();
            m_filled += size_t(got);
            m_end = got <= 0;
        }
    }
    bool SawDelimiter() const { return m_sawDelimiter; }

private:
    std::string m_path;
    std::ifstream m_stream;
    std::vector<char> m_buffer = std::vector<char>(size_t(1) << 20);
    size_t m_start = 0;
    size_t m_filled = 0;
    int64_t m_offset = 0; // of m_buffer[0] in the file
    bool m_end = false;
    bool m_sawDelimiter = false;
};

bool StructureIsAtomRecord(std::string_view line)
{
    return line.size() >= 6 && (line.compare(0, 4, "ATOM") == 0 || line.compare(0, 6, "HETATM") == 0);
}

} // namespace

MolecularStructure* PDBReader::Read(const std::string& path)
{
    if (IsCancelled())
        return nullptr;
    StructureLines lines(path);
    const int64_t size = lines.Size();
    if (size <= 0)
    {
        NotificationMessage("Error parsing \"%s\". File size is 0.", path.c_str());
        return nullptr;
    }
    NewStructure();
    m_serialIndex.clear();
    m_bondPairs.clear();
    // A first pass counts the atom records per chain id as the reading will sort them (a record too short for
    // the column has a blank id), so that each chain's atoms are allocated once, and finds the delimiter: without
    // a line feed anywhere, the lines end with carriage returns (and are not counted).
    std::string_view line;
    int64_t next = 0;
    m_expectedChainAtoms.assign(256, 0);
    while (!IsCancelled() && lines.Next('\n', line, next))
        if (StructureIsAtomRecord(line))
            ++m_expectedChainAtoms[uint8_t(line.size() >= 26 ? line[21] : ' ')];
    const char delimiter = lines.SawDelimiter() ? '\n' : '\r';
    if (delimiter != '\n')
        m_expectedChainAtoms.clear();
    lines.Rewind();
    // Ends the residue thread on every way out of the read: a read that fails for the file or throws drops
    // what the thread threw.
    struct ResidueThreadEnd
    {
        PDBReader& reader;
        ~ResidueThreadEnd()
        {
            try
            {
                reader.EndResidueThread();
            }
            catch (...)
            {
            }
        }
    } residueThreadEnd{*this};
    if (m_threads == Threads::Two ||
        (m_threads == Threads::Automatic && size >= (int64_t(1) << 20) && Platform::UsableProcessorCount() >= 2))
        BeginResidueThread();
    int64_t lineNumber = 0;
    while (!IsCancelled() && lines.Next(delimiter, line, next))
    {
        ++lineNumber;
        if ((lineNumber & 1023) == 0)
            SetProgress(std::min(next, size), size);
        if (StructureIsAtomRecord(line))
        {
            if (!ReadAtomRecord(line, path, lineNumber))
                return nullptr;
        }
        else if (line.size() >= 11 && line.compare(0, 6, "CONECT") == 0)
            ReadConnectRecord(line);
    }
    if (IsCancelled())
        return nullptr;
    CompleteCurrentChain();
    FinishChains();
    EndResidueThread();
    if (IsCancelled())
        return nullptr;
    SetProgress(size, size);
    return m_structure.get();
}

bool PDBReader::ReadAtomRecord(std::string_view line, const std::string& path, int64_t lineNumber)
{
    Atom atom;
    const size_t n = line.size();
    char s0 = ' ';
    char s1 = ' ';
    if (n >= 78 && line[76] != ' ')
    {
        s0 = line[76];
        s1 = line[77];
    }
    else if (n >= 78 && line[77] != ' ')
        s0 = line[77];
    else if (n >= 14)
    {
        s0 = line[12];
        s1 = line[13];
        if (s0 == ' ')
        {
            s0 = line[13];
            s1 = ' ';
        }
    }
    char insertionCode = ' ';
    if (n >= 26)
    {
        SetElementStyle(atom, s0, s1);
        atom.serial = StructureHybrid36(line, 6, 5);
        atom.residueSequenceNumber = StructureHybrid36(line, 22, 4);
        atom.name = {line[12], line[13], line[14], line[15]};
        atom.residueName = {line[17], line[18], line[19]};
        atom.chain = {line[21], ' '};
        if (n >= 27)
            insertionCode = line[26];
    }
    if (n >= 54)
    {
        float* coordinates[3] = {&atom.x, &atom.y, &atom.z};
        for (int i = 0; i < 3; ++i)
        {
            char field[9];
            std::memcpy(field, line.data() + 30 + 8 * static_cast<size_t>(i), 8);
            field[8] = '\0';
            float value = 0.0f;
            if (!StructurePdbCoordinate(field, value))
            {
                // What the residues completed so far logged comes first, as in a read on one thread.
                EndResidueThread();
                NotificationMessage("Error parsing \"%s\".\n%s record is malformed on line %d.", path.c_str(),
                                    line.compare(0, 4, "ATOM") == 0 ? "ATOM" : "HETATM",
                                    static_cast<int>(lineNumber));
                return false;
            }
            *coordinates[i] = value;
        }
    }
    // Left-justify a residue name written with leading blanks.
    auto& name = atom.residueName;
    while (name[0] == ' ' && (name[1] != ' ' || name[2] != ' '))
    {
        name = {name[1], name[2], ' '};
    }
    AddAtom(atom, false, true, insertionCode);
    m_serialIndexStale = true;
    return true;
}

void PDBReader::ReadConnectRecord(std::string_view line)
{
    // The first atom of each serial number, in chain order; rebuilt when atoms came since the last CONECT.
    if (m_serialIndexStale)
    {
        m_serialIndex.clear();
        for (size_t c = 0; c < m_structure->chains.size(); ++c)
        {
            const std::vector<Atom>& atoms = m_structure->chains[c].atoms;
            for (size_t i = 0; i < atoms.size(); ++i)
                m_serialIndex.emplace(atoms[i].serial, std::make_pair(c, i));
        }
        m_serialIndexStale = false;
    }
    auto find = [&](int64_t serial) -> const Atom* {
        if (serial == 0)
            return nullptr;
        const auto found = m_serialIndex.find(serial);
        if (found == m_serialIndex.end())
            return nullptr;
        return &m_structure->chains[found->second.first].atoms[found->second.second];
    };
    const Atom* a = find(StructureHybrid36(line, 6, 5));
    if (!a)
        return;
    for (size_t field = 0; field < 4; ++field)
    {
        const size_t first = 11 + 5 * field;
        if (first + 5 > line.size())
            break;
        const Atom* b = find(StructureHybrid36(line, first, 5));
        if (!b)
            continue;
        const auto pair = std::minmax(a->serial, b->serial);
        if (m_bondPairs.emplace(pair.first, pair.second).second)
        {
            MolecularBond bond;
            bond.first = *a;
            bond.second = *b;
            m_structure->bonds.push_back(std::move(bond));
        }
    }
}

// ---- mmCIF ----------------------------------------------------------------------------------------------------

MMCIFReader::MMCIFReader() : m_parser(std::make_unique<CifParser>())
{
    m_parser->EnablePDBxStyleDetection();
    m_parser->RegisterCategory("atom_site", [this] { OnAtomSite(); });
    m_parser->RegisterCategory("struct_conn", [this] { OnStructConn(); });
}

MMCIFReader::~MMCIFReader() = default;

MolecularStructure* MMCIFReader::Read(const std::string& path)
{
    NewStructure();
    {
        std::ifstream stream(path, std::ios::binary | std::ios::ate);
        m_fileSize = stream ? static_cast<int64_t>(stream.tellg()) : 0;
    }
    try
    {
        m_parser->ParseFile(path);
    }
    catch (const std::exception& error)
    {
        NotificationMessage("Error parsing \"%s\".\n%s.", path.c_str(), error.what());
        return nullptr;
    }
    return IsCancelled() ? nullptr : m_structure.get();
}

void MMCIFReader::OnAtomSite()
{
    CifParser& p = *m_parser;
    Atom atom;
    char insertionCode = ' ';
    auto blank = [&atom, &insertionCode] {
        atom.name = {' ', ' ', ' ', ' '};
        atom.residueName = {' ', ' ', ' '};
        atom.chain = {' ', ' '};
        atom.serial = 0;
        atom.residueSequenceNumber = 0;
        atom.x = atom.y = atom.z = 0.0f;
        insertionCode = ' ';
    };
    std::vector<CifColumnBinding> b(10);
    b[0] = {p.GetColumnIndex("id", true), true, {}, [&](const char* s, const char*) {
                atom.serial = StructureValueInteger(s);
            }};
    b[1] = {p.GetColumnIndex("type_symbol", true), true, {}, [&](const char* s, const char* e) {
                SetElementStyle(atom, s < e ? s[0] : ' ', s + 1 < e ? s[1] : ' ');
            }};
    b[2] = {p.GetColumnIndex("label_atom_id", true), true, {},
            [&](const char* s, const char* e) { StructureCopyText(atom.name.data(), 4, s, e); }};
    // Writers that leave out the optional author residue name give the label one, which is the same name.
    int32_t residueColumn = p.GetColumnIndex("auth_comp_id", false);
    if (residueColumn < 0)
        residueColumn = p.GetColumnIndex("label_comp_id", true);
    b[3] = {residueColumn, true, {},
            [&](const char* s, const char* e) { StructureCopyText(atom.residueName.data(), 3, s, e); }};
    b[4] = {p.GetColumnIndex("auth_seq_id", true), false,
            [&](const char* s) { atom.residueSequenceNumber = StructureValueInteger(s); }, {}};
    b[5] = {p.GetColumnIndex("label_asym_id", true), true, {},
            [&](const char* s, const char* e) { StructureCopyText(atom.chain.data(), 2, s, e); }};
    b[6] = {p.GetColumnIndex("Cartn_x", true), false,
            [&](const char* s) { atom.x = static_cast<float>(StructureDecimal(s)); }, {}};
    b[7] = {p.GetColumnIndex("Cartn_y", true), false,
            [&](const char* s) { atom.y = static_cast<float>(StructureDecimal(s)); }, {}};
    b[8] = {p.GetColumnIndex("Cartn_z", true), false,
            [&](const char* s) { atom.z = static_cast<float>(StructureDecimal(s)); }, {}};
    // Optional: residues that differ only by insertion code ("?" or "." for none) are residues of their own.
    b[9] = {p.GetColumnIndex("pdbx_PDB_ins_code", false), true, {}, [&](const char* s, const char* e) {
                insertionCode = s < e && *s != '?' && *s != '.' ? *s : ' ';
            }};
    while (!IsCancelled() && p.ReadRow(b))
    {
        AddAtom(atom, true, false, insertionCode);
        blank();
        const int64_t position = static_cast<int64_t>(p.GetPosition());
        if (position < m_fileSize)
            SetProgress(position, m_fileSize);
    }
    ResolvePendingBonds();
    if (!IsCancelled())
        CompleteCurrentChain();
    FinishChains();
}

void MMCIFReader::OnStructConn()
{
    CifParser& p = *m_parser;
    Atom a;
    Atom c;
    auto columns = [&](Atom& atom, const char* prefix, std::vector<CifColumnBinding>& b) {
        const std::string pre(prefix);
        b.push_back({p.GetColumnIndex(pre + "_label_atom_id", true), true, {},
                     [&atom](const char* s, const char* e) { StructureCopyText(atom.name.data(), 4, s, e); }});
        b.push_back({p.GetColumnIndex(pre + "_auth_seq_id", true), false,
                     [&atom](const char* s) { atom.residueSequenceNumber = StructureValueInteger(s); }, {}});
        b.push_back({p.GetColumnIndex(pre + "_label_asym_id", true), true, {},
                     [&atom](const char* s, const char* e) { StructureCopyText(atom.chain.data(), 2, s, e); }});
    };
    std::vector<CifColumnBinding> b;
    columns(a, "ptnr1", b);
    columns(c, "ptnr2", b);
    while (!IsCancelled() && p.ReadRow(b))
    {
        MolecularBond bond;
        bond.first = a;
        bond.second = c;
        m_pendingBonds.push_back(std::move(bond));
        a = Atom();
        c = Atom();
        const int64_t position = static_cast<int64_t>(p.GetPosition());
        if (position < m_fileSize)
            SetProgress(position, m_fileSize);
    }
}

void MMCIFReader::ResolvePendingBonds()
{
    auto find = [&](const Atom& side) -> const Atom* {
        for (const MolecularChain& chain : m_structure->chains)
        {
            if (chain.id != side.chain)
                continue;
            for (const Atom& atom : chain.atoms)
                if (atom.residueSequenceNumber == side.residueSequenceNumber && atom.name == side.name)
                    return &atom;
        }
        return nullptr;
    };
    for (const MolecularBond& pending : m_pendingBonds)
    {
        if (IsCancelled())
            return;
        const Atom* a = find(pending.first);
        const Atom* b = find(pending.second);
        if (a && b && a->serial != 0 && b->serial != 0)
        {
            MolecularBond bond;
            bond.first = *a;
            bond.second = *b;
            m_structure->bonds.push_back(std::move(bond));
        }
    }
}
