#!/usr/bin/python3
# Stand-in for the organ-segmentation model in the tests: reads the exported image of the exchange folder and
# writes a known label volume of its size there as a 16-bit TIFF, label 1 + (x in the upper half) + 2 (z in the
# upper half) in every voxel.
#
# TS_ORGAN_STANDIN_MODE changes what it does:
#   fail       exits with status 4
#   wrongsize  writes labels one voxel short on x
#   arguments  writes its argument list, one per line, to the file TS_ORGAN_STANDIN_ARGUMENTS first
#   swapped    writes 5 minus the usual label
#   unlimited  lifts a file-size limit it inherited first (the model's own writes are not the engine's)
import argparse
import os
import resource
import sys

import numpy as np
import tifffile


def main():
    mode = os.environ.get("TS_ORGAN_STANDIN_MODE", "")
    if mode == "unlimited":
        hard = resource.getrlimit(resource.RLIMIT_FSIZE)[1]
        resource.setrlimit(resource.RLIMIT_FSIZE, (hard, hard))
    if mode == "arguments":
        with open(os.environ["TS_ORGAN_STANDIN_ARGUMENTS"], "w") as out:
            out.write("\n".join(sys.argv[1:]) + "\n")
    parser = argparse.ArgumentParser()
    for i in range(4):
        for j in range(4):
            parser.add_argument(f"--a{i}{j}", type=float, required=True)
    for name in ("--bias", "--scale", "--bitsPerPixel", "--tsjBias"):
        parser.add_argument(name, type=float, required=True)
    parser.add_argument("--pyLocation", required=True)
    parser.add_argument("--exchangeFolder", required=True)
    args = parser.parse_args()
    if mode == "fail":
        print("the stand-in organ model was told to fail", file=sys.stderr)
        return 4
    image = tifffile.imread(os.path.join(args.exchangeFolder, "image.tiff"))
    if image.ndim == 2:
        image = image[np.newaxis]
    depth, height, width = image.shape[:3]
    if mode == "wrongsize":
        width -= 1
    z, _, x = np.meshgrid(np.arange(depth), np.arange(height), np.arange(width), indexing="ij")
    labels = (1 + (2 * x >= width) + 2 * (2 * z >= depth)).astype(np.uint16)
    if mode == "swapped":
        labels = (5 - labels).astype(np.uint16)
    tifffile.imwrite(os.path.join(args.exchangeFolder, "projectMask.tiff"), labels)
    return 0


if __name__ == "__main__":
    sys.exit(main())
