/*
 * The running program's folder, or the current folder when Qt gives none, with redundant
 * separators cleaned out.
 */
#include "desktop/ProgramFolder.h"

#include <QCoreApplication>
#include <QDir>

namespace quorvane {

QString ProgramFolder() {
    QString folder = QCoreApplication::applicationDirPath();
    if (folder.isEmpty()) folder = QDir::currentPath();
    return QDir::cleanPath(folder);
}

} // namespace quorvane
