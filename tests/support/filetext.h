// The whole content of a file as bytes in a string; empty when it cannot be
// read.
#pragma once
#include <string>
#include <vector>

std::string ReadFileText(const std::string& path);

// How often `what` occurs in `text` (occurrences may overlap).
int Occurrences(const std::string& text, const std::string& what);

// The paths matching a shell pattern (glob), sorted; none when nothing matches.
std::vector<std::string> FilesMatching(const std::string& pattern);
