/*
 * Maps each transfer state to its fixed display text; a value outside the enumerators reads "OK".
 */
#include "transfer_progress.h"

namespace vf {

std::string stateText(TransferState state)
{
    switch (state) {
    case TransferState::Ok: return "OK";
    case TransferState::CancelRequested: return "Cancel requested";
    case TransferState::AtEndOfFile: return "At end of file";
    }
    return "OK";
}

} // namespace vf
