#include "ConversionScript.h"

#include <QCryptographicHash>
#include <QFile>

QString ConversionScript::escapeForDoubleQuotes(const QString& path) {
    QString escaped;
    escaped.reserve(path.size() + 8);
    for (const QChar c : path) {
        if (c == u'"' || c == u'\\' || c == u'$' || c == u'`') {
            escaped.append(u'\\');
        }
        escaped.append(c);
    }
    return escaped;
}

QString ConversionScript::text(const QString& utilityPath, const QString& inputFilePath,
                               const QString& temporaryOutputPath) {
    const auto quoted = [](const QString& path) { return u'"' + escapeForDoubleQuotes(path) + u'"'; };
    return QStringLiteral("#!/bin/sh\n") + quoted(utilityPath) + u' ' + quoted(inputFilePath) +
           QStringLiteral(" > ") + quoted(temporaryOutputPath);
}

QString ConversionScript::temporaryOutputPath(const QString& inputFilePath) {
    const qsizetype slash = inputFilePath.lastIndexOf(u'/');
    const QString folder = slash < 0 ? QStringLiteral(".") : inputFilePath.left(slash);
    const QString name = inputFilePath.mid(slash + 1);
    const QByteArray digest =
        QCryptographicHash::hash(QFile::encodeName(name), QCryptographicHash::Md5).toHex();
    return folder + QStringLiteral("/.quorvik-") + QString::fromLatin1(digest) + QStringLiteral(".part");
}
