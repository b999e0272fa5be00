// Send mode, after the fax file has been analysed and the page headers
// made: the modem is brought to the DTE speed of a fax send, given its
// set-up string, asked which fax classes it speaks and, in Class 2 and 2.0,
// up to which speed it sends.
#pragma once

#include "base/text.h"

constexpr const char* InitialisingStatus = "Initializing modem";
constexpr const char* Class1ForcedLine = "Class 1 forced \"/C1\"";
constexpr const char* Class2ForcedLine = "Class 2 forced \"/C2\"";
// The modem's capability ranges named no bit-rate range: 4800 bit/s is used.
constexpr const char* NoSendSpeedLine = "Logic Error [6]: no send speed in the modem's capability ranges";
constexpr int SendDteSpeedLimit = 19200;

// One line of the modem's answer to AT+FCLASS=?: the dialect becomes Class
// 2.0 for a list that holds "2.0" (unless another line said Class 1), Class
// 1 for one that starts "0,1" and holds no "2". Lines without a comma change
// nothing.
void TakeClassLine(const Text& line);
// One line of the answer to AT+FCC=? / AT+FDCC=?: the highest value of the
// second parenthesised group (the bit-rate codes, as a range "(0-5)" or a
// list "(0,1,2,3)"), at most the speed table's top row, into MaxSendSpeed.
// Class 2.0 values are hexadecimal ("(0-D)" from a V.34 modem), Class 2
// values decimal unless they hold hexadecimal digits. Lines without two
// groups change nothing.
void TakeCapabilityRangeLine(const Text& line);

// Sets the DTE speed (at most 19200), sends SendSetupString, probes the fax
// class (the /C1 and /C2 switches override it), puts a Class 2.0 modem into
// Class 2.0 and learns MaxSendSpeed when the command line did not name one.
// Leaves ResponseTimeout at SendResponseTimeout for the send session.
void PrepareSendModem();
