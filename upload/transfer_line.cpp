// Anchors the moc output of the TransferLine interface.
#include "transfer_line.h"
