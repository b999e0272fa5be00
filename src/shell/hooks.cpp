/*
 * Points the lower layers' hook variables at functions of the higher layers, so calls upward go
 * through these pointers.
 */
#include "shell/hooks.h"

#include "console/status.h"
#include "host/hostloop.h"
#include "host/voice.h"
#include "modem/modem.h"
#include "send/sendlog.h"
#include "shell/exit.h"
#include "t30/outcome.h"

namespace {

// Copies the counters at each call, so the caller gets current figures, not those at installation.
StatsBoxCounts HostStatistics()
{
    StatsBoxCounts counts;
    counts.DataCalls = Statistics.DataCalls;
    counts.ReceivedFaxes = Statistics.ReceivedFaxes;
    counts.AbortedFaxes = Statistics.AbortedFaxes;
    counts.VoiceCalls = Statistics.VoiceCalls;
    counts.MailCrashCalls = Statistics.MailCrashCalls;
    return counts;
}

}  // namespace

void InstallLayerHooks()
{
    // Comes first so that a run ended during later start-up already finds its cleanup steps.
    InstallRunEnd();
    ResponseHooks.SessionAbort = AbortSession;
    ResponseHooks.OnLiveAbort = LiveAbort;
    ResponseHooks.RemoteId = TakeRemoteId;
    ResponseHooks.VoiceCall = voicecall;
    SendLogHook = WriteSendLog;
    StatsBoxHook = HostStatistics;
}
