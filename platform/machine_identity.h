#pragma once
// Who runs the program and where, as a record of what it did names them.
#include <string>

namespace vf {

// The machine's host name; "localhost" when the system gives none.
std::string hostName();
// The name of the account the program runs as (its effective user), else
// $USER, else the user's number.
std::string userName();

} // namespace vf
