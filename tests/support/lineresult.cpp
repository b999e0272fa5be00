/*
 * Picks a field's raw text out of a one-line JSON result by plain text search, and polls the file
 * system until a path appears.
 */
#include "lineresult.h"

#include <sys/stat.h>

#include <chrono>
#include <thread>

std::string JsonField(const std::string& json, const std::string& name)
{
    // The colon must follow the name directly, as the value is read from right behind it.
    const std::string key = "\"" + name + "\":";
    std::size_t at = json.find(key);
    if (at == std::string::npos) return "<missing>";
    at += key.size();
    std::size_t end = at;
    if (json[at] == '"') end = json.find('"', at + 1) + 1;
    else if (json[at] == '[') end = json.find(']', at) + 1;
    else
        while (end < json.size() && json[end] != ',' && json[end] != '}') ++end;
    return json.substr(at, end - at);
}

bool WaitForPath(const std::string& path, double seconds)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    struct stat st;
    while (std::chrono::steady_clock::now() < end) {
        if (stat(path.c_str(), &st) == 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // One last look, for a path that came during the final sleep.
    return stat(path.c_str(), &st) == 0;
}
