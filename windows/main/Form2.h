#pragma once
#include "engine/Connection.h"

#include <QWidget>

#include <functional>

namespace quorvane {

// The main window. It takes the connection details from the connection window each time it
// needs them, and shows that window again for "< Back".
class Form2 : public QWidget {
    Q_OBJECT
public:
    Form2(std::function<ConnectionDetails()> details, std::function<void()> showConnectionWindow,
          QWidget* parent = nullptr);
    ~Form2() override;

private:
    std::function<ConnectionDetails()> details_;
    std::function<void()> showConnectionWindow_;
};

} // namespace quorvane
