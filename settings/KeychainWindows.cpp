#include "settings/Keychain.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// wincred.h needs the types of windows.h.
#include <wincred.h>

#include <string>

namespace quorvane::keychain {

// The Credential Manager answers at once, from the user's own profile: no timeout applies.
namespace {

std::wstring target(const QString& service, const QString& key) {
    return (service + '/' + key).toStdWString();
}

Status failure() {
    return GetLastError() == ERROR_NOT_FOUND ? Status::NotFound : Status::NoAnswer;
}

} // namespace

Answer Read(const QString& service, const QString& key, std::chrono::milliseconds) {
    const std::wstring name = target(service, key);
    PCREDENTIALW credential = nullptr;
    if (!CredReadW(name.c_str(), CRED_TYPE_GENERIC, 0, &credential)) return {failure(), {}};
    Answer answer{Status::Ok,
                  QString::fromUtf8(reinterpret_cast<const char*>(credential->CredentialBlob),
                                    static_cast<qsizetype>(credential->CredentialBlobSize))};
    CredFree(credential);
    return answer;
}

Answer Write(const QString& service, const QString& key, const QString& password,
             std::chrono::milliseconds) {
    std::wstring name = target(service, key);
    std::wstring user = key.toStdWString();
    QByteArray blob = password.toUtf8();
    CREDENTIALW credential{};
    credential.Type = CRED_TYPE_GENERIC;
    credential.TargetName = name.data();
    credential.UserName = user.data();
    credential.CredentialBlobSize = static_cast<DWORD>(blob.size());
    credential.CredentialBlob = reinterpret_cast<LPBYTE>(blob.data());
    // This user on this machine; not carried to other machines with a roaming profile.
    credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
    return {CredWriteW(&credential, 0) ? Status::Ok : Status::NoAnswer, {}};
}

Answer Remove(const QString& service, const QString& key, std::chrono::milliseconds) {
    const std::wstring name = target(service, key);
    if (CredDeleteW(name.c_str(), CRED_TYPE_GENERIC, 0)) return {Status::Ok, {}};
    return {failure(), {}};
}

// The Credential Manager answers at once, so "later" is now.
void WriteLater(const QString& service, const QString& key, const QString& password,
                std::chrono::milliseconds timeout, Done done) {
    done(Write(service, key, password, timeout));
}

void RemoveLater(const QString& service, const QString& key, std::chrono::milliseconds timeout,
                 Done done) {
    done(Remove(service, key, timeout));
}

} // namespace quorvane::keychain
