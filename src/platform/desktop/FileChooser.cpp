#include "platform/desktop/FileChooser.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QStandardPaths>

void FileChooser::choose(const Options& options, Completion completion) {
    // No parent: the chooser outlives the popover it was opened from, which
    // closes as soon as the user clicks into the chooser.
    auto* dialog = new QFileDialog(nullptr, options.title.isEmpty() ? options.message : options.title,
                                   options.startingFolder);
    // A chooser has no line of its own for the message: screen readers read it.
    dialog->setAccessibleDescription(options.message);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setLabelText(QFileDialog::Accept, options.prompt);
    if (options.canChooseDirectories && !options.canChooseFiles) {
        dialog->setFileMode(QFileDialog::Directory);
    } else {
        dialog->setFileMode(QFileDialog::ExistingFile);
    }
    dialog->setOption(QFileDialog::ReadOnly, !options.canCreateDirectories);
    if (options.onlyPrograms) {
        dialog->setFilter(QDir::AllDirs | QDir::Files | QDir::Executable | QDir::NoDotAndDotDot);
    }
    QObject::connect(dialog, &QDialog::finished, dialog,
                     [dialog, completion = std::move(completion)](int result) {
                         const QStringList chosen = dialog->selectedFiles();
                         const bool accepted = result == QDialog::Accepted && !chosen.isEmpty();
                         completion(accepted, accepted ? chosen.first() : QString());
                     });
    dialog->open();
}

QString FileChooser::desktopFolder() {
    const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    if (!desktop.isEmpty() && QFileInfo(desktop).isDir()) {
        return desktop;
    }
    return QDir::homePath();
}
