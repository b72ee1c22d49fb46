#pragma once

#include <QString>
#include <memory>

#include "WatchingSettings.h"
#include "conversion/ConversionRequest.h"
#include "conversion/QVFolderWatcherItem.h"
#include "platform/core/FileSystem.h"

// A request to convert the flight log of that name in the folder, with the
// item as a scan would see it now; the converter is confined unless the
// stand-ins report to the test (standInsReportToTheTest).
inline ConversionRequest conversionRequestFor(const QString& folder, const QString& name,
                                              const QString& converterPath, const QString& scriptsFolder) {
    auto item = std::make_shared<QVFolderWatcherItem>();
    item->setName(name);
    if (const auto attributes = FileSystem::attributes(folder + u'/' + name)) {
        item->setSize(attributes->size);
        item->setDateCreated(attributes->created);
        item->setDateModified(attributes->modified);
    }
    ConversionRequest request;
    request.item = item;
    request.flightLogPath = folder + u'/' + name;
    request.csvPath = folder + u'/' + *item->csvNameForDJIParseTxt();
    request.converterPath = converterPath;
    request.scriptsFolder = scriptsFolder;
    request.confineConverter = !standInsReportToTheTest();
    return request;
}
