// The page receive engine: everything around one page for the dialect in
// use. ReceivePage runs the exchange before the page, the page data and the
// exchange after it, and reports through Receive (SessionEnded, EopReceived,
// NewDocument) whether another page follows.
#pragma once
#include <cstdint>

#include "base/text.h"

void ReceivePage();

// The dialect steps ReceivePage calls. A "before" step returns false when
// the page does not come (SessionEnded is then set where the session ends).
bool BeforePageClass1();   // phase B (first page, after EOM), training check, AT+FRM
void AfterPageClass1();    // MPS/EOP/EOM and MCF
bool BeforePageClass2();   // Class 2 and 2.0: AT+FDR
void AfterPageClass2();    // Class 2 and 2.0: +FET
bool BeforePageZyxel();    // CTS wait, DC2 synchronisation, end-of-fax line

// Class 2 and 2.0: the modem's report of the negotiated session (+FDCS, +FCS),
// read before a page and while the session waits for the negotiation's OK.
bool IsSessionReport(const Text& line);

// The training check after the final frame of phase B: TCF measured, CFR or
// FTT answered. True when CFR was sent.
bool TrainingCheck();

// Limits of the Class 1 waits that the modem alone would leave open.
struct Class1LimitsRecord {
    int32_t TcfGuardMs = 6000;      // the TCF must end with DLE ETX this long after its CONNECT
    int32_t CarrierWaitMs = 40000;  // AT+FRM and its +FCERROR repeats until CONNECT
    uint32_t TcfZeroRunMs = 750;    // a training check needs zeros unbroken this long
    uint32_t TcfBadPerMille = 5;    // and at most this share of bad bytes in its first 1.5 s
};
extern Class1LimitsRecord Class1Limits;
