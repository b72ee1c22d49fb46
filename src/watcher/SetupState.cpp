/*
 * Builds and words the list of causes that SetupWatch finds in a judgement. The answers here read
 * only that list and its order, so a cause's place in it decides which one first() and
 * firstHolding() return. The static helpers map a problem to its words and its mend, and
 * problemLine() runs the whole list through describe(), which in turn builds on headline().
 */
#include "SetupState.h"

#include <QStringList>
#include <algorithm>

#include "platform/core/CompanionLookup.h"

// Even an empty list counts as judged here, which makes isFine() true; a default SetupState has
// the same empty list but is not fine.
SetupState::SetupState(QList<Cause> causes) : m_judged(true), m_causes(std::move(causes)) {}

bool SetupState::has(Problem problem) const {
    return std::any_of(m_causes.cbegin(), m_causes.cend(),
                       [problem](const Cause& cause) { return cause.problem == problem; });
}

std::optional<SetupState::Cause> SetupState::first() const {
    return m_causes.isEmpty() ? std::nullopt : std::optional(m_causes.first());
}

// Skips the missing companion, since that stops checks rather than conversions. With the causes
// CompanionMissing and ConverterMissing, first() gives the former and this gives the latter.
std::optional<SetupState::Cause> SetupState::firstHolding() const {
    for (const Cause& cause : m_causes) {
        if (cause.problem != Problem::CompanionMissing) {
            return cause;
        }
    }
    return std::nullopt;
}

QString SetupState::headline(Problem problem) {
    switch (problem) {
        case Problem::CompanionMissing:
            return QStringLiteral("Quorvik is not installed");
        case Problem::FolderNotChosen:
            return QStringLiteral("no folder is chosen to watch");
        case Problem::FolderMissing:
            return QStringLiteral("the watched folder is missing");
        case Problem::FolderUnreadable:
            return QStringLiteral("the watched folder cannot be read");
        case Problem::FolderIsTrash:
            return QStringLiteral("the watched folder is a Trash folder");
        case Problem::FolderNotAnswering:
            return QStringLiteral("the watched folder does not answer");
        case Problem::ConverterNotChosen:
            return QStringLiteral("no converter is chosen");
        case Problem::ConverterMissing:
            return QStringLiteral("the converter is missing");
        case Problem::ConverterNotFullPath:
            return QStringLiteral("the converter is not a full path");
        case Problem::ConverterNotRunnable:
            return QStringLiteral("the converter cannot be run");
    }
    // Reached only by a value outside the enumeration, as each named problem returns above.
    return {};
}

QString SetupState::describe(const Cause& cause) {
    const QString words = headline(cause.problem);
    // The three texts go into one arg() call, which fills its places in a single pass, so a "%1"
    // inside a folder name stays as it is.
    if (cause.problem == Problem::CompanionMissing) {
        // What the program looks for, so that it can be found out by hand.
        return QStringLiteral("%1: no %2 in %3")
            .arg(words, QLatin1String(CompanionLookup::kCompanionDesktopId),
                 CompanionLookup::searchFolders().join(QStringLiteral(", ")));
    }
    return cause.path.isEmpty() ? words : words + QStringLiteral(": ") + cause.path;
}

// SetupWatch::lastKnown() also uses this grouping to tell folder causes from converter causes, so
// moving a problem to another mend changes what is carried over when the file system gives no
// answer.
SetupState::Mend SetupState::mendFor(Problem problem) {
    switch (problem) {
        case Problem::CompanionMissing:
            return Mend::InstallCompanion;
        case Problem::FolderNotChosen:
        case Problem::FolderMissing:
        case Problem::FolderUnreadable:
        case Problem::FolderIsTrash:
        case Problem::FolderNotAnswering:
            return Mend::ChooseFolder;
        case Problem::ConverterNotChosen:
        case Problem::ConverterMissing:
        case Problem::ConverterNotFullPath:
        case Problem::ConverterNotRunnable:
            break;
    }
    return Mend::ChooseConverter;
}

QString SetupState::problemLine() const {
    QStringList parts;
    for (const Cause& cause : m_causes) {
        parts << describe(cause);
    }
    return parts.join(QStringLiteral("; "));
}
