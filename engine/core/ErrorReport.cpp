/*
 * Builds the text of an error report from a description, a location and a statement number, then
 * ends it with a request to send a screenshot to support. ErrorReportDescription takes the
 * description back out of such a text, Trap::report shows it through its user interface, and
 * SilentUserInterface gives the local date and time.
 */
#include "engine/core/ErrorReport.h"
#include "engine/platform/Platform.h"

#include <ctime>

namespace quorvane {

std::string FormatErrorReport(const std::string& description, const std::string& location,
                              int statement) {
    return description + "\r\n" + location + "at line " + std::to_string(statement) + "\r\r" +
           "Please email screenshot of this message to " + kSupportAddress;
}

std::string ErrorReportDescription(const std::string& report) {
    const std::size_t support = report.rfind("\r\rPlease email screenshot of this message to ");
    if (support == std::string::npos) return report;
    const std::size_t location = report.rfind("\r\n", support);
    return location == std::string::npos ? report : report.substr(0, location);
}

void Trap::report(int statement, const std::string& description) {
    ui_.showErrorReport(FormatErrorReport(description, location_, statement));
}

std::string SilentUserInterface::nowText() {
    std::time_t t = std::time(nullptr);
    const std::tm tm = platform::LocalTime(t);
    char buf[64];
    // %x %X writes the date and time as the current C locale spells them.
    std::strftime(buf, sizeof buf, "%x %X", &tm);
    return buf;
}

} // namespace quorvane
