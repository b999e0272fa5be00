// Text and number helpers used for screen fields, log lines, file names and
// the fixed-width columns of the fax logs. Texts are byte strings of at most
// 255 characters; none of these routines fails.
#pragma once
#include <cstdint>
#include <string>

using Text = std::string;

constexpr std::size_t MaxTextLength = 255;

Text RepeatChar(char c, int count);
Text PadZero(const Text& t, std::size_t width);
Text PadBlank(const Text& t, std::size_t width);
Text FitText(const Text& t, std::size_t width);
Text TrimRight(const Text& t);
int32_t TextToNumber(const Text& t);
Text NumberToText(int64_t n);
Text UpperCase(const Text& t);
Text UnderscoreToBlank(const Text& t);
Text PageLabel(uint16_t page);
Text NormaliseSplitSpeed(const Text& t, std::size_t maxLength);
// True when t begins with prefix (an empty prefix begins every text).
bool StartsWith(const Text& t, const Text& prefix);

// The first `limit` characters of t: every text field has a maximum and a
// longer value is cut to it, never refused.
Text CutText(const Text& t, std::size_t limit);
// t with the part from 1-based position `from` on ("the rest after the 5th
// character" is TextFrom(t, 6)); empty when t is shorter.
Text TextFrom(const Text& t, std::size_t from);

// Outside text (caller ID, remote ID, modem lines) on its way into a line that
// a shell runs. Control bytes (below 0x20 and 0x7F) are dropped; every other
// byte stays. ShellWord gives exactly one shell word, quoted when it holds
// anything but letters, digits and _ . , : / @ % + = - ("" becomes ''), so
// no byte of it can end the command, start another or expand.
// ShellWords splits the text at blanks and gives each word as ShellWord
// does, joined by one blank: the words a shell would have split a benign
// text into stay the same words; an empty or all-blank text gives "".
Text ShellWord(const Text& t);
Text ShellWords(const Text& t);

// Text for a line of a log or a status file: every control byte (below 0x20,
// and 0x7F) is written in caret notation (LF as "^J", ESC as "^[", DEL as
// "^?"), so that no byte from outside can break the line, forge another or
// act as a terminal sequence when the file is shown. Other bytes stay.
Text VisibleText(const Text& t);
