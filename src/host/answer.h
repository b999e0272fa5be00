// The answering step: ring counting, caller identification, the answer
// command and the classification of the modem's reply into a fax, data or
// voice call.
#pragma once
#include "base/text.h"

// Called by the host loop when a ring report starts to arrive (the byte is
// still in the input), and after Ctrl-A and in /RING once the loop has sent
// the answer command (`answerSent`). Reads the modem's lines until one
// classifies the call; every classified call ends the run (fax, data or
// voice call, failure, time-out), so it returns only when a call was not
// taken. The answer command goes out at most once: a ring report read after
// it (one still queued, or the line ringing on) is counted and its caller ID
// logged, nothing more; a second command would make the modem drop the call
// it is answering.
void answercall(bool answerSent);

// The caller ID on the top border of the fax panel: a space and CallerId in
// 36 columns from column 3 of row 3, framed by 0xB9 and 0xCC.
void ShowCallerId();

// The value of a caller identification line ("NMBR = 555", "NAME = FRONT
// DESK", "MESG = 0307...") as it is added to CallerId: the part after the
// first seven characters, trailing blanks removed, blanks as "_"; a MESG
// value in the "03" form keeps the digits of its hex-coded characters.
Text CallerIdValue(const Text& line);
