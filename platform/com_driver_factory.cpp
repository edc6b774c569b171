/*
 * Builds a PosixTtyDriver and gives the caller sole ownership through ComDriver.
 */
#include "com_driver_factory.h"

#include "posix_tty_driver.h"

namespace vf {

std::unique_ptr<ComDriver> makeComDriver() { return std::make_unique<PosixTtyDriver>(); }

} // namespace vf
