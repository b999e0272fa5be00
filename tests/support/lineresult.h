// The virtual fax line's side of a test: faxline's one-line JSON result and
// the pseudo-terminal link it makes.
#pragma once
#include <string>

// The value of a field of faxline's JSON result line as it stands there
// (strings with their quotes, lists with their brackets), "<missing>" when
// the line has no such field.
std::string JsonField(const std::string& json, const std::string& name);
// True once `path` exists, false when it has not appeared within `seconds`.
bool WaitForPath(const std::string& path, double seconds);
