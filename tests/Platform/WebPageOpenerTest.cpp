// Opening web pages in the desktop's browser: which addresses are handed on, and that the opener program gets
// the address as one argument, never through a shell.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "Platform/WebPageOpener.h"
#include "Support/ScratchFolder.h"

namespace
{
TEST(WebPageOpenerTest, OnlyWebAddressesReachTheProgramAndAsItsOneArgument)
{
    const std::pair<const char*, bool> addresses[] = {
        {"https://example.org/a?b=c d", false}, {"https://example.org/path?q=1&r=2", true}, {"http://example.org", true},
        {"file:///etc/passwd", false},          {"javascript:alert(1)", false},              {"https://", false},
        {"-https://example.org", false},        {"https://example.org/\n--flag", false},     {"", false},
    };
    for (const auto& [address, valid] : addresses)
        EXPECT_EQ(Platform::IsWebPageAddress(address), valid) << address;

    // The program gets the address as its one argument, however it reads: it writes its arguments into a pipe
    // the test reads (the read returns when the program has written and closed it).
    TestSupport::ScratchFolder folder("WebPageOpener");
    const std::string fifo = (folder.Path() / "arguments").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string script = (folder.Path() / "opener.sh").string();
    {
        FILE* file = std::fopen(script.c_str(), "w");
        ASSERT_NE(file, nullptr);
        std::fprintf(file, "#!/bin/sh\nprintf '%%s|' \"$#\" \"$@\" > '%s'\n", fifo.c_str());
        std::fclose(file);
        ASSERT_EQ(::chmod(script.c_str(), 0700), 0);
    }
    Platform::DesktopWebPageOpener opener(script);
    std::string error;
    const std::string address = "https://example.org/a;touch${IFS}x&b='$(id)'";
    ASSERT_TRUE(opener.Open(address, error)) << error;
    const int in = ::open(fifo.c_str(), O_RDONLY);
    ASSERT_GE(in, 0);
    std::string heard;
    char buffer[256];
    for (ssize_t got; (got = ::read(in, buffer, sizeof buffer)) > 0;)
        heard.append(buffer, size_t(got));
    ::close(in);
    EXPECT_EQ(heard, "1|" + address + "|");

    EXPECT_FALSE(opener.Open("file:///etc/passwd", error));
    EXPECT_EQ(error, "not an http or https address");
    Platform::DesktopWebPageOpener missing((folder.Path() / "no-such-program").string());
    EXPECT_FALSE(missing.Open("https://example.org", error));
    EXPECT_NE(error.find("no-such-program"), std::string::npos);
}
}  // namespace
