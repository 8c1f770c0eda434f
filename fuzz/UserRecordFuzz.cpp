// Arbitrary bytes as the stored sign-in record ("UserAuth_1_8_0.bin"), and as an expiry text.
//
// A record that reads back is written again byte for byte up to where the reading stopped, and reads back the
// same; one that does not read leaves the caller's record as it was.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Online/UserAuthenticator.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    UserAuthenticator::UserCredentials credentials;
    credentials.email = "unchanged";
    if (UserAuthenticator::ParseRecord(bytes, credentials))
    {
        const std::string written = UserAuthenticator::SerialiseRecord(credentials);
        if (written.size() > bytes.size())
            std::abort();
        // The flag is read as any non-zero byte and written as 1; every other byte is the input's.
        std::string expected = bytes.substr(0, written.size());
        expected.back() = expected.back() != 0 ? '\1' : '\0';
        if (written != expected)
            std::abort();
        UserAuthenticator::UserCredentials again;
        if (!UserAuthenticator::ParseRecord(written, again) || UserAuthenticator::SerialiseRecord(again) != written)
            std::abort();
    }
    else if (credentials.email != "unchanged")
    {
        std::abort();
    }
    UserAuthenticator::IsExpired(bytes);
    return 0;
}
