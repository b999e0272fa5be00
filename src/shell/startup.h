// The program's entry: start-up, settings, dispatch to the run modes.
#pragma once

[[noreturn]] void StartProgram(int argc, char** argv);
