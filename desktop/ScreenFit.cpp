#include "desktop/ScreenFit.h"

#include <QEvent>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>

#include <algorithm>

namespace quorvane {

namespace {

const char* const kAreaName = "ScreenFitArea";

class Fitter : public QObject {
public:
    Fitter(QWidget* window, QScrollArea* area, QSize full)
        : QObject(window), window_(window), area_(area), full_(full) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        // Before the window is mapped, so that it never shows at a size that does not fit.
        if (watched == window_ && event->type() == QEvent::Show) fit();
        return false;
    }

private:
    void fit() {
        QScreen* screen = window_->screen();
        if (!screen) return;
        const QRect free = screen->availableGeometry();
        // Before the first mapping the window manager's frame is unknown: allow for a title
        // bar and borders of the usual size.
        QMargins frame =
            window_->windowHandle() ? window_->windowHandle()->frameMargins() : QMargins();
        // Until then, a position is the window's own, not its frame's.
        const bool frameKnown = !frame.isNull();
        if (!frameKnown) frame = QMargins(4, 30, 4, 4);
        const QSize room(free.width() - frame.left() - frame.right(),
                         free.height() - frame.top() - frame.bottom());
        if (full_.width() <= room.width() && full_.height() <= room.height()) {
            area_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
            area_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
            window_->setFixedSize(full_);
            return;
        }
        // A scroll bar takes room from the other direction.
        const int bar = std::max(area_->verticalScrollBar()->sizeHint().width(),
                                 area_->style()->pixelMetric(QStyle::PM_ScrollBarExtent));
        QSize size = full_;
        if (size.height() > room.height()) size.rwidth() += bar;
        if (size.width() > room.width()) size.rheight() += bar;
        // Scrolling one way only, where the other fits.
        area_->setHorizontalScrollBarPolicy(size.width() <= room.width() ? Qt::ScrollBarAlwaysOff
                                                                         : Qt::ScrollBarAsNeeded);
        area_->setVerticalScrollBarPolicy(size.height() <= room.height() ? Qt::ScrollBarAlwaysOff
                                                                         : Qt::ScrollBarAsNeeded);
        const QSize largest = size;
        size = size.boundedTo(room).expandedTo(QSize(120, 80));
        window_->setMinimumSize(QSize(120, 80));
        window_->setMaximumSize(largest);
        window_->resize(size);
        // Keep the whole frame on the free area, title bar included.
        const QMargins outside = frameKnown ? QMargins() : frame;
        const QRect room2 = free.marginsRemoved(outside);
        QPoint at = window_->pos();
        const int right =
            room2.right() + 1 - size.width() - (frameKnown ? frame.left() + frame.right() : 0);
        const int bottom =
            room2.bottom() + 1 - size.height() - (frameKnown ? frame.top() + frame.bottom() : 0);
        at.setX(std::max(std::min(at.x(), right), room2.left()));
        at.setY(std::max(std::min(at.y(), bottom), room2.top()));
        window_->move(at);
    }

    QWidget* window_;
    QScrollArea* area_;
    QSize full_;
};

} // namespace

QWidget* FitToScreen(QWidget* window, QSize fullSize) {
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* area = new QScrollArea(window);
    area->setObjectName(QLatin1String(kAreaName));
    area->setFrameShape(QFrame::NoFrame);
    // The keyboard goes from control to control, as without the area.
    area->setFocusPolicy(Qt::NoFocus);
    area->setWidgetResizable(false);
    auto* page = new QWidget;
    page->setObjectName(window->objectName() + QStringLiteral("Page"));
    page->setFixedSize(fullSize);
    area->setWidget(page);
    layout->addWidget(area);
    // As it fits, also before the window is shown for the first time (a picture of it).
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setGeometry(QRect(QPoint(0, 0), fullSize));
    window->setFixedSize(fullSize);
    window->installEventFilter(new Fitter(window, area, fullSize));
    return page;
}

QScrollArea* ScreenFitArea(const QWidget* window) {
    return window->findChild<QScrollArea*>(QLatin1String(kAreaName), Qt::FindDirectChildrenOnly);
}

} // namespace quorvane
