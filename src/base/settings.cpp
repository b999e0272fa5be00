/*
 * Defines the two global records and gives bounds-checked access to the command line.
 */
#include "base/settings.h"

static SettingsRecord DefaultSettings()
{
    SettingsRecord s;
    // The record's own {} would leave these at 0, but an unbound key is 1.
    s.AltKeyErrorlevels.fill(1);
    return s;
}

SettingsRecord Settings = DefaultSettings();
RunRecord Run;

Text Parameter(std::size_t i)
{
    return i < Run.Parameters.size() ? Run.Parameters[i] : Text();
}

std::size_t ParameterCount()
{
    return Run.Parameters.empty() ? 0 : Run.Parameters.size() - 1;
}
