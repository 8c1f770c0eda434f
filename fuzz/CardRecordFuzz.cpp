// Feeds arbitrary bytes to the card record reader (as a store value and as a card file). Bad bytes may only
// end in the reader's std::runtime_error; a record that reads must write back to bytes that read the same.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include <glm/gtc/quaternion.hpp>

#include "DataLibraries/Cards/CardRecord.h"
#include "Framework/QVFileHandle.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // An exact-size copy, so that the sanitizer sees any read past its end.
    std::unique_ptr<char[]> bytes(new char[size]);
    std::copy(data, data + size, bytes.get());
    try
    {
        const CardRecord card = CardRecord::FromBytes(bytes.get(), size);
        // NaN components never compare equal; every other record must survive a round trip.
        const bool nan = glm::any(glm::isnan(card.m_user_position)) || glm::any(glm::isnan(card.m_scene_position)) ||
                         glm::any(glm::isnan(card.m_scene_scale)) || glm::any(glm::isnan(card.m_position_2)) ||
                         glm::any(glm::isnan(card.m_scale_2)) || glm::any(glm::isnan(card.m_user_rotation)) ||
                         glm::any(glm::isnan(card.m_scene_rotation)) || glm::any(glm::isnan(card.m_rotation_2));
        // A record without a pose may still carry a second-project block, which the writer leaves out.
        const bool dropped = !card.m_hasPose && card.m_has_2;
        if (!nan && !dropped && !(CardRecord::FromBytes(card.ToBytes()) == card))
            __builtin_trap();
    }
    catch (const std::runtime_error&)
    {
    }
    QV::FileHandle file(new MemoryFileNoCopy(bytes.get(), size), {});
    try
    {
        CardRecord::Read(file);
    }
    catch (const std::runtime_error&)
    {
    }
    return 0;
}
