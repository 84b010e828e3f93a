#include "desktop/Splash.h"

#include "desktop/WindowRoutines.h"
#include "engine/files/Files.h"
#include "settings/Settings.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QPixmap>
#include <QTimer>

namespace quorvane {

namespace {

std::chrono::milliseconds gShowTime = Splash::kShowTime;

constexpr int kCheckLeft = 120, kCheckWidth = 4215, kCheckHeight = 375; // twips
constexpr int kExtraHeight = 300;     // room for the check box below the picture, twips
constexpr int kCheckAboveBottom = 20; // twips
constexpr int kBeyondAnyEdge = 10000; // twips; lines are clipped by the window

QFrame* line(QWidget* parent, const char* name) {
    auto* l = new QFrame(parent);
    l->setObjectName(QString::fromLatin1(name));
    QPalette p = l->palette();
    p.setColor(QPalette::Window, Qt::black);
    l->setPalette(p);
    l->setAutoFillBackground(true);
    return l;
}

} // namespace

Splash::Splash(QString programFolder, QWidget* parent)
    : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint),
      programFolder_(std::move(programFolder)) {
    setObjectName(QStringLiteral("Splash"));
    QPalette p = palette();
    p.setColor(QPalette::Window, Qt::white);
    setPalette(p);
    setAutoFillBackground(true);

    Image1 = new QLabel(this);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    Check1 = new QCheckBox(QStringLiteral("Hide this at next startup"), this);
    Check1->setObjectName(QStringLiteral("Check1"));
    Check1->setFont(ArialFont(9));
    QPalette cp = Check1->palette();
    cp.setColor(QPalette::Window, Qt::white);
    Check1->setPalette(cp);
    Check1->setAutoFillBackground(true);
    Check1->setGeometry(Px(kCheckLeft), 0, Px(kCheckWidth), Px(kCheckHeight));
    connect(Check1, &QCheckBox::toggled, this, [this] { Check1_Click(); });

    Line1 = line(this, "Line1");
    Line2 = line(this, "Line2");
    Line3 = line(this, "Line3");
    Line4 = line(this, "Line4");
}

void Splash::setShowTimeForTesting(std::chrono::milliseconds time) {
    gShowTime = time.count() > 0 ? time : kShowTime;
}

bool Splash::switchedOn() const {
    // A value that is no number counts as the default, which shows the splash.
    bool ok = false;
    const double v =
        Settings().qvalue(keys::ShowAgain, QStringLiteral("0")).trimmed().toDouble(&ok);
    return !ok || v == 0;
}

QString Splash::picturePath() const {
    const QString folder = programFolder_ + "/Splash/";
    const QStringList names = QDir(folder).entryList(QDir::Files, QDir::Name);
    if (names.isEmpty()) return {};
    const QString path = folder + names.first();
    return FileExists(QFile::encodeName(path).toStdString()) ? path : QString();
}

void Splash::SplashShow() {
    if (!switchedOn()) return;
    const QString path = picturePath();
    if (path.isEmpty()) return;
    const QPixmap picture(path);
    // A file that is no picture shows nothing rather than an empty frame.
    if (picture.isNull()) return;

    setWindowTitle(QStringLiteral("Quorvane"));
    Image1->setPixmap(picture);
    const int w = picture.width();
    const int h = picture.height() + Px(kExtraHeight);
    Image1->setGeometry(0, 0, w, h);
    setFixedSize(w, h);

    const int wTwips = w * 15, hTwips = h * 15;
    Check1->move(Px(kCheckLeft), Px(hTwips - kCheckHeight - kCheckAboveBottom));
    const int beyond = Px(kBeyondAnyEdge);
    Line1->setGeometry(0, 0, 1, beyond);
    Line2->setGeometry(0, 0, beyond, 1);
    Line3->setGeometry(Px(wTwips - 10), 0, 1, beyond);
    Line4->setGeometry(0, Px(hTwips - 10), beyond, 1);
    for (QFrame* l : {Line1, Line2, Line3, Line4})
        l->raise();

    // Centred before it is shown, so it never appears in the corner first; without a frame
    // its size is the same either way.
    CenterForm(this);
    show();
    waitShowTime();
    hide();
}

void Splash::waitShowTime() {
    // Keeps drawing and answering the check box while the splash is up.
    QElapsedTimer clock;
    clock.start();
    QTimer wake;
    wake.setSingleShot(true);
    wake.setTimerType(Qt::PreciseTimer);
    for (qint64 left = gShowTime.count(); left > 0; left = gShowTime.count() - clock.elapsed()) {
        wake.start(static_cast<int>(left));
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
}

void Splash::Check1_Click() {
    Settings().setValue(keys::ShowAgain, Check1->isChecked() ? "1" : "0");
}

} // namespace quorvane
