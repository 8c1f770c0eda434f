#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Framework/Base64.h"

namespace
{
std::string Encode(const std::string& bytes)
{
    return Base64Encode(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<uint32_t>(bytes.size()));
}
}

TEST(Base64Test, EncodesTheVectorsOfRfc4648)
{
    const std::pair<std::string, std::string> vectors[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {std::string("\xfb\xff\xbf", 3), "+/+/"}, // the last two alphabet characters
        {std::string("\0\0\0\0", 4), "AAAAAA=="},
    };
    for (const auto& [bytes, text] : vectors)
    {
        EXPECT_EQ(Encode(bytes), text);
        EXPECT_EQ(Base64Decode(text), bytes) << text;
    }
}

TEST(Base64Test, EveryByteValueAndLengthRoundTrips)
{
    std::string bytes;
    for (int i = 0; i < 256; ++i)
        bytes += static_cast<char>(i);
    for (size_t length = 0; length <= bytes.size(); ++length)
    {
        const std::string text = Encode(bytes.substr(0, length));
        EXPECT_EQ(text.size() % 4, 0u);
        EXPECT_EQ(text.size(), (length + 2) / 3 * 4);
        EXPECT_EQ(text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
                  std::string::npos);
        EXPECT_EQ(Base64Decode(text), bytes.substr(0, length)) << length;
    }
}

TEST(Base64Test, DecodingStopsSilentlyAtTheFirstCharacterOutsideTheAlphabet)
{
    const std::pair<std::string, std::string> cases[] = {
        {"Zm9v\nYmFy", "foo"},     // line breaks end the text
        {"Zm9vYmFy\r\n", "foobar"},
        {"Zm9v YmFy", "foo"},
        {"Zg==Zm9v", "f"},         // nothing after the first "="
        {"Zm8", "fo"},             // missing padding decodes as if it were there
        {"Zg", "f"},
        {"Zm9vY", "foo"},          // a single trailing character gives no byte
        {"Z", ""},
        {"*Zm9v", ""},             // first character outside the alphabet
        {"=Zm9v", ""},
        {"Zm9v-_", "foo"},         // the URL-safe alphabet is not ours
        {"Zm9v\xc3\xa9", "foo"},   // bytes above 127
        {std::string("Zm\0v", 4), "f"}, // a zero byte ends the text too
    };
    for (const auto& [text, bytes] : cases)
        EXPECT_EQ(Base64Decode(text), bytes) << text;
}
