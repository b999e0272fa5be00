// Directory search for the file-name patterns of the program (EXIT*.SEM,
// FX??????.??X, ...): the name part of a pattern is matched without regard
// to case against the regular files of its directory, in name order.
#include <algorithm>
#include <cctype>
#include <memory>
#include <vector>

#include "console/console.h"
#include "platform/terminal.h"

uint16_t SearchError = 0;

namespace {

struct SearchState {
    std::vector<DirectoryEntry> Matches;
    std::size_t Next = 0;
};

// Every open search; a search abandoned before its end stays here (and
// reachable) until its record starts a new one.
std::vector<std::unique_ptr<SearchState>> OpenSearches;

SearchState* OpenSearch(void* handle)
{
    for (auto& s : OpenSearches)
        if (s.get() == handle) return s.get();
    return nullptr;
}

void CloseSearch(void* handle)
{
    for (auto i = OpenSearches.begin(); i != OpenSearches.end(); ++i) {
        if (i->get() == handle) {
            OpenSearches.erase(i);
            return;
        }
    }
}

bool MatchFrom(const Text& p, std::size_t pi, const Text& n, std::size_t ni)
{
    while (pi < p.size()) {
        char pc = p[pi];
        if (pc == '*') {
            while (pi < p.size() && p[pi] == '*') ++pi;
            if (pi == p.size()) return true;
            for (std::size_t k = ni; k <= n.size(); ++k)
                if (MatchFrom(p, pi, n, k)) return true;
            return false;
        }
        if (ni >= n.size()) return false;
        if (pc != '?' && std::tolower(static_cast<unsigned char>(pc)) != std::tolower(static_cast<unsigned char>(n[ni])))
            return false;
        ++pi;
        ++ni;
    }
    return ni == n.size();
}

void FillRecord(SearchState* state, SearchRecord& record)
{
    const DirectoryEntry& e = state->Matches[state->Next++];
    record.Name = CutText(e.Name, 255);
    record.Size = static_cast<uint32_t>(e.Size & 0xFFFFFFFFu);
    record.Attribute = static_cast<uint8_t>(0x20 | (e.ReadOnly ? 0x01 : 0x00));   // archive, read-only
}

}  // namespace

bool MatchFilePattern(const Text& pattern, const Text& name)
{
    if (MatchFrom(pattern, 0, name, 0)) return true;
    // "NAME.*" also takes a name that has no extension at all.
    if (pattern.size() >= 2 && pattern.compare(pattern.size() - 2, 2, ".*") == 0 &&
        name.find('.') == Text::npos)
        return MatchFrom(pattern.substr(0, pattern.size() - 2), 0, name, 0);
    return false;
}

void findfirst(const Text& pattern, int /*attributes*/, SearchRecord& record)
{
    if (record.Handle != nullptr) CloseSearch(record.Handle);   // an abandoned search
    record = SearchRecord();
    std::size_t slash = pattern.rfind('/');
    Text directory = slash == Text::npos ? Text(".") : (slash == 0 ? Text("/") : pattern.substr(0, slash));
    Text namePattern = slash == Text::npos ? pattern : pattern.substr(slash + 1);
    std::vector<DirectoryEntry> entries;
    auto state = std::make_unique<SearchState>();
    if (!namePattern.empty() && ListRegularFiles(directory, entries)) {
        for (auto& e : entries)
            if (MatchFilePattern(namePattern, e.Name)) state->Matches.push_back(e);
    }
    if (state->Matches.empty()) {
        SearchError = 18;
        return;
    }
    std::sort(state->Matches.begin(), state->Matches.end(),
              [](const DirectoryEntry& a, const DirectoryEntry& b) { return a.Name < b.Name; });
    record.Handle = state.get();
    FillRecord(state.get(), record);
    OpenSearches.push_back(std::move(state));
    SearchError = 0;
}

void findnext(SearchRecord& record)
{
    SearchState* state = OpenSearch(record.Handle);
    if (state == nullptr || state->Next >= state->Matches.size()) {
        CloseSearch(state);
        record.Handle = nullptr;
        SearchError = 18;
        return;
    }
    FillRecord(state, record);
    SearchError = 0;
}
