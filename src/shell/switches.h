// Two-letter command-line switches: /XX, /XX:value.
#pragma once
#include "base/text.h"

// The 42 switch keys in table order.
constexpr const char* SwitchList =
    "NS.NF.C2.50.SP.ER.NB.XB.HB.NH.C1.ED.AT.PI.SM.SL.30.DT.DI.FR.TO.EX.ME.TF.SB.HW.ND.CI.QQ.MO.NM.NL.SD.EC.NX.EM.NT.PH.ID.WC.TA.CP";

// Applies parameters N down to 2; each switch decreases PositionalCount.
void ApplySwitches();
// One parameter; true when it was taken as a switch (known or not).
bool ApplySwitch(const Text& parameter);
// Builds DateText from the start-up date, month first or (dayFirst) day first.
void BuildDateText(bool dayFirst);
// "Press any key to continue..." on the status line, then a key wait when a
// terminal is attached (a run without one never waits), then an empty line.
void PressAnyKey();
