#!/usr/bin/env python3
"""Compares the stored blocks of two volume files (.tsj) slot by slot.

A conversion on several threads may write its records in another order each run, so two files of the same
project differ byte for byte while every block is the same. This reads each file's committed index and
compares, for every slot, the whole record as stored (its header with time point, path and checksum, the
body and the end marker). Used to check that a change of the conversion or the store keeps what a project
holds: convert one input with the build before and the build after, then

    scripts/compare_stored_blocks.py BEFORE.tsj AFTER.tsj

Exit status 0 when the volume headers' geometry and every slot agree, 1 otherwise, 2 for a file that is not
a committed volume file.
"""
import struct
import sys

HEADER_SIZE = 128
MAGIC_FIELDS = "<IiiiiiiiiI"  # magic, version, block size x y z, frames, levels, channels, data type, flags


def records(path):
    with open(path, "rb") as handle:
        data = handle.read()
    if len(data) < HEADER_SIZE:
        raise ValueError("%s is shorter than a volume header" % path)
    geometry = struct.unpack_from(MAGIC_FIELDS, data, 0)
    index, = struct.unpack_from("<Q", data, 48)
    if index == 0 or index + 12 > len(data):
        raise ValueError("%s has no committed index" % path)
    count, _, count_again = struct.unpack_from("<iii", data, index)
    if count != count_again or count < 0 or index + 12 + 8 * count > len(data):
        raise ValueError("%s has a damaged index" % path)
    slots = []
    for slot in range(count):
        offset, = struct.unpack_from("<Q", data, index + 12 + 8 * slot)
        if offset == 0:
            slots.append(None)
            continue
        body, = struct.unpack_from("<I", data, offset + 4)
        slots.append(data[offset:offset + 20 + body + 4])
    return geometry, slots


def main(argv):
    if len(argv) != 3:
        print(__doc__.strip().splitlines()[0], file=sys.stderr)
        print("usage: %s BEFORE.tsj AFTER.tsj" % argv[0], file=sys.stderr)
        return 2
    try:
        before, after = records(argv[1]), records(argv[2])
    except (OSError, ValueError, struct.error) as error:
        print(error, file=sys.stderr)
        return 2
    same = True
    if before[0] != after[0]:
        print("the volume headers differ: %s and %s" % (before[0], after[0]))
        same = False
    if len(before[1]) != len(after[1]):
        print("the indexes hold %d and %d slots" % (len(before[1]), len(after[1])))
        same = False
    differing = [slot for slot, (a, b) in enumerate(zip(before[1], after[1])) if a != b]
    for slot in differing[:10]:
        print("slot %d differs" % slot)
    stored = sum(1 for record in before[1] if record is not None)
    print("%d slots, %d records stored, %d differ" % (len(before[1]), stored, len(differing)))
    return 0 if same and not differing else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
