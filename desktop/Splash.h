#pragma once
#include <QString>
#include <QWidget>

#include <chrono>

class QCheckBox;
class QFrame;
class QLabel;

namespace quorvane {

// The picture shown for a few seconds at start. The picture is the first file in the Splash
// folder of the program's folder, so it can be changed without rebuilding.
class Splash : public QWidget {
    Q_OBJECT
public:
    explicit Splash(QString programFolder, QWidget* parent = nullptr);

    // Shows the splash for its time when it is switched on and there is a picture, and returns
    // once it is hidden again; returns at once otherwise.
    void SplashShow();

    // The picture SplashShow would show: empty when there is none.
    QString picturePath() const;
    bool switchedOn() const;

    QLabel* Image1;
    QCheckBox* Check1;
    QFrame* Line1;
    QFrame* Line2;
    QFrame* Line3;
    QFrame* Line4;

    static constexpr std::chrono::milliseconds kShowTime{4000};
    // Tests shorten the time the splash stays up; a zero or negative value restores it.
    static void setShowTimeForTesting(std::chrono::milliseconds time);

private:
    void Check1_Click();
    void waitShowTime();

    QString programFolder_;
};

} // namespace quorvane
