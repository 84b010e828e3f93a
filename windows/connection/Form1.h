#pragma once
#include "desktop/ProgramFolder.h"
#include "desktop/WindowRoutines.h"
#include "engine/core/Connection.h"

#include <QCursor>
#include <QLineEdit>
#include <QString>
#include <QWidget>

#include <memory>
#include <optional>
#include <utility>

class QGroupBox;
class QLabel;
class QPushButton;

namespace quorvane {

class Form2;
class Splash;

// A connection field: selects its whole text whenever it gets the focus, by key or by mouse.
class TextField : public QLineEdit {
    Q_OBJECT
public:
    using QLineEdit::QLineEdit;

protected:
    void focusInEvent(QFocusEvent* event) override;
};

// The connection window: the start-up window and the only holder of the connection details.
class Form1 : public QWidget {
    Q_OBJECT
public:
    // Optional files (the hand pointer, the splash pictures, the skin) are looked up in
    // programFolder.
    explicit Form1(QString programFolder = ProgramFolder(), QWidget* parent = nullptr);
    ~Form1() override;

    // The start-up: skin, centring, caption, icon, splash, hand pointer, fields from the store,
    // and the move on to the main window when the saved details are complete and connect.
    // Shows this window when it did not move on. Answers whether it moved on.
    bool load();

    // The five fields' current text.
    ConnectionDetails details() const;

    enum class Pointer { Default, Busy, Custom };
    Pointer pointer() const { return pointer_; }
    bool hasHandPointer() const { return hand_.has_value(); }

    // The main window once "Next >" has opened it, else null.
    Form2* mainWindow() const { return form2_.get(); }
    Splash* splash() const { return splash_.get(); }

    // The button actions, as the buttons run them.
    void PushButton5_Click(); // "Test Connection"
    void PushButton4_Click(); // "Help"
    bool PushButton3_Click(); // "Next >"; answers whether the details connected

    static QString helpText();

    QGroupBox* Frame1;
    QLabel* Label2;
    QLabel* Label9;
    QLabel* Label1;
    QLabel* Label4;
    QLabel* Label3;
    TextField* Text1;
    TextField* Text5;
    TextField* Text2;
    TextField* Text3;
    TextField* Text4;
    QPushButton* PushButton5;
    QPushButton* PushButton4;
    QPushButton* PushButton3;
    SkinFramework SkinFramework1;

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildControls();
    void setPointer(Pointer p);
    void loadHandPointer();
    void fillFields();
    // Keeps the password under the current server and user, moving it from the earlier ones.
    void savePassword();

    QString programFolder_;
    Pointer pointer_ = Pointer::Default;
    std::optional<QCursor> hand_;
    std::unique_ptr<Splash> splash_;
    std::unique_ptr<Form2> form2_;
    bool fillingFields_ = false;
    std::optional<std::pair<QString, QString>> passwordOwner_; // server, user
    QString savedPassword_;
    QString pendingNotice_;
};

} // namespace quorvane
