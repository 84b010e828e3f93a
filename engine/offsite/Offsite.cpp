/*
 * Keeps a second copy of a server's backups at a Destination and reads it back. SyncCopies lists
 * the destination, removes half copies left by earlier runs, copies each whole local backup that
 * is missing there or differs in size through copyOne, then thins the destination with
 * applyKeepThere. copyOne, ListCopies and FetchCopy judge files by OwnHash, the proof a backup
 * carries inside itself, so a copy counts only after it is fetched back and proved. Local
 * temporaries come from LocalTemp and are deleted when it goes out of scope.
 */
#include "engine/offsite/Offsite.h"

#include "engine/compress/Compression.h"
#include "engine/compress/Seal.h"
#include "engine/core/Yielder.h"
#include "engine/files/BackupFolder.h"
#include "engine/files/Files.h"
#include "engine/offsite/Destination.h"
#include "engine/platform/Platform.h"
#include "engine/verify/Verify.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>

namespace fs = std::filesystem;

namespace quorvane {

namespace {

// Eight characters drawn from 62 letters and digits; each call seeds a new generator from
// random_device mixed with the process id, so two processes writing to one destination are
// unlikely to pick the same tag.
std::string randomTag() {
    static const char* const alphabet =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::mt19937_64 gen{std::random_device{}() ^
                        (static_cast<std::uint64_t>(platform::ProcessId()) << 32)};
    std::string s(8, 'x');
    for (char& c : s)
        c = alphabet[gen() % 62];
    return s;
}

std::string nameOf(const std::string& path) {
    // Handles both separators; with none, npos + 1 wraps to 0 and the whole text is the name.
    return path.substr(path.find_last_of("/\\") + 1);
}

// A file of the system's temporary folder that is deleted when this goes out of scope.
struct LocalTemp {
    std::string path;
    explicit LocalTemp(const std::string& name) {
        std::error_code ec;
        path =
            JoinPath(TextOf(fs::temp_directory_path(ec)), ".quorvane-" + randomTag() + "-" + name);
    }
    ~LocalTemp() { DeleteQuietly(path); }
};

// The name a half copy of ours had: ".<name>.<8 characters>.partial".
std::string nameOfHalfCopy(const std::string& tempName) {
    if (!IsTemporaryFileName(tempName)) return {};
    // Cuts the leading dot and the "." + tag + ".partial" tail: ".a.bak.Ab12Cd34.partial" has 23
    // characters, and 23 - 1 - 1 - 8 - 8 = 5 characters from index 1 give "a.bak".
    return tempName.substr(1, tempName.size() - 1 - 1 - 8 - std::strlen(".partial"));
}

void log(const std::string& line, UserInterface& ui) {
    // A log that cannot be written becomes a warning, so it never undoes or stops a copy or
    // deletion that already happened.
    try {
        LogBackup(line + " at " + LogTime(std::time(nullptr)));
    } catch (const std::exception& e) {
        ui.warn(e.what());
    }
}

// Puts the local file there through a temporary name, reads the temporary copy back and
// compares, and only then gives it the final name.
void copyOne(Destination& dest, const BackupFile& local, const std::string& localHash,
             Yielder& yielder) {
    const std::string name = nameOf(local.path);
    // The temporary name starts with a dot and carries a random tag, so a partly written copy
    // never has a final name and nameOfHalfCopy can recognise it later.
    const std::string temp = "." + name + "." + randomTag() + ".partial";
    dest.put(local.path, temp, yielder);
    yielder.checkpoint("copy uploaded");
    std::string why;
    {
        // The read-back file lives only in this block, so it is deleted before the temporary copy
        // there is removed or renamed.
        LocalTemp back(name);
        dest.fetch(temp, back.path, yielder);
        std::error_code ec;
        const auto size = static_cast<long long>(fs::file_size(PathOf(back.path), ec));
        // Size is compared before hashing: a 900-byte copy of a 1000-byte file gives "the copy has
        // 900 bytes, not 1000", and a size that cannot be read is reported as 0.
        if (ec || size != local.size)
            why = "the copy has " + std::to_string(ec ? 0 : size) + " bytes, not " +
                  std::to_string(local.size);
        else if (OwnHash(back.path) != localHash)
            why = "the copy read back is not the backup (its hash differs)";
    }
    // A copy that fails the check is removed there as far as possible, and the reason is thrown so
    // SyncCopies stops.
    if (!why.empty()) {
        try {
            dest.remove(temp, yielder);
        } catch (const std::exception&) {
            // The next run removes the half copy.
        }
        throw std::runtime_error(why);
    }
    // Only a copy that was read back and matched reaches its final name.
    dest.rename(temp, name, yielder);
}

// Whether a file there is a whole backup of ours, proved on its bytes as in the local folder.
// Answers nothing when it is not ours at all.
std::optional<bool> proveThere(Destination& dest, const std::string& name, const CopyRequest& r,
                               Yielder& yielder) {
    // The whole file is fetched to a local temporary, so each call costs one full download.
    LocalTemp copy(name);
    dest.fetch(name, copy.path, yielder);
    if (!IsBackupOf(copy.path, r.server, r.database, r.port)) return std::nullopt;
    return EndsWhole(copy.path);
}

void applyKeepThere(Destination& dest, const CopyRequest& r, const std::vector<BackupFile>& local,
                    CopyOutcome& out, UserInterface& ui, Yielder& yielder) {
    // A policy that keeps everything needs neither a listing nor any reads.
    if (r.keep.keepsAll()) return;
    std::map<std::string, const BackupFile*> byName;
    for (const BackupFile& f : local)
        byName[nameOf(f.path)] = &f;
    std::vector<BackupFile> there;
    for (const DestinationFile& f : dest.list(yielder)) {
        // Files whose names are not this server's backups are left alone.
        const auto when = TimeOfBackupName(f.name, r.server);
        if (!when) continue;
        BackupFile b;
        b.path = f.name;
        b.time = *when;
        b.written = f.modified;
        b.size = f.size;
        // A copy of a local file proved ours arrived checked; anything else is read first.
        auto it = byName.find(f.name);
        // Trusts a file there when a whole local backup has the same name and size; any other file
        // is downloaded and proved, and one that is not ours is left out of the policy.
        if (it != byName.end() && it->second->size == f.size && it->second->whole) {
            b.whole = true;
        } else {
            const auto whole = proveThere(dest, f.name, r, yielder);
            if (!whole) continue;
            b.whole = *whole;
        }
        there.push_back(b);
    }
    // The just-written backup's name goes to Expired along with the listing and the current time.
    for (const std::string& name :
         Expired(there, r.keep, std::time(nullptr), nameOf(r.justWritten))) {
        // Deleting is the one step that cannot be taken back: the file's own bytes decide.
        const auto whole = proveThere(dest, name, r, yielder);
        // A file that is not ours or not whole is kept, even when the policy marks it.
        if (!whole || !*whole) continue;
        dest.remove(name, yielder);
        out.deleted.push_back(name);
        log(dest.pathOf(name) + " was deleted by the keep policy", ui);
    }
}

} // namespace

std::string OwnHash(const std::string& path) {
    std::ifstream in(PathOf(path), std::ios::binary);
    char start[4] = {};
    in.read(start, sizeof start);
    // The first four bytes decide between a compressed file, proved by its seal, and a plain one,
    // proved by its end block.
    if (DetectCompression(start, static_cast<std::size_t>(in.gcount())) != Compression::None) {
        const auto sealed = CheckSeal(path);
        if (!sealed || !*sealed) return {};
        // The seal holds the hash of every byte before it: its bytes stand for the file.
        in.clear();
        // The flags are cleared before seeking, so the state left by the first read does not block
        // reading the last 32 bytes.
        in.seekg(-32, std::ios::end);
        std::string tail(32, '\0');
        if (!in.read(tail.data(), 32)) return {};
        // The two prefixes keep a seal from ever comparing equal to an end-block hash.
        return "seal:" + tail;
    }
    in.close();
    try {
        // Any exception while checking also yields an empty answer.
        const BackupCheck check = CheckBackup(path, false);
        if (!check.hasEndBlock || !check.whole()) return {};
        return "xxh3:" + HashText(check.hash);
    } catch (const std::exception&) {
        return {};
    }
}

CopyOutcome SyncCopies(const CopyRequest& r, UserInterface& ui) {
    CopyOutcome out;
    Yielder yielder(ui);
    std::string current; // the file being copied, for the report
    try {
        // Every exception after this point ends in one of the two catches below, so SyncCopies
        // never throws.
        auto dest = OpenDestination(r.destination, r.rclone);
        const auto there = dest->list(yielder);
        std::map<std::string, long long> sizeThere;
        for (const DestinationFile& f : there) {
            const std::string half = nameOfHalfCopy(f.name);
            // Half copies of a run that failed or was cancelled, of this server's backups only.
            if (!half.empty() && TimeOfBackupName(half, r.server)) {
                try {
                    dest->remove(f.name, yielder);
                } catch (const std::exception&) {
                    // Tried again next time; it never has a final name.
                }
                continue;
            }
            // Other files, finished copies included, are remembered only by size for the skip test
            // below.
            sizeThere[f.name] = f.size;
        }
        auto local = BackupsOf(r.folder, r.server, r.port, r.database);
        // The backup just written goes first: it is the one most worth having elsewhere.
        std::stable_partition(local.begin(), local.end(),
                              [&](const BackupFile& f) { return f.path == r.justWritten; });
        // The stable partition keeps the remaining backups in the order BackupsOf gave them.
        for (const BackupFile& f : local) {
            if (!f.whole) continue;
            const std::string name = nameOf(f.path);
            auto it = sizeThere.find(name);
            // A file there with the same name and size counts as already copied and is not read
            // back.
            if (it != sizeThere.end() && it->second == f.size) continue;
            // Set before the hash and the copy, so a failure in either names this file.
            current = f.path;
            const std::string hash = OwnHash(f.path);
            if (hash.empty()) continue; // an older file without its own proof stays local
            copyOne(*dest, f, hash, yielder);
            out.copied.push_back(name);
            log(f.path + " was copied to " + dest->pathOf(name), ui);
        }
        // Cleared so a failure in the keep policy reports the destination, not the last copied
        // file.
        current.clear();
        applyKeepThere(*dest, r, local, out, ui, yielder);
    } catch (const Cancelled&) {
        out.ok = false;
        out.cancelled = true;
        out.error = "The copy to " + r.destination + " was cancelled.";
    } catch (const std::exception& e) {
        out.ok = false;
        // Example: a failure copying "/b/x.bak" to "t:c" with reason "boom" gives "\"x.bak\" was
        // not copied to t:c: boom"; outside a copy it gives "The copy to t:c failed: boom".
        out.error = (current.empty() ? std::string("The copy to ")
                                     : "\"" + nameOf(current) + "\" was not copied to ") +
                    r.destination + (current.empty() ? " failed: " : ": ") + e.what();
    }
    if (!out.ok)
        log((current.empty() ? r.destination : current) + " was NOT copied (" + out.error + ")",
            ui);
    return out;
}

// Merges both sides into one entry per name in a map: local backups first, then files there that
// carry this server's backup name.
std::vector<CopyState> ListCopies(const CopyRequest& r, bool check, UserInterface& ui) {
    Yielder yielder(ui);
    auto dest = OpenDestination(r.destination, r.rclone);
    std::map<std::string, CopyState> states;
    std::map<std::string, std::string> localPath;
    for (const BackupFile& f : BackupsOf(r.folder, r.server, r.port, r.database)) {
        CopyState& s = states[nameOf(f.path)];
        s.name = nameOf(f.path);
        s.local = true;
        s.localSize = f.size;
        localPath[s.name] = f.path;
    }
    for (const DestinationFile& f : dest->list(yielder)) {
        if (!TimeOfBackupName(f.name, r.server)) continue;
        CopyState& s = states[f.name];
        s.name = f.name;
        s.there = true;
        s.size = f.size;
        // Without check only names and sizes are known, so damaged stays false.
        if (!check) continue;
        LocalTemp copy(f.name);
        dest->fetch(f.name, copy.path, yielder);
        const std::string hash = OwnHash(copy.path);
        // A copy is damaged when it has no proof of its own, or when a local file of the same name
        // differs in size or proof; a copy with no local twin is judged on its own proof alone.
        s.damaged = hash.empty() ||
                    (s.local && (s.localSize != s.size || hash != OwnHash(localPath[f.name])));
    }
    std::vector<CopyState> list;
    for (auto& [name, s] : states)
        list.push_back(s);
    // Newest first by the time in the name; names with no time count as 0 and go last, and equal
    // times fall back to the name, descending.
    std::sort(list.begin(), list.end(), [&](const CopyState& a, const CopyState& b) {
        return TimeOfBackupName(a.name, r.server).value_or(0) >
                   TimeOfBackupName(b.name, r.server).value_or(0) ||
               (TimeOfBackupName(a.name, r.server) == TimeOfBackupName(b.name, r.server) &&
                a.name > b.name);
    });
    return list;
}

// With destination "t:copies", "t:copies/x" gives "x" and "/other/x" gives empty; a bare name is
// kept as is; in each case only a backup name of this server is answered.
std::string CopyNameOf(const CopyRequest& r, const std::string& file) {
    if (r.destination.empty()) return {};
    std::string name = file;
    const std::string prefix = r.destination.back() == '/' || r.destination.back() == ':'
                                   ? r.destination
                                   : r.destination + "/";
    if (name.compare(0, prefix.size(), prefix) == 0)
        name.erase(0, prefix.size());
    else if (name.find_first_of("/\\") != std::string::npos)
        return {};
    return TimeOfBackupName(name, r.server) ? name : std::string();
}

std::string FetchCopy(const CopyRequest& r, const std::string& name, UserInterface& ui) {
    Yielder yielder(ui);
    auto dest = OpenDestination(r.destination, r.rclone);
    std::error_code ec;
    // A plain path rather than LocalTemp, since the caller keeps the file and deletes it.
    const std::string path =
        JoinPath(TextOf(fs::temp_directory_path(ec)), ".quorvane-" + randomTag() + "-" + name);
    try {
        dest->fetch(name, path, yielder);
        if (OwnHash(path).empty())
            throw std::runtime_error("The copy \"" + dest->pathOf(name) +
                                     "\" is not whole: its end block or seal does not hold.");
    } catch (...) {
        // On any failure, cancellation included, the fetched file is removed before the exception
        // goes on.
        DeleteQuietly(path);
        throw;
    }
    return path;
}

std::string TestDestination(const std::string& destination, const std::string& rclone,
                            UserInterface& ui) {
    try {
        Yielder yielder(ui);
        auto dest = OpenDestination(destination, rclone);
        const std::string name = ".quorvane-test-" + randomTag() + ".txt";
        const std::string text = "Quorvane writes, reads back and deletes this file.\n";
        // Both local temporaries are deleted when the function leaves, however it leaves.
        LocalTemp sent(name), back(name);
        { std::ofstream(PathOf(sent.path), std::ios::binary) << text; }
        // The stream's block above has already closed it, so the whole text is on disk before put
        // reads it.
        dest->put(sent.path, name, yielder);
        dest->fetch(name, back.path, yielder);
        // Removed before the comparison, so a mismatch still leaves no test file there.
        dest->remove(name, yielder);
        std::ifstream in(PathOf(back.path), std::ios::binary);
        const std::string read((std::istreambuf_iterator<char>(in)), {});
        return read == text ? std::string() : "the file read back differs from the one written";
    } catch (const Cancelled&) {
        return "cancelled";
    } catch (const std::exception& e) {
        return e.what();
    }
}

} // namespace quorvane
