#!/usr/bin/python3
"""Writes the residue-template resources "het_dictionary_header" and "het_dictionary" into OUTPUT_FOLDER.

The templates come from the standard-residue topology that Debian's python3-pdb2pqr ships (its dat/AA.xml: the
twenty amino acids and water; dat/NA.xml: the five nucleotides), so the bonds of standard residues are drawn
without a chemical-component dictionary. Renames to the names structure files use today:
  - water "WAT" is "HOH";
  - the ribonucleotides "RA", "RC", "RG", "RU" are "A", "C", "G", "U", and "RA", "RC", "RG" also serve the
    deoxyribonucleotides "DA", "DC", "DG" (a template atom the residue lacks, such as O2', is stepped over);
  - the phosphate oxygens "O1P"/"O2P" are also listed as "OP1"/"OP2", since files use either name;
  - every amino acid also gets its terminal "OXT", bonded to "C".

Format: the header is one 12-byte entry per residue, sorted by name in byte order (name blank-padded to three
bytes, one blank, the byte offset of its template as uint32 and its atom-record count as int32, little-endian).
A template is a run of atom records: the atom name blank-padded to four bytes, the partner count as one byte and
the partners' names, four bytes each. Each bond is listed once, in the record of whichever of its atoms comes
first, because the reader adds a bond for every record that lists it.

usage: make_het_dictionary.py OUTPUT_FOLDER [TOPOLOGY_FOLDER]
"""

import os
import struct
import sys
import xml.etree.ElementTree as ElementTree

DEFAULT_TOPOLOGY = "/usr/lib/python3/dist-packages/pdb2pqr/dat"

# Source residue -> the names it is stored under.
RESIDUE_NAMES = {
    "WAT": ["HOH"],
    "RA": ["A", "DA"],
    "RC": ["C", "DC"],
    "RG": ["G", "DG"],
    "RU": ["U"],
    "DT": ["DT"],
}
ATOM_ALIASES = {"O1P": "OP1", "O2P": "OP2"}
AMINO_ACID_TERMINAL = ("OXT", "C")


def read_residues(path):
    """(name, [(atom, [bonded atoms])]) for each residue of a topology file, in file order."""
    residues = []
    for residue in ElementTree.parse(path).getroot().findall("residue"):
        atoms = [(atom.findtext("name"), [bond.text for bond in atom.findall("bond")])
                 for atom in residue.findall("atom")]
        residues.append((residue.findtext("name"), atoms))
    return residues


def with_aliases(atoms):
    """Adds each aliased atom as a second atom with the same bonds, and renames the partners to match."""
    bonds = {name: list(partners) for name, partners in atoms}
    order = [name for name, _ in atoms]
    for original, alias in ATOM_ALIASES.items():
        if original not in bonds:
            continue
        order.insert(order.index(original) + 1, alias)
        bonds[alias] = list(bonds[original])
        for partner in bonds[original]:
            if partner in bonds:
                listed = bonds[partner]
                listed.insert(listed.index(original) + 1, alias)
    return [(name, bonds[name]) for name in order]


def records(atoms):
    """The atom records of one template, each bond listed once."""
    listed = set()
    out = []
    for name, partners in atoms:
        mine = []
        for partner in partners:
            pair = frozenset((name, partner))
            if pair not in listed:
                listed.add(pair)
                mine.append(partner)
        out.append((name, mine))
    return out


def field(name, width):
    data = name.encode("ascii")
    if len(data) > width:
        raise ValueError("name too long for the dictionary: %r" % name)
    return data.ljust(width, b" ")


def build(topology):
    templates = {}
    for file_name, amino in (("AA.xml", True), ("NA.xml", False)):
        for name, atoms in read_residues(os.path.join(topology, file_name)):
            atoms = with_aliases(atoms)
            if amino and name != "WAT":
                atoms = atoms + [(AMINO_ACID_TERMINAL[0], [AMINO_ACID_TERMINAL[1]])]
            for stored in RESIDUE_NAMES.get(name, [name]):
                templates[stored] = records(atoms)

    index = b""
    data = b""
    for name in sorted(templates, key=lambda n: field(n, 3)):
        entry_records = templates[name]
        index += field(name, 3) + b" " + struct.pack("<Ii", len(data), len(entry_records))
        for atom, partners in entry_records:
            data += field(atom, 4) + struct.pack("B", len(partners))
            data += b"".join(field(partner, 4) for partner in partners)
    return index, data


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    index, data = build(sys.argv[2] if len(sys.argv) == 3 else DEFAULT_TOPOLOGY)
    os.makedirs(sys.argv[1], exist_ok=True)
    for name, content in (("het_dictionary_header", index), ("het_dictionary", data)):
        path = os.path.join(sys.argv[1], name)
        with open(path + ".part", "wb") as out:
            out.write(content)
        os.replace(path + ".part", path)


if __name__ == "__main__":
    main()
