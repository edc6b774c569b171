#pragma once
// A flash run's stage as the terminal's --json says it: the "stage" object a
// run writes as it reaches each stage, which a rack reads to show the run.
#include "app/control/flash_stage.h"

#include <QString>

#include <optional>

namespace vf::cli {

// "probing", "flash_mode", "uploading", "verdict", "restarted", "verifying".
QString stageKey(FlashStage stage);
// The stage a word names; nothing for anything else.
std::optional<FlashStage> stageFromKey(const QString &key);

} // namespace vf::cli
