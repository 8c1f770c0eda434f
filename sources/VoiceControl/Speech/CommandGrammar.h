#pragma once

// What the speech recogniser listens for: the sentences of the voice commands as a JSGF grammar (a recogniser
// choosing among the commands' sentences hears them far more reliably than one choosing among all English), the
// pronunciations of the commands' words its dictionary lacks, and the step from its words to the text the
// command grammar reads, where numbers are digits ("set the upper threshold to two hundred" becomes "set the
// upper threshold to 200", "twelve point five percent" becomes "12.5 percent").

#include <string>

#include "TsApi.h"

namespace VoiceCmd
{
TS_API const std::string& VoiceCommandJsgf();
// "word PH ON ES" lines.
TS_API const std::string& VoiceCommandExtraWords();
// Number words (zero to nine hundred and ninety-nine, with "point" and digits after it) become digits; every
// other word stays as it is.
TS_API std::string NumbersAsDigits(const std::string& words);
}  // namespace VoiceCmd
