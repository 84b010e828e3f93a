#pragma once
#include <QIcon>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

class QSystemTrayIcon;

// One icon in the notification area with a tooltip; mouse activity on it comes back as four
// signals. The host keeps the instance alive and sets InTray false before it closes.
class cSysTray : public QObject {
    Q_OBJECT
    Q_PROPERTY(QIcon TrayIcon READ TrayIcon WRITE setTrayIcon)
    Q_PROPERTY(QString TrayTip READ TrayTip WRITE setTrayTip)
    Q_PROPERTY(bool InTray READ InTray WRITE setInTray)

public:
    // Win32 mouse message numbers, as the shell hands them to the tray's owner window.
    enum MouseMessage {
        WmMouseMove = 0x200,
        WmLButtonDown = 0x201,
        WmLButtonUp = 0x202,
        WmLButtonDblClk = 0x203,
        WmRButtonDown = 0x204,
        WmRButtonUp = 0x205,
        WmRButtonDblClk = 0x206,
    };
    static constexpr int kMaxTipLength = 63;
    // The tip as shown: at most kMaxTipLength characters, cut at a word and ended with "…".
    static QString ShortTip(const QString& tip);

    explicit cSysTray(QObject* parent = nullptr);
    ~cSysTray() override;

    QIcon TrayIcon() const { return icon_; }
    // A null icon is ignored and the current one stays.
    void setTrayIcon(const QIcon& icon);
    QString TrayTip() const { return tip_; }
    void setTrayTip(const QString& tip);
    bool InTray() const { return inTray_; }
    void setInTray(bool show);

    // Turns one mouse message into the matching signal; other messages raise nothing.
    void handleMouseMessage(int message, int id);

    // A balloon next to the icon, where the platform offers one.
    void showMessage(const QString& title, const QString& text);
    // The last balloon asked for, title and text joined by a line feed.
    QString lastMessage() const { return lastMessage_; }

    bool iconAdded() const { return tray_ != nullptr; }
    // The platform icon while it is added, else null.
    QSystemTrayIcon* platformIcon() const { return tray_.get(); }

    // Whether the desktop has a notification area; tests decide it themselves.
    static bool isSystemTrayAvailable();
    static void setSystemTrayAvailableForTesting(std::optional<bool> available);

signals:
    void MouseMove(int id);
    void MouseDown(int button, int id);
    void MouseUp(int button, int id);
    void MouseDblClick(int button, int id);

private:
    void addTrayIcon();
    void removeTrayIcon();

    bool inTray_ = false;
    const int iconId_ = 0;
    QString tip_;
    QIcon icon_;
    QString lastMessage_;
    std::unique_ptr<QSystemTrayIcon> tray_;
};
