#include "desktop/Cursor.h"

#include <QFile>
#include <QImageReader>
#include <QPixmap>

namespace quorvane {

namespace {

unsigned word(const QByteArray& b, int at) {
    return static_cast<unsigned char>(b[at]) | (static_cast<unsigned char>(b[at + 1]) << 8);
}

// The hot spot of the first image in a cursor file; icons and unknown files have none.
std::optional<QPoint> hotSpot(const QByteArray& head) {
    // ICONDIR (reserved, type, count) then the first ICONDIRENTRY, whose planes and bit-count
    // words hold the hot spot in a cursor file.
    if (head.size() < 6 + 16 || word(head, 0) != 0 || word(head, 2) != 2 || word(head, 4) == 0)
        return std::nullopt;
    return QPoint(static_cast<int>(word(head, 6 + 4)), static_cast<int>(word(head, 6 + 6)));
}

} // namespace

std::optional<QCursor> LoadCursorFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    const QByteArray head = file.read(6 + 16);
    file.close();

    QImageReader reader(path);
    // The name says nothing to the reader when it is in capitals; the content does.
    reader.setDecideFormatFromContent(true);
    QImage image = reader.read();
    if (image.isNull()) return std::nullopt;
    const QPixmap pixmap = QPixmap::fromImage(image);
    if (auto spot = hotSpot(head)) {
        const int x = std::min(spot->x(), pixmap.width() - 1);
        const int y = std::min(spot->y(), pixmap.height() - 1);
        return QCursor(pixmap, x, y);
    }
    return QCursor(pixmap, 0, 0);
}

} // namespace quorvane
