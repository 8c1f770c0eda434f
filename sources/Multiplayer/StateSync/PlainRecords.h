#pragma once

// The records whose value is copied as it is into the global block once it passes its checks (a per-user
// record's slot below 32, every float32 finite; StateProcessors.h, PlainRecordLayout), applied from bytes in
// memory by one loop over a table of their layouts. Internal to the register: the processors stay the
// registered interface and apply the same records from files.

#include <array>
#include <cstddef>
#include <cstdint>

#include "Multiplayer/StateSync/StateProcessors.h"

namespace StateSync
{

class PlainRecordTable
{
public:
    static constexpr size_t k_ids = 701;

    PlainRecordTable();

    void Add(uint32_t id, const PlainRecordLayout& layout, bool global);
    // The payload size of a plain record of `id` (slot included), 0 when `id` has no layout.
    uint16_t PayloadSize(uint32_t id) const { return id < k_ids ? m_heads[id].size : 0; }
    // Applies the plain records of `bytes` from `position` up to the end or to the first record that is not
    // plain or not whole, and answers where it stopped. Global records are applied when `applyGlobal`, the
    // others when `applyUser`; `applied` is raised when one was.
    size_t ApplyRun(char* block, const char* bytes, size_t size, size_t position, bool applyGlobal, bool applyUser,
                    bool& applied) const;
    // ApplyRun for the one plain record at `position` (its id) of `size` bytes in all; the narrow vectors,
    // which cost nothing to start for one record.
    void ApplyOne(char* block, const char* bytes, size_t position, size_t size, bool applyGlobal, bool applyUser,
                  bool& applied) const;

    // What the loop reads of a record before its payload.
    enum class Kind : uint8_t
    {
        None,
        Value,
        UserMatrix,     // slot, one mat4
        UserMatrixPair, // slot, two mat4
    };
    struct alignas(16) Head
    {
        uint16_t size = 0;
        Kind kind = Kind::None;
        bool global = false;
        // The matrices' places for slot 0 (user matrices lie 64 bytes apart).
        uint32_t first = 0;
        uint32_t second = 0;
    };

private:
    std::array<Head, k_ids> m_heads{};
    std::array<PlainRecordLayout, k_ids> m_layouts{};
    // The processor has 256-bit integer vectors.
    bool m_wideVectors = false;
};

} // namespace StateSync
