/*
 * Turns a flash run's stage into its JSON word and back. The way back has no table of words: it
 * runs stageKey over kStages and compares, so a stage can be read back only when it stands in both
 * the switch and that list.
 */
#include "flash_stage_text.h"

namespace vf::cli {

namespace {

constexpr FlashStage kStages[] = {FlashStage::Probing,  FlashStage::FlashMode, FlashStage::Uploading,
                                  FlashStage::Verdict,  FlashStage::Restarted, FlashStage::Verifying};

} // namespace

QString stageKey(FlashStage stage)
{
    switch (stage) {
    case FlashStage::Probing: return QStringLiteral("probing");
    case FlashStage::FlashMode: return QStringLiteral("flash_mode");
    case FlashStage::Uploading: return QStringLiteral("uploading");
    case FlashStage::Verdict: return QStringLiteral("verdict");
    case FlashStage::Restarted: return QStringLiteral("restarted");
    case FlashStage::Verifying: return QStringLiteral("verifying");
    }
    // A value without a case above gives a null string.
    return QString();
}

std::optional<FlashStage> stageFromKey(const QString &key)
{
    for (const FlashStage stage : kStages) {
        if (stageKey(stage) == key)
            return stage;
    }
    return std::nullopt;
}

} // namespace vf::cli
