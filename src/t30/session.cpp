#include "t30/capability.h"

// The session parameters and the pieces of the capability vocabulary that
// need nothing but themselves (the page-data pump and the text helpers use them).

SessionRecord Session;

char CapabilityValue(const Text& list, int position)
{
    std::size_t at = std::size_t(position) * 2;
    return at < list.size() ? list[at] : '9';
}

void SetCapabilityValue(Text& list, int position, char value)
{
    std::size_t at = std::size_t(position) * 2;
    if (list.size() <= at) {
        Text full = EmptyCapabilityList;
        if (full.size() > list.size()) list += full.substr(list.size());
        while (list.size() <= at) list += list.size() % 2 ? ',' : '9';
    }
    list[at] = value;
}

char FaxModeMark()
{
    static const char marks[4] = {' ', '*', '%', '#'};
    return marks[Session.PageFlags & 3];
}
