#pragma once

#include <QList>
#include <QString>
#include <optional>

// What stands in the way of the watcher's work as a whole, rather than of
// one flight log: the companion application, the watched folder and the
// converter. The engine judges it (SetupWatch) and hands it to the program
// around it as one value; while it holds the work up, flight logs wait
// without failing, and once it is mended a check comes at once.
//
// The causes are kept in the order they are mended in: the companion first
// (without it nothing is checked), then the folder, then the converter.
class SetupState {
public:
    enum class Problem {
        CompanionMissing,
        FolderNotChosen,
        FolderMissing,
        FolderUnreadable,  // not a folder, or one this user may not list
        FolderIsTrash,
        FolderNotAnswering,  // its file system does not answer
        ConverterNotChosen,
        ConverterMissing,
        ConverterNotFullPath,
        ConverterNotRunnable,  // not a plain file, or one this user may not run
    };
    // What mends a problem, as the popover offers it.
    enum class Mend { ChooseFolder, ChooseConverter, InstallCompanion };

    struct Cause {
        Problem problem;
        QString path;  // the folder or the converter concerned; empty where none
        friend bool operator==(const Cause&, const Cause&) = default;
    };

    // Not judged yet: nothing is known, and nothing is held up.
    SetupState() = default;
    // Judged, with these causes (none: all is well).
    explicit SetupState(QList<Cause> causes);

    bool isJudged() const { return m_judged; }
    // Judged, and nothing stands in the way.
    bool isFine() const { return m_judged && m_causes.isEmpty(); }
    const QList<Cause>& causes() const { return m_causes; }
    bool has(Problem problem) const;
    // The most pressing cause; none when there is none.
    std::optional<Cause> first() const;
    // Whether the folder or the converter keeps conversions from running
    // (the companion's absence keeps checks from running instead).
    bool holdsConversions() const { return firstHolding().has_value(); }
    // The first cause that keeps conversions from running; none when none does.
    std::optional<Cause> firstHolding() const;

    // The problem in the user's words, with the path where there is one:
    // "the converter cannot be run: /home/pilot/bin/DJIParseTxt"; for the
    // companion, the desktop entry looked for and where.
    static QString describe(const Cause& cause);
    // The same without the path: only the program's own words.
    static QString headline(Problem problem);
    static Mend mendFor(Problem problem);
    // Every cause described, "; " between them; empty when all is well.
    QString problemLine() const;

    friend bool operator==(const SetupState&, const SetupState&) = default;

private:
    bool m_judged = false;
    QList<Cause> m_causes;
};
