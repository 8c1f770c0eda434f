#!/usr/bin/python3
"""The engine's `tessaly-host render` beside VTK's GPU ray caster (Debian's python3-vtk9,
vtkGPUVolumeRayCastMapper), case by case on the same cores, volumes and views, in one run.

Each case is a volume (16-bit or RGB, 128^3 to 1024^3), a blend (composite or maximum) and a picture size
(640 x 360, 1920 x 1080). Per case, in turn and each in a fresh process pinned to the same cores:
  - the engine: `tessaly-host render PROJECT OUT.png W H` (with `--option MAXPROJECTION` for the maximum), timed
    from the spawn to the PNG's last write (its modification time) and to its exit (the project closed, the library
    and the settings saved); its peak resident memory; then the engine's further frame after a turn of 5 degrees
    about the vertical, timed in-process by build/bench/RenderTurnFrame (the same start, the same settled picture,
    then the turn and its settled, read-back picture);
  - VTK: this script's own `vtk` side in a fresh interpreter: reads the same voxels (a raw file beside the
    project, from the page cache as the project's blocks are), draws with vtkGPUVolumeRayCastMapper at the same
    camera (60-degree vertical field, across the stack's thinnest side, the box framed with 5 % to spare), reads
    the pixels back and writes the PNG (timed from the spawn to the PNG's last write), then turns the camera 5
    degrees and times one more Render with its read-back; its peak resident memory over the whole process.
The volumes' voxels are made by a seeded generator (bright cells over a dim floor with a little noise), written as
a TIFF stack, converted once by `tessaly-host convert` (not timed) and written raw for VTK. Volumes whose texture
exceeds a GiB are drawn by VTK in 2 x 2 x 2 partitions (undivided it draws them black on Mesa's software renderer);
a VTK picture that is all black is marked so, and its case then does not count.

Prints one line per run and, at the end, the table of medians with the engine-to-VTK ratios of time (below 1: the
engine is faster) and the load. Run it under a display with both programs on the same cores:

    xvfb-run -a -s "-screen 0 1920x1080x24 -noreset" bench/render_comparison.py --cores 2,3

Options: --host PATH (default build/examples/tessaly-host), --turn-frame PATH (default
build/bench/RenderTurnFrame), --work DIR (the volumes; default /tmp/render-comparison, kept between runs),
--runs N (3), --only TEXT (cases whose name holds TEXT), --keep (keep the pictures).
"""

import argparse
import json
import os
import resource
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TURN_DEGREES = 5.0
FIELD_OF_VIEW = 60.0
MARGIN = 0.05

# name, (x, y, z), channels
VOLUMES = [
    ("128^3 16-bit", (128, 128, 128), 1),
    ("256^3 16-bit", (256, 256, 256), 1),
    ("512^3 16-bit", (512, 512, 512), 1),
    ("1024^3 16-bit", (1024, 1024, 1024), 1),
    ("256^3 RGB", (256, 256, 256), 3),
    ("512^3 RGB", (512, 512, 512), 3),
    ("1024x1024x200 RGB", (1024, 1024, 200), 3),
]
BLENDS = ["composite", "maximum"]
SIZES = [(640, 360), (1920, 1080)]


def slug(name):
    return "".join(c if c.isalnum() else "_" for c in name)


# [SECTION] the volumes


def make_volume(folder, size, channels):
    """Writes stack.tif and voxels.raw (x fastest, then y, then z; channels interleaved) into `folder`."""
    import numpy as np
    import tifffile

    nx, ny, nz = size
    rng = np.random.default_rng(176)
    os.makedirs(folder, exist_ok=True)
    # Products of slow sines: cells of bright structure, each channel at frequencies of its own.
    freqs = [(0.071, 0.053, 0.061), (0.047, 0.067, 0.043), (0.059, 0.041, 0.073)][:channels]
    axes = [tuple(np.sin(np.arange(n) * f * 128.0 / max(size)).astype(np.float32) for n, f in zip(size, fr))
            for fr in freqs]
    top = 3000.0 if channels == 1 else 230.0
    floor = 100.0 if channels == 1 else 10.0
    noise = 63 if channels == 1 else 15
    dtype = np.uint16 if channels == 1 else np.uint8
    raw = open(os.path.join(folder, "voxels.raw.part"), "wb")
    with tifffile.TiffWriter(os.path.join(folder, "stack.tif.part"), bigtiff=True) as tif:
        for z in range(nz):
            plane = np.empty((ny, nx, channels), dtype=dtype)
            for c, (sx, sy, sz) in enumerate(axes):
                s = np.outer(sy, sx) * sz[z]
                s *= s
                value = floor + top * (s * s) + rng.integers(0, noise + 1, (ny, nx))
                plane[:, :, c] = value.astype(dtype)
            page = plane[:, :, 0] if channels == 1 else plane
            tif.write(page, contiguous=True, photometric="minisblack" if channels == 1 else "rgb")
            plane.tofile(raw)
    raw.close()
    os.rename(os.path.join(folder, "voxels.raw.part"), os.path.join(folder, "voxels.raw"))
    os.rename(os.path.join(folder, "stack.tif.part"), os.path.join(folder, "stack.tif"))


def prepare(work, host, name, size, channels):
    """The volume's folder with its raw voxels and its converted project; made once."""
    folder = os.path.join(work, slug(name))
    project = os.path.join(folder, "project")
    done = os.path.join(folder, "ready")
    if os.path.exists(done):
        return folder, find_project(project)
    print(f"making {name} in {folder} ...", flush=True)
    make_volume(folder, size, channels)
    subprocess.run([host, "convert", os.path.join(folder, "stack.tif"), project, slug(name)], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.remove(os.path.join(folder, "stack.tif"))
    open(done, "w").close()
    return folder, find_project(project)


def find_project(folder):
    """The project file the conversion wrote (in a folder of the project's name under `folder`)."""
    for path, _, names in sorted(os.walk(folder)):
        for entry in sorted(names):
            if entry.endswith(".tsj"):
                return os.path.join(path, entry)
    raise SystemExit(f"no project file in {folder}")


# [SECTION] timing fresh processes


def peak_of(command, env, cores):
    """Runs `command` under a fork of its own so that ru_maxrss is this command's alone."""
    read, write = os.pipe()
    start = time.monotonic()
    # The pictures' modification times are on the real-time clock.
    start_real = time.time()
    pid = os.fork()
    if pid == 0:
        os.close(read)
        os.dup2(write, 1)
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, 2)
        os.environ.clear()
        os.environ.update(env)
        try:
            os.execvp("taskset", ["taskset", "-c", cores] + command)
        finally:
            os._exit(127)
    os.close(write)
    chunks = []
    while True:
        chunk = os.read(read, 65536)
        if not chunk:
            break
        chunks.append(chunk)
    os.close(read)
    _, status, usage = os.wait4(pid, 0)
    wall = time.monotonic() - start
    code = os.waitstatus_to_exitcode(status)
    return {"wall": wall, "peak_mb": usage.ru_maxrss / 1024.0, "out": b"".join(chunks).decode(errors="replace"),
            "code": code, "start": start, "start_real": start_real}


def picture_written(run, png):
    """Seconds from the spawn to the picture's last write (its modification time), or None without one."""
    try:
        return os.stat(png).st_mtime_ns / 1e9 - run["start_real"]
    except OSError:
        return None


# [SECTION] the VTK side (a fresh interpreter runs this)


def frame_box(size, aspect, direction):
    """The eye of the engine's picture camera for a box of `size` voxels centred at 0 looking along `direction`
    (horizontal), with a 60-degree vertical field and 5 % margins: the engine's FitProjectBox."""
    import math

    hx, hy, hz = (s / 2.0 for s in size)
    tan_y = math.tan(math.radians(FIELD_OF_VIEW) / 2.0) * (1.0 - 2.0 * MARGIN)
    tan_x = tan_y * aspect
    fx, fy, fz = direction
    norm = math.sqrt(fx * fx + fy * fy + fz * fz)
    fx, fy, fz = fx / norm, fy / norm, fz / norm
    # right = forward x up(0,0,1), up' = right x forward
    rx, ry, rz = fy, -fx, 0.0
    rn = math.sqrt(rx * rx + ry * ry)
    rx, ry = rx / rn, ry / rn
    ux, uy, uz = ry * fz - rz * fy, rz * fx - rx * fz, rx * fy - ry * fx
    distance = 0.1
    for i in range(8):
        q = (hx if i & 1 else -hx, hy if i & 2 else -hy, hz if i & 4 else -hz)
        ahead = q[0] * fx + q[1] * fy + q[2] * fz
        distance = max(distance, abs(q[0] * rx + q[1] * ry + q[2] * rz) / tan_x - ahead,
                       abs(q[0] * ux + q[1] * uy + q[2] * uz) / tan_y - ahead)
    return (-fx * distance, -fy * distance, -fz * distance)


def view_direction(size):
    """Across the stack's thinnest side, as the engine's picture looks (its thumbnail's side)."""
    nx, ny, nz = size
    if nx <= ny and nx <= nz:
        return (1.0, 0.0, 0.0)
    if ny <= nz:
        return (0.0, 1.0, 0.0)
    return (0.0, 0.001, -1.0)


def vtk_side(args):
    """Draws the volume once to a PNG, then once more after a turn; prints JSON with the turned frame's seconds
    and whether the picture shows anything."""
    import numpy as np
    from vtkmodules.util import numpy_support
    from vtkmodules.vtkCommonDataModel import vtkImageData, vtkPiecewiseFunction
    from vtkmodules.vtkIOImage import vtkPNGWriter
    from vtkmodules.vtkRenderingCore import (vtkColorTransferFunction, vtkRenderer, vtkRenderWindow, vtkVolume,
                                             vtkVolumeProperty, vtkWindowToImageFilter)
    import vtkmodules.vtkRenderingOpenGL2  # noqa: F401 (the GL back-end's factories)
    from vtkmodules.vtkRenderingVolumeOpenGL2 import vtkOpenGLGPUVolumeRayCastMapper

    size = tuple(int(v) for v in args.size.split("x"))
    width, height = (int(v) for v in args.picture.split("x"))
    channels = args.channels
    dtype = np.uint16 if channels == 1 else np.uint8
    voxels = np.fromfile(args.raw, dtype=dtype)
    image = vtkImageData()
    image.SetDimensions(*size)
    # Centred at the origin with voxels of one unit, as the engine's box is centred in the room.
    image.SetOrigin(*(-(n - 1) / 2.0 for n in size))
    scalars = numpy_support.numpy_to_vtk(voxels.reshape(-1, channels) if channels > 1 else voxels, deep=False)
    image.GetPointData().SetScalars(scalars)

    mapper = vtkOpenGLGPUVolumeRayCastMapper()
    mapper.SetInputData(image)
    mapper.AutoAdjustSampleDistancesOff()
    mapper.SetSampleDistance(1.0)
    if voxels.nbytes > (1 << 30):
        mapper.SetPartitions(2, 2, 2)
    if args.blend == "maximum":
        mapper.SetBlendModeToMaximumIntensity()
    else:
        mapper.SetBlendModeToComposite()

    prop = vtkVolumeProperty()
    prop.SetInterpolationTypeToLinear()
    top = 3100.0 if channels == 1 else 240.0
    low = 160.0 if channels == 1 else 25.0
    tints = [(1.0, 1.0, 1.0)] if channels == 1 else [(1.0, 0.0, 0.0), (0.0, 1.0, 0.0), (0.0, 0.0, 1.0)]
    if channels > 1:
        prop.IndependentComponentsOn()
    for c, tint in enumerate(tints):
        colour = vtkColorTransferFunction()
        colour.AddRGBPoint(low, 0.0, 0.0, 0.0)
        colour.AddRGBPoint(top, *tint)
        opacity = vtkPiecewiseFunction()
        opacity.AddPoint(low, 0.0)
        opacity.AddPoint(top, 0.5)
        prop.SetColor(c, colour)
        prop.SetScalarOpacity(c, opacity)
    volume = vtkVolume()
    volume.SetMapper(mapper)
    volume.SetProperty(prop)

    renderer = vtkRenderer()
    renderer.SetBackground(0.0, 0.0, 0.0)
    renderer.AddVolume(volume)
    window = vtkRenderWindow()
    window.SetOffScreenRendering(1)
    window.SetSize(width, height)
    window.AddRenderer(renderer)
    camera = renderer.GetActiveCamera()
    camera.SetViewAngle(FIELD_OF_VIEW)
    camera.SetFocalPoint(0.0, 0.0, 0.0)
    camera.SetPosition(*frame_box(size, width / height, view_direction(size)))
    camera.SetViewUp(0.0, 0.0, 1.0)
    renderer.ResetCameraClippingRange()

    window.Render()
    grab = vtkWindowToImageFilter()
    grab.SetInput(window)
    grab.ReadFrontBufferOff()
    grab.Update()
    writer = vtkPNGWriter()
    writer.SetFileName(args.out)
    writer.SetInputConnection(grab.GetOutputPort())
    writer.Write()
    pixels = numpy_support.vtk_to_numpy(grab.GetOutput().GetPointData().GetScalars())
    lit = bool(pixels.max() > 0)

    camera.Azimuth(TURN_DEGREES)
    renderer.ResetCameraClippingRange()
    start = time.monotonic()
    window.Render()
    grab.Modified()
    grab.Update()
    turn = time.monotonic() - start
    print(json.dumps({"turn": turn, "lit": lit}), flush=True)
    # Leaving at once: the interpreter's tear-down of VTK's objects is no part of either measure.
    sys.stdout.flush()
    os._exit(0)


# [SECTION] the comparison


def engine_env(cores):
    env = dict(os.environ)
    env["LP_NUM_THREADS"] = str(len(parse_cores(cores)))
    return env


def parse_cores(text):
    cores = []
    for part in text.split(","):
        if "-" in part:
            a, b = part.split("-")
            cores.extend(range(int(a), int(b) + 1))
        else:
            cores.append(int(part))
    return cores


def load():
    return os.getloadavg()[0]


def run_case(args, folder, project, size, channels, blend, picture, env, pictures):
    width, height = picture
    tag = f"{os.path.basename(folder)}-{blend}-{width}x{height}"
    engine_png = os.path.join(pictures, f"engine-{tag}.png")
    vtk_png = os.path.join(pictures, f"vtk-{tag}.png")
    options = ["--option", "MAXPROJECTION"] if blend == "maximum" else []
    result = {"load_before": load()}
    for png in (engine_png, vtk_png):
        if os.path.exists(png):
            os.remove(png)
    engine = peak_of([args.host, "render", project, engine_png, str(width), str(height)] + options, env,
                     args.cores)
    result["engine_first"] = picture_written(engine, engine_png) if engine["code"] == 0 else None
    result["engine_exit"] = engine["wall"] if engine["code"] == 0 else None
    result["engine_mb"] = engine["peak_mb"]
    turn = peak_of([args.turn_frame, project, str(width), str(height), str(TURN_DEGREES)] + options, env,
                   args.cores)
    try:
        result["engine_turn"] = json.loads(turn["out"].strip().splitlines()[-1])["turn"]
    except (ValueError, IndexError, KeyError):
        result["engine_turn"] = None
    vtk = peak_of([sys.executable, os.path.abspath(__file__), "vtk", "--raw", os.path.join(folder, "voxels.raw"),
                   "--size", "x".join(map(str, size)), "--channels", str(channels), "--blend", blend,
                   "--picture", f"{width}x{height}", "--out", vtk_png], env, args.cores)
    try:
        answer = json.loads(vtk["out"].strip().splitlines()[-1])
        result["vtk_first"] = picture_written(vtk, vtk_png)
        result["vtk_turn"] = answer["turn"]
        result["vtk_lit"] = answer["lit"]
    except (ValueError, IndexError, KeyError):
        result["vtk_first"] = result["vtk_turn"] = None
        result["vtk_lit"] = False
    result["vtk_mb"] = vtk["peak_mb"]
    result["load_after"] = load()
    return result


def median(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else None


def text(value, digits=2):
    return "-" if value is None else f"{value:.{digits}f}"


def ratio(a, b):
    return None if a is None or b is None or b <= 0 else a / b


def compare(args):
    host = os.path.abspath(args.host)
    args.host = host
    args.turn_frame = os.path.abspath(args.turn_frame)
    env = engine_env(args.cores)
    # The engine's settings, library and logs go to a folder of the run's own.
    home = os.path.join(args.work, "home")
    for variable, sub in (("HOME", ""), ("XDG_CONFIG_HOME", "config"), ("XDG_DATA_HOME", "data"),
                          ("XDG_STATE_HOME", "state")):
        env[variable] = os.path.join(home, sub)
        os.makedirs(env[variable], exist_ok=True)
    pictures = os.path.join(args.work, "pictures")
    os.makedirs(pictures, exist_ok=True)
    cases = []
    for name, size, channels in VOLUMES:
        for blend in BLENDS:
            for picture in SIZES:
                label = f"{name}, {blend}, {picture[0]}x{picture[1]}"
                if args.only and not any(o in label for o in args.only):
                    continue
                cases.append((label, name, size, channels, blend, picture))
    volumes = {}
    for _, name, size, channels, _, _ in cases:
        if name not in volumes:
            volumes[name] = prepare(args.work, host, name, size, channels)
    print(f"cores {args.cores}, LP_NUM_THREADS={env['LP_NUM_THREADS']}, {args.runs} runs per case, "
          f"load {load():.1f}", flush=True)
    rows = []
    for label, name, size, channels, blend, picture in cases:
        folder, project = volumes[name]
        runs = []
        for run in range(args.runs):
            r = run_case(args, folder, project, size, channels, blend, picture, env, pictures)
            runs.append(r)
            print(f"{label} run {run + 1}: engine {text(r['engine_first'], 3)} s (exit {text(r['engine_exit'], 3)} s, "
                  f"turn {text(r['engine_turn'], 3)} s,"
                  f" {r['engine_mb']:.0f} MB), VTK {text(r['vtk_first'], 3)} s (turn {text(r['vtk_turn'], 3)} s, "
                  f"{r['vtk_mb']:.0f} MB{'' if r['vtk_lit'] else ', black'}), load {r['load_before']:.1f}-"
                  f"{r['load_after']:.1f}", flush=True)
        rows.append((label, runs))
    print()
    print(f"Medians of {args.runs} runs, each a fresh process on cores {args.cores} (LP_NUM_THREADS="
          f"{env['LP_NUM_THREADS']}); ratio = engine / VTK (below 1: the engine is faster)")
    print()
    print("| case | engine first (s) | VTK first (s) | ratio | engine to exit (s) | engine turn (s) | VTK turn (s) "
          "| ratio | engine peak (MB) | VTK peak (MB) | load |")
    print("|---|---|---|---|---|---|---|---|---|---|---|")
    slower = []
    for label, runs in rows:
        ef, vf = median([r["engine_first"] for r in runs]), median([r["vtk_first"] for r in runs])
        ex = median([r["engine_exit"] for r in runs])
        et, vt = median([r["engine_turn"] for r in runs]), median([r["vtk_turn"] for r in runs])
        em, vm = median([r["engine_mb"] for r in runs]), median([r["vtk_mb"] for r in runs])
        lit = all(r["vtk_lit"] for r in runs)
        loads = [r["load_before"] for r in runs] + [r["load_after"] for r in runs]
        first_ratio, turn_ratio = ratio(ef, vf), ratio(et, vt)
        note = "" if lit else " (VTK black)"
        print(f"| {label}{note} | {text(ef)} | {text(vf)} | {text(first_ratio)} | {text(ex)} | {text(et, 3)} | "
              f"{text(vt, 3)} | "
              f"{text(turn_ratio)} | {text(em, 0)} | {text(vm, 0)} | {text(min(loads, default=None), 0)}-{text(max(loads, default=None), 0)} |")
        if lit and ((first_ratio or 0) > 1.0 or (turn_ratio or 0) > 1.0):
            slower.append(label)
    print()
    print("engine slower than VTK in: " + (", ".join(slower) if slower else "no case VTK draws"))
    if not args.keep:
        for entry in os.listdir(pictures):
            os.remove(os.path.join(pictures, entry))


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "vtk":
        parser = argparse.ArgumentParser()
        parser.add_argument("vtk")
        for option in ("--raw", "--size", "--blend", "--picture", "--out"):
            parser.add_argument(option, required=True)
        parser.add_argument("--channels", type=int, default=1)
        return vtk_side(parser.parse_args())
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--host", default=os.path.join(ROOT, "build", "examples", "tessaly-host"))
    parser.add_argument("--turn-frame", default=os.path.join(ROOT, "build", "bench", "RenderTurnFrame"))
    parser.add_argument("--cores", default="2,3")
    parser.add_argument("--work", default="/tmp/render-comparison")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--only", action="append")
    parser.add_argument("--keep", action="store_true")
    compare(parser.parse_args())


if __name__ == "__main__":
    main()
