#pragma once
#include <QCursor>
#include <QString>

#include <optional>

namespace quorvane {

// A Windows cursor file (.cur) as a pointer, with the hot spot the file names; nothing when
// the file cannot be read as a picture.
std::optional<QCursor> LoadCursorFile(const QString& path);

} // namespace quorvane
