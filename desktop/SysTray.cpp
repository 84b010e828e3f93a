/*
 * Wraps one platform tray icon behind three properties: TrayIcon, TrayTip and InTray. The
 * QSystemTrayIcon exists only while InTray is true, so the icon and the full tip are kept in
 * fields and handed to each new platform icon. Qt's activation reasons are replayed as Win32 mouse
 * message numbers through handleMouseMessage, which turns them into signals with button 1 for left
 * and 2 for right. Tests can replace the platform's answer on whether a tray exists.
 */
#include "desktop/SysTray.h"

#include <QSystemTrayIcon>

namespace {
// Empty means ask Qt; only setSystemTrayAvailableForTesting fills it.
std::optional<bool> gTrayAvailableOverride;
}

cSysTray::cSysTray(QObject* parent) : QObject(parent) {}

cSysTray::~cSysTray() {
    // Goes through setInTray so the platform icon is hidden before the unique_ptr destroys it.
    if (inTray_) setInTray(false);
}

bool cSysTray::isSystemTrayAvailable() {
    if (gTrayAvailableOverride) return *gTrayAvailableOverride;
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void cSysTray::setSystemTrayAvailableForTesting(std::optional<bool> available) {
    gTrayAvailableOverride = available;
}

void cSysTray::setTrayIcon(const QIcon& icon) {
    if (icon.isNull()) return;
    icon_ = icon;
    if (tray_) {
        tray_->setIcon(icon_);
        // The icon could not be shown without a picture; now it can.
        if (!tray_->isVisible()) tray_->show();
    }
}

QString cSysTray::ShortTip(const QString& tip) {
    // For a 70-character tip, the head is the first 62 characters. It is cut at its last blank
    // after position 0 and trimmed, then "…" is added, so the result never exceeds 63. With no
    // such blank the whole 62-character head is kept.
    if (tip.size() <= kMaxTipLength) return tip;
    // Cut at a word, never inside one, and say that something was left out.
    const QString head = tip.left(kMaxTipLength - 1);
    const int space = head.lastIndexOf(QLatin1Char(' '));
    return (space > 0 ? head.left(space) : head).trimmed() + QChar(0x2026);
}

void cSysTray::setTrayTip(const QString& tip) {
    tip_ = tip;
    // The full tip is kept, and only the platform's copy is shortened, so TrayTip reads back what
    // was set.
    if (tray_) tray_->setToolTip(ShortTip(tip_));
}

void cSysTray::setInTray(bool show) {
    // Asking for the state already held does nothing, so repeated calls never create a second
    // platform icon.
    if (show == inTray_) return;
    if (show)
        addTrayIcon();
    else if (tray_)
        removeTrayIcon();
    // Set even when the icon stays hidden for want of a picture; setTrayIcon shows it later.
    inTray_ = show;
}

void cSysTray::addTrayIcon() {
    // A fresh platform icon each time the icon goes into the tray; the previous one was destroyed
    // on removal.
    tray_ = std::make_unique<QSystemTrayIcon>();
    if (!icon_.isNull()) tray_->setIcon(icon_);
    if (!tip_.isEmpty()) tray_->setToolTip(ShortTip(tip_));
    connect(tray_.get(), &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                // A single click yields a down then an up, as Win32 would deliver them. A double
                // click yields only the double-click signal. Nothing here produces MouseMove.
                switch (reason) {
                case QSystemTrayIcon::Trigger:
                    handleMouseMessage(WmLButtonDown, iconId_);
                    handleMouseMessage(WmLButtonUp, iconId_);
                    break;
                case QSystemTrayIcon::Context:
                    handleMouseMessage(WmRButtonDown, iconId_);
                    handleMouseMessage(WmRButtonUp, iconId_);
                    break;
                case QSystemTrayIcon::DoubleClick:
                    handleMouseMessage(WmLButtonDblClk, iconId_);
                    break;
                default:
                    break;
                }
            });
    // Qt refuses to show an icon without a picture; it appears once TrayIcon is given one.
    if (!icon_.isNull()) tray_->show();
}

void cSysTray::removeTrayIcon() {
    tray_->hide();
    tray_.reset();
}

void cSysTray::handleMouseMessage(int message, int id) {
    switch (message) {
    case WmMouseMove:
        emit MouseMove(id);
        break;
    case WmLButtonDown:
        emit MouseDown(1, id);
        break;
    case WmLButtonUp:
        emit MouseUp(1, id);
        break;
    case WmLButtonDblClk:
        emit MouseDblClick(1, id);
        break;
    case WmRButtonDown:
        emit MouseDown(2, id);
        break;
    case WmRButtonUp:
        emit MouseUp(2, id);
        break;
    case WmRButtonDblClk:
        emit MouseDblClick(2, id);
        break;
    default:
        break;
    }
}

void cSysTray::showMessage(const QString& title, const QString& text) {
    // Recorded even when no platform icon exists, so lastMessage answers regardless of InTray.
    lastMessage_ = title + '\n' + text;
    if (tray_) tray_->showMessage(title, text, QSystemTrayIcon::Warning);
}
