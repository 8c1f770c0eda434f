#!/usr/bin/python3
# Stand-in for the cell-segmentation model in the tests: reads the exported image of the exchange folder and
# writes a label volume of its size there as a 16-bit TIFF, 1 + (the voxel's value modulo 5) in every voxel, so
# that a test can tell which voxels of which channel the model was given and where its labels landed.
#
# TS_CELL_STANDIN_MODE changes what it does:
#   fail       exits with status 4
#   wrongsize  writes labels one voxel short on x
#   arguments  writes its argument list, one per line, to the file TS_CELL_STANDIN_ARGUMENTS first
import argparse
import os
import sys

import numpy as np
import tifffile


def main():
    mode = os.environ.get("TS_CELL_STANDIN_MODE", "")
    if mode == "arguments":
        with open(os.environ["TS_CELL_STANDIN_ARGUMENTS"], "w") as out:
            out.write("\n".join(sys.argv[1:]) + "\n")
    parser = argparse.ArgumentParser()
    parser.add_argument("--cellDiameter", type=float, required=True)
    parser.add_argument("--pyLocation", required=True)
    parser.add_argument("--exchangeFolder", required=True)
    args = parser.parse_args()
    if mode == "fail":
        print("the stand-in cell model was told to fail", file=sys.stderr)
        return 4
    image = tifffile.imread(os.path.join(args.exchangeFolder, "image.tiff"))
    if image.ndim == 2:
        image = image[np.newaxis]
    labels = (1 + image.astype(np.int64) % 5).astype(np.uint16)
    if mode == "wrongsize":
        labels = labels[:, :, :-1]
    tifffile.imwrite(os.path.join(args.exchangeFolder, "cellMasks.tiff"), labels)
    return 0


if __name__ == "__main__":
    sys.exit(main())
