#include "ConversionScript.h"

#include <QCryptographicHash>
#include <QFile>

#include "util/DoubleQuotes.h"

QString ConversionScript::text(const QString& utilityPath, const QString& inputFilePath,
                               const QString& temporaryOutputPath) {
    return QStringLiteral("#!/bin/sh\n") + DoubleQuotes::quote(utilityPath) + u' ' +
           DoubleQuotes::quote(inputFilePath) + QStringLiteral(" > ") +
           DoubleQuotes::quote(temporaryOutputPath);
}

QString ConversionScript::temporaryOutputPath(const QString& inputFilePath) {
    const qsizetype slash = inputFilePath.lastIndexOf(u'/');
    const QString folder = slash < 0 ? QStringLiteral(".") : inputFilePath.left(slash);
    const QString name = inputFilePath.mid(slash + 1);
    const QByteArray digest =
        QCryptographicHash::hash(QFile::encodeName(name), QCryptographicHash::Md5).toHex();
    return folder + QStringLiteral("/.quorvik-") + QString::fromLatin1(digest) + QStringLiteral(".part");
}
