// The answering step: ring counting, caller identification, the answer
// command and the classification of the modem's reply into a fax, data or
// voice call.
#pragma once
#include "shell/text.h"

// Called by the host loop when a ring report starts to arrive (the byte is
// still in the input), after Ctrl-A and in /RING once the loop has sent the
// answer command. Reads the modem's lines until one classifies the call;
// every classified call ends the run (fax, data or voice call, failure,
// time-out), so it returns only when a call was not taken.
void answercall();

// The caller ID on the top border of the fax panel: a space and CallerId in
// 36 columns from column 3 of row 3, framed by 0xB9 and 0xCC.
void ShowCallerId();

// The value of a caller identification line ("NMBR = 555", "NAME = FRONT
// DESK", "MESG = 0307...") as it is added to CallerId: the part after the
// first seven characters, trailing blanks removed, blanks as "_"; a MESG
// value in the "03" form keeps the digits of its hex-coded characters.
Text CallerIdValue(const Text& line);
