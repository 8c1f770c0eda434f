"""The Python script module driven as a user's script would: from a fresh /usr/bin/python3 with PYTHONPATH naming
the built module. A small 16-bit TIFF stack written here is converted into a project, its counting points are
added and read back, and (in the gl run, under Xvfb) a picture of it is drawn and its pixels checked. Bad input
must raise a Python exception and leave the process running.

Run: pytessaly_test.py [--gl] (unittest arguments follow)."""

import json
import os
import shutil
import sys
import tempfile
import unittest

import numpy
import tifffile

import pytessaly

GL = "--gl" in sys.argv
if GL:
    sys.argv.remove("--gl")

# x, y, z of the stack; a bright box in the middle of a dark volume.
SIZE = (48, 32, 16)


def write_stack(path):
    volume = numpy.full((SIZE[2], SIZE[1], SIZE[0]), 200, dtype=numpy.uint16)
    volume[4:12, 8:24, 12:36] = 50000
    tifffile.imwrite(path, volume)
    return volume


class ScratchTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="ts-pytessaly-")

    def tearDown(self):
        shutil.rmtree(self.folder, ignore_errors=True)

    def path(self, name):
        return os.path.join(self.folder, name)

    def convert(self, name="stack"):
        write_stack(self.path(name + ".tif"))
        return pytessaly.ConvertToProject(self.path(name + ".tif"), self.path("projects"), name)


class ConversionTest(ScratchTest):
    def test_stack_becomes_a_project_of_its_size(self):
        project_file = self.convert()
        self.assertTrue(project_file.endswith(os.path.join("stack", "stack.tsj")), project_file)
        project = pytessaly.ScriptProject(project_file)
        self.assertEqual(list(project.GetSize()), list(SIZE))
        self.assertEqual(project.GetFrameCount(), 1)
        self.assertEqual(project.GetChannelCount(), 1)
        self.assertEqual(project.GetDataTypeName(), "16-Bit")

    def test_progress_reaches_the_scripts_callback(self):
        class Progress(pytessaly.CSharpCallback):
            def __init__(self):
                super().__init__()
                self.percentages = []

            def PerformVoidCallbackIntArg(self, value):
                self.percentages.append(value)

        progress = Progress()
        write_stack(self.path("stack.tif"))
        pytessaly.ConvertToProject(self.path("stack.tif"), self.path("projects"), "stack", progress)
        self.assertEqual(progress.percentages[-1], 100)
        self.assertEqual(progress.percentages, sorted(set(progress.percentages)))  # each new one, rising

    def test_an_exception_in_the_callback_ends_the_conversion_as_an_error(self):
        class Failing(pytessaly.CSharpCallback):
            def PerformVoidCallbackIntArg(self, value):
                raise KeyError("stop")

        write_stack(self.path("stack.tif"))
        with self.assertRaises(KeyError):
            pytessaly.ConvertToProject(self.path("stack.tif"), self.path("projects"), "stack", Failing())
        # The process goes on and converts again.
        pytessaly.ConvertToProject(self.path("stack.tif"), self.path("projects"), "again")

    def test_counting_points_are_added_and_read_back(self):
        project = pytessaly.ScriptProject(self.convert())
        self.assertEqual(project.GetNumberOfCounts(), 0)
        with open(self.path("counts.csv"), "w") as f:
            f.write("color,x,y,z\n0,1.5,2,4\n2,4.5,5,6\n6,10,0,8\n")
        project.ImportCountsCSV(self.path("counts.csv"))
        self.assertEqual(project.GetNumberOfCounts(), 3)
        self.assertEqual(project.GetNumberOfCounts(project.GetCurrentExperiment()), 3)
        exported = json.loads(project.GetCountsJSON())
        text = json.dumps(exported)
        for value in ("1.5", "4.5", "10"):
            self.assertIn(value, text)

    def test_bad_input_raises_and_the_process_goes_on(self):
        with open(self.path("notes.tif"), "wb") as f:
            f.write(b"this is no TIFF file")
        write_stack(self.path("good.tif"))
        with open(self.path("good.tif"), "rb") as f:
            head = f.read(600)
        with open(self.path("cut.tif"), "wb") as f:  # a real header whose pages are cut away
            f.write(head)
        cases = [
            ("missing file", lambda: pytessaly.ConvertToProject(self.path("none.tif"), self.path("out"), "p")),
            ("not a TIFF", lambda: pytessaly.ConvertToProject(self.path("notes.tif"), self.path("out"), "p")),
            ("cut TIFF", lambda: pytessaly.ConvertToProject(self.path("cut.tif"), self.path("out"), "cut")),
            ("name leaves the folder", lambda: pytessaly.ConvertToProject(self.path("good.tif"), self.path("out"), "../p")),
            ("no project", lambda: pytessaly.ScriptProject(self.path("good.tif"))),
            ("picture of no size", lambda: pytessaly.RenderProjectPicture(self.path("x.tsj"), self.path("x.png"), 0, 10)),
        ]
        for name, call in cases:
            with self.subTest(name):
                with self.assertRaises(RuntimeError):
                    call()
        self.assertFalse(os.path.exists(os.path.join(self.folder, "p")))
        # A second conversion of the same name is refused and the first project stays as it was.
        project_file = self.convert("twice")
        with self.assertRaises(RuntimeError):
            self.convert("twice")
        self.assertEqual(list(pytessaly.ScriptProject(project_file).GetSize()), list(SIZE))

    def test_refused_counts_file_raises(self):
        project = pytessaly.ScriptProject(self.convert())
        with open(self.path("bad.csv"), "w") as f:
            f.write("color,x,y,z\nred,not,a,number\n")
        with self.assertRaises(RuntimeError):
            project.ImportCountsCSV(self.path("bad.csv"))
        with self.assertRaises(RuntimeError):
            project.ImportCountsCSV(self.path("absent.csv"))
        self.assertEqual(project.GetNumberOfCounts(), 0)


class ArrayTest(ScratchTest):
    def test_arrays_become_rasters_of_the_tabled_type_and_back(self):
        R = pytessaly.Raster
        rng = numpy.random.default_rng(7)
        cases = [
            # shape (z, y, x[, c]), dtype, raster type, size (x, y, z)
            ((2, 4, 8, 1), numpy.uint16, R.R16, (8, 4, 2)),
            ((2, 4, 8), numpy.uint16, R.R16, (8, 4, 2)),
            ((3, 5, 3), numpy.uint8, R.R8, (3, 5, 3)),  # rows of 3 bytes: padded to 4 in the raster
            ((2, 3, 5, 3), numpy.float32, R.RGBF, (5, 3, 2)),
            ((2, 3, 5), numpy.float16, R.RHF, (5, 3, 2)),
            ((1, 2, 3, 2), numpy.uint32, R.RG32, (3, 2, 1)),
            ((2, 2, 7, 4), numpy.uint8, R.RGBA8, (7, 2, 2)),
        ]
        for shape, dtype, raster_type, size in cases:
            with self.subTest(shape=shape, dtype=dtype):
                array = (rng.random(shape) * 200).astype(dtype)
                raster = pytessaly.GetRasterFromNumpyArray(array)
                self.assertEqual(raster.GetDataType(), raster_type)
                self.assertEqual(list(raster.GetSizeList()), list(size))
                back = pytessaly.GetRasterAsNumpyArray(raster)
                channels = shape[3] if len(shape) == 4 else 1
                self.assertEqual(back.shape, shape[:3] + (channels,))
                self.assertEqual(back.dtype, numpy.dtype(dtype))
                self.assertTrue(numpy.array_equal(back.reshape(shape), array))
                del raster  # the array owns its copy
                self.assertTrue(numpy.array_equal(back.reshape(shape), array))
        # Without the channel axis a single-channel raster gives (z, y, x).
        raster = pytessaly.GetRasterFromNumpyArray(numpy.zeros((2, 4, 8), numpy.uint16))
        self.assertEqual(pytessaly.GetRasterAsNumpyArray(raster, False).shape, (2, 4, 8))

    def test_strided_and_foreign_order_arrays_are_read_as_their_values(self):
        base = numpy.arange(4 * 6 * 10, dtype=numpy.uint16).reshape(4, 6, 10)
        for name, array in [("every other x", base[:, :, ::2]), ("transposed", base.transpose(2, 1, 0)),
                            ("big-endian", base.astype(">u2"))]:
            with self.subTest(name):
                back = pytessaly.GetRasterAsNumpyArray(pytessaly.GetRasterFromNumpyArray(array), False)
                self.assertTrue(numpy.array_equal(back, array))

    def test_arrays_without_a_raster_type_are_refused(self):
        cases = [
            ("not an array", [[[1]]], TypeError),
            ("two axes", numpy.zeros((4, 4), numpy.uint8), ValueError),
            ("five axes", numpy.zeros((1, 1, 1, 1, 1), numpy.uint8), ValueError),
            ("five channels", numpy.zeros((1, 2, 2, 5), numpy.uint8), ValueError),
            ("no channels", numpy.zeros((1, 2, 2, 0), numpy.uint8), ValueError),
            ("64-bit integers", numpy.zeros((1, 2, 2), numpy.int64), ValueError),
            ("signed 16-bit", numpy.zeros((1, 2, 2), numpy.int16), ValueError),
            ("no slices", numpy.zeros((0, 2, 3), numpy.uint8), ValueError),
            ("empty rows", numpy.zeros((2, 3, 0, 2), numpy.uint16), ValueError),
        ]
        for name, value, error in cases:
            with self.subTest(name):
                with self.assertRaises(error):
                    pytessaly.GetRasterFromNumpyArray(value)
        with self.assertRaises(ValueError):
            pytessaly.GetRasterAsNumpyArray(pytessaly.Raster())

    def test_project_block_reaches_python_as_an_array(self):
        volume = write_stack(self.path("stack.tif"))
        project = pytessaly.ScriptProject(
            pytessaly.ConvertToProject(self.path("stack.tif"), self.path("projects"), "stack"))
        block = pytessaly.GetRasterAsNumpyArray(project.GetBlock(0, 0), False)
        self.assertEqual(block.dtype, numpy.uint16)
        # The root holds the whole volume at its coarsest level: the bright box and the dark rest.
        self.assertEqual(block.max(), volume.max())
        self.assertEqual(block.min(), volume.min())
        with self.assertRaises(RuntimeError):
            project.GetBlock(5, 0)


class UtilityTest(unittest.TestCase):
    def test_wildcards_and_addresses(self):
        cases = [
            (pytessaly.WildCmp, "abc", "a?c", True),
            (pytessaly.WildCmp, "abc", "*b", False),
            (pytessaly.WildDigit, "frame0012.tif", "frame*.tif", True),
            (pytessaly.WildDigit, "frameA1.tif", "frame*.tif", False),
        ]
        for function, text, pattern, expected in cases:
            self.assertEqual(function(text, pattern), expected, (text, pattern))
        text = "192.168.1.20"
        self.assertEqual(pytessaly.str2ip(text) & 0xFFFFFFFF, 0xC0A80114)
        self.assertEqual(text, "192.168.1.20")  # Python strings are values: the caller's text stays

    def test_wrong_argument_types_raise_type_errors(self):
        with self.assertRaises(TypeError) as raised:
            pytessaly.WildCmp(1, "*")
        self.assertIn("in method 'WildCmp', argument 1", str(raised.exception))
        with self.assertRaises(ValueError) as raised:
            pytessaly.ConvertToProject(None, "a", "b")
        self.assertIn("in method 'ConvertToProject', argument 1 of type 'std::string const &'", str(raised.exception))

    def test_dialer_without_application(self):
        dialer = pytessaly.NNGDialer()
        self.assertFalse(dialer.Connect("ipc://" + tempfile.gettempdir() + "/ts-pytessaly-nobody"))
        self.assertEqual(dialer.SendMessageNNG(4, "\0"), -1)


# Without a display the drawing test is skipped, as the other drawing tests are, except in CI.
NO_DISPLAY = not os.environ.get("DISPLAY") and not os.environ.get("CI")


@unittest.skipUnless(GL, "draws: run with --gl under Xvfb")
@unittest.skipIf(NO_DISPLAY, "no display")
class PictureTest(ScratchTest):
    def test_converted_stack_is_drawn(self):
        from PIL import Image

        project_file = self.convert()
        pytessaly.RenderProjectPicture(project_file, self.path("stack.png"), 160, 120)
        picture = numpy.asarray(Image.open(self.path("stack.png")).convert("RGB")).astype(int)
        self.assertEqual(picture.shape, (120, 160, 3))
        brightness = picture.sum(axis=2)
        corner = brightness[:10, :10].mean()
        centre = brightness[50:70, 70:90].mean()
        # The bright box sits in the middle of the framed volume, over the plain background of the corners.
        self.assertGreater(centre, corner + 60, (centre, corner))
        # A second picture of the same project in the same process.
        pytessaly.RenderProjectPicture(project_file, self.path("again.png"), 80, 60)
        self.assertEqual(Image.open(self.path("again.png")).size, (80, 60))


if __name__ == "__main__":
    unittest.main()
