#pragma once
// The serial driver the program runs on. The one place that names a
// backend: another one (another system's serial API) is chosen here, and
// nothing above platform/ changes.
#include "com_driver.h"

#include <memory>

namespace vf {

std::unique_ptr<ComDriver> makeComDriver();

} // namespace vf
