// Opening OME-Zarr images: the refusals of the metadata rules with their exact messages, the axis,
// unit and voxel-size rules, paths from metadata that would leave the store, and the reads that depend on
// metadata (chunk keys, fill values, clipping at the level's edge).

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "Framework/ConfigSettings/ConfigManager.h"
#include "Volumes/ReaderConformance.h"
#include "Import/Readers/Zarr/ZarrReader.h"
#include "Import/Readers/Zarr/ZarrTinyStore.h"
#include "Support/DeepJson.h"

// The test files of a folder are compiled together; this one keeps its names in a namespace of its own.
namespace ZarrMetadataTestLocal
{

namespace
{
using ZarrTinyStore::Boxes;
using ZarrTinyStore::Bytes16;
using Files = std::map<std::string, std::string>;

// Works on its own copy of the text and puts in the values one key at a time, in the sorted order
// of the map. The search resumes behind the inserted value, so a value that contains its own key
// does not loop. A later key is also found inside values already put in. Keys must not be empty,
// because an empty one is found at every position.
std::string Replace(std::string text, const std::map<std::string, std::string>& values)
{
    // A key that is not found changes nothing and gives no error. The cases below that swap a
    // member of ready-made JSON depend on its exact spelling: if Array2 wrote "fill_value": 7 with
    // a space, they would quietly test the unchanged metadata.
    for (const auto& [from, to] : values)
        for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
            text.replace(at, from.size(), to);
    // Several occurrences of a key have all been replaced by now, not just the first one.
    return text;
}

// Only x carries a unit. The case "micrometre" below uses these axes and still expects micrometres
// for the whole image, so it also covers z and y without a unit of their own.
const std::string k_zyxAxes =
    R"([{"name":"z","type":"space"},{"name":"y","type":"space"},{"name":"x","type":"space","unit":"micrometer"}])";

// Builds the text of a format 2 .zattrs file. Axes and datasets go in as raw JSON, so a case can
// pass an empty list, an object or a number where the reader expects something else; the version
// is put between quotes.
std::string Group2(const std::string& axes = k_zyxAxes, const std::string& datasets = R"([{"path":"0"}])",
                   const std::string& version = "0.4")
{
    // The keys are replaced in the order @A, @D, @V, so neither the axes nor the datasets may
    // contain a marker that comes later, such as @V.
    return Replace(R"({"multiscales":[{"version":"@V","axes":@A,"datasets":@D}]})",
                   {{"@V", version}, {"@A", axes}, {"@D", datasets}});
}

// Builds the text of a format 2 .zarray file for an uncompressed array with fill value 7. Shape
// and chunks are raw JSON lists in the order of the axes, z, y, x by default, and dtype is put
// between quotes. By default one chunk covers the whole array.
std::string Array2(const std::string& dtype = "<u2", const std::string& shape = "[2,3,4]",
                   const std::string& chunks = "[2,3,4]", const std::string& more = "")
{
    // The extra members follow "order" directly, so a non-empty text has to start with its own
    // comma, as in ,"dimension_separator":"/". With the default empty text the object simply
    // closes.
    return Replace(R"({"zarr_format":2,"shape":@S,"chunks":@C,"dtype":"@T","compressor":null,"fill_value":7,)"
                   R"("filters":null,"order":"C"@M})",
                   {{"@S", shape}, {"@C", chunks}, {"@T", dtype}, {"@M", more}});
}

// The format 3 counterpart of Group2. Here the multiscales lie under attributes.ome and the
// version stands once beside them, not in the multiscale itself, so the reader has to find the
// same facts in another place.
std::string Group3(const std::string& axes = k_zyxAxes, const std::string& datasets = R"([{"path":"0"}])")
{
    // The version is fixed at 0.5; tests of other versions go through Group2 or write their JSON
    // out in full.
    return Replace(R"({"zarr_format":3,"node_type":"group","attributes":{"ome":{"version":"0.5",)"
                   R"("multiscales":[{"axes":@A,"datasets":@D}]}}})",
                   {{"@A", axes}, {"@D", datasets}});
}

// Builds the text of a format 3 array's zarr.json. Type and grid name are put between quotes,
// while codecs, fill, shape and chunks are raw JSON. A fill value that is text must therefore
// bring its own quotes: "\"abc\"" gives the JSON string "abc", and 7 gives a number.
std::string Array3(const std::string& type = "uint16", const std::string& codecs = R"([{"name":"bytes"}])",
                   const std::string& grid = "regular", const std::string& fill = "7",
                   const std::string& shape = "[2,3,4]", const std::string& chunks = "[2,3,4]")
{
    // The chunk key encoding is written as {"name":"default"} without a configuration. Cases that
    // need another separator or the v2 encoding replace exactly this piece of text.
    return Replace(R"({"zarr_format":3,"node_type":"array","shape":@S,"data_type":"@T",)"
                   R"("chunk_grid":{"name":"@G","configuration":{"chunk_shape":@C}},)"
                   R"("chunk_key_encoding":{"name":"default"},"fill_value":@F,"codecs":@K})",
                   {{"@S", shape}, {"@T", type}, {"@G", grid}, {"@C", chunks}, {"@F", fill}, {"@K", codecs}});
}

// One store that must not open, together with what the user is told about it.
struct Refusal
{
    const char* what;
    // Maps a path inside the store to the full content of that file. A file left out is part of
    // the case, as in the levels without .zarray.
    Files files;
    // The complete list of message boxes in their order. An empty list means that the open fails
    // without a box, not that the message is left unchecked.
    std::vector<std::string> messages;
};

// Lets GoogleTest print a failing parameter by its description; without it the value would be
// shown as raw bytes.
std::ostream& operator<<(std::ostream& out, const Refusal& r)
{
    return out << r.what;
}

// The common end of the compression messages. It starts with the full stop because the name of the
// algorithm comes directly before it.
const std::string k_unsupportedCompression =
    ". Try decompressing it or converting it to blosc with lz4 outside of Tessaly.";

// Builds the table of refused stores. Most cases take the working metadata of the helpers and
// change one thing, so the expected message can be traced to that change. A new case should keep
// to this: with two faults in one store the result depends on which of them the reader meets
// first.
std::vector<Refusal> Refusals()
{
    // The inner chunks are 2 x 3 x 3 while Array3 makes the outer chunk 2 x 3 x 4. Along x, 4 is
    // not a multiple of 3, so the shard cannot be split into whole inner chunks.
    const std::string sharding =
        R"([{"name":"sharding_indexed","configuration":{"chunk_shape":[2,3,3],"codecs":[{"name":"bytes"}],)"
        R"("index_codecs":[{"name":"bytes"}]}}])";
    // Some numbers are chosen with care. In "level 1 a third along x" y goes from 6 to 3 but x
    // from 9 to 3, so only x breaks the halving. The extent 4294967300 is 2^32 + 4: cut to 32 bits
    // it would be 4, the normal x extent, and the store would look valid. Chunks of 1024 x 1024 x
    // 1024 samples of 2 bytes take 2 GiB, twice the bound that the case names.
    return {
        {"group zarr.json that is an array", {{"zarr.json", Array3()}},
         {"Please open the group level zarr.json which contains the ome metadata."}},
        {"format 3 level without zarr.json", {{"zarr.json", Group3()}},
         {"Array level zarr.json containing essential array metadata is missing."}},
        {"format 2 level without .zarray", {{".zattrs", Group2()}},
         {".zarray file containing essential array metadata is missing."}},
        {"no datasets", {{".zattrs", Group2(k_zyxAxes, "[]")}}, {"Unable to locate multiscale arrays. Aborting"}},
        {"level 1 a third along x",
         {{".zattrs", Group2(k_zyxAxes, R"([{"path":"0"},{"path":"1"}])")},
          {"0/.zarray", Array2("<u2", "[2,6,9]")}, {"1/.zarray", Array2("<u2", "[2,3,3]")}},
         {"Downscaling in the X and Y dimensions is required."}},
        {"plate", {{".zattrs", R"({"plate":{},"multiscales":[]})"}}, {"Plates and wells are not currently supported in Tessaly"}},
        {"well", {{".zattrs", R"({"well":{}})"}}, {"Plates and wells are not currently supported in Tessaly"}},
        {"no multiscales", {{".zattrs", R"({"omero":{}})"}}, {"Multiscales field is required for all OME-Zarr images"}},
        {"0.4 without axes", {{".zattrs", R"({"multiscales":[{"version":"0.4","datasets":[{"path":"0"}]}]})"}},
         {"OME-Zarr versions >0.3 must have an axes field."}},
        {"shape of another length", {{".zattrs", Group2()}, {"0/.zarray", Array2("<u2", "[3,4]", "[3,4]")}},
         {"OME-Zarr axes are different from Zarr shape."}},
        {"dtype too short", {{".zattrs", Group2()}, {"0/.zarray", Array2("<u")}},
         {"Invalid data type: <u. Ensure that the data type follows the Numpy array protocol type string (typestr) "
          "format."}},
        {"dtype size not a number", {{".zattrs", Group2()}, {"0/.zarray", Array2("<uX2")}},
         {"Invalid data type: <uX2. Ensure that the data type follows the Numpy array protocol type string "
          "(typestr) format."}},
        {"dtype size out of range", {{".zattrs", Group2()}, {"0/.zarray", Array2("<u99999999999999999999")}},
         {"Invalid data type: <u99999999999999999999. Ensure that the data type follows the Numpy array protocol "
          "type string (typestr) format."}},
        {"8-byte float", {{".zattrs", Group2()}, {"0/.zarray", Array2("<f8")}},
         {"This file uses an unsupported data type: <f8. Try converting it to <f4."}},
        {"8-byte integer", {{".zattrs", Group2()}, {"0/.zarray", Array2("<u8")}},
         {"This file uses an unsupported data type: <u8. Try converting it to <u2."}},
        {"complex", {{".zattrs", Group2()}, {"0/.zarray", Array2("<c8")}},
         {"This file uses an unsupported data type: <c8. Tessaly only supports integer and floating point data "
          "types."}},
        {"unknown compressor",
         {{".zattrs", Group2()}, {"0/.zarray", Replace(Array2(), {{R"("compressor":null)", R"("compressor":{"id":"lz4"})"}})}},
         {"This file uses an unsupported compression algorithm: lz4" + k_unsupportedCompression}},
        {"blosc with snappy",
         {{".zattrs", Group2()},
          {"0/.zarray", Replace(Array2(), {{R"("compressor":null)", R"("compressor":{"id":"blosc","cname":"snappy"})"}})}},
         {"This file uses an unsupported compression algorithm: blosc with snappy" + k_unsupportedCompression}},
        {"filters", {{".zattrs", Group2()}, {"0/.zarray", Replace(Array2(), {{R"("filters":null)", R"("filters":[{"id":"delta","dtype":"<u2"}])"}})}},
         {"This file uses an unsupported compression algorithm: delta" + k_unsupportedCompression}},
        {"chunk grid not regular", {{"zarr.json", Group3()}, {"0/zarr.json", Array3("uint16", R"([{"name":"bytes"}])", "rectilinear")}},
         {"Unsupported chunk grid type: rectilinear"}},
        {"float64", {{"zarr.json", Group3()}, {"0/zarr.json", Array3("float64")}},
         {"This file uses an unsupported data type: float64. Try converting it to <f4."}},
        {"int64", {{"zarr.json", Group3()}, {"0/zarr.json", Array3("int64")}},
         {"This file uses an unsupported data type: int64. Try converting it to <u2."}},
        {"complex64", {{"zarr.json", Group3()}, {"0/zarr.json", Array3("complex64")}},
         {"This file uses an unsupported data type: complex64. Tessaly only supports integer and floating point data "
          "types."}},
        {"zlib in format 3", {{"zarr.json", Group3()}, {"0/zarr.json", Array3("uint16", R"([{"name":"bytes"},{"name":"zlib"}])")}},
         {"This file uses an unsupported zarr codec: zlib."}},
        {"codecs without bytes", {{"zarr.json", Group3()}, {"0/zarr.json", Array3("uint16", R"([{"name":"gzip"}])")}},
         {"This file uses an unsupported zarr codec: gzip."}},
        {"transpose order no permutation",
         {{"zarr.json", Group3()},
          {"0/zarr.json", Array3("uint16", R"([{"name":"transpose","configuration":{"order":[0,0,1]}},{"name":"bytes"}])")}},
         {"This file uses an unsupported zarr codec: transpose."}},
        {"transpose order of another length",
         {{"zarr.json", Group3()},
          {"0/zarr.json", Array3("uint16", R"([{"name":"transpose","configuration":{"order":[1,0]}},{"name":"bytes"}])")}},
         {"This file uses an unsupported zarr codec: transpose."}},
        {"inner chunk not dividing the shard", {{"zarr.json", Group3()}, {"0/zarr.json", Array3("uint16", sharding)}},
         {"Invalid sharding configuration."}},
        {"dataset path with ..", {{".zattrs", Group2(k_zyxAxes, R"([{"path":"../x"}])")}}, {"OME-Zarr path ../x leaves the store."}},
        {"absolute dataset path", {{".zattrs", Group2(k_zyxAxes, R"([{"path":"/etc"}])")}}, {"OME-Zarr path /etc leaves the store."}},
        {"dataset path with a drive", {{".zattrs", Group2(k_zyxAxes, R"([{"path":"C:/x"}])")}}, {"OME-Zarr path C:/x leaves the store."}},
        {"dataset path with a backslash", {{".zattrs", Group2(k_zyxAxes, R"([{"path":"a\\..\\..\\x"}])")}},
         {"OME-Zarr path a\\..\\..\\x leaves the store."}},
        {"dataset path of dots only", {{".zattrs", Group2(k_zyxAxes, R"([{"path":"./."}])")}}, {"OME-Zarr path ./. leaves the store."}},
        {"series leaving the store",
         {{".zattrs", R"({"bioformats2raw.layout":3})"}, {"OME/.zattrs", R"({"series":["../../etc"]})"}},
         {"OME-Zarr path ../../etc leaves the store."}},
        {"bioformats plate", {{".zattrs", R"({"bioformats2raw.layout":3,"plate":{}})"}},
         {"OME-Zarr plate configuration is not currently supported."}},
        {"empty series", {{".zattrs", R"({"bioformats2raw.layout":3})"}, {"OME/.zattrs", R"({"series":[]})"}}, {}},
        {"zero extent", {{".zattrs", Group2()}, {"0/.zarray", Array2("<u2", "[0,3,4]")}}, {}},
        {"extent past 2^31-1", {{".zattrs", Group2()}, {"0/.zarray", Array2("<u2", "[2,3,4294967300]")}}, {}},
        {"zero chunk", {{".zattrs", Group2()}, {"0/.zarray", Array2("<u2", "[2,3,4]", "[0,3,4]")}}, {}},
        {"chunks over 1 GiB", {{".zattrs", Group2()}, {"0/.zarray", Array2("<u2", "[2,3,4]", "[1024,1024,1024]")}}, {}},
        {"members of the wrong kinds",
         {{".zattrs", Group2(R"({"a":1})", R"([{"path":3}])")}, {"0/.zarray", R"({"shape":"abc","chunks":7,"dtype":5})"}},
         {"OME-Zarr versions >0.3 must have an axes field."}},
        {"members of the wrong kinds in an array",
         {{".zattrs", Group2()}, {"0/.zarray", R"({"shape":[2,3,"4"],"chunks":{"a":1},"dtype":"<u2","fill_value":7})"}}, {}},
        {"fill value of the wrong kind",
         {{".zattrs", Group2()}, {"0/.zarray", R"({"shape":[2,3,4],"chunks":[2,3,4],"dtype":"<u2","fill_value":[1]})"}},
         {"The fill value [1] of the OME-Zarr array 0 is not a number."}},
        {"fill value that is no number", {{".zattrs", Group2()}, {"0/.zarray", Replace(Array2(), {{"\"fill_value\":7", "\"fill_value\":\"abc\""}})}},
         {"The fill value \"abc\" of the OME-Zarr array 0 is not a number."}},
        {"float fill value that is no number",
         {{".zattrs", Group2()}, {"0/.zarray", Replace(Array2("<f4"), {{"\"fill_value\":7", "\"fill_value\":\"1.5x\""}})}},
         {"The fill value \"1.5x\" of the OME-Zarr array 0 is not a number."}},
        {"float fill value of bad hexadecimal bits",
         {{"zarr.json", Group3()}, {"0/zarr.json", Array3("float32", R"([{"name":"bytes"}])", "regular", "\"0xZZ\"")}},
         {"The fill value \"0xZZ\" of the OME-Zarr array 0 is not a number."}},
        {"format 3 fill value that is no number",
         {{"zarr.json", Group3()}, {"0/zarr.json", Array3("uint8", R"([{"name":"bytes"}])", "regular", "\"abc\"")}},
         {"The fill value \"abc\" of the OME-Zarr array 0 is not a number."}},
        {"separator that leads out of the store",
         {{".zattrs", Group2()}, {"0/.zarray", Array2("<u2", "[2,3,4]", "[2,3,4]", R"(,"dimension_separator":"/../../")")}},
         {"The dimension separator \"/../../\" of the OME-Zarr array 0 is not supported; only \".\" and \"/\" are."}},
        {"empty separator",
         {{".zattrs", Group2()}, {"0/.zarray", Array2("<u2", "[2,3,4]", "[2,3,4]", R"(,"dimension_separator":"")")}},
         {"The dimension separator \"\" of the OME-Zarr array 0 is not supported; only \".\" and \"/\" are."}},
        {"format 3 key separator",
         {{"zarr.json", Group3()},
          {"0/zarr.json", Replace(Array3(), {{R"({"name":"default"})", R"({"name":"default","configuration":{"separator":"-"}})"}})}},
         {"The dimension separator \"-\" of the OME-Zarr array 0 is not supported; only \".\" and \"/\" are."}},
        {"dataset path of the wrong kind", {{".zattrs", Group2(k_zyxAxes, R"([{"path":3}])")}},
         {"The OME-Zarr dataset path 3 is not text."}},
        {"dataset without a path", {{".zattrs", Group2(k_zyxAxes, R"([{"path":"0"},{}])")}},
         {"The OME-Zarr dataset 1 has no path."}},
        {"empty multiscales", {{".zattrs", R"({"multiscales":[]})"}},
         {"The OME-Zarr multiscales field must be a list of at least one multiscale image; it is []."}},
        {"0.3 without axes", {{".zattrs", R"({"multiscales":[{"version":"0.3","datasets":[{"path":"0"}]}]})"}},
         {"OME-Zarr version 0.3 must have an axes field (a list of axis names)."}},
        {"0.3 with axes of a later version", {{".zattrs", Group2(k_zyxAxes, R"([{"path":"0"}])", "0.3")}},
         {"The OME-Zarr axes of version 0.3 must be names, as in [\"z\", \"y\", \"x\"]; axis 0 is "
          "{\"name\":\"z\",\"type\":\"space\"} (axes of that form came with version 0.4)."}},
        {"a scale shorter than the axes",
         {{".zattrs", Group2(k_zyxAxes, R"([{"path":"0","coordinateTransformations":[{"type":"scale","scale":[2,2]}]}])")}},
         {"The OME-Zarr scale [2,2] of dataset \"0\" must give one number for each of its 3 axes."}},
        {"two scales of one dataset",
         {{".zattrs", Group2(k_zyxAxes, R"([{"path":"0","coordinateTransformations":[{"type":"scale","scale":[1,2,2]},)"
                                        R"({"type":"scale","scale":[1,2,2]}]}])")}},
         {"The OME-Zarr dataset \"0\" has 2 scale transformations; one is allowed."}},
        {"a custom axis where z is taken",
         {{".zattrs", Group2(R"([{"name":"angle","type":"angle"},{"name":"z","type":"space"},{"name":"y","type":"space"},)"
                             R"({"name":"x","type":"space"}])")}},
         {"The OME-Zarr axis \"angle\" of type \"angle\" is neither space, time nor channel, and no z axis is free "
          "to take it; such an image is not read."}},
        // An axis is placed by its type or, without one, by its standard name, never by where it stands.
        {"an untyped custom axis before y and x",
         {{".zattrs", Group2(R"([{"name":"angle"},{"name":"y","type":"space"},{"name":"x","type":"space"}])")},
          {"0/.zarray", Array2()}},
         {"The OME-Zarr axis \"angle\" has no type, and its name is none of x, y, z, c and t, so the engine cannot "
          "tell what it is; such an image is not read."}},
        {"an untyped custom axis before z, y and x in format 3",
         {{"zarr.json", Group3(R"([{"name":"angle"},{"name":"z","type":"space"},{"name":"y","type":"space"},)"
                               R"({"name":"x","type":"space"}])")},
          {"0/zarr.json", Array3("uint16", R"([{"name":"bytes"}])", "regular", "7", "[3,2,3,4]", "[3,2,3,4]")}},
         {"The OME-Zarr axis \"angle\" has no type, and its name is none of x, y, z, c and t, so the engine cannot "
          "tell what it is; such an image is not read."}},
        {"an axis without name or type",
         {{".zattrs", Group2(R"([{},{"name":"y","type":"space"},{"name":"x","type":"space"}])")},
          {"0/.zarray", Array2()}},
         {"The OME-Zarr axis number 0 (it has no name) has no type, and its name is none of x, y, z, c and t, so the "
          "engine cannot tell what it is; such an image is not read."}},
        {"X beside x",
         {{".zattrs", Group2(R"([{"name":"X","type":"space"},{"name":"z","type":"space"},{"name":"y","type":"space"},)"
                             R"({"name":"x","type":"space"}])")},
          {"0/.zarray", Array2("<u2", "[3,2,3,4]", "[3,2,3,4]")}},
         {"The OME-Zarr axes \"X\" and \"x\" both stand for x; such an image is not read."}},
        {"two time axes",
         {{".zattrs", Group2(R"([{"name":"t","type":"time"},{"name":"t2","type":"time"},{"name":"y","type":"space"},)"
                             R"({"name":"x","type":"space"}])")},
          {"0/.zarray", Array2("<u2", "[3,2,3,4]", "[3,2,3,4]")}},
         {"The OME-Zarr axes \"t\" and \"t2\" both stand for t; such an image is not read."}},
        {"a fourth space axis",
         {{".zattrs", Group2(R"([{"name":"w","type":"space"},{"name":"z","type":"space"},{"name":"y","type":"space"},)"
                             R"({"name":"x","type":"space"}])")},
          {"0/.zarray", Array2("<u2", "[3,2,3,4]", "[3,2,3,4]")}},
         {"The OME-Zarr axis \"w\" of type \"space\" has no place: x, y and z are other axes; such an image is not "
          "read."}},
        {"a custom name in version 0.3",
         {{".zattrs", R"({"multiscales":[{"version":"0.3","axes":["angle","y","x"],"datasets":[{"path":"0"}]}]})"},
          {"0/.zarray", Array2()}},
         {"The OME-Zarr axis \"angle\" is none of x, y, z, c and t, so the engine cannot tell what it is; such an "
          "image is not read."}},
        {"a name twice in version 0.3",
         {{".zattrs", R"({"multiscales":[{"version":"0.3","axes":["z","y","y","x"],"datasets":[{"path":"0"}]}]})"},
          {"0/.zarray", Array2("<u2", "[3,2,3,4]", "[3,2,3,4]")}},
         {"The OME-Zarr axes \"y\" and \"y\" both stand for y; such an image is not read."}},
        {"format 3 array of the wrong format", {{"zarr.json", Group3()}, {"0/zarr.json", Replace(Array3(), {{R"("zarr_format":3)", R"("zarr_format":"x")"}})}}, {}},
        {"broken JSON", {{".zattrs", Group2()}, {"0/.zarray", "{\"shape\": [1,"}}, {"The OME-Zarr metadata file 0/.zarray is not valid JSON."}},
        {"broken group JSON", {{".zattrs", "{\"multiscales\""}}, {"The OME-Zarr metadata file .zattrs is not valid JSON."}},
        {"array metadata nested 2000 deep", {{".zattrs", Group2()}, {"0/.zarray", TestSupport::DeepJsonArrays()}},
         {"The OME-Zarr metadata file 0/.zarray is not valid JSON."}},
    };
}

// Needs no shared state: the test body builds its stores, boxes and reader anew for each case.
class ZarrRefusals : public ::testing::TestWithParam<Refusal>
{
};

// Checks a refusal from several sides: the open returns false, the boxes match exactly, the same
// reader gives no block afterwards, and opening the store through OpenZarrStore fails too.
TEST_P(ZarrRefusals, RefuseTheOpenWithTheirMessage)
{
    // The case's files go into a store of its own, so nothing left by an earlier case can stand in
    // for a file that is meant to be absent.
    ZarrTinyStore::Store store;
    store.Write(GetParam().files);
    // Something a path leaving the store could reach.
    ZarrTinyStore::Store neighbour;
    // This is a full image with group and array metadata, so a path that wrongly reached it would
    // find usable files and not fail merely for want of them.
    neighbour.Write({{".zattrs", Group2()}, {"0/.zarray", Array2()}});

    // Created before the open, because the messages to be compared are raised during it.
    Boxes boxes;
    ZarrReader reader;
    EXPECT_FALSE(reader.OpenFile(store.Path()));
    // Compares the whole list, so an additional box or another order fails as well as a wrong
    // text.
    EXPECT_EQ(boxes.Texts(), GetParam().messages);
    // A reader whose open failed must still answer a read, with an invalid raster. Callers can
    // therefore test the raster alone.
    EXPECT_FALSE(reader.ReadBlock(glm::ivec3(0), glm::ivec3(1), 0).Valid());
    // Comes after the comparison of the boxes, so whatever this second attempt reports does not
    // count towards the expected messages.
    EXPECT_FALSE(OpenZarrStore(store.Path()).Valid());
}

// GoogleTest numbers the cases by their position in the table, so a case added in the middle
// shifts the numbers of those behind it. A test filter that names a number then runs another case.
INSTANTIATE_TEST_SUITE_P(Table, ZarrRefusals, ::testing::ValuesIn(Refusals()));

// Covers locations of different kinds that share one outcome: a single box with the general
// message, and a reader that says the image does not exist.
TEST(ZarrOpen, FolderWithoutMetadataOrRemoteLocationHasNoStore)
{
    ZarrTinyStore::Store store;
    // The array's metadata alone is not enough. The folder has neither .zattrs nor zarr.json at
    // its root, so it exists on disk but is no image.
    store.Write("0/.zarray", Array2());
    // Remote locations point at a closed local port: the test never leaves the machine. One attempt each: the
    // answer is the same after the retries' pauses.
    ::setenv("AWS_ENDPOINT_URL_S3", "http://127.0.0.1:1", 1);
    // The setting belongs to the whole process, so it is kept here and put back after the loop.
    // The loop uses EXPECT and not ASSERT for this reason: a failed ASSERT would leave the test at
    // once and later tests would run without retries.
    const int retries = ConfigManager::GetIntVariable("zarrRetryCount");
    ConfigManager::SetIntVariable("zarrRetryCount", 0);
    // In order: the folder without group metadata, an S3 location, an https and an http location,
    // and a local folder that does not exist.
    for (const std::string& location : {store.Path(), std::string("s3://bucket/image"), std::string("https://127.0.0.1:1/a.zarr"),
                                       std::string("http://127.0.0.1:1/a.zarr"), store.Outside().string() + "/missing"})
    {
        SCOPED_TRACE(location);
        // New for each location, since exactly one message is expected per round.
        Boxes boxes;
        ZarrReader reader;
        EXPECT_FALSE(reader.OpenFile(location));
        // The message repeats the location just as it was passed in, with its scheme, so the same
        // expression serves local and remote ones.
        EXPECT_EQ(boxes.Texts(), std::vector<std::string>{"Unable to open zarr store at path: " + location});
        // Asks a new reader, so the answer cannot come from state that the failed open left
        // behind.
        EXPECT_FALSE(ZarrReader().DoesFileExist(location));
    }
    // Has to run on every way out of the test, which holds as long as nothing above returns early.
    ConfigManager::SetIntVariable("zarrRetryCount", retries);
    ::unsetenv("AWS_ENDPOINT_URL_S3");
}

// The counterpart of the refusal "level 1 a third along x": the same two levels open through
// OpenFileDeprecated, which does not insist on halved x and y.
TEST(ZarrOpen, LevelsThatDoNotHalveXAndYOpenWithoutTheCheck)
{
    ZarrTinyStore::Store store;
    // From level 0 to level 1, z stays 2, y goes from 6 to 3 and x from 9 to 3.
    store.Write({{".zattrs", Group2(k_zyxAxes, R"([{"path":"0"},{"path":"1"}])")},
                 {"0/.zarray", Array2("<u2", "[2,6,9]")}, {"1/.zarray", Array2("<u2", "[2,3,3]")}});
    Boxes boxes;
    ZarrReader reader;
    // This entry point is given the path of the metadata file, where OpenFile is given the folder
    // of the store.
    EXPECT_TRUE(reader.OpenFileDeprecated((store.Root() / ".zattrs").string()));
    // Because z keeps its extent of 2, the result is 4 as for levels halved in x and y alone; that
    // x shrinks to a third does not alter it.
    EXPECT_EQ(reader.GetTreeK(), 4);
    // The uneven scaling must not be reported either: the open succeeds without any box.
    EXPECT_TRUE(boxes.Texts().empty());
}

// The number of children per node depends on whether z is halved along with x and y: 2 x 2 = 4 if
// z stays, 2 x 2 x 2 = 8 if it is halved.
TEST(ZarrOpen, TreeKFollowsHowLevelOneIsHalved)
{
    // Level 0 is 4 x 6 x 9 in z, y, x. The shape [4,3,5] keeps z and gives 4, while [2,3,5] halves
    // it and gives 8. The x extent of 5 is half of 9 rounded up, so an odd extent must still count
    // as halved.
    for (const auto& [shape1, treeK] : {std::pair<std::string, int>{"[4,3,5]", 4}, {"[2,3,5]", 8}})
    {
        ZarrTinyStore::Store store;
        store.Write({{".zattrs", Group2(k_zyxAxes, R"([{"path":"0"},{"path":"1"}])")},
                     {"0/.zarray", Array2("<u2", "[4,6,9]")}, {"1/.zarray", Array2("<u2", shape1)}});
        ZarrReader reader;
        ASSERT_TRUE(reader.OpenFile(store.Path()));
        EXPECT_EQ(reader.GetTreeK(), treeK) << shape1;
    }
}

// With several series the first one is opened. The path of a series may contain redundant parts,
// which are removed before it is used.
TEST(ZarrOpen, SeriesOfABioformatsLayout)
{
    // In the first round series "1" is listed but has no files, so the open succeeds only if "0"
    // is taken. In the second, "s1/./" must be reduced to "s1".
    for (const auto& [series, root] : {std::pair<std::string, std::string>{R"(["0","1"])", "0"}, {R"(["s1/./"])", "s1"}})
    {
        ZarrTinyStore::Store store;
        // Three layers are needed: the root that announces the layout, OME/.zattrs with the list
        // of series, and the image itself below the folder of the series.
        store.Write({{".zattrs", R"({"bioformats2raw.layout":3})"}, {"OME/.zattrs", R"({"series":)" + series + "}"},
                     {root + "/.zattrs", Group2()}, {root + "/0/.zarray", Array2()}});
        ZarrReader reader;
        ASSERT_TRUE(reader.OpenFile(store.Path())) << series;
        // The path of the level starts at the root of the store, not at the series, so it reads
        // "0/0" in the first round and "s1/0" in the second.
        EXPECT_EQ(reader.GetLevels()[0].arrayPath, root + "/0");
    }
}

// [SECTION] Axes, units, voxel sizes

struct AxesCase
{
    // Shown by SCOPED_TRACE when a check fails, because all cases run inside one test.
    const char* what;
    std::string group; // format 2 ".zattrs"
    std::string shape;
    Zarr::AxesInfo axes;
    glm::vec3 voxel;
    std::string unit;
    std::vector<std::string> notes{};
};

// Three space axes z, y, x with the given units (empty: none) and dataset scale.
std::string UnitAxes(const char* z, const char* y, const char* x, const char* scale)
{
    // Writes one space axis. For an empty unit the member is left out altogether: axis("z", "")
    // gives {"name":"z","type":"space"}, which is a missing unit and not an empty one.
    const auto axis = [](const char* name, const char* unit) {
        return std::string(R"({"name":")") + name + R"(","type":"space")" +
               (*unit ? std::string(R"(,"unit":")") + unit + "\"" : std::string()) + "}";
    };
    // The scale list follows the order of the axes, z first, while the expected voxel sizes are in
    // the order x, y, z. A scale of [4000,2000,1500] picometres is thus expected as (1.5, 2, 4)
    // nanometres.
    return Group2("[" + axis("z", z) + "," + axis("y", y) + "," + axis("x", x) + "]",
                  std::string(R"([{"path":"0","coordinateTransformations":[{"type":"scale","scale":)") + scale +
                      "}]}]");
}

// Opens one store per case and compares where each axis was placed, the voxel size, its unit and
// the notes for the user. No chunk is written, since the metadata alone decides all of these.
TEST(ZarrMetadata, AxesUnitsAndScales)
{
    // The five-axis shape has a different extent on every axis, in the order t, c, z, y, x.
    const std::string tczyx = "[1,2,3,4,5]";
    // The numbers in braces are the count of axes, then the positions of x, y, z, c and t in the
    // array's shape, with -1 for an axis that is absent. For y, x, c this gives {3, 1, 0, -1, 2,
    // -1}. Scales of the multiscale and of the dataset multiply: along z 2 x 1 = 2, along y and x
    // 0.5 x 2 = 1. Units are converted per axis: 500 nanometres in z beside micrometres in x
    // become 0.5.
    const AxesCase cases[] = {
        {"0.3 with axis names", R"({"multiscales":[{"version":"0.3","axes":["t","c","z","y","x"],"datasets":[{"path":"0"}]}]})",
         tczyx, {5, 4, 3, 2, 1, 0}, glm::vec3(1), ""},
        {"0.1 without axes", R"({"multiscales":[{"version":"0.1","datasets":[{"path":"0"}]}]})", tczyx,
         {5, 4, 3, 2, 1, 0}, glm::vec3(1), ""},
        {"upper-case names",
         Group2(R"([{"name":"T"},{"name":"C"},{"name":"Z"},{"name":"Y"},{"name":"X"}])"), tczyx, {5, 4, 3, 2, 1, 0},
         glm::vec3(1), ""},
        {"unnamed four axes without types",
         Group2(R"([{"name":"channel"},{"name":"z"},{"name":"y"},{"name":"x"}])"), "[2,3,4,5]", {4, 3, 2, 1, 0, -1},
         glm::vec3(1), ""},
        {"unnamed four axes with types",
         Group2(R"([{"name":"channel","type":"channel"},{"name":"z","type":"space"},{"name":"y","type":"space"},)"
                R"({"name":"x","type":"space"}])"),
         "[2,3,4,5]", {4, 3, 2, 1, 0, -1}, glm::vec3(1), ""},
        {"scales of the multiscale and of dataset 0",
         Replace(R"({"multiscales":[{"version":"0.4","axes":["t","c","z","y","x"],)"
                 R"("coordinateTransformations":[{"type":"scale","scale":[1,1,2,0.5,0.5]}],)"
                 R"("datasets":[{"path":"0","coordinateTransformations":[{"type":"scale","scale":[1,1,1,2,2]}]}]}]})",
                 {{R"(["t","c","z","y","x"])", R"([{"name":"t"},{"name":"c"},{"name":"z"},{"name":"y"},{"name":"x"}])"}}),
         tczyx, {5, 4, 3, 2, 1, 0}, glm::vec3(1, 1, 2), ""},
        {"micrometre", Group2(), "[2,3,4]", {3, 2, 1, 0, -1, -1}, glm::vec3(1), "\xCE\xBCm"},
        {"angstrom",
         Group2(R"([{"name":"z"},{"name":"y"},{"name":"x","unit":"angstrom"}])",
                R"([{"path":"0","coordinateTransformations":[{"type":"scale","scale":[5,5,5]}]}])"),
         "[2,3,4]", {3, 2, 1, 0, -1, -1}, glm::vec3(0.5f), "nm"},
        // Each axis's size in its own unit, brought to the unit of x.
        {"z in nanometres beside micrometres", UnitAxes("nanometer", "micrometer", "micrometer", "[500,0.5,0.25]"),
         "[2,3,4]", {3, 2, 1, 0, -1, -1}, glm::vec3(0.25f, 0.5f, 0.5f), "\xCE\xBCm",
         {"the OME-Zarr space axes are in different units (x in micrometer, y in micrometer, z in nanometer); their "
          "sizes are given in \xCE\xBCm"}},
        {"picometres", UnitAxes("picometer", "picometer", "picometer", "[4000,2000,1500]"), "[2,3,4]",
         {3, 2, 1, 0, -1, -1}, glm::vec3(1.5f, 2.0f, 4.0f), "nm"},
        {"inches", UnitAxes("inch", "inch", "inch", "[1,1,0.5]"), "[2,3,4]", {3, 2, 1, 0, -1, -1},
         glm::vec3(1.27f, 2.54f, 2.54f), "cm"},
        {"decimetres", UnitAxes("decimeter", "decimeter", "decimeter", "[1,1,2]"), "[2,3,4]", {3, 2, 1, 0, -1, -1},
         glm::vec3(20.0f, 10.0f, 10.0f), "cm"},
        {"microns", UnitAxes("micron", "micron", "micron", "[2,1,1]"), "[2,3,4]", {3, 2, 1, 0, -1, -1},
         glm::vec3(1.0f, 1.0f, 2.0f), "\xCE\xBCm"},
        {"millimetres and unitless z", UnitAxes("", "millimeter", "millimeter", "[3,1,1]"), "[2,3,4]",
         {3, 2, 1, 0, -1, -1}, glm::vec3(1.0f, 1.0f, 3.0f), "mm"},
        // Space axes of other names take the space roles from the last axis back; time and channel axes are
        // placed by their type whatever their names.
        {"space axes of other names",
         Group2(R"([{"name":"depth","type":"space"},{"name":"row","type":"space"},{"name":"column","type":"space"}])"),
         "[2,3,4]", {3, 2, 1, 0, -1, -1}, glm::vec3(1), ""},
        {"a named z before two space axes of other names",
         Group2(R"([{"name":"z","type":"space"},{"name":"row","type":"space"},{"name":"column","type":"space"}])"),
         "[2,3,4]", {3, 2, 1, 0, -1, -1}, glm::vec3(1), ""},
        {"time and channel axes of other names",
         Group2(R"([{"name":"frame","type":"time"},{"name":"wavelength","type":"channel"},{"name":"z","type":"space"},)"
                R"({"name":"y","type":"space"},{"name":"x","type":"space"}])"),
         tczyx, {5, 4, 3, 2, 1, 0}, glm::vec3(1), ""},
        {"channels after the space axes",
         Group2(R"([{"name":"y","type":"space"},{"name":"x","type":"space"},{"name":"c","type":"channel"}])"),
         "[2,3,4]", {3, 1, 0, -1, 2, -1}, glm::vec3(1), ""},
        // A custom axis is read as z where no other axis is.
        {"a custom first axis of three",
         Group2(R"([{"name":"angle","type":"angle"},{"name":"y","type":"space"},{"name":"x","type":"space"}])"),
         "[2,3,4]", {3, 2, 1, 0, -1, -1}, glm::vec3(1), "",
         {"the OME-Zarr axis \"angle\" of type \"angle\" is neither space, time nor channel; it was read as z"}},
        {"a custom axis between a channel and y",
         Group2(R"([{"name":"c","type":"channel"},{"name":"angle","type":"angle"},{"name":"y","type":"space"},)"
                R"({"name":"x","type":"space"}])"),
         "[2,3,4,5]", {4, 3, 2, 1, 0, -1}, glm::vec3(1), "",
         {"the OME-Zarr axis \"angle\" of type \"angle\" is neither space, time nor channel; it was read as z"}},
    };
    // All cases run even if one fails a check, except when an open fails, because that ASSERT ends
    // the whole test.
    for (const AxesCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        ZarrTinyStore::Store store;
        // The shape also serves as the chunk shape, so it must have as many entries as the case
        // has axes; otherwise the open is refused for the length of the shape.
        store.Write({{".zattrs", c.group}, {"0/.zarray", Array2("<u2", c.shape, c.shape)}});
        ZarrReader reader;
        ASSERT_TRUE(reader.OpenFile(store.Path()));
        const Zarr::AxesInfo& axes = reader.GetAxes();
        // Checked apart from the positions: an axis can be counted without the positions being
        // right, and the reverse.
        EXPECT_EQ(axes.count, c.axes.count);
        // Runs over x, y, z, c and t in this order and includes the absent ones, so an axis that
        // was placed though the image lacks it fails too.
        for (int a = 0; a < 5; ++a)
            EXPECT_EQ(axes[a], c.axes[a]) << "axis " << a;
        // Unit conversion involves factors such as 2.54 and 0.1 that have no exact binary form, so
        // the sizes are compared with a tolerance. It is absolute, and therefore strictest in
        // relation to the largest size, the 20 centimetres of the decimetre case.
        EXPECT_NEAR(reader.GetVoxelDimensions().x, c.voxel.x, 1e-6f);
        EXPECT_NEAR(reader.GetVoxelDimensions().y, c.voxel.y, 1e-6f);
        EXPECT_NEAR(reader.GetVoxelDimensions().z, c.voxel.z, 1e-6f);
        // The unit reported need not be the one in the file: angstrom and picometre come out as
        // nanometres, inch and decimetre as centimetres, with the sizes converted to match.
        EXPECT_EQ(reader.GetVoxelUnit(), c.unit);
        // Cases that list no notes expect none at all, so a needless note on ordinary metadata is
        // a failure.
        EXPECT_EQ(reader.GetReadingNotes(), c.notes);
    }
}

// One array's metadata and the fields of ZarrLevel that the reader must derive from it.
struct ArrayCase
{
    const char* what;
    Files files;
    // The stored type says nothing about the sign: int16 is expected as UINT16, with isSigned
    // telling the two apart.
    ProjectIO::DataType type;
    bool isSigned;
    // Taken from the first character of a format 2 dtype: ">i2" is big-endian, "<u2" is not, and
    // "|u1" has no byte order to speak of.
    bool bigEndian;
    // For integer types this is the number itself. For FLOAT it is the 32-bit pattern of the
    // value, so a fill value of 7 is expected as 0x40e00000 and not as 7.
    int64_t fill;
    // Set by "order":"F" in format 2 metadata; the helpers write "C" unless a case replaces it.
    bool fortran;
    // Without an explicit separator, format 2 uses "." and the default encoding of format 3 uses
    // "/".
    std::string separator;
    // What precedes the chunk's indices in its key. The default encoding of format 3 joins "c" to
    // them with the separator, giving "c/" or "c."; format 2 and the v2 encoding have no prefix.
    std::string prefix;
};

// Checks how type, byte order, fill value and key layout are taken from both formats, by looking
// at the opened level without reading any samples.
TEST(ZarrMetadata, ArrayTypesFillValuesAndKeys)
{
    // The name of the group file, shortened to keep the rows of the table readable.
    const std::string v2 = ".zattrs";
    // NaN is unequal to itself, so a comparison of float values could not pass. The bits are
    // compared instead, which also requires the reader to produce the same NaN as this one.
    float nan = std::nanf("");
    uint32_t nanBits;
    // Copies the bytes, because a conversion of NaN to an integer has no defined result.
    std::memcpy(&nanBits, &nan, 4);
    // A fill value of null stands for 0, and the text "0" for an integer type is read as the
    // number 0. The last two rows differ in the key encoding: v2 gives "." without a prefix, while
    // default with a "." separator keeps the "c".
    const ArrayCase cases[] = {
        {"<u2, null fill", {{v2, Group2()}, {"0/.zarray", Replace(Array2("<u2"), {{"\"fill_value\":7", "\"fill_value\":null"}})}},
         ProjectIO::UINT16, false, false, 0, false, ".", ""},
        {"|u1", {{v2, Group2()}, {"0/.zarray", Array2("|u1")}}, ProjectIO::UINT8, false, false, 7, false, ".", ""},
        {">i2", {{v2, Group2()}, {"0/.zarray", Array2(">i2")}}, ProjectIO::UINT16, true, true, 7, false, ".", ""},
        {"<f4 NaN, F order, /",
         {{v2, Group2()},
          {"0/.zarray", Replace(Array2("<f4", "[2,3,4]", "[2,3,4]", R"(,"dimension_separator":"/")"),
                                {{"\"fill_value\":7", "\"fill_value\":\"NaN\""}, {R"("order":"C")", R"("order":"F")"}})}},
         ProjectIO::FLOAT, false, false, int64_t(nanBits), true, "/", ""},
        {"int16 with a text fill", {{"zarr.json", Group3()}, {"0/zarr.json", Array3("int16", R"([{"name":"bytes"}])", "regular", "\"0\"")}},
         ProjectIO::UINT16, true, false, 0, false, "/", "c/"},
        {"v2 key encoding",
         {{"zarr.json", Group3()},
          {"0/zarr.json", Replace(Array3("uint8"), {{R"({"name":"default"})", R"({"name":"v2"})"}})}},
         ProjectIO::UINT8, false, false, 7, false, ".", ""},
        {"default key encoding with .",
         {{"zarr.json", Group3()},
          {"0/zarr.json", Replace(Array3("float32"), {{R"({"name":"default"})", R"({"name":"default","configuration":{"separator":"."}})"}})}},
         ProjectIO::FLOAT, false, false, 0x40e00000, false, ".", "c."},
    };
    for (const ArrayCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        ZarrTinyStore::Store store;
        store.Write(c.files);
        ZarrReader reader;
        ASSERT_TRUE(reader.OpenFile(store.Path()));
        // Each of these stores has a single dataset, so the first level is the one described by
        // the case.
        const ZarrLevel& level = reader.GetLevels()[0];
        EXPECT_EQ(level.dataType, c.type);
        EXPECT_EQ(level.isSigned, c.isSigned);
        EXPECT_EQ(level.bigEndian, c.bigEndian);
        // For the NaN row both sides are integers holding the same 32 bits, which makes an exact
        // comparison possible.
        EXPECT_EQ(level.fillValue, c.fill);
        EXPECT_EQ(level.fortranOrder, c.fortran);
        EXPECT_EQ(level.separator, c.separator);
        EXPECT_EQ(level.chunkKeyPrefix, c.prefix);
    }
}

// [SECTION] Reads that depend on the metadata

// Chunk (t 0, c 1, z 2, y 3, x 4) of a t, c, z, y, x array with chunks of one voxel: format 3 "default"
// keys it c/0/1/2/3/4, format 2 without "dimension_separator" 0.1.2.3.4. Every other chunk is missing and
// reads as the fill value 7.
TEST(ZarrRead, ChunkKeysOfBothFormats)
{
    // The axes have no type, so they are placed by their standard names.
    const std::string axes = R"([{"name":"t"},{"name":"c"},{"name":"z"},{"name":"y"},{"name":"x"}])";
    // All five extents differ, and so do all five indices of the chunk below; an exchange of two
    // axes in the key would therefore miss the file.
    const std::string shape = "[1,2,3,4,5]";
    // With chunks of one voxel the chunk's index is the voxel's position, so the key can be read
    // as a coordinate.
    const std::string chunks = "[1,1,1,1,1]";
    // The same image in both formats, each with the path under which its one chunk must be found,
    // including the folder "0" of the array.
    const std::vector<std::pair<Files, std::string>> stores = {
        {{{"zarr.json", Group3(axes)}, {"0/zarr.json", Array3("uint16", R"([{"name":"bytes"}])", "regular", "7", shape, chunks)}},
         "0/c/0/1/2/3/4"},
        {{{".zattrs", Group2(axes)}, {"0/.zarray", Array2("<u2", shape, chunks)}}, "0/0.1.2.3.4"},
    };
    for (const auto& [files, key] : stores)
    {
        SCOPED_TRACE(key);
        ZarrTinyStore::Store store;
        store.Write(files);
        // If the reader builds a different key it finds nothing, and the voxel holds 7 instead of
        // 1234.
        store.Write(key, Bytes16({1234}));
        ZarrReader reader;
        ASSERT_TRUE(reader.OpenFile(store.Path()));
        // The written chunk belongs to channel 1. With the channels left at their default the
        // block would not be limited to it.
        reader.SetIncludedChannels({1});
        // The block starts at x 3, y 2, z 1 and is two voxels wide along each axis, so it ends at
        // x 4, y 3, z 2, the last voxel of the image. That is the written chunk, at (1, 1, 1)
        // within the block; the other seven voxels come from missing chunks.
        const Raster block = reader.ReadBlock(glm::ivec3(3, 2, 1), glm::ivec3(2, 2, 2), 0);
        ASSERT_TRUE(block.Valid());
        for (int z = 0; z < 2; ++z)
            for (int y = 0; y < 2; ++y)
                for (int x = 0; x < 2; ++x)
                    EXPECT_EQ(ReaderConformance::ComponentAt(block, glm::ivec3(x, y, z), 0),
                              glm::ivec3(x, y, z) == glm::ivec3(1) ? 1234 : 7);
    }
}

// A metadata file over the bound is refused as such, not as missing (a sparse file: nothing is read).
TEST(ZarrOpen, MetadataOverTheSizeBoundSaysSo)
{
    ZarrTinyStore::Store store;
    // The metadata is correct at first, so the size set next is the only reason left for a
    // refusal.
    store.Write({{".zattrs", Group2()}, {"0/.zarray", Array2()}});
    // Extends the file to one byte more than the bound, which pins the bound itself as the largest
    // size that passes this check.
    boost::filesystem::resize_file(store.Root() / "0/.zarray", Zarr::k_maxMetadataBytes + 1);
    Boxes boxes;
    ZarrReader reader;
    EXPECT_FALSE(reader.OpenFile(store.Path()));
    // Both numbers are written out: 67108864 is 64 MiB and the file has one byte more. A change of
    // k_maxMetadataBytes therefore needs a change here.
    EXPECT_EQ(boxes.Texts(), std::vector<std::string>{"The OME-Zarr metadata file 0/.zarray holds 67108865 bytes, "
                                                      "more than the 67108864 a metadata file may have."});
}

// An edge chunk holds the whole chunk extent; what lies past the level's edge (here 0xEEEE) never shows,
// and signed samples are shifted inside the level only.
TEST(ZarrRead, BlocksPastTheEdgeAreZeroWhateverTheEdgeChunkHolds)
{
    // Both signs are needed: the shift of signed samples could otherwise reach the zeros outside
    // the level without being noticed.
    for (const char* dtype : {"<u2", "<i2"})
    {
        SCOPED_TRACE(dtype);
        ZarrTinyStore::Store store;
        // The level is 1 x 2 x 3 in z, y, x, but its chunk is 1 x 4 x 4. The chunk therefore
        // stores two rows and one column more than the level has.
        store.Write({{".zattrs", Group2()}, {"0/.zarray", Array2(dtype, "[1,2,3]", "[1,4,4]")}});
        // 1 x 4 x 4 = 16 samples, all set to the value that must not show; the loop then
        // overwrites the six inside the level.
        std::vector<uint16_t> chunk(16, 0xEEEE);
        // Rows in the chunk are 4 samples apart, the chunk's width, and not 3, the level's. The
        // sample at y 1, x 2 is 12 and goes to index 6.
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x)
                chunk[size_t(y * 4 + x)] = uint16_t(10 * y + x);
        store.Write("0/0.0.0", Bytes16(chunk));
        ZarrReader reader;
        ASSERT_TRUE(reader.OpenFile(store.Path()));
        // Begins one voxel before the level and runs past it on the other sides, covering x from
        // -1 to 3, y from 0 to 3 and z from 0 to 1. At x 3 and at y 2 and 3 the chunk does hold
        // stored values, so they have to be clipped.
        const Raster block = reader.ReadBlock(glm::ivec3(-1, 0, 0), glm::ivec3(5, 4, 2), 0);
        ASSERT_TRUE(block.Valid());
        // Signed 16-bit samples are moved up by 32768 so that they fit the unsigned type: -32768
        // becomes 0 and 0 becomes 32768.
        const double shift = std::string(dtype) == "<i2" ? 32768 : 0;
        for (int z = 0; z < 2; ++z)
            for (int y = 0; y < 4; ++y)
                for (int x = 0; x < 5; ++x)
                {
                    // Block x 1 to 3 are level x 0 to 2, because the block starts at -1. For "<i2"
                    // the voxel (2, 1, 0) is level x 1, y 1 and must read 11 + 32768 = 32779.
                    // Outside, the result is plain 0, neither the shift nor the fill value 7.
                    const bool inside = z == 0 && y < 2 && x >= 1 && x <= 3;
                    EXPECT_EQ(ReaderConformance::ComponentAt(block, glm::ivec3(x, y, z), 0),
                              inside ? 10 * y + (x - 1) + shift : 0)
                        << x << " " << y << " " << z;
                }
    }
}

// A chunk that does not decode (wrong size, damaged stream) reads as the fill value, like a missing one.
TEST(ZarrRead, UndecodableChunksHoldTheFillValue)
{
    // The level needs 2 x 3 samples of 2 bytes, 12 in all, and the uncompressed chunk has 6. The
    // Blosc bytes are given with their length of 16, since they contain zeros and a plain C string
    // would end at the first.
    const std::vector<std::pair<std::string, std::string>> chunks = {
        {"none", Bytes16({1, 2, 3})},
        {"gzip", "\x1f\x8b\x08garbage"},
        {"zstd", "\x28\xb5\x2f\xfd"},
        {"blosc", std::string("\x02\x01\x01\x02\x10\x00\x00\x00\xff\xff\x00\x00\x40\x00\x00\x00", 16)},
    };
    for (const auto& [compressor, bytes] : chunks)
    {
        SCOPED_TRACE(compressor);
        ZarrTinyStore::Store store;
        // The compressor is given by its id alone, which also shows that the open does not depend
        // on its other members.
        const std::string id = compressor == "none" ? "null" : R"({"id":")" + compressor + "\"}";
        // One chunk covers the level exactly, so every voxel read below depends on the damaged
        // bytes.
        store.Write({{".zattrs", Group2()}, {"0/.zarray", Replace(Array2("<u2", "[1,2,3]", "[1,2,3]"), {{"\"compressor\":null", "\"compressor\":" + id}})}});
        store.Write("0/0.0.0", bytes);
        ZarrReader reader;
        // The open must succeed, as the chunk's content is looked at only when a block is read.
        ASSERT_TRUE(reader.OpenFile(store.Path()));
        const Raster block = reader.ReadBlock(glm::ivec3(0), glm::ivec3(3, 2, 1), 0);
        // An unusable chunk does not make the block invalid; a caller cannot learn of it from
        // Valid().
        ASSERT_TRUE(block.Valid());
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x)
                EXPECT_EQ(ReaderConformance::ComponentAt(block, glm::ivec3(x, y, 0), 0), 7);
    }
}

// Such requests are answered with an invalid raster, not with zeros or the fill value, unlike
// voxels beyond the edge of a level.
TEST(ZarrRead, RequestsOutsideTheImageGiveEmptyRasters)
{
    ZarrTinyStore::Store store;
    const std::string axes = R"([{"name":"c"},{"name":"z"},{"name":"y"},{"name":"x"}])";
    // Two channels of 2 x 3 x 4 voxels, with each channel in a chunk of its own. No chunk is
    // written: a read within the image is still valid and holds the fill value.
    store.Write({{".zattrs", Group2(axes)}, {"0/.zarray", Array2("<u2", "[2,2,3,4]", "[1,2,3,4]")}});
    ZarrReader reader;
    ASSERT_TRUE(reader.OpenFile(store.Path()));
    // Without a call of SetIncludedChannels, all channels of the image are included.
    EXPECT_EQ(reader.GetIncludedChannels(), (std::vector<int>{0, 1}));
    EXPECT_TRUE(reader.ReadBlock(glm::ivec3(0), glm::ivec3(1), 0, 0).Valid());
    // Differs from the read above only in the last argument. 1 is refused even though the image
    // has two channels and both are included.
    EXPECT_FALSE(reader.ReadBlock(glm::ivec3(0), glm::ivec3(1), 0, 1).Valid());
    // The setter accepts a channel that the image does not have, and it is counted as included; it
    // is the read that fails.
    reader.SetIncludedChannels({2});
    EXPECT_EQ(reader.GetChannelsCount(), 1);
    EXPECT_FALSE(reader.ReadBlock(glm::ivec3(0), glm::ivec3(1), 0).Valid());
    // An empty list does not mean all channels: nothing is included, so there is nothing to read.
    reader.SetIncludedChannels({});
    EXPECT_FALSE(reader.ReadBlock(glm::ivec3(0), glm::ivec3(1), 0).Valid());
}

// A 2-D image has depth 1 and is read plane by plane.
TEST(ZarrRead, TwoDimensionalImage)
{
    ZarrTinyStore::Store store;
    // The shape has two entries, y and x, and so do the chunks; the reader has to supply the third
    // dimension itself.
    store.Write({{".zattrs", Group2(R"([{"name":"y"},{"name":"x"}])")}, {"0/.zarray", Array2("|u1", "[3,4]", "[2,2]")}});
    ZarrReader reader;
    ASSERT_TRUE(reader.OpenFile(store.Path()));
    // The size is in the order x, y, z, so the shape [3,4] becomes 4 x 3 with a depth of 1.
    EXPECT_EQ(reader.GetSize(), glm::ivec3(4, 3, 1));
    // A chunk shape without an entry for z must give 1 here and not 0, since positions are divided
    // by it to find a chunk.
    EXPECT_EQ(reader.GetLevels()[0].chunkShape.z, 1);
    EXPECT_FALSE(reader.HasSupportOfArbitraryReads());
}

// Reads on many threads at once each get their own blocks, all of them complete.
TEST(ZarrRead, ConcurrentBlocks)
{
    ZarrTinyStore::Store store;
    // Chunks of 2 x 2 x 2 in a level of 8 x 8 x 8 make four chunks along each axis, 64 in all.
    store.Write({{".zattrs", Group2()}, {"0/.zarray", Array2("<u2", "[8,8,8]", "[2,2,2]")}});
    // Each chunk is filled with one number of its own, cz * 16 + cy * 4 + cx, from 0 to 63. A
    // voxel therefore tells which chunk it came from, and a mix-up between threads shows as a
    // wrong number.
    for (int cz = 0; cz < 4; ++cz)
        for (int cy = 0; cy < 4; ++cy)
            for (int cx = 0; cx < 4; ++cx)
                store.Write("0/" + std::to_string(cz) + "." + std::to_string(cy) + "." + std::to_string(cx),
                            Bytes16(std::vector<uint16_t>(8, uint16_t(cz * 16 + cy * 4 + cx))));
    ZarrReader reader;
    // Opened once before the threads start; from then on they share the reader and only read from
    // it.
    ASSERT_TRUE(reader.OpenFile(store.Path()));
    std::vector<std::thread> threads;
    // The threads add their mistakes to one atomic counter, and the test checks it once after they
    // have ended.
    std::atomic<int> wrong{0};
    // The thread's number is captured by value because the loop goes on changing it, while reader
    // and counter are shared by reference and outlive the threads. Threads four apart, such as 0
    // and 4, ask for the same blocks in the same rounds, so requests for the same chunks can also
    // meet.
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&reader, &wrong, t] {
            for (int round = 0; round < 20; ++round)
            {
                // Each coordinate is 0, 2, 4 or 6, so blocks start at a chunk's corner. Thread 3
                // in round 2 reads at x (3 + 2) % 4 * 2 = 2, y 6 and z 4.
                const glm::ivec3 start((t + round) % 4 * 2, t % 4 * 2, round % 4 * 2);
                // Four voxels along x take in two chunks. For a start at x 6 the second half lies
                // past the level's edge.
                const Raster block = reader.ReadBlock(start, glm::ivec3(4, 2, 2), 0);
                for (int x = 0; x < 4; ++x)
                {
                    const glm::ivec3 voxel = start + glm::ivec3(x, 0, 0);
                    // The integer divisions by 2 give the chunk's index before it is weighted, so
                    // their order matters. For the voxel x 2, y 6, z 4 this is 2 * 16 + 3 * 4 + 1
                    // = 45. At x 8 and 9 the block is outside the level and must hold 0.
                    const double want = voxel.x < 8 ? voxel.z / 2 * 16 + voxel.y / 2 * 4 + voxel.x / 2 : 0;
                    // Validity is tested first, so no component is read from an invalid block;
                    // each of its four voxels counts as wrong instead.
                    if (!block.Valid() || ReaderConformance::ComponentAt(block, glm::ivec3(x, 0, 0), 0) != want)
                        ++wrong;
                }
            }
        });
    // All threads have to end before the counter is read, and before reader and store are
    // destroyed at the end of the test.
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(wrong.load(), 0);
}
}

} // namespace ZarrMetadataTestLocal
