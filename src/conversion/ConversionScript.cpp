#include "ConversionScript.h"

#include "util/DoubleQuotes.h"

QString ConversionScript::text(const QString& utilityPath, const QString& inputFilePath) {
    return QStringLiteral("#!/bin/sh\n") + DoubleQuotes::quote(utilityPath) + u' ' +
           DoubleQuotes::quote(inputFilePath) + QStringLiteral(" >&") + QString::number(kOutputDescriptor);
}
