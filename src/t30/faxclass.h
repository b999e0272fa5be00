// The fax command sets a modem may speak, as the screen names them.
#pragma once
#include <cstdint>

#include "base/settings.h"
#include "base/text.h"

// Fax classes: dialect, name on screen.
struct FaxClassRow {
    FaxDialect Dialect;
    const char* Name;
};
extern const FaxClassRow FaxClassTable[];

// "Class " + the class's name as one line in the screen window; a dialect
// that is no fax class (the ZyXEL mode) writes nothing.
void ShowClass(FaxDialect dialect);
