// The send session: dialling with retries and the pages out.
#pragma once

// Entered from send-mode preparation with the command line checked.
void SendSession();
