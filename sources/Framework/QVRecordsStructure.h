#pragma once

// The molecular structure model and its stored form: the value of a project's "embeddedPDBs::" records and
// the content of a structure cache file ("<name>.bin"). Declared in the framework so that the project store
// can read and check such records without the structure manager.
//
// Stored form (QVSerialisation, little-endian; strings and lists are an int32 count and the items; every
// version word is written as the uint32 1 and read and ignored):
//   structure  version | name (int32 n, n bytes) | int32 chain count, chains | int32 bond count, bonds
//   chain      version | id (2 bytes) | int32 atom count, atoms | int32 residue count, residues
//   residue    version | name (3 bytes) | int64 sequence number | int32 bond count, bonds | int32 atom count, atoms
//   bond       version | first atom | second atom
//   atom (63 bytes)
//     0 version | 4 name (4 bytes) | 8 residue name (3 bytes) | 11 int64 serial | 19 int64 residue number
//     27 float x | 31 float y | 35 float z | 39 chain (2 bytes) | 41 style version | 45 symbol (2 bytes)
//     47 uint32 red | 51 uint32 green | 55 uint32 blue | 59 float radius
// An empty structure takes 16 bytes. Members marked "not stored" keep their values when a record is read
// into an existing object.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "Framework/QVRecordsSerialisation.h"

class InteractivePoint;

// The place of a version word in a record: always written as 1; the value read is not kept.
struct StructureVersionWord
{
};

struct ElementStyle
{
    StructureVersionWord version;
    std::array<char, 2> symbol{' ', ' '};
    uint32_t red = 0;
    uint32_t green = 0;
    uint32_t blue = 0;
    float radius = 0.0f;
};

struct Atom
{
    StructureVersionWord version;
    std::array<char, 4> name{' ', ' ', ' ', ' '};
    std::array<char, 3> residueName{' ', ' ', ' '};
    int64_t serial = 0; // 0: no atom
    int64_t residueSequenceNumber = 0;
    float x = 0.0f; // angstrom, as written in the structure file
    float y = 0.0f;
    float z = 0.0f;
    std::array<char, 2> chain{' ', ' '};
    ElementStyle style;
    std::shared_ptr<InteractivePoint> interactivePoint; // not stored
};

struct MolecularBond
{
    StructureVersionWord version;
    Atom first;
    Atom second;
};

struct MolecularResidue
{
    StructureVersionWord version;
    std::array<char, 3> name{' ', ' ', ' '};
    int64_t sequenceNumber = 0;
    std::vector<MolecularBond> bonds;
    std::vector<Atom> atoms;
};

struct MolecularChain
{
    StructureVersionWord version;
    std::array<char, 2> id{' ', ' '};
    std::vector<Atom> atoms;
    std::vector<MolecularResidue> residues;
};

struct MolecularStructure
{
    StructureVersionWord version;
    std::string name;
    std::vector<MolecularChain> chains;
    std::vector<MolecularBond> bonds;

    Atom highlightAtom;                 // not stored
    MolecularResidue highlightResidue;  // not stored
    bool isSelected = false;            // not stored
    bool isHovered = false;             // not stored
    std::string infoText;               // not stored

    // A copy of the first atom with this serial, chains in order and each chain's atom list in order; a blank
    // atom for serial 0 (which means "no atom", whatever the file numbered 0) or when none matches.
    Atom FindAtomBySerial(int64_t serial) const
    {
        if (serial != 0)
            for (const MolecularChain& chain : chains)
                for (const Atom& atom : chain.atoms)
                    if (atom.serial == serial)
                        return atom;
        return Atom();
    }
};

// Found by argument-dependent lookup from the record templates of QVRecordsSerialisation.h.
template<QVSerialisation::RecordOf<ElementStyle> R> auto Fields(R& r)
{
    return std::tie(r.version, r.symbol, r.red, r.green, r.blue, r.radius);
}

template<QVSerialisation::RecordOf<Atom> R> auto Fields(R& r)
{
    return std::tie(r.version, r.name, r.residueName, r.serial, r.residueSequenceNumber, r.x, r.y, r.z, r.chain,
                    r.style);
}

template<QVSerialisation::RecordOf<MolecularBond> R> auto Fields(R& r)
{
    return std::tie(r.version, r.first, r.second);
}

template<QVSerialisation::RecordOf<MolecularResidue> R> auto Fields(R& r)
{
    return std::tie(r.version, r.name, r.sequenceNumber, r.bonds, r.atoms);
}

template<QVSerialisation::RecordOf<MolecularChain> R> auto Fields(R& r)
{
    return std::tie(r.version, r.id, r.atoms, r.residues);
}

template<QVSerialisation::RecordOf<MolecularStructure> R> auto Fields(R& r)
{
    return std::tie(r.version, r.name, r.chains, r.bonds);
}

namespace QVSerialisation
{
template<> struct EncodedSize<StructureVersionWord> { static constexpr size_t k_min = 4; };

inline void Write(Stream& stream, const StructureVersionWord&)
{
    WriteUInt(stream, 1u);
}

inline void Read(Stream& stream, StructureVersionWord&)
{
    uint32_t ignored = 0;
    ReadUInt(stream, ignored);
}
} // namespace QVSerialisation
