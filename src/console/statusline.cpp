#include <unistd.h>

#include <cstdio>

#include "console/console.h"
#include "console/fields.h"
#include "base/settings.h"

void (*StatusLineHook)(const Text& message) = nullptr;

namespace {

constexpr std::size_t StatusFieldWidth = 65;

}  // namespace

void setstatus(const Text& message)
{
    static bool inside = false;  // a failing hook reports through portfail, which may show status
    ShowField(FieldStatusTag, Text("\xFF") + " ORLIX 60ph " + "\xB3" + " ");
    ShowField(FieldStatusText, Text("\xFF") + FitText(message, StatusFieldWidth));
    // Without a terminal the screen lives in memory only; the status line is
    // also given as a plain line so that a batch log shows each step.
    static const bool plain = isatty(STDOUT_FILENO) != 1;
    if (plain) {
        EndPlainLine();
        // As every plain line: text from outside (a modem's CONNECT line)
        // shows control bytes as their glyphs, never as terminal sequences.
        // It goes out with the rest of the plain output, before the next wait.
        const Text line = PlainGlyphs(message) + "\n";
        std::fwrite(line.data(), 1, line.size(), stdout);
    }
    if (StatusLineHook == nullptr || inside) return;
    inside = true;
    StatusLineHook(message);
    inside = false;
}
