#pragma once

#include <QString>
#include <array>

// The running system's version as major, minor and patch numbers: the
// distribution's release (VERSION_ID of os-release, "12" on Debian 12). Parts
// the system does not give are 0.
class SystemVersion {
public:
    using Numbers = std::array<long, 3>;

    static Numbers current();
    // The running system's name as people know it, with its version: the
    // distribution's own ("Debian GNU/Linux 12 (bookworm)"), or the kernel's
    // name and version where the system gives none.
    static QString name();
    // Reads the leading numbers of a dotted version text: "12" gives 12.0.0,
    // "22.04.3 LTS" gives 22.4.3, anything without a leading number 0.0.0.
    static Numbers parse(const QString& text);
};
