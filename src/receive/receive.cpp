/*
 * Defines the records that session and page code share, starting from their in-class defaults.
 */
#include "receive/receive.h"

ReceiveRecord Receive;
CopyQualityRecord CopyQuality;
