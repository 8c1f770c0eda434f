# Writes the stacks of TessalyHostFirstPictureTest into the folder given as the only argument, as a user's tools
# write them (tifffile, numpy): each a multi-page TIFF (one page for the 2-D image).
import os
import sys

import numpy as np
import tifffile

folder = sys.argv[1]


def write(name, volume):
    # One grey page per plane, whatever the shape (a 1 x 1 page, a stack of 4 planes).
    with tifffile.TiffWriter(os.path.join(folder, name + ".tif")) as tiff:
        for plane in volume.reshape((-1,) + volume.shape[-2:]):
            tiff.write(plane, photometric="minisblack", contiguous=False)


def ball(shape, centre, radius):
    z, y, x = np.indices(shape, dtype=np.float64) + 0.5
    return (x - centre[0]) ** 2 + (y - centre[1]) ** 2 + (z - centre[2]) ** 2 < radius ** 2


# A ball of 500 (physical units) over 0, as float.
cube = (64, 64, 64)
write("float", np.where(ball(cube, (32, 32, 32), 20), 500.0, 0.0).astype(np.float32))

# The same with a plane of NaN through its middle across every ray of the picture (seen along x), and a few
# infinities.
nan = np.where(ball(cube, (32, 32, 32), 20), 500.0, 0.0).astype(np.float32)
nan[:, :, 32] = np.nan
nan[0, 0, 0:3] = np.inf
write("nan", nan)

# A dim ball of 100 beside a bright one of 250 (8 bits).
two = (32, 96, 128)
dim = ball(two, (36, 48, 16), 14)
bright = ball(two, (92, 48, 16), 14)
write("two", (np.where(dim, 100, 0) + np.where(bright, 250, 0)).astype(np.uint8))

# Fluorescence of 16 bits: a floor of 100, a dim ball of 300 beside a bright one of 3000 (the dim one at 7 % of
# the bright one above the floor).
fluorescence = (128, 128, 256)
dim16 = np.full(fluorescence, 100, np.uint16)
dim16[ball(fluorescence, (64, 64, 64), 40)] = 300
dim16[ball(fluorescence, (192, 64, 64), 40)] = 3000
write("dim16", dim16)

# A ball of 3000 (16 bits) with 0.5 % of the voxels saturated (hot pixels) scattered over the whole volume.
hot = np.where(ball(cube, (32, 32, 32), 20), 3000, 0).astype(np.uint16)
rng = np.random.default_rng(7)
flat = hot.reshape(-1)
flat[rng.choice(flat.size, size=flat.size // 200, replace=False)] = 65535
write("hot", hot)

# One plane: a 2-D image, a horizontal ramp from 0 at the left to 255 at the right.
write("plane", np.tile(np.linspace(0, 255, 160).round().astype(np.uint8), (120, 1)))

# A small cube of one value.
write("cube", np.full((4, 4, 4), 200, np.uint8))

# A stack seen from above (thinnest along z): a bright band over the first rows, a dimmer one at the first
# columns.
top = np.full((4, 96, 128), 60, np.uint8)
top[:, 0:12, :] = 250
top[:, :, 0:12] = 150
write("rows", top)

# Shapes thinner than the picture's pixels on their small sides.
write("rod", np.full((2, 2, 2048), 180, np.uint8))
write("needle", np.full((1000, 1, 1), 180, np.uint8))
