/*
 * Helpers for the windows: centring on the primary screen, twip placement, Arial fonts,
 * button-face backgrounds, a style-sheet skin, the desktop folder and a drawn program icon.
 * SkinFramework keeps the sheet read by loadSkin together with its flags, and applySkinTo uses
 * them. ApplySkinIfPresent fixes the order: the system colours are given first, then the skin is
 * loaded and applied over them.
 */
#include "desktop/WindowRoutines.h"

#include "engine/files/Files.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QRadioButton>
#include <QScreen>
#include <QStandardPaths>
#include <QWidget>

#include <cmath>

namespace quorvane {

namespace {

int halfRoundedDown(int n) {
    // Rounds toward negative infinity, unlike integer division: -7 gives -4, not -3.
    return static_cast<int>(std::floor(n / 2.0));
}

void giveBackground(QWidget* w, const QColor& colour) {
    QPalette p = w->palette();
    p.setColor(QPalette::Window, colour);
    w->setPalette(p);
    w->setAutoFillBackground(true);
}

// Only these four kinds take the dialog colour; every other control keeps its own background.
bool takesDialogColour(const QWidget* w) {
    return qobject_cast<const QRadioButton*>(w) || qobject_cast<const QCheckBox*>(w) ||
           qobject_cast<const QGroupBox*>(w) || qobject_cast<const QLabel*>(w);
}

QPixmap drawIcon(int size) {
    QPixmap pm(size, size);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    // Every coordinate is a fraction of the size, so each pixmap is the same picture scaled.
    const double s = size;
    // A database drum with a green arrow into it.
    const QRectF body(s * 0.08, s * 0.18, s * 0.62, s * 0.70);
    const double capH = s * 0.18;
    QLinearGradient g(body.topLeft(), body.topRight());
    g.setColorAt(0, QColor(0x1f, 0x5f, 0xa8));
    g.setColorAt(0.5, QColor(0x4a, 0x90, 0xd9));
    g.setColorAt(1, QColor(0x1a, 0x4f, 0x8c));
    QPainterPath drum;
    drum.moveTo(body.left(), body.top() + capH / 2);
    drum.lineTo(body.left(), body.bottom() - capH / 2);
    // With Qt's counter-clockwise angles, sweeping from 180 by 180 traces the drum's lower front
    // edge.
    drum.arcTo(QRectF(body.left(), body.bottom() - capH, body.width(), capH), 180, 180);
    drum.lineTo(body.right(), body.top() + capH / 2);
    drum.arcTo(QRectF(body.left(), body.top(), body.width(), capH), 0, 180);
    // The pen is at least one pixel wide; at size 16, s/32 is 0.5 and is raised to 1.
    p.setPen(QPen(QColor(0x10, 0x30, 0x60), std::max(1.0, s / 32)));
    p.setBrush(g);
    p.drawPath(drum);
    p.setBrush(QColor(0x8c, 0xc4, 0xf5));
    // The top ellipse is painted over the drum's outline in a lighter fill to form its lid.
    p.drawEllipse(QRectF(body.left(), body.top(), body.width(), capH));
    QPainterPath arrow;
    const double ax = s * 0.80, top = s * 0.30, bottom = s * 0.94, half = s * 0.18;
    arrow.moveTo(ax - half * 0.45, top);
    arrow.lineTo(ax + half * 0.45, top);
    arrow.lineTo(ax + half * 0.45, bottom - half);
    arrow.lineTo(ax + half, bottom - half);
    arrow.lineTo(ax, bottom);
    arrow.lineTo(ax - half, bottom - half);
    arrow.lineTo(ax - half * 0.45, bottom - half);
    arrow.closeSubpath();
    p.setPen(QPen(QColor(0x1b, 0x5e, 0x20), std::max(1.0, s / 32)));
    p.setBrush(QColor(0x43, 0xa0, 0x47));
    p.drawPath(arrow);
    return pm;
}

} // namespace

QPoint CenteredPosition(const QRect& screen, const QSize& window) {
    // On a 1920×1080 screen at 0,0, an 800×600 window goes to (560, 240). A window 2000 wide gets
    // x = floor(-80/2) = -40.
    return {screen.x() + halfRoundedDown(screen.width() - window.width()),
            screen.y() + halfRoundedDown(screen.height() - window.height())};
}

void PlaceTwips(QWidget* w, int left, int top, int width, int height) {
    w->setGeometry(Px(left), Px(top), Px(width), Px(height));
}

QFont ArialFont(double points, bool bold) {
    QFont f(QStringLiteral("Arial"));
    f.setPointSizeF(points);
    f.setBold(bold);
    return f;
}

void CenterForm(QWidget* window) {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen || !window) return;
    // Before the first show the window manager has not framed the window yet.
    const QSize outer = window->isVisible() ? window->frameGeometry().size() : window->size();
    // The full screen geometry is used, so areas such as a taskbar are not subtracted.
    window->move(CenteredPosition(screen->geometry(), outer));
}

QColor ButtonFaceColor() {
    return QApplication::palette().color(QPalette::Button);
}

void ApplySystemColors(QWidget* window) {
    const QColor face = ButtonFaceColor();
    giveBackground(window, face);
    // findChildren searches recursively, so controls inside group boxes are coloured as well.
    for (QWidget* child : window->findChildren<QWidget*>())
        if (takesDialogColour(child)) giveBackground(child, face);
}

bool SkinFramework::loadSkin(const QString& path, const QString& part) {
    Q_UNUSED(part);
    QFile f(path);
    // A failed open clears any earlier sheet as well as marking nothing loaded.
    loaded_ = f.open(QIODevice::ReadOnly);
    sheet_ = loaded_ ? QString::fromUtf8(f.readAll()) : QString();
    return loaded_;
}

void SkinFramework::applySkinTo(QWidget* window) {
    if (!loaded_ || !applyColors_ || !window) return;
    if (options_ & SkinWindowBackground) {
        // The window's own sheet cascades to every child too.
        window->setStyleSheet(sheet_);
    } else {
        // A sheet set on the window would reach its background too; give it to the controls.
        for (QWidget* child : window->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            child->setStyleSheet(sheet_);
    }
    // An application-wide sheet also reaches windows created afterwards.
    if (applyToNewWindows_) qApp->setStyleSheet(sheet_);
}

QString SkinFilePath(const QString& programFolder) {
    return programFolder + "/x/o.cjs";
}

void ApplySkinIfPresent(QWidget* window, SkinFramework& skin, const QString& programFolder) {
    const QString path = SkinFilePath(programFolder);
    // Without a regular file at that path the window is left entirely untouched, including its
    // colours.
    if (!IsRegularFile(QFile::encodeName(path).toStdString())) return;
    ApplySystemColors(window);
    skin.loadSkin(path, QString());
    // The bit is ORed in, so options set earlier are kept.
    skin.setApplyOptions(skin.applyOptions() | SkinFramework::SkinWindowBackground);
    skin.setApplyColors(true);
    skin.setApplyToNewWindows(true);
    skin.applySkinTo(window);
}

QString DesktopFolderWithSlash() {
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    // Falls back to the home folder when Qt reports no desktop location or it is not a directory.
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) folder = QDir::homePath();
    // Strips every trailing "/" but keeps a lone root. "/home/u//" becomes "/home/u" and then
    // "/home/u/"; "/" stays "/".
    while (folder.size() > 1 && folder.endsWith('/'))
        folder.chop(1);
    if (!folder.endsWith('/')) folder += '/';
    return folder;
}

QIcon ProgramIcon() {
    QIcon icon;
    // One pixmap per size; QIcon picks the closest one for each use.
    for (int size : {16, 24, 32, 48, 64, 128})
        icon.addPixmap(drawIcon(size));
    return icon;
}

} // namespace quorvane
