#pragma once
#include "engine/core/UserInterface.h"

#include <string>

namespace quorvane {

inline constexpr const char* kSupportAddress = "support@quorvane.example";

// Location strings of the trapped procedures.
inline constexpr const char* kLocSaveAll = "in Quorvane11/7/201310/29/2013.IntervalSave.SaveAll ";
inline constexpr const char* kLocRestoreAll =
    "in Quorvane11/7/201310/29/2013.IntervalSave.RestoreAll ";
inline constexpr const char* kLocFileCont = "in Quorvane11/7/2013.IntervalSave.FileCont ";

// Description, CR LF, location, "at line ", number, CR CR, the plea for a screenshot.
std::string FormatErrorReport(const std::string& description, const std::string& location,
                              int statement);
// The description alone of a report FormatErrorReport made: a terminal wants the server's words
// and the file's line, not the message box's location and support trailer.
std::string ErrorReportDescription(const std::string& report);

// A trapped procedure: each numbered statement runs under the trap; a failing one is reported
// with its number and the procedure goes on with the next statement.
class Trap {
public:
    Trap(UserInterface& ui, std::string location) : ui_(ui), location_(std::move(location)) {}

    template <class F> bool run(int statement, F&& body) {
        try {
            body();
            return true;
        } catch (const std::exception& e) {
            report(statement, e.what());
        } catch (...) {
            report(statement, "Unknown error");
        }
        return false;
    }

    void report(int statement, const std::string& description);

private:
    UserInterface& ui_;
    std::string location_;
};

} // namespace quorvane
