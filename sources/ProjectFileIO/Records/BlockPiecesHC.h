#pragma once

// LZ4 high-compression blocks made on several threads, byte for byte the block that one LZ4_compress_HC call
// makes of the whole input.
//
// A block is compressed in pieces, each on a thread: every piece but the first starts with the 64 KB before it
// loaded as its dictionary and runs on past its end by an overlap. The compressor's choices depend only on the
// 64 KB window behind its position and on what lies ahead of it, so two runs over the same bytes fall into step
// after a few hundred bytes: the block is the first piece's sequences up to a point where both runs emit the
// same sequences (32 of them in a row, the same literals and the same matches), then the next piece's from
// there on. Inputs where the runs might not meet in step (a piece starting on a long run of a pattern of one,
// two or four bytes, whose repeats the compressor follows back beyond the window, or no common point in the
// overlap) are compressed whole, in one call, as before: the result never depends on the pieces.
//
// Threads: the calls start their own workers (one per core the process may run on, at most eight, the calling
// thread among them) and join them before they return; without a thread to be had the work runs on the
// calling thread.

#include <cstddef>
#include <memory>
#include <vector>

#include "TsApi.h"

namespace ProjectIO
{

struct BlockInput
{
    const void* bytes = nullptr;
    size_t size = 0;
};

// The LZ4 HC block of each input at `level`, as LZ4_compress_HC of the whole input makes it (an empty vector
// when the input is larger than LZ4 takes). `threads` 0 is one per core the process may run on (at most
// eight); `pieceBytes` is the least size of a piece (inputs shorter than two are compressed whole, and so is
// every input at levels outside 3-9, whose compressor does not parse by hash chains).
TS_API std::vector<std::vector<char>> CompressBlocksHC(const std::vector<BlockInput>& inputs, int level,
                                                       unsigned threads = 0, size_t pieceBytes = size_t(1) << 20);

// The blocks of CompressBlocksHC, of inputs given one at a time: the workers start on an input's pieces when it
// is added, while the caller goes on (making the next input, say), and the caller joins them in Finish.
// An input's bytes must stay as they are until Finish returns. Destroying the compression without Finish
// drops what is left and waits for the pieces being made.
class TS_API BlockCompressionHC
{
public:
    explicit BlockCompressionHC(int level, unsigned threads = 0, size_t pieceBytes = size_t(1) << 20);
    ~BlockCompressionHC();
    BlockCompressionHC(const BlockCompressionHC&) = delete;
    BlockCompressionHC& operator=(const BlockCompressionHC&) = delete;

    void Add(const BlockInput& input);
    // The block of each input, in the order they were added; nothing can be added afterwards.
    std::vector<std::vector<char>> Finish();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace ProjectIO
