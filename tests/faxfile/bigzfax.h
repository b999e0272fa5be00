// A large ZFAX file of real page data: libtiff-coded drawn pages, repeated
// to the file's page count, as the benchmark and the tests both scan it.
#pragma once
#include <cstdint>
#include <vector>

// `pages` pages (at most 375 by the file's limit), about 40 KB each,
// one- or two-dimensionally coded; header page count = pages.
std::vector<uint8_t> MakeBigZfax(int pages, bool twoDimensional);
