#pragma once
#include <QString>

#include <chrono>
#include <functional>

namespace quorvane::keychain {

// One password per entry, named by a service and a key, in the system's keychain: a Secret
// Service (or KWallet) through QtKeychain, or on Windows the Credential Manager. A call waits
// for the keychain's answer at most the timeout.
enum class Status { Ok, NotFound, NoAnswer };
struct Answer {
    Status status = Status::NoAnswer;
    QString text; // what Read found
};

Answer Read(const QString& service, const QString& key, std::chrono::milliseconds timeout);
Answer Write(const QString& service, const QString& key, const QString& password,
             std::chrono::milliseconds timeout);
Answer Remove(const QString& service, const QString& key, std::chrono::milliseconds timeout);

// The same without waiting: done gets the answer on this thread's event loop, a NoAnswer at the
// latest when the timeout has passed. A QCoreApplication must exist.
using Done = std::function<void(const Answer&)>;
void WriteLater(const QString& service, const QString& key, const QString& password,
                std::chrono::milliseconds timeout, Done done);
void RemoveLater(const QString& service, const QString& key, std::chrono::milliseconds timeout,
                 Done done);

} // namespace quorvane::keychain
