// The binary delta: the exact patches of known pairs, the shortest length fields, the fallback to the raw form,
// the bounded search, and apply's refusal of malformed patches and of copies past the old data. Every created
// patch is applied back.

#include "Multiplayer/bdelta.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

// A namespace of its own: the folder's tests share unity batches.
namespace BinaryDeltaTests
{

using Bytes = std::vector<uint8_t>;

Bytes Text(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

// The buffer handed out, checked for its closing NUL and freed.
Bytes Take(void* data, uint64_t size)
{
    EXPECT_NE(data, nullptr);
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    EXPECT_EQ(bytes[size], 0) << "no NUL after the last byte";
    Bytes result(bytes, bytes + size);
    std::free(data);
    return result;
}

Bytes Create(const Bytes& old_, const Bytes& new_, int64_t limit = k_bdeltaSearchLimit)
{
    void* patch = nullptr;
    uint64_t size = 0;
    EXPECT_EQ(bdelta_create_limited(old_.data(), old_.size(), new_.data(), new_.size(), limit, &patch, &size), 0);
    return Take(patch, size);
}

struct Applied
{
    int code;
    Bytes data;
};

Applied Apply(const Bytes& old_, const Bytes& patch)
{
    void* data = reinterpret_cast<void*>(1);
    uint64_t size = 99;
    const int code = bdelta_apply(old_.data(), old_.size(), patch.data(), patch.size(), &data, &size);
    if (code != 0)
    {
        EXPECT_EQ(data, nullptr);
        EXPECT_EQ(size, 0u);
        return {code, {}};
    }
    return {code, Take(data, size)};
}

Bytes Counting(size_t size)
{
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = uint8_t(i * 7 + i / 251);
    return bytes;
}

struct KnownPair
{
    const char* name;
    Bytes old_;
    Bytes new_;
    Bytes patch;
};

TEST(BinaryDelta, KnownPairsGiveExactPatchesThatApplyBack)
{
    Bytes withZZ = Counting(1024);
    withZZ.insert(withZZ.begin() + 100, {'Z', 'Z'});
    const std::vector<KnownPair> pairs = {
        {"8,210 equal bytes: one copy", Bytes(8210, 0x42), Bytes(8210, 0x42), {0x0B, 0x09, 0x20, 0x12}},
        {"abc against itself", Text("abc"), Text("abc"), {0x0B, 0x05, 0x03}},
        {"empty new data", Text("whatever"), {}, {0x0A}},
        {"empty old and new data", {}, {}, {0x0A}},
        {"empty old data: raw is shorter", {}, Text("abc"), {0x0A, 'a', 'b', 'c'}},
        {"one byte changed: skip before insert", Text("0123456789"), Text("01234X6789"),
         {0x0B, 0x05, 0x05, 0x02, 0x03, 0x58, 0x05, 0x04}},
        {"op form longer than the new data", Text("abcdef"), Text("abXdef"),
         {0x0A, 'a', 'b', 'X', 'd', 'e', 'f'}},
        {"trailing old byte needs no op", Text("aaaab"), Text("aaaa"), {0x0B, 0x05, 0x04}},
        {"op form as long as the new data", Text("aaaa"), Text("aaaab"), {0x0B, 0x05, 0x04, 0x03, 'b'}},
        {"two bytes inserted after 100", Counting(1024), withZZ,
         {0x0B, 0x05, 0x64, 0x07, 0x02, 0x5A, 0x5A, 0x09, 0x03, 0x9C}},
    };
    for (const KnownPair& pair : pairs)
    {
        SCOPED_TRACE(pair.name);
        EXPECT_EQ(Create(pair.old_, pair.new_), pair.patch);
        const Applied applied = Apply(pair.old_, pair.patch);
        EXPECT_EQ(applied.code, 0);
        EXPECT_EQ(applied.data, pair.new_);
    }
}

TEST(BinaryDelta, CopyLengthsTakeTheShortestField)
{
    // (A length of 1 without a length byte shows in the skip and the insert of the one-byte change above; the
    // op forms of 1 and 2 equal bytes are longer than the data, so those go out raw.)
    struct Case
    {
        size_t length;
        Bytes patch;
    };
    const std::vector<Case> cases = {
        {3, {0x0B, 0x05, 0x03}},
        {255, {0x0B, 0x05, 0xFF}},
        {256, {0x0B, 0x09, 0x01, 0x00}},
        {65535, {0x0B, 0x09, 0xFF, 0xFF}},
        {65536, {0x0B, 0x0D, 0x01, 0x00, 0x00}},
        {16777215, {0x0B, 0x0D, 0xFF, 0xFF, 0xFF}},
        {16777216, {0x0B, 0x11, 0x01, 0x00, 0x00, 0x00}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.length);
        const Bytes data = Counting(c.length);
        EXPECT_EQ(Create(data, data), c.patch);
        EXPECT_EQ(Apply(data, c.patch).data, data);
    }
}

TEST(BinaryDelta, EditsOfALargeBlockRoundTrip)
{
    // A world-state sized block with scattered small changes, insertions and deletions, and a shorter end.
    const Bytes old_ = Counting(8210);
    Bytes new_ = old_;
    for (size_t i = 13; i < new_.size(); i += 397)
        new_[i] ^= 0x5A;
    new_.insert(new_.begin() + 4000, {1, 2, 3, 4, 5});
    new_.erase(new_.begin() + 6000, new_.begin() + 6040);
    new_.erase(new_.end() - 100, new_.end());
    const Bytes patch = Create(old_, new_);
    ASSERT_EQ(patch[0], 0x0B);
    EXPECT_LT(patch.size(), 400u);
    EXPECT_EQ(Apply(old_, patch).data, new_);
}

TEST(BinaryDelta, SearchStopsAtItsLimitAndCreateFallsBackToRaw)
{
    const Bytes old_ = Text("0123456789");
    const Bytes new_ = Text("01234X6789");
    bdelta_triangle triangle;
    EXPECT_EQ(bdelta_search(old_.data(), 10, new_.data(), 10, 1, &triangle), BDELTA_SEARCH_LIMIT);
    EXPECT_EQ(triangle.entries, nullptr);
    ASSERT_EQ(bdelta_search(old_.data(), 10, new_.data(), 10, 2, &triangle), 0);
    EXPECT_EQ(triangle.solution_d, 2);
    EXPECT_EQ(triangle.solution_k, 0);
    EXPECT_EQ(*triangle.solution_ptr, 10u);
    bdelta_free_triangle(&triangle);

    // Two blocks with nothing in common need old size + new size edits, far beyond the bound: the search gives
    // up there and the raw form goes out.
    const Bytes a(1500, 0x11);
    const Bytes b(1500, 0x22);
    const Bytes patch = Create(a, b);
    ASSERT_EQ(patch.size(), b.size() + 1);
    EXPECT_EQ(patch[0], 0x0A);
    EXPECT_EQ(Apply(a, patch).data, b);
    // The same pair with the bound lifted finds the (longer) script, which is refused for its length.
    EXPECT_EQ(Create(a, b, -1)[0], 0x0A);
}

TEST(BinaryDelta, CreateReportsOnlyTheSizeWithoutAPatchPointer)
{
    const Bytes old_ = Text("0123456789");
    const Bytes new_ = Text("01234X6789");
    uint64_t size = 0;
    ASSERT_EQ(bdelta_create(old_.data(), old_.size(), new_.data(), new_.size(), nullptr, &size), 0);
    EXPECT_EQ(size, 8u);
}

TEST(BinaryDelta, ApplyRefusesMalformedPatches)
{
    const Bytes old_ = Text("0123456789");
    struct Case
    {
        const char* name;
        Bytes patch;
        int code;
    };
    const std::vector<Case> cases = {
        {"empty", {}, BDELTA_MALFORMED},
        {"unknown form byte", {0x0C, 0x01}, BDELTA_MALFORMED},
        {"zero form byte", {0x00}, BDELTA_MALFORMED},
        {"header 0x00", {0x0B, 0x00}, BDELTA_MALFORMED},
        {"header 0x04 (op 0)", {0x0B, 0x04, 0x01}, BDELTA_MALFORMED},
        {"header 0x14 (five length bytes)", {0x0B, 0x14, 0, 0, 0, 0, 1}, BDELTA_MALFORMED},
        {"header 0x15", {0x0B, 0x15, 0, 0, 0, 0, 1}, BDELTA_MALFORMED},
        {"length field cut off", {0x0B, 0x09, 0x01}, BDELTA_MALFORMED},
        {"literal bytes cut off", {0x0B, 0x07, 0x03, 'a', 'b'}, BDELTA_MALFORMED},
        {"insert of 4 G literal bytes", {0x0B, 0x13, 0xFF, 0xFF, 0xFF, 0xFF, 'a'}, BDELTA_MALFORMED},
        {"copy past the old data", {0x0B, 0x05, 0x0B}, BDELTA_BEYOND_OLD},
        {"skip past the old data", {0x0B, 0x06, 0x0B}, BDELTA_BEYOND_OLD},
        {"copy after a skip to the end", {0x0B, 0x06, 0x0A, 0x01}, BDELTA_BEYOND_OLD},
        {"copy of 4 G", {0x0B, 0x11, 0xFF, 0xFF, 0xFF, 0xFF}, BDELTA_BEYOND_OLD},
        {"a bad op after good ones", {0x0B, 0x01, 0x03, 'x', 0x00}, BDELTA_MALFORMED},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Apply(old_, c.patch).code, c.code);
    }
}

TEST(BinaryDelta, ApplyEdgeCasesThatAreWellFormed)
{
    const Bytes old_ = Text("0123456789");
    struct Case
    {
        const char* name;
        Bytes patch;
        Bytes data;
    };
    const std::vector<Case> cases = {
        {"op form with no operations", {0x0B}, {}},
        {"raw form of nothing", {0x0A}, {}},
        {"copy of exactly the old data", {0x0B, 0x05, 0x0A}, old_},
        {"skip to the end, then insert", {0x0B, 0x06, 0x0A, 0x03, 'z'}, Text("z")},
        {"a zero-length field", {0x0B, 0x05, 0x00, 0x01}, Text("0")},
        {"a longer field than needed", {0x0B, 0x11, 0, 0, 0, 3}, Text("012")},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const Applied applied = Apply(old_, c.patch);
        EXPECT_EQ(applied.code, 0);
        EXPECT_EQ(applied.data, c.data);
    }
}

TEST(BinaryDelta, APatchCarriesNoCheckOfItsBase)
{
    const Bytes patch = Create(Text("0123456789"), Text("01234X6789"));
    const Applied applied = Apply(Text("abcdefghij"), patch);
    EXPECT_EQ(applied.code, 0);
    EXPECT_EQ(applied.data, Text("abcdeXghij"));
}

} // namespace BinaryDeltaTests
