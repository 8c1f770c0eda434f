#pragma once

// Readers of molecular structure files into MolecularStructure values: PDBReader for the fixed-column text
// format (".pdb", ".ent", ".brk") and MMCIFReader for PDBx/mmCIF (".cif") through the CIF reader. Both group
// atoms into chains by chain id and into residues by runs of equal residue numbers and insertion codes (in PDB
// files, numbers past the decimal columns in the hybrid-36 form are read), complete every residue
// (ApplyResidueTemplate), give each atom the style of its element and add the bonds the file names.
// Read runs on the caller's thread; Cancel and GetProgress may be called from any other.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Framework/QVRecordsStructure.h"
#include "TsApi.h"

class CifParser;

class TS_API StructureReader
{
public:
    StructureReader();
    virtual ~StructureReader();
    StructureReader(const StructureReader&) = delete;
    StructureReader& operator=(const StructureReader&) = delete;

    // The structure read (owned by the reader until the next read), or null when the read failed (a message
    // was shown) or the reader was cancelled.
    virtual MolecularStructure* Read(const std::string& path) = 0;
    // Final: every running and later read returns null.
    void Cancel() { m_cancelled.exchange(true); }
    bool IsCancelled() const { return m_cancelled.load(); }
    int32_t GetProgress() const { return m_progress.load(); }

    // Copies the style of the element symbol (two characters, one-letter symbols followed by a blank).
    void SetElementStyle(Atom& atom, char s0, char s1) const;
    // Adds the bonds between the residue's atoms that its residue template lists; a residue without a
    // template keeps its atoms unbonded (and is logged). The templates are the resources "het_dictionary_header"
    // and "het_dictionary", read by the first reader that finds them.
    void ApplyResidueTemplate(MolecularResidue& residue);

protected:
    void InitElementStyles();
    void NewStructure();
    void SetProgress(int64_t position, int64_t size);
    // Appends the atom to the chain of its id (found or created) and to the residue of its number and
    // insertion code (52, 52A and 52B are three residues). A residue's atoms are copied from its chain's in one
    // piece when the residue is completed or the chains are finished: until then the last residue of a chain may
    // lack its latest atoms.
    void AddAtom(const Atom& atom, bool compareWholeChainId, bool lockResidues, char insertionCode = ' ');
    void CompleteCurrentChain();
    // Gives the last residue of every chain its atoms (completed or not); the structure is whole afterwards
    // (after EndResidueThread when a residue thread was begun).
    void FinishChains();
    // From here on the residues are completed (their atoms copied from their chain's, their template bonds
    // added) on a second thread, in the order the reading asks for it, while the caller's thread reads on; the
    // structure is the same to the atom. False when no thread could be started (the read goes on in one).
    bool BeginResidueThread();
    // Waits for the residue thread, gives the residues what it made and logs the residues it found no template
    // for; rethrows what the thread threw. Nothing without a residue thread.
    void EndResidueThread();
    // Atoms expected per chain id (its first byte), reserved when the chain is created; empty: none known.
    std::vector<uint32_t> m_expectedChainAtoms;

    std::unique_ptr<MolecularStructure> m_structure;
    std::mutex m_residueMutex;

private:
    std::array<ElementStyle, 729> m_styles{};
    std::array<bool, 729> m_styleFilled{};
    ElementStyle m_defaultStyle;
    std::atomic<bool> m_cancelled{false};
    std::atomic<int32_t> m_progress{0};
    int64_t m_currentChain = -1;
    std::vector<char> m_chainInsertionCodes; // per chain: the insertion code of its last residue
    std::vector<size_t> m_chainAtomsInResidues; // per chain: how many of its atoms its residues hold
    void CopyResidueAtoms(size_t chain);
    // Completes the chain's last residue (its template bonds), here or on the residue thread.
    void ApplyLastResidueTemplate(size_t chain);
    class ResidueThread;
    struct ResidueWork;
    std::unique_ptr<ResidueThread> m_residueThread;
    std::vector<ResidueWork*> m_chainLastWork; // per chain: the residue thread's record of its last residue
    // ApplyResidueTemplate on a residue's name, atoms and bonds; a residue without a template is logged, or, when
    // `missing` is given, its name is added there.
    void ApplyTemplate(const std::array<char, 3>& residueName, const std::vector<Atom>& atoms,
                       std::vector<MolecularBond>& bonds, std::vector<std::array<char, 3>>* missing);
    // A residue template read for matching: the distinct atom names of its records (each as the bytes a name
    // is compared by, with their mask, whole and as the last three bytes of a name with a leading blank), and
    // every pair a record bonds, as indices into those names, in the order of the records.
    struct Template
    {
        struct Name
        {
            uint32_t whole, wholeMask, shifted, shiftedMask;
        };
        std::vector<Name> names;
        std::vector<std::pair<uint32_t, uint32_t>> bonds;
        // The atom names (4 bytes each) of the last residue the template was applied to, and its bonds as
        // pairs of indices into its atoms.
        bool lastUsed = false;
        std::vector<uint32_t> lastAtomNames;
        std::vector<std::pair<uint32_t, uint32_t>> lastBonds;
    };
    std::unordered_map<uint32_t, Template> m_templateCache; // residue name (3 bytes) to its template
    int64_t FindTemplateEntry(const char* residueName) const;
    Template ReadTemplate(int64_t entry) const;
    // Scratch of ApplyResidueTemplate: the residue's atom names (4 bytes each) and per template name the residue
    // atom it names (-1: none).
    std::vector<uint32_t> m_atomNames;
    std::vector<int32_t> m_namedAtoms;
};

class TS_API PDBReader : public StructureReader
{
public:
    // Automatic: the residues of a file of a megabyte or more are completed on a second thread when the process
    // may run on two processors or more. The structure is the same either way.
    enum class Threads
    {
        Automatic,
        One,
        Two,
    };
    void SetThreads(Threads threads) { m_threads = threads; }
    MolecularStructure* Read(const std::string& path) override;

private:
    Threads m_threads = Threads::Automatic;
    bool ReadAtomRecord(std::string_view line, const std::string& path, int64_t lineNumber);
    void ReadConnectRecord(std::string_view line);

    // Serial number to (chain, atom) of its first atom, for the CONECT records.
    std::unordered_map<int64_t, std::pair<size_t, size_t>> m_serialIndex;
    bool m_serialIndexStale = true;
    std::set<std::pair<int64_t, int64_t>> m_bondPairs; // the bonds' serials, smaller first
};

class TS_API MMCIFReader : public StructureReader
{
public:
    MMCIFReader();
    ~MMCIFReader() override;
    MolecularStructure* Read(const std::string& path) override;

private:
    void OnAtomSite();
    void OnStructConn();
    void ResolvePendingBonds();

    std::unique_ptr<CifParser> m_parser;
    int64_t m_fileSize = 0;
    std::vector<MolecularBond> m_pendingBonds;
};

// Number rules of the mmCIF reader, exposed for tests: an optional "-" and decimal digits (32-bit), and the
// coordinate rule ("+" ends the number, no digit gives NaN).
TS_API int64_t StructureValueInteger(const char* value);
TS_API double StructureDecimal(const char* value);
