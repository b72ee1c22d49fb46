#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <functional>
#include <optional>

// Lists one folder, one level deep, hidden entries included, in the order the
// file system gives them. Each entry comes with its raw name and its type as
// the listing itself reports it, so that listing a large folder costs no call
// per entry; the type is looked up separately only when the file system does
// not report it (see Entry::resolveType).
class DirectoryLister {
public:
    enum class Type { Unknown, Directory, SymbolicLink, Other };

    struct Entry {
        // The raw bytes of the name, valid only during the call that hands the
        // entry over (listing a large folder then allocates nothing per entry).
        QByteArrayView name;
        Type type = Type::Unknown;
    };

    // What to do with each entry; return false to stop the listing.
    using EntryHandler = std::function<bool(const Entry&)>;
    // Called for a location that cannot be read, with a description when one
    // is known. The listing goes on with the next entry where it can.
    using ErrorHandler = std::function<void(const QString& location, const std::optional<QString>& error)>;

    static void list(const QString& folder, const EntryHandler& onEntry, const ErrorHandler& onError);

    // The type of an entry whose listing did not report one, looked up without
    // following a symbolic link. Unknown when it cannot be read.
    static Type resolveType(const QString& folder, QByteArrayView name);
};
