// The C# layer of the script bindings, driven as the front end would: the binding utilities, a TIFF stack
// converted into a project from a worker thread (its progress heard by a C# override) and its counting points, an engine error arriving as an ApplicationException, a
// Python script run by the embedded interpreter (its exception reported, the program going on).
// Prints "N passed, N failed" and exits non-zero on a failure.

using System;
using System.Collections.Generic;
using System.IO;
using System.Threading;

class BindingsTest
{
    static int passed = 0, failed = 0;

    static void Check(bool condition, string what)
    {
        if (condition)
            passed++;
        else
        {
            failed++;
            Console.WriteLine("FAILED: " + what);
        }
    }

    static void Throws(Action action, string what)
    {
        try
        {
            action();
            Check(false, what + " (no exception)");
        }
        catch (ApplicationException)
        {
            Check(true, what);
        }
    }

    class Progress : CSharpCallback
    {
        public List<int> percentages = new List<int>();
        public HashSet<int> threads = new HashSet<int>();
        public override void PerformVoidCallbackIntArg(int value)
        {
            percentages.Add(value);
            threads.Add(Thread.CurrentThread.ManagedThreadId);
        }
    }

    static int Main(string[] args)
    {
        string folder = Directory.CreateDirectory(Path.Combine(Path.GetTempPath(), "ts-csharp-" + Guid.NewGuid())).FullName;
        try
        {
            Run(folder);
        }
        catch (Exception failure)
        {
            Check(false, "unexpected " + failure);
        }
        finally
        {
            Directory.Delete(folder, true);
        }
        Console.WriteLine(passed + " passed, " + failed + " failed");
        return failed == 0 ? 0 : 1;
    }

    static void Run(string folder)
    {

        Check(libTessaly.WildCmp("abc", "a?c"), "WildCmp a?c");
        Check(!libTessaly.WildCmp("abc", "*b"), "WildCmp *b");
        Check(libTessaly.WildDigit("frame0012.tif", "frame*.tif"), "WildDigit digits");
        Check(!libTessaly.WildDigit("frameA1.tif", "frame*.tif"), "WildDigit letter");
        Check(unchecked((uint)libTessaly.str2ip("192.168.1.20")) == 0xC0A80114u, "str2ip");

        // A 16-bit stack of 8 x 4 x 2 voxels, uncompressed, two pages.
        string stack = Path.Combine(folder, "stack.tif");
        WriteStack(stack, 8, 4, 2);
        // Converted from a worker thread, its progress heard by a C# override the native side calls.
        Progress progress = new Progress();
        string projectFile = null;
        Thread worker = new Thread(() => projectFile = libTessaly.ConvertToProject(stack, Path.Combine(folder, "projects"), "stack", progress));
        worker.Start();
        worker.Join();
        Check(projectFile != null && File.Exists(projectFile), "project file " + projectFile);
        Check(progress.percentages.Count > 0 && progress.percentages[progress.percentages.Count - 1] == 100,
              "progress ends at 100");
        Check(progress.threads.Count == 1 && !progress.threads.Contains(Thread.CurrentThread.ManagedThreadId),
              "progress heard on the converting thread");
        using (ScriptProject project = new ScriptProject(projectFile))
        {
            IntList size = project.GetSize();
            Check(size.Count == 3 && size[0] == 8 && size[1] == 4 && size[2] == 2, "project size");
            string csv = Path.Combine(folder, "counts.csv");
            File.WriteAllText(csv, "color,x,y,z\n0,1,2,1\n3,4,1,0\n");
            project.ImportCountsCSV(csv);
            Check(project.GetNumberOfCounts() == 2, "two counting points");
            Throws(() => project.ImportCountsCSV(Path.Combine(folder, "absent.csv")), "refused counts file");
        }
        Throws(() => libTessaly.ConvertToProject(Path.Combine(folder, "none.tif"), folder, "p"), "missing input");
        Throws(() => new ScriptProject(stack), "not a project");
        try
        {
            new Raster(null);
            Check(false, "null reference accepted");
        }
        catch (ArgumentNullException failure)
        {
            Check(failure.Message.StartsWith("Raster const & type is null"), "null reference: " + failure.Message);
        }

        // The embedded interpreter: a script's exception is reported and the program goes on.
        string good = Path.Combine(folder, "good.py");
        File.WriteAllText(good, "import sys\nprint('args:' + ','.join(sys.argv[1:]))\n");
        StringList arguments = new StringList();
        arguments.Add("a b");
        arguments.Add("c");
        Check(libTessaly.RunPythonScript(good, arguments) == "args:a b,c\n", "script output");
        string raising = Path.Combine(folder, "raising.py");
        File.WriteAllText(raising, "print('start')\nraise RuntimeError('boom')\n");
        Check(libTessaly.RunPythonScript(raising, new StringList()) == "start\n", "raising script");
        string exiting = Path.Combine(folder, "exiting.py");
        File.WriteAllText(exiting, "import sys\nsys.exit(5)\n");
        Check(libTessaly.RunPythonScript(exiting, new StringList()) == "", "exiting script");
        Check(libTessaly.RunPythonScript(good, new StringList()) == "args:\n", "the interpreter goes on");
        Check(libTessaly.GetPackageVersionString("numpy") == "", "no package version");
    }

    // A baseline little-endian TIFF of `depth` pages of 16-bit samples (value = x + 10 * y + 100 * z).
    static void WriteStack(string path, int width, int height, int depth)
    {
        using (BinaryWriter w = new BinaryWriter(File.Create(path)))
        {
            w.Write((byte)'I'); w.Write((byte)'I'); w.Write((ushort)42);
            int pixelBytes = width * height * 2;
            const int entries = 9;
            int ifdBytes = 2 + entries * 12 + 4;
            w.Write((uint)8);
            for (int z = 0; z < depth; z++)
            {
                long ifd = 8 + (long)z * (ifdBytes + pixelBytes);
                long pixels = ifd + ifdBytes;
                long next = z + 1 < depth ? pixels + pixelBytes : 0;
                w.Write((ushort)entries);
                Entry(w, 256, 3, 1, (uint)width);
                Entry(w, 257, 3, 1, (uint)height);
                Entry(w, 258, 3, 1, 16);
                Entry(w, 259, 3, 1, 1);
                Entry(w, 262, 3, 1, 1);
                Entry(w, 273, 4, 1, (uint)pixels);
                Entry(w, 277, 3, 1, 1);
                Entry(w, 278, 3, 1, (uint)height);
                Entry(w, 279, 4, 1, (uint)pixelBytes);
                w.Write((uint)next);
                for (int y = 0; y < height; y++)
                    for (int x = 0; x < width; x++)
                        w.Write((ushort)(x + 10 * y + 100 * z));
            }
        }
    }

    static void Entry(BinaryWriter w, ushort tag, ushort type, uint count, uint value)
    {
        w.Write(tag); w.Write(type); w.Write(count);
        if (type == 3)
        {
            w.Write((ushort)value); w.Write((ushort)0);
        }
        else
            w.Write(value);
    }
}
