#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

#include "watcher/SetupState.h"

// What the tray icon shows: one of four states, the icon for it, whether it
// asks for attention, and a tooltip that says the state in words. Worked out
// from a few facts about the watcher, so it can be recomputed whenever one of
// them changes.
//
// Which state wins when several apply:
//   1. Off while watching is switched off: the user chose that, and nothing
//      else happens until it is switched on again.
//   2. Attention when something needs the user: Quorvik is not installed, the
//      folder or the converter is not chosen, missing or unusable, or flight
//      logs could not be converted (also while they wait for, or run, another
//      try: the failure stands until one succeeds). It wins over Converting
//      because a failure stays until the user acts, while conversions finish
//      on their own; a busy queue of many logs must not hide it for minutes.
//   3. Converting while the queue works through flight logs.
//   4. Idle otherwise.
// The tooltip's title names the program and the winning reason in the
// program's own words ("Quorvik Buddy — converting 3 of 45"), as trays that
// show the title alone (LXQt) still tell the situation; the path of a setup
// problem, converting progress and failed logs that are not in the title
// follow in the body on lines of their own, and the last error text closes it
// in the Attention state. Idle says what is watched in the title ("watching
// Flight Records") and what happened last in the body, times as hours and
// minutes. No text from a flight log or a converter is ever in the title; the
// watched folder's own name is, as the user chose it.
class TrayStatus {
public:
    enum class State { Idle, Converting, Attention, Off };

    struct Facts {
        bool watchingEnabled = true;
        // What stands in the way of the work as a whole, as the engine judged it.
        SetupState setup;
        // The watched folder as the user knows it (its own name).
        QString folderName;
        // The log being converted (counted from 1) of how many queued in this
        // run; no conversion runs while convertingTotal is 0.
        int convertingIndex = 0;
        int convertingTotal = 0;
        // Flight logs that could not be converted and have not converted
        // since: failed, set aside, or being tried again.
        int failedLogs = 0;
        QString lastError;
        // Flight logs converted since the program started, the latest when
        // (UTC), and the time now, for telling today from another day.
        qint64 converted = 0;
        QDateTime lastConverted;
        QDateTime now;
    };

    State state = State::Idle;
    // The icon theme's name for the state's icon, and the bundled picture to
    // use when the theme has none.
    QString iconName;
    QString fallbackIcon;
    // The tooltip's title (the program's name and the situation) and the
    // body's lines; toolTip is both in one text, title first, for trays
    // that show a single one.
    QString title;
    QStringList details;
    QString toolTip;

    // Whether the tray should draw the user's eye to the icon.
    bool needsAttention() const { return state == State::Attention; }

    static TrayStatus of(const Facts& facts);
    static QString iconNameFor(State state);
    static QString fallbackIconFor(State state);

    bool operator==(const TrayStatus&) const = default;
};
