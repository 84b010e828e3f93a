#include "tests/e2e/E2eScript.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

namespace quorvane {

namespace {

class E2eScript : public QObject {
public:
    E2eScript(QWidget* form, QString out) : QObject(form), form_(form), out_(std::move(out)) {
        QDir().mkpath(out_);
        // Message boxes are answered, pictured and written down as they come.
        auto* watcher = new QTimer(this);
        connect(watcher, &QTimer::timeout, this, [this] { answerMessageBox(); });
        watcher->start(300);
        QTimer::singleShot(1500, this, [this] { backUp(); });
    }

private:
    void note(const QString& line) {
        QFile f(out_ + "/e2e.log");
        if (f.open(QIODevice::Append | QIODevice::Text))
            f.write(
                (QDateTime::currentDateTime().toString(Qt::ISODate) + ' ' + line + '\n').toUtf8());
    }

    void picture(QWidget* w, const QString& name) {
        const bool saved = w->grab().save(out_ + '/' + name);
        note(QStringLiteral("screenshot %1 %2").arg(name, saved ? "saved" : "FAILED"));
    }

    void answerMessageBox() {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) return;
        note(QStringLiteral("message [%1] %2").arg(box->windowTitle(), box->text()));
        picture(box, QStringLiteral("message-%1.png").arg(++messages_));
        box->accept();
    }

    void press(const char* name) {
        note(QStringLiteral("press %1").arg(QLatin1String(name)));
        form_->findChild<QPushButton*>(QLatin1String(name))->click();
    }

    void backUp() {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == QLatin1String("Form1"))
                picture(w, QStringLiteral("connection-window.png"));
        picture(form_, QStringLiteral("main-window.png"));
        press("PushButton6");
        picture(form_, QStringLiteral("main-window-after-backup.png"));
        const QString folder = form_->findChild<QLineEdit*>(QStringLiteral("Text5"))->text();
        const QFileInfoList made =
            QDir(folder).entryInfoList({QStringLiteral("*.sql")}, QDir::Files, QDir::Time);
        backup_ = made.isEmpty() ? QString() : made.first().absoluteFilePath();
        note(QStringLiteral("backup %1").arg(backup_));
        QFile(out_ + "/backup-done").open(QIODevice::WriteOnly);
        waitForGoAhead();
    }

    // The script changes the database between the backup and the restore.
    void waitForGoAhead() {
        if (!QFile::exists(out_ + "/go-restore")) {
            QTimer::singleShot(200, this, [this] { waitForGoAhead(); });
            return;
        }
        form_->findChild<QLineEdit*>(QStringLiteral("Text7"))->setText(backup_);
        picture(form_, QStringLiteral("main-window-before-restore.png"));
        press("PushButton9");
        note(QStringLiteral("restore returned"));
        QFile(out_ + "/restore-done").open(QIODevice::WriteOnly);
        form_->close();
    }

    QWidget* form_;
    QString out_;
    QString backup_;
    int messages_ = 0;
};

} // namespace

void StartE2eScript(QWidget* mainWindow, const QString& outFolder) {
    new E2eScript(mainWindow, outFolder);
}

} // namespace quorvane
