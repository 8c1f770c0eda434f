// Arbitrary bytes as the two key files of signed projects: the trusted key file (public keys) and the
// signing key file (a secret key enciphered under a passphrase). The first byte picks which; the rest is
// the file. A damaged or foreign file may only be refused.
//
// Beyond the sanitizers' checks: a trusted key file that loads is written back byte for byte, and a signing
// key file that opens holds a key pair whose public half is the one it names.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>

#include "FuzzScratchFolder.h"
#include "ProjectFileIO/Signing.h"
#include "Framework/QVAssert.h"

namespace SigningKeyFilesFuzzLocal
{
namespace fs = boost::filesystem;

void Quiet(const char*, va_list) {}

const fs::path& Folder()
{
    static const FuzzScratchFolder s_scratch("ts-keyfile-fuzz");
    static const fs::path s_folder = [] {
        LoggingFunc = Quiet;
        return s_scratch.Path();
    }();
    return s_folder;
}

std::string ReadAll(const fs::path& path)
{
    std::ifstream in(path.string(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace SigningKeyFilesFuzzLocal;
    if (size < 1)
        return 0;
    const fs::path file = Folder() / "input.key";
    const std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    std::ofstream(file.string(), std::ios::binary | std::ios::trunc) << bytes;
    if (data[0] & 1)
    {
        // The passphrase the seeds were written with; other inputs fail at their check value.
        ProjectIO::SigningKey key;
        if (key.Load(file, "fuzz passphrase"))
        {
            if (!key.IsSet() || std::memcmp(key.GetPublicKey().data(), bytes.data() + 8, 32) != 0)
                std::abort();
            const uint8_t message[3] = {1, 2, 3};
            uint8_t signature[64];
            if (!key.SignDetached(message, sizeof message, signature))
                std::abort();
        }
    }
    else
    {
        std::vector<ProjectIO::PublicSigningKey> keys;
        if (ProjectIO::LoadTrustedSigningKeys(file, keys))
        {
            const fs::path again = Folder() / "again.key";
            if (!ProjectIO::SaveTrustedSigningKeys(again, keys) || ReadAll(again) != bytes)
                std::abort();
        }
    }
    return 0;
}
