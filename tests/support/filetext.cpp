/*
 * Reads whole files, counts text and lists paths for the tests' checks; a file that cannot be
 * opened reads as an empty string.
 */
#include "filetext.h"

#include <glob.h>

#include <fstream>
#include <sstream>

std::string ReadFileText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

int Occurrences(const std::string& text, const std::string& what)
{
    int n = 0;
    // The search goes on one character after each hit, so "aa" is found twice in "aaa".
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

std::vector<std::string> FilesMatching(const std::string& pattern)
{
    std::vector<std::string> found;
    glob_t g {};
    if (glob(pattern.c_str(), 0, nullptr, &g) == 0)
        for (std::size_t i = 0; i < g.gl_pathc; ++i) found.push_back(g.gl_pathv[i]);
    globfree(&g);
    return found;
}
