/*
 * Supplies the recogniser's grammar and extra pronunciations, and rewrites the number words of a
 * recognised sentence as digits. The two texts are constants built on first use and kept for the
 * life of the process, so their references stay valid. The number words of the grammar and the
 * tables in NumbersAsDigits belong together: a number word added to one has to be added to the
 * other, or it reaches the command text unconverted.
 */
#include "VoiceControl/Speech/CommandGrammar.h"

#include <map>
#include <sstream>
#include <vector>

namespace VoiceCmd
{
// Every spoken form has to be derivable from the <command> rule, the only public one.
const std::string& VoiceCommandJsgf()
{
    static const std::string s_grammar = R"(#JSGF V1.0;
grammar commands;
public <command> = <adjust> | <set> | <switch> | <auto> | <other>;
<digit> = zero | one | two | three | four | five | six | seven | eight | nine;
<teen> = ten | eleven | twelve | thirteen | fourteen | fifteen | sixteen | seventeen | eighteen | nineteen;
<tens> = twenty | thirty | forty | fifty | sixty | seventy | eighty | ninety;
<below100> = <digit> | <teen> | <tens> [<digit>];
<whole> = <below100> | <digit> hundred [[and] <below100>];
<number> = <whole> [point <digit>+];
<channel> = channel (one | two | three | four);
<slider> = brightness | contrast | quality | opacity;
<bounded> = threshold | window;
<bound> = lower | upper | minimum | maximum;
<direction> = up | down | increase | decrease;
<scope> = <channel> | global;
<step> = by <number> percent;
<adjust> = (<slider> | [<bound>] <bounded>) <direction> [<step>]
         | <direction> [the] [<scope>] [<bound>] (<slider> | <bounded>) [of <channel>] [<step>];
<set> = set [the] [<scope>] [<bound>] (<slider> | <bounded>) [of <channel>] to <number>;
<action> = turn on | turn off | show | hide | toggle | enable | disable | use;
<mode> = absorption | maximum projection | max projection | surface | average | gradient map | value map | depth map;
<feature> = <channel> | <mode> | masks | mask data | mask layer | masked voxels | unmasked voxels | mask colors
          | thresholded masks | key frames | counting points | traces | tracks | surfaces | meshes | podium
          | the room | room | scale bar | voxel interpolation | color blind mode | subtitles | labels | bounding box;
<switch> = <action> [the] <feature> | render mode <mode> | <feature> (on | off);
<auto> = (auto | automatic) (window | threshold);
<other> = reset [the] (room | cut planes) | (exit | close) [the] project | confetti | celebrate | what can i say
        | show all commands;
)";
    return s_grammar;
}

// The listed words all occur in the grammar's <feature> rule. Each entry ends with a newline, the
// last one too, so further lines can simply be appended.
const std::string& VoiceCommandExtraWords()
{
    static const std::string s_words = "voxel V AA K S AH L\n"
                                       "voxels V AA K S AH L Z\n"
                                       "thresholded TH R EH SH OW L D IH D\n";
    return s_words;
}

// Scans from left to right, taking the longest number that starts at each word. "two hundred and
// fifty point five" gives 200, then 50, then the decimals: "250.5". Words are matched in lower
// case only, and runs of white space come out as one space.
std::string NumbersAsDigits(const std::string& words)
{
    static const std::map<std::string, int> s_units = {
        {"zero", 0},     {"one", 1},        {"two", 2},       {"three", 3},     {"four", 4},      {"five", 5},
        {"six", 6},      {"seven", 7},      {"eight", 8},     {"nine", 9},      {"ten", 10},      {"eleven", 11},
        {"twelve", 12},  {"thirteen", 13},  {"fourteen", 14}, {"fifteen", 15},  {"sixteen", 16},  {"seventeen", 17},
        {"eighteen", 18}, {"nineteen", 19}};
    static const std::map<std::string, int> s_tens = {{"twenty", 20}, {"thirty", 30}, {"forty", 40}, {"fifty", 50},
                                                      {"sixty", 60},  {"seventy", 70}, {"eighty", 80}, {"ninety", 90}};
    std::vector<std::string> in;
    std::istringstream stream(words);
    for (std::string word; stream >> word;)
        in.push_back(word);
    // The value of word i if it is below `limit`, otherwise -1: limit 10 admits digits only, 20
    // the teens as well. Past the end it also gives -1, so callers can look ahead freely.
    auto unit = [&](size_t i, int limit) {
        if (i >= in.size())
            return -1;
        const auto found = s_units.find(in[i]);
        return found != s_units.end() && found->second < limit ? found->second : -1;
    };
    std::vector<std::string> out;
    for (size_t i = 0; i < in.size();)
    {
        // A whole number: [unit hundred [and]] [tens [unit] | unit-or-teen].
        size_t j = i;
        int value = -1;
        if (const int hundreds = unit(j, 10); hundreds > 0 && j + 1 < in.size() && in[j + 1] == "hundred")
        {
            value = hundreds * 100;
            j += 2;
            // "and" is swallowed only when a number follows; in "two hundred and up" it stays a
            // word.
            if (j + 1 < in.size() && in[j] == "and" && (s_tens.count(in[j + 1]) || unit(j + 1, 20) >= 0))
                ++j;
        }
        int rest = -1;
        if (j < in.size() && s_tens.count(in[j]))
        {
            rest = s_tens.at(in[j++]);
            // Zero does not join a tens word: "twenty zero" becomes "20 0", not "20".
            if (const int u = unit(j, 10); u > 0)
            {
                rest += u;
                ++j;
            }
        }
        else if (const int u = unit(j, 20); u >= 0)
        {
            rest = u;
            ++j;
        }
        // The maximum turns the "no hundreds" mark -1 into 0, so "five" gives 5 rather than 4.
        if (rest >= 0)
            value = std::max(value, 0) + rest;
        // No number starts here, so the word is copied and the scan moves on by one.
        if (value < 0)
        {
            out.push_back(in[i++]);
            continue;
        }
        std::string number = std::to_string(value);
        // "point" needs a digit word after it, otherwise it stays text: "ten point" becomes "10
        // point".
        if (j + 1 < in.size() && in[j] == "point" && unit(j + 1, 10) >= 0)
        {
            number += ".";
            ++j;
            // Decimals are appended as characters, not summed, so zeros survive: "twelve point
            // five zero" becomes "12.50". The first word that is not a single digit ends them.
            for (int d; (d = unit(j, 10)) >= 0; ++j)
                number += char('0' + d);
        }
        out.push_back(number);
        // A number has used at least one word, so j lies beyond i and the loop advances.
        i = j;
    }
    std::string text;
    for (const std::string& word : out)
        text += (text.empty() ? "" : " ") + word;
    return text;
}
}  // namespace VoiceCmd
