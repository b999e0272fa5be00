// Stand-in for the board host's front-end library.
//
// Each call is appended as one line to the file named by WCFRONT_RECORD:
//   FeSetStatus node=<n> value=<v> text=<text>
//   FeConnect node=<n> record=<104 bytes as 208 lower-case hex digits>
// WCFRONT_CONNECT_RESULT and WCFRONT_STATUS_RESULT set what the two entries
// return (0 when unset).
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr int ConnectRecordBytes = 104;

std::FILE* OpenRecord()
{
    const char* name = std::getenv("WCFRONT_RECORD");
    if (name == nullptr || *name == '\0') return nullptr;
    return std::fopen(name, "a");
}

int32_t ResultFrom(const char* variable)
{
    const char* value = std::getenv(variable);
    return value == nullptr ? 0 : static_cast<int32_t>(std::strtol(value, nullptr, 10));
}

}  // namespace

extern "C" int32_t FeSetStatus(int32_t node, const char* text, int32_t value)
{
    if (std::FILE* f = OpenRecord()) {
        std::fprintf(f, "FeSetStatus node=%d value=%d text=%s\n", static_cast<int>(node), static_cast<int>(value),
                     text != nullptr ? text : "(null)");
        std::fclose(f);
    }
    return ResultFrom("WCFRONT_STATUS_RESULT");
}

extern "C" int32_t FeConnect(int32_t node, void* record)
{
    if (std::FILE* f = OpenRecord()) {
        std::fprintf(f, "FeConnect node=%d record=", static_cast<int>(node));
        const unsigned char* bytes = static_cast<const unsigned char*>(record);
        for (int i = 0; i < ConnectRecordBytes && bytes != nullptr; ++i) std::fprintf(f, "%02x", bytes[i]);
        std::fputc('\n', f);
        std::fclose(f);
    }
    return ResultFrom("WCFRONT_CONNECT_RESULT");
}
