// The fax command sets a modem may speak, as the screen names them.
#pragma once
#include <cstdint>

#include "shell/text.h"

// Fax class codes: value, name on screen.
struct FaxClassRow {
    uint8_t Code;       // 1 Class 1, 2 Class 2, 20 Class 2.0
    const char* Name;
};
extern const FaxClassRow FaxClassTable[];

// "Class " + the class's name as one line in the screen window; an unknown
// code writes nothing.
void ShowClass(uint8_t code);
