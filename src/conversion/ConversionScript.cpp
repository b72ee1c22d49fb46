/*
 * Builds the script's text only, from quoted pieces; writing it to disk is the caller's part, and
 * no path is checked here.
 */
#include "ConversionScript.h"

#include "util/DoubleQuotes.h"

QString ConversionScript::text(const QString& utilityPath, const QString& inputFilePath) {
    return QStringLiteral("#!/bin/sh\nexec ") + DoubleQuotes::quote(utilityPath) + u' ' +
           DoubleQuotes::quote(inputFilePath) + QStringLiteral(" >&") + QString::number(kOutputDescriptor);
}

// $PWD is kept out of escape() so that the shell still expands it.
QString ConversionScript::textForWorkingFolder(const QString& utilityPath, const QString& flightLogName) {
    return QStringLiteral("#!/bin/sh\nexec ") + DoubleQuotes::quote(utilityPath) +
           QStringLiteral(" \"$PWD/") + DoubleQuotes::escape(flightLogName) + QStringLiteral("\" >&") +
           QString::number(kOutputDescriptor);
}
