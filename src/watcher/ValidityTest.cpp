#include "ValidityTest.h"

std::optional<ValidityTest::Finding> ValidityTest::of(const SetupState& setup) {
    using Problem = SetupState::Problem;
    for (const SetupState::Cause& cause : setup.causes()) {
        switch (cause.problem) {
            case Problem::CompanionMissing:
                continue;  // asked before the check, not part of this test
            case Problem::FolderNotChosen:
                return Finding{QStringLiteral("No folder specified")};
            case Problem::FolderMissing:
            case Problem::FolderUnreadable:
                return Finding{QStringLiteral(
                    "Unable to read specified folder, it either doesnt exist or is not a directory")};
            case Problem::FolderIsTrash:
                // Trashing a flight log there would only move it within the Trash.
                return Finding{
                    QStringLiteral("Specified folder is a Trash folder, nothing is converted there: %1")
                        .arg(cause.path),
                    true};
            case Problem::FolderNotAnswering:
                return Finding{
                    QStringLiteral("Specified folder does not answer, nothing is converted until it does: %1")
                        .arg(cause.path),
                    true};
            case Problem::ConverterNotChosen:
                return Finding{QStringLiteral("No conversion utility specified")};
            case Problem::ConverterNotFullPath:
                // A bare name would be looked for here in the working folder
                // but run from PATH by the shell: only a full path names one
                // converter.
                return Finding{
                    QStringLiteral("Conversion utility specified is not a full path (starting with /), "
                                   "nothing is converted: %1")
                        .arg(cause.path),
                    true};
            case Problem::ConverterMissing:
                return Finding{QStringLiteral("Conversion utility specified not found")};
            case Problem::ConverterNotRunnable:
                // Each flight log would fail and use up its tries: the logs
                // wait instead until the converter can run.
                return Finding{
                    QStringLiteral(
                        "Conversion utility specified cannot be run, nothing is converted until it can: %1")
                        .arg(cause.path),
                    true};
        }
    }
    return std::nullopt;
}
