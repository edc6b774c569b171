#pragma once
// The limits the system sets this process, where the program can raise them
// itself.
namespace vf {

// Raises the soft limit of open files to the hard one: a rack of many ports
// holds a few descriptors per port's run, more than a soft limit of a few
// dozen allows. Returns the soft limit now in force (0 when the system did
// not tell).
unsigned long raiseOpenFileLimit();

} // namespace vf
