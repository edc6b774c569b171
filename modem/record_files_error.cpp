#include "record_files_error.h"

#include <QStringList>

namespace vf {

namespace {
QString local(const std::string &s) { return QString::fromLocal8Bit(s.c_str()); }
} // namespace

QString RecordFilesError::describe() const
{
    if (failures_.empty())
        return QStringLiteral("Could not write the diagnostic files: %1.").arg(local(what()));
    if (failures_.size() == 1) {
        return QStringLiteral("Could not write the diagnostic file %1: %2.")
            .arg(local(failures_[0].file), local(failures_[0].message));
    }
    QStringList names;
    bool sameReason = true;
    for (const Failure &f : failures_) {
        names << local(f.file);
        sameReason = sameReason && f.message == failures_[0].message;
    }
    if (sameReason) {
        return QStringLiteral("Could not write the diagnostic files %1: %2.")
            .arg(names.join(QStringLiteral(" and ")), local(failures_[0].message));
    }
    QStringList each;
    for (const Failure &f : failures_)
        each << QStringLiteral("%1 (%2)").arg(local(f.file), local(f.message));
    return QStringLiteral("Could not write the diagnostic files %1.").arg(each.join(QStringLiteral(" and ")));
}

} // namespace vf
