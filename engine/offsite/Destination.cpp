/*
 * Gives the copier one interface over two kinds of place: a local folder, handled with
 * std::filesystem and chunked stdio copies, and an rclone remote, handled by running rclone once
 * per step. OpenDestination picks the kind from the text through IsRemoteName, and pathOf builds
 * display paths by the same test. Each step passes the caller's Yielder down, so long copies and
 * child processes can stop on Cancelled. A remote listing arrives as rclone lsjson text, which
 * ParseFileListing turns into DestinationFile entries with a small hand-written JSON reader.
 */
#include "engine/offsite/Destination.h"

#include "engine/files/Files.h"
#include "engine/platform/Platform.h"

#include <cctype>
#include <chrono>
#include <filesystem>
#include <stdexcept>

namespace fs = std::filesystem;

namespace quorvane {

namespace {

// Copies in chunks so that a slow disk or share can be cancelled between them.
void copyChunked(const std::string& from, const std::string& to, Yielder& yielder) {
    // Both files are opened before any byte moves; when the target cannot be created, the source
    // handle is closed before the throw.
    std::FILE* in = platform::OpenFile(from, "rb");
    if (!in) throw std::runtime_error("Cannot open \"" + from + "\".");
    std::FILE* out = platform::OpenFile(to, "wb");
    if (!out) {
        std::fclose(in);
        throw std::runtime_error("Cannot create \"" + to + "\".");
    }
    // The buffer is 1 MiB; a shorter read means end of file or a read error, which the ferror
    // check after the loop tells apart.
    std::string buffer(1 << 20, '\0');
    bool ok = true;
    try {
        for (;;) {
            const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), in);
            if (n > 0 && std::fwrite(buffer.data(), 1, n, out) != n) ok = false;
            // Only a full chunk leads to another round, so a file under 1 MiB is copied without
            // ever yielding.
            if (n < buffer.size() || !ok) break;
            // Cancellation arrives as an exception from here; the catch below closes both files
            // and deletes the half-written target before passing it on.
            yielder.now();
        }
        // Success also needs the data handed to the disk, not only to the stdio buffer: fflush,
        // then FlushToDisk, each skipped once something has failed.
        ok = ok && !std::ferror(in) && std::fflush(out) == 0 && platform::FlushToDisk(out);
    } catch (...) {
        std::fclose(in);
        std::fclose(out);
        DeleteQuietly(to);
        throw;
    }
    std::fclose(in);
    // A failing fclose of the target can still lose buffered data, so it counts as a failed copy
    // too.
    if (std::fclose(out) != 0) ok = false;
    // Any failure leaves no target behind, so a partial file never stays under the wanted name.
    if (!ok) {
        DeleteQuietly(to);
        throw std::runtime_error("Cannot copy \"" + from + "\" to \"" + to + "\".");
    }
}

// Works on the folder directly; each step uses JoinPath of the folder text and the file name.
class FolderDestination : public Destination {
public:
    explicit FolderDestination(const std::string& where) : Destination(where) {}

    // Lists only regular files; a missing or unreadable folder ends the loop at once and gives an
    // empty list, and entries whose type cannot be read are skipped.
    std::vector<DestinationFile> list(Yielder&) override {
        std::vector<DestinationFile> files;
        std::error_code ec;
        fs::directory_iterator it(PathOf(where()), ec);
        for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
            std::error_code e;
            if (!it->is_regular_file(e) || e) continue;
            DestinationFile f;
            f.name = TextOf(it->path().filename());
            f.size = static_cast<long long>(it->file_size(e));
            using namespace std::chrono;
            // The file clock need not be system_clock, so the time is moved across by the
            // difference between the two clocks' current readings, then cast to time_t.
            f.modified = system_clock::to_time_t(time_point_cast<system_clock::duration>(
                it->last_write_time(e) - fs::file_time_type::clock::now() + system_clock::now()));
            files.push_back(f);
        }
        return files;
    }
    void put(const std::string& localPath, const std::string& name, Yielder& yielder) override {
        std::error_code ec;
        // Errors are ignored here: if the folder still is not there, copyChunked fails to create
        // the target and reports that instead.
        fs::create_directories(PathOf(where()), ec);
        copyChunked(localPath, JoinPath(where(), name), yielder);
    }
    void rename(const std::string& from, const std::string& to, Yielder&) override {
        std::string error;
        // RenameReplace's error text becomes the exception message; the folder is flushed only
        // after a rename that succeeded.
        if (!platform::RenameReplace(JoinPath(where(), from), JoinPath(where(), to), error))
            throw std::runtime_error(error);
        platform::FlushFolder(where());
    }
    void fetch(const std::string& name, const std::string& localPath, Yielder& yielder) override {
        copyChunked(JoinPath(where(), name), localPath, yielder);
    }
    void remove(const std::string& name, Yielder&) override {
        std::error_code ec;
        // fs::remove reports no error for a name that is not there, so removing a missing file
        // succeeds quietly.
        fs::remove(PathOf(JoinPath(where(), name)), ec);
        if (ec) throw std::runtime_error(ec.message());
    }
};

// The last line rclone wrote to standard error, without its time stamp.
std::string lastErrorLine(const std::string& errors) {
    // Trailing newlines and blanks are trimmed first; text with nothing else gives an empty line,
    // which failUnless turns into a message ending in a full stop.
    std::size_t end = errors.find_last_not_of("\r\n ");
    if (end == std::string::npos) return {};
    const std::size_t start = errors.find_last_of('\n', end);
    // The line runs from just after the last newline before the end, or from the start when there
    // is none: "a\nb c\n" gives "b c". A line with '/' at 4 and 7 and ':' at 13 then loses its
    // first 20 characters, the time stamp and its blank.
    std::string line = errors.substr(start == std::string::npos ? 0 : start + 1,
                                     end + 1 - (start == std::string::npos ? 0 : start + 1));
    // "2026/12/09 19:25:07 ERROR : ..."
    if (line.size() > 20 && line[4] == '/' && line[7] == '/' && line[13] == ':') line.erase(0, 20);
    return line;
}

// Holds only the remote text and the program; each step starts a new rclone process and waits for
// it to end.
class RemoteDestination : public Destination {
public:
    // An empty program name falls back to "rclone", left for the system to find on the PATH.
    RemoteDestination(const std::string& where, std::string rclone)
        : Destination(where), rclone_(rclone.empty() ? "rclone" : std::move(rclone)) {}

    std::vector<DestinationFile> list(Yielder& yielder) override {
        // --files-only keeps folders out of the JSON, and --no-mimetype drops a field that is not
        // read.
        auto r = run({"lsjson", "--files-only", "--no-mimetype", where()}, yielder);
        // 3: the folder is not there yet, which the first copy makes.
        if (r.exitCode == 3) return {};
        failUnless(r, "lsjson");
        return ParseFileListing(r.output);
    }
    void put(const std::string& localPath, const std::string& name, Yielder& yielder) override {
        // Each step is one rclone call on the full remote path from pathOf; any non-zero exit
        // becomes a runtime_error through failUnless.
        failUnless(run({"copyto", localPath, pathOf(name)}, yielder), "copyto");
    }
    void rename(const std::string& from, const std::string& to, Yielder& yielder) override {
        // rename maps onto moveto, rclone's move of one file to a new path.
        failUnless(run({"moveto", pathOf(from), pathOf(to)}, yielder), "moveto");
    }
    void fetch(const std::string& name, const std::string& localPath, Yielder& yielder) override {
        failUnless(run({"copyto", pathOf(name), localPath}, yielder), "copyto");
    }
    void remove(const std::string& name, Yielder& yielder) override {
        failUnless(run({"deletefile", pathOf(name)}, yielder), "deletefile");
    }

private:
    // Prepends the program and the retry options, runs it while polling the Yielder, and turns a
    // cancel or a failed start into exceptions; a non-zero exit code is left to failUnless.
    platform::ProcessResult run(std::vector<std::string> args, Yielder& yielder) {
        // Few retries: a copy that fails is tried again at the next backup anyway, and a dead
        // remote should not hold the schedule for minutes.
        args.insert(args.begin(), {rclone_, "--retries", "1", "--low-level-retries", "2"});
        bool stop = false;
        // The callback is polled while the process runs and answers whether to stop it; a
        // Cancelled from the Yielder is caught here instead of passing through RunProcess, and
        // stop stays true so the Yielder is not asked again.
        auto r = platform::RunProcess(args, [&] {
            if (stop) return true;
            try {
                yielder.now();
            } catch (const Cancelled&) {
                stop = true;
            }
            return stop;
        });
        // The cancellation caught in the callback is raised again here, after the process has
        // ended.
        if (r.cancelled) throw Cancelled{};
        if (!r.started) throw std::runtime_error(r.error + " (is rclone installed?)");
        return r;
    }
    // Example: exit status 1 with a last error line "ERROR : x: not found" gives "rclone copyto
    // failed (exit status 1): ERROR : x: not found"; with no error text the message ends after the
    // status with a full stop.
    static void failUnless(const platform::ProcessResult& r, const char* what) {
        if (r.exitCode == 0) return;
        std::string why = lastErrorLine(r.errors);
        throw std::runtime_error(std::string("rclone ") + what + " failed (exit status " +
                                 std::to_string(r.exitCode) + ")" +
                                 (why.empty() ? std::string(".") : ": " + why));
    }

    std::string rclone_;
};

// --- A small reader for the flat objects of `rclone lsjson`

struct JsonReader {
    // The text is held by reference, so the reader must not outlive the string it reads; at is the
    // byte offset of the next unread character, which fail reports.
    const std::string& s;
    std::size_t at = 0;

    [[noreturn]] void fail() const {
        throw std::runtime_error("rclone's listing cannot be read (at byte " + std::to_string(at) +
                                 ").");
    }
    void blanks() {
        while (at < s.size() && std::isspace(static_cast<unsigned char>(s[at])))
            ++at;
    }
    // Skips whitespace, then consumes c only if it comes next; on a mismatch the cursor stays
    // after the whitespace.
    bool take(char c) {
        blanks();
        if (at < s.size() && s[at] == c) return ++at, true;
        return false;
    }
    void expect(char c) {
        if (!take(c)) fail();
    }
    std::string string() {
        expect('"');
        std::string out;
        while (at < s.size() && s[at] != '"') {
            char c = s[at++];
            if (c != '\\') {
                out += c;
                continue;
            }
            if (at >= s.size()) fail();
            c = s[at++];
            switch (c) {
            case 'n':
                out += '\n';
                break;
            case 't':
                out += '\t';
                break;
            case 'r':
                out += '\r';
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'u': {
                if (at + 4 > s.size()) fail();
                unsigned long code = std::stoul(s.substr(at, 4), nullptr, 16);
                at += 4;
                if (code >= 0xD800 && code < 0xDC00 && s.compare(at, 2, "\\u") == 0) {
                    const unsigned long low = std::stoul(s.substr(at + 2, 4), nullptr, 16);
                    code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                    at += 6;
                }
                appendUtf8(out, code);
                break;
            }
            default:
                out += c;
            }
        }
        expect('"');
        return out;
    }
    // Encodes a code point as one to four UTF-8 bytes chosen by its range; for example 0xE9
    // becomes 0xC3 0xA9.
    static void appendUtf8(std::string& out, unsigned long c) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    // A number, true, false or null as its text.
    std::string scalar() {
        blanks();
        const std::size_t start = at;
        // Stops at a delimiter or whitespace without consuming it, so the caller's take(',') or
        // expect('}') still sees it; an empty scalar is an error.
        while (at < s.size() && s[at] != ',' && s[at] != '}' && s[at] != ']' &&
               !std::isspace(static_cast<unsigned char>(s[at])))
            ++at;
        if (at == start) fail();
        return s.substr(start, at - start);
    }
};

} // namespace

// A destination that is empty or ends in '/' or ':' takes the name as is ("t:" gives "t:a.bak"), a
// local folder uses JoinPath, and a remote gets a '/' ("t:copies" gives "t:copies/a.bak").
std::string Destination::pathOf(const std::string& name) const {
    if (where_.empty() || where_.back() == '/' || where_.back() == ':') return where_ + name;
    if (!IsRemoteName(where_)) return JoinPath(where_, name);
    return where_ + "/" + name;
}

// Examples: "t:copies" is a remote; "C:\x", "C:/x" and "C:" are drives; ":x" and "/srv/a:b" are
// not remotes, the first having an empty name and the second a slash before the colon.
bool IsRemoteName(const std::string& where) {
    const std::size_t colon = where.find(':');
    if (colon == std::string::npos || colon == 0) return false;
    // "C:\...", "C:/..." and "C:" are drives; "t:copies" is a one-letter remote.
    if (colon == 1 && std::isalpha(static_cast<unsigned char>(where[0])) &&
        (where.size() == 2 || where[2] == '/' || where[2] == '\\'))
        return false;
    const std::string name = where.substr(0, colon);
    return name.find_first_of("/\\") == std::string::npos;
}

// Remote text is accepted without checking that the remote exists; folder text must pass
// CheckBackupFolder, whose error is replaced by one naming both accepted forms.
std::unique_ptr<Destination> OpenDestination(const std::string& where, const std::string& rclone) {
    if (IsRemoteName(where)) return std::make_unique<RemoteDestination>(where, rclone);
    try {
        CheckBackupFolder(where);
    } catch (const std::runtime_error&) {
        throw std::runtime_error("The copy destination \"" + where +
                                 "\" is neither a folder given in full nor an rclone remote "
                                 "(remote:path).");
    }
    return std::make_unique<FolderDestination>(where);
}

// Expects an array of flat objects: string values are kept only for Name, scalars only for Size
// and IsDir, and nested objects or arrays are skipped. An empty array gives no files.
std::vector<DestinationFile> ParseFileListing(const std::string& json) {
    JsonReader r{json};
    std::vector<DestinationFile> files;
    r.expect('[');
    if (r.take(']')) return files;
    do {
        r.expect('{');
        DestinationFile f;
        bool isDir = false;
        if (!r.take('}')) {
            do {
                const std::string key = r.string();
                r.expect(':');
                r.blanks();
                // Peeks at the value's first character to choose between a string, a nested value
                // and a scalar.
                if (r.at < json.size() && json[r.at] == '"') {
                    const std::string value = r.string();
                    if (key == "Name") f.name = value;
                } else if (r.at < json.size() && (json[r.at] == '{' || json[r.at] == '[')) {
                    // Hashes and metadata: not needed, skipped whole.
                    int depth = 0;
                    bool inString = false;
                    // Depth starts at zero, so the opening bracket itself counts as one; brackets
                    // inside quoted strings are ignored, and a backslash skips the next character,
                    // so an escaped quote does not end the string.
                    for (; r.at < json.size(); ++r.at) {
                        const char c = json[r.at];
                        if (inString) {
                            if (c == '\\')
                                ++r.at;
                            else if (c == '"')
                                inString = false;
                        } else if (c == '"') {
                            inString = true;
                        } else if (c == '{' || c == '[') {
                            ++depth;
                        } else if ((c == '}' || c == ']') && --depth == 0) {
                            // Steps past the closing bracket, since the break skips the loop's own
                            // increment.
                            ++r.at;
                            break;
                        }
                    }
                } else {
                    const std::string value = r.scalar();
                    // Size is read with std::stoll, and IsDir counts only when its text is exactly
                    // true.
                    if (key == "Size") f.size = std::stoll(value);
                    if (key == "IsDir") isDir = value == "true";
                }
            } while (r.take(','));
            r.expect('}');
        }
        // Entries marked as folders or lacking a name are dropped.
        if (!isDir && !f.name.empty()) files.push_back(f);
    } while (r.take(','));
    r.expect(']');
    return files;
}

} // namespace quorvane
