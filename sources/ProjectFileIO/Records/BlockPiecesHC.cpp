#include "ProjectFileIO/Records/BlockPiecesHC.h"

#include <sched.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

#include <lz4.h>
#include <lz4hc.h>

namespace ProjectIO
{

namespace
{

// LZ4's farthest match, and the dictionary each piece starts with.
constexpr size_t k_window = size_t(64) << 10;
// The compressor follows a repeating pattern back to the start of its dictionary; a piece is only joined
// where its dictionary's first bytes end such a run within this many bytes (PatternEndsEarly), and only this
// far past its start.
constexpr size_t k_patternReach = size_t(4) << 10;
// The point where two pieces are joined, and the sequences after it that must agree, lie within this of the
// later piece's start; the earlier piece runs on this much further (its own end changes its last choices).
constexpr size_t k_joinReach = size_t(128) << 10;
constexpr size_t k_overlap = size_t(256) << 10;
constexpr size_t k_sequencesInStep = 32;
constexpr unsigned k_maxThreads = 8;
constexpr int k_leastPieceLevel = 3, k_mostPieceLevel = 9;

unsigned CoresAllowed()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    return sched_getaffinity(0, sizeof(set), &set) == 0 ? unsigned(std::max(1, CPU_COUNT(&set))) : 1u;
}

std::vector<char> WholeBlock(const char* bytes, size_t size, int level)
{
    if (size > size_t(LZ4_MAX_INPUT_SIZE))
        return {};
    const int bound = LZ4_compressBound(int(size));
    std::vector<char> block(size_t(std::max(bound, 0)));
    const int written = LZ4_compress_HC(bytes, block.data(), int(size), int(block.size()), level);
    block.resize(size_t(std::max(written, 0)));
    return block;
}

// [begin, end) of `bytes` with the window before `begin` as the dictionary (begin >= k_window).
std::vector<char> PieceBlock(const char* bytes, size_t begin, size_t end, int level)
{
    if (begin == 0)
        return WholeBlock(bytes, end, level);
    LZ4_streamHC_t* stream = LZ4_createStreamHC();
    if (!stream)
        return {};
    LZ4_resetStreamHC_fast(stream, level);
    LZ4_loadDictHC(stream, bytes + begin - k_window, int(k_window));
    const int size = int(end - begin);
    std::vector<char> block(size_t(std::max(LZ4_compressBound(size), 0)));
    const int written = LZ4_compress_HC_continue(stream, bytes + begin, block.data(), size, int(block.size()));
    LZ4_freeStreamHC(stream);
    block.resize(size_t(std::max(written, 0)));
    return block;
}

// True when the 4 KB at `from` break every pattern of one, two or four bytes (some byte differs from the one
// four bytes on): the compressor's backward following of a repeat then stops inside them whether or not it
// may go further back.
bool PatternEndsEarly(const unsigned char* from)
{
    for (size_t i = 0; i < k_patternReach; ++i)
        if (from[i] != from[i + 4])
            return true;
    return false;
}

struct Sequence
{
    size_t token = 0;      // where it starts in its block
    size_t literalsAt = 0; // the input position of its first literal
    size_t literals = 0;
    size_t offset = 0;
    size_t match = 0; // 0: the block's last sequence (literals only)

    bool operator==(const Sequence& other) const
    {
        return literalsAt == other.literalsAt && literals == other.literals && offset == other.offset &&
               match == other.match;
    }
};

// The sequences of `block` (whose first literal is input byte `origin`) that start before `until`, those from
// `from` on kept in `out`; false when the block does not parse.
bool SequencesBetween(const std::vector<char>& block, size_t origin, size_t from, size_t until,
                      std::vector<Sequence>& out)
{
    const auto* p = reinterpret_cast<const unsigned char*>(block.data());
    const size_t n = block.size();
    size_t at = 0, position = origin;
    const auto length = [&](size_t value) {
        if (value != 15)
            return value;
        unsigned char more = 255;
        while (more == 255 && at < n)
            value += (more = p[at++]);
        return value;
    };
    while (at < n && position < until)
    {
        Sequence s;
        s.token = at;
        s.literalsAt = position;
        const unsigned token = p[at++];
        s.literals = length(token >> 4);
        if (s.literals > n - std::min(n, at))
            return false;
        at += s.literals;
        position += s.literals;
        if (at < n)
        {
            if (n - at < 2)
                return false;
            s.offset = size_t(p[at]) | (size_t(p[at + 1]) << 8);
            at += 2;
            s.match = length(token & 15) + 4;
            position += s.match;
        }
        if (s.literalsAt >= from)
            out.push_back(s);
    }
    return true;
}

// Where the earlier piece's block stops and the later one's takes over, as token positions in each; false
// when the two runs do not fall into step close enough to the later piece's start.
bool JoinPoint(const std::vector<char>& earlier, size_t earlierOrigin, const std::vector<char>& later,
               size_t laterOrigin, size_t& earlierToken, size_t& laterToken)
{
    const size_t from = laterOrigin + k_patternReach, until = laterOrigin + k_joinReach;
    std::vector<Sequence> a, b;
    if (!SequencesBetween(earlier, earlierOrigin, from, until, a) || !SequencesBetween(later, laterOrigin, from, until, b))
        return false;
    size_t j = 0;
    for (size_t i = 0; i + k_sequencesInStep <= a.size(); ++i)
    {
        while (j < b.size() && b[j].literalsAt < a[i].literalsAt)
            ++j;
        if (j + k_sequencesInStep > b.size())
            return false;
        bool inStep = true;
        for (size_t s = 0; s < k_sequencesInStep && inStep; ++s)
        {
            const Sequence& x = a[i + s];
            inStep = x == b[j + s] && x.match > 0 && x.literalsAt + x.literals + x.match <= until;
        }
        if (inStep)
        {
            earlierToken = a[i].token;
            laterToken = b[j].token;
            return true;
        }
    }
    return false;
}

} // namespace

// The pieces wait in the order they were added; each worker, and the caller in Finish, takes the next one.
// A piece lives in the deque from its Add to the end (its place does not move as more are added).
struct BlockCompressionHC::State
{
    struct Piece
    {
        size_t input = 0;
        BlockInput bytes;
        size_t begin = 0, end = 0; // what the piece stands for
        std::vector<char> block;   // of [begin, end + overlap) clipped to the input
        bool failed = false;
    };

    int level = 0;
    unsigned threads = 1;
    size_t pieceBytes = 0;
    std::vector<BlockInput> inputs;
    std::deque<Piece> pieces;
    size_t next = 0;
    bool closed = false;    // nothing more is added: a worker with nothing to take ends
    bool cancelled = false; // the pieces not taken yet are not made
    bool finished = false;
    std::mutex mutex;
    std::condition_variable added;
    std::vector<std::thread> workers;

    static void MakePiece(Piece& piece, int level)
    {
        const char* bytes = static_cast<const char*>(piece.bytes.bytes);
        const bool last = piece.end == piece.bytes.size;
        // A piece that cannot be made (no memory for it) leaves its block to one call on the calling thread,
        // where a failure reaches the caller as it always did.
        try
        {
            if (piece.begin == 0 && last)
                piece.block = WholeBlock(bytes, piece.bytes.size, level);
            else if (piece.begin == 0 ||
                     PatternEndsEarly(reinterpret_cast<const unsigned char*>(bytes) + piece.begin - k_window))
                piece.block = PieceBlock(bytes, piece.begin, last ? piece.end : piece.end + k_overlap, level);
        }
        catch (const std::exception&)
        {
            piece.failed = true;
        }
    }

    // Makes pieces until none is waiting; `untilClosed`: waits for more while pieces may still be added.
    void Work(bool untilClosed)
    {
        for (;;)
        {
            Piece* piece = nullptr;
            {
                std::unique_lock<std::mutex> lock(mutex);
                if (untilClosed)
                    added.wait(lock, [&] { return next < pieces.size() || closed; });
                if (next >= pieces.size() || cancelled)
                    return;
                piece = &pieces[next++];
            }
            MakePiece(*piece, level);
        }
    }

    void Join()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            closed = true;
        }
        added.notify_all();
        for (std::thread& worker : workers)
            worker.join();
        workers.clear();
    }
};

BlockCompressionHC::BlockCompressionHC(int level, unsigned threads, size_t pieceBytes) : m_state(std::make_unique<State>())
{
    if (threads == 0)
        threads = std::min(CoresAllowed(), k_maxThreads);
    // The hash-chain levels; the others parse otherwise, and their blocks are made whole.
    if (level < k_leastPieceLevel || level > k_mostPieceLevel)
        threads = 1;
    m_state->level = level;
    m_state->threads = std::max(threads, 1u);
    m_state->pieceBytes = std::max(pieceBytes, k_overlap + k_window);
}

BlockCompressionHC::~BlockCompressionHC()
{
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        m_state->cancelled = true;
    }
    m_state->Join();
}

void BlockCompressionHC::Add(const BlockInput& input)
{
    State& state = *m_state;
    const size_t size = input.size;
    const size_t count = size > size_t(LZ4_MAX_INPUT_SIZE)
                             ? 1
                             : std::max<size_t>(1, std::min<size_t>(state.threads, size / state.pieceBytes));
    size_t waiting = 0;
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        if (state.finished)
            return;
        const size_t index = state.inputs.size();
        state.inputs.push_back(input);
        for (size_t k = 0; k < count; ++k)
            state.pieces.push_back({index, input, size * k / count, size * (k + 1) / count, {}, false});
        waiting = state.pieces.size() - state.next;
    }
    state.added.notify_all();
    // Workers for the pieces waiting, up to one fewer than the threads (the caller is the last, in Finish).
    while (state.workers.size() + 1 < state.threads && state.workers.size() < waiting)
    {
        try
        {
            state.workers.emplace_back([&state] { state.Work(true); });
        }
        catch (const std::system_error&)
        {
            state.threads = unsigned(state.workers.size() + 1); // no more threads to be had
        }
    }
}

std::vector<std::vector<char>> BlockCompressionHC::Finish()
{
    State& state = *m_state;
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        if (state.finished)
            return {};
        state.finished = true;
        state.closed = true;
    }
    state.added.notify_all();
    state.Work(false);
    state.Join();

    const std::vector<BlockInput>& inputs = state.inputs;
    const int level = state.level;
    std::deque<State::Piece>& pieces = state.pieces;
    std::vector<std::vector<char>> blocks(inputs.size());
    for (size_t first = 0; first < pieces.size();)
    {
        const size_t input = pieces[first].input;
        size_t past = first + 1;
        while (past < pieces.size() && pieces[past].input == input)
            ++past;
        std::vector<char>& block = blocks[input];
        if (past - first == 1)
        {
            block = pieces[first].failed
                        ? WholeBlock(static_cast<const char*>(inputs[input].bytes), inputs[input].size, level)
                        : std::move(pieces[first].block);
            first = past;
            continue;
        }
        bool joined = true;
        size_t from = 0;
        for (size_t p = first; p < past && joined; ++p)
        {
            const std::vector<char>& own = pieces[p].block;
            size_t until = own.size(), nextFrom = 0;
            if (p + 1 < past)
                joined = !own.empty() && !pieces[p + 1].block.empty() &&
                         JoinPoint(own, pieces[p].begin, pieces[p + 1].block, pieces[p + 1].begin, until, nextFrom) &&
                         until >= from;
            if (joined)
                block.insert(block.end(), own.begin() + std::ptrdiff_t(from), own.begin() + std::ptrdiff_t(until));
            from = nextFrom;
        }
        if (!joined)
            block = WholeBlock(static_cast<const char*>(inputs[input].bytes), inputs[input].size, level);
        first = past;
    }
    std::deque<State::Piece>().swap(pieces);
    return blocks;
}

std::vector<std::vector<char>> CompressBlocksHC(const std::vector<BlockInput>& inputs, int level, unsigned threads,
                                                size_t pieceBytes)
{
    BlockCompressionHC compression(level, threads, pieceBytes);
    for (const BlockInput& input : inputs)
        compression.Add(input);
    return compression.Finish();
}

} // namespace ProjectIO
