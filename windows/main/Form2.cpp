#include "windows/main/Form2.h"

namespace quorvane {

Form2::Form2(std::function<ConnectionDetails()> details, std::function<void()> showConnectionWindow,
             QWidget* parent)
    : QWidget(parent), details_(std::move(details)),
      showConnectionWindow_(std::move(showConnectionWindow)) {
    setWindowTitle(QStringLiteral("Quorvane"));
}

Form2::~Form2() = default;

} // namespace quorvane
