#pragma once
// A flash run's stage as the terminal's --json says it: the "stage" object a
// run writes as it reaches each stage, which a rack reads to show the run.
#include "app/control/flash_stage.h"
#include "app/control/json_word.h"

#include <QString>

#include <optional>

namespace vf::cli {

// The JSON words ("stage").
inline constexpr JsonWord<FlashStage> kStageWords[] = {
    {FlashStage::Probing, "probing"},     {FlashStage::FlashMode, "flash_mode"}, {FlashStage::Uploading, "uploading"},
    {FlashStage::Verdict, "verdict"},     {FlashStage::Restarted, "restarted"},  {FlashStage::Verifying, "verifying"},
};
inline QString stageKey(FlashStage stage) { return QString::fromLatin1(jsonWordOf(kStageWords, stage)); }
// The stage a word names; nothing for anything else.
inline std::optional<FlashStage> stageFromKey(const QString &key)
{
    return valueOfJsonWord(kStageWords, key.toStdString());
}

} // namespace vf::cli
