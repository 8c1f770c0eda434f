#!/usr/bin/python3
# Stand-in for a tracking model in the tests: follows the brightest object of the box from its time point on by
# the intensity-weighted centroid inside a window of the box's size, re-centred on the last position at each
# time point. It answers on standard output in the engine's form ("<time point> <x> <y> <z>", voxels).
#
# TS_TRACKER_STANDIN_MODE changes what it does, for the tests of the engine's handling of bad helpers:
#   fail      exits with status 3 after a message on standard error
#   garbage   answers a line that is not a position
#   outside   answers a position far outside the volume
#   flood     answers far more than any cap
#   arguments writes its argument list, one per line, to the file TS_TRACKER_STANDIN_ARGUMENTS first
import argparse
import os
import sys

import numpy as np


def main():
    mode = os.environ.get("TS_TRACKER_STANDIN_MODE", "")
    if mode == "arguments":
        with open(os.environ["TS_TRACKER_STANDIN_ARGUMENTS"], "w") as out:
            out.write("\n".join(sys.argv[1:]) + "\n")
    parser = argparse.ArgumentParser()
    parser.add_argument("--frames", required=True)
    parser.add_argument("--size", type=int, nargs=3, required=True)
    parser.add_argument("--bytesPerSample", type=int, required=True)
    parser.add_argument("--firstFrame", type=int, required=True)
    parser.add_argument("--lastFrame", type=int, required=True)
    parser.add_argument("--box", type=int, nargs=6, required=True)
    parser.add_argument("--voxelSize", type=float, nargs=3, required=True)
    parser.add_argument("--channel", type=int, required=True)
    parser.add_argument("--lambda", type=float, required=True)
    args = parser.parse_args()
    if mode == "fail":
        print("the stand-in tracker was told to fail", file=sys.stderr)
        return 3
    if mode == "garbage":
        print("this is not a position")
        return 0
    if mode == "outside":
        print(f"{args.firstFrame} 1e6 0 0")
        return 0
    if mode == "flood":
        line = f"{args.firstFrame} 0 0 0\n" * 100000
        while True:
            sys.stdout.write(line)

    kind = {1: np.uint8, 2: np.uint16, 4: np.uint32}[args.bytesPerSample]
    sx, sy, sz = args.size
    x0, y0, z0, x1, y1, z1 = args.box
    half = np.array([x1 - x0, y1 - y0, z1 - z0], dtype=float) / 2.0
    centre = np.array([x0 + x1 - 1, y0 + y1 - 1, z0 + z1 - 1], dtype=float) / 2.0
    upper = np.array([sx - 1, sy - 1, sz - 1], dtype=float)
    for t in range(args.firstFrame, args.lastFrame + 1):
        path = os.path.join(args.frames, f"frame_{t:04d}.raw")
        volume = np.fromfile(path, dtype=np.dtype(kind).newbyteorder("<")).reshape(sz, sy, sx).astype(float)
        low = np.clip(np.floor(centre - half).astype(int), 0, upper.astype(int))
        high = np.clip(np.ceil(centre + half).astype(int) + 1, 1, upper.astype(int) + 1)
        window = volume[low[2]:high[2], low[1]:high[1], low[0]:high[0]]
        # Only what stands out of the background counts.
        weights = np.clip(window - np.median(window), 0.0, None)
        total = weights.sum()
        if total > 0:
            zs, ys, xs = np.mgrid[low[2]:high[2], low[1]:high[1], low[0]:high[0]]
            centre = np.array([(weights * xs).sum(), (weights * ys).sum(), (weights * zs).sum()]) / total
        print(f"{t} {centre[0]:.4f} {centre[1]:.4f} {centre[2]:.4f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
