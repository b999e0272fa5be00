/*
 * Defines the single receive-session record, starting with zero counts and cleared flags.
 */
#include "receive/receive.h"

ReceiveRecord Receive;
