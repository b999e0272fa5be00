// The status line and the link to the board host's front-end library.
#pragma once
#include <cstdint>

#include "shell/text.h"

void setstatus(const Text& message);
// Loads the board host's library (only with /WC), right after the port opens.
void LoadHostLibrary();
// Hands a data caller to the board host; returns the library's result.
int32_t HostConnect(int32_t node, const uint8_t* record);
