#pragma once
#include <QColor>
#include <QFont>
#include <QIcon>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>

class QWidget;

namespace quorvane {

// Where a window of the given outer size goes so that it sits in the middle of the screen.
// Halves are rounded down; nothing is clamped, so a window larger than the screen gets a
// negative position.
QPoint CenteredPosition(const QRect& screen, const QSize& window);

// Puts the window in the middle of the primary screen.
void CenterForm(QWidget* window);

// The face colour of buttons and dialogs in the current style.
QColor ButtonFaceColor();

// Gives the window, and its frames, labels, check boxes and option buttons, the button-face
// colour as background. Text fields, buttons and lists keep theirs.
void ApplySystemColors(QWidget* window);

// Draws a window's look from a skin file. A skin is a Qt style sheet.
class SkinFramework {
public:
    // Bits of applyOptions().
    enum ApplyOption {
        // The window's own background is skinned too, not only its controls.
        SkinWindowBackground = 1,
    };

    // Reads the skin; an unreadable file leaves no skin loaded. The second argument names a
    // part of the skin file and is kept for skins that carry several; style sheets carry one.
    bool loadSkin(const QString& path, const QString& part = {});
    bool isLoaded() const { return loaded_; }
    const QString& styleSheet() const { return sheet_; }

    int applyOptions() const { return options_; }
    void setApplyOptions(int options) { options_ = options; }
    // Without colours a loaded skin changes nothing.
    bool applyColors() const { return applyColors_; }
    void setApplyColors(bool on) { applyColors_ = on; }
    // Windows opened later (message boxes, the main window) wear the skin as well.
    bool applyToNewWindows() const { return applyToNewWindows_; }
    void setApplyToNewWindows(bool on) { applyToNewWindows_ = on; }

    void applySkinTo(QWidget* window);

private:
    QString sheet_;
    bool loaded_ = false;
    int options_ = 0;
    bool applyColors_ = false;
    bool applyToNewWindows_ = false;
};

// The skin file that dresses the connection window when it is there.
QString SkinFilePath(const QString& programFolder);

// Without the skin file nothing happens. With it, the window first takes the button-face colour
// as ApplySystemColors gives it, then the skin is loaded and applied to it.
void ApplySkinIfPresent(QWidget* window, SkinFramework& skin, const QString& programFolder);

// The user's desktop folder, or the home folder where there is no desktop folder, followed by
// exactly one "/".
QString DesktopFolderWithSlash();

// The program's icon, drawn at the usual sizes.
QIcon ProgramIcon();

// Twips (1/1440 inch) to pixels at 96 dots per inch.
constexpr int Px(double twips) {
    return static_cast<int>(twips / 15.0 + (twips >= 0 ? 0.5 : -0.5));
}

// Puts a control where the layout gives it in twips.
void PlaceTwips(QWidget* w, int left, int top, int width, int height);

// The windows' font: Arial at the given size.
QFont ArialFont(double points, bool bold = true);

} // namespace quorvane
