// Copies in a second place against real destinations: a folder, and rclone's own SFTP and
// WebDAV servers on 127.0.0.1. Each copy must arrive whole or not under its name at all.
#ifndef _WIN32
#include "engine/offsite/Offsite.h"
#include "engine/core/Yielder.h"
#include "engine/files/BackupFolder.h"
#include "engine/offsite/Destination.h"
#include "tests/support/BackupFiles.h"
#include "tests/support/RcloneServer.h"
#include "tests/support/Runs.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>

using namespace quorvane;
using namespace quorvane::test;
namespace fs = std::filesystem;

namespace {

// Copies at the destination carry the same file name as the local backup, so files are compared by
// this name part.
std::string nameOf(const std::string& path) {
    return fs::path(path).filename().string();
}

// The test's action at a point of the copy ("copy uploaded": up under its temporary name).
std::function<void(UserInterface&)>& atUpload() {
    // A function-local static lets hook, which the Yielder takes as a plain function with no
    // captures, still reach the lambda each test sets.
    static std::function<void(UserInterface&)> action;
    return action;
}
void hook(const char* point, UserInterface& ui) {
    // Other checkpoint names pass through, and with no action set nothing runs.
    if (std::string(point) == "copy uploaded" && atUpload()) atUpload()(ui);
}

// The error_code form makes a missing folder, for example after takeAway renames it, give an empty
// set instead of throwing.
std::set<std::string> filesIn(const std::string& folder) {
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec))
        names.insert(e.path().filename().string());
    return names;
}

// A half copy is any name containing ".partial" anywhere.
bool anyHalfCopy(const std::string& folder) {
    for (const std::string& n : filesIn(folder))
        if (n.find(".partial") != std::string::npos) return true;
    return false;
}

// A negative offset counts back from the end, so -300 on a file of N bytes flips byte N-300. XOR
// with 1 changes one bit and keeps the size, so only a hash comparison can notice.
void flipByte(const std::string& path, long long at) {
    std::string text = ReadFile(path);
    text[static_cast<std::size_t>(at < 0 ? static_cast<long long>(text.size()) + at : at)] ^= 1;
    WriteFile(path, text);
}

// One test database for all destinations.
struct Copies : ::testing::TestWithParam<const char*> {
    // temp holds backups.log and, for the folder kind, the destination itself, while local holds
    // the backups the tests take.
    TempDir temp, local;
    std::unique_ptr<RcloneServer> server;
    std::string where, there;

    static void SetUpTestSuite() {
        RecreateDatabase("os_copy");
        Admin()->execute("CREATE TABLE os_copy.t (id int PRIMARY KEY, v varchar(40))");
        Admin()->execute("INSERT INTO os_copy.t VALUES (1, 'one'), (2, 'two'), (3, 'three')");
    }
    void SetUp() override {
        // TEMP must point here before any run, so that LogBackup writes the file that log() reads.
        setenv("TEMP", temp.str().c_str(), 1);
        // TearDown removes this hook and clears the action, so nothing set in one test can fire in
        // the next.
        Yielder::setCheckpointHookForTesting(hook);
        // A folder destination is named and inspected at the same path. A server is named by its
        // rclone remote, while its files are read from the folder it serves.
        if (std::string(GetParam()) == "folder") {
            there = temp.str() + "/offsite";
            where = there;
        } else {
            server = std::make_unique<RcloneServer>(GetParam());
            where = server->remote();
            there = server->folder();
        }
    }
    void TearDown() override {
        atUpload() = nullptr;
        Yielder::setCheckpointHookForTesting(nullptr);
        unsetenv("TEMP");
    }
    // Server and port come from the test server, so the keep policy tells this server's backups
    // from ones whose names carry another server or port.
    CopyRequest request(const std::string& justWritten, KeepPolicy keep = {}) const {
        CopyRequest r;
        r.destination = where;
        r.folder = local.str();
        r.server = ServerDetails().server;
        r.port = ServerDetails().port;
        r.database = "os_copy";
        r.keep = keep;
        r.justWritten = justWritten;
        return r;
    }
    // The destination goes away: the server stops, the folder's disk is unplugged.
    void takeAway() {
        if (server)
            server->stop();
        else
            fs::rename(there, there + "-gone");
    }
    void bringBack() {
        if (server)
            server->start();
        else
            fs::rename(there + "-gone", there);
    }
    std::string log() const { return ReadFile(temp.str() + "/backups.log"); }
};

} // namespace

// A "name:" prefix longer than one character marks a remote, even with a space. A single letter
// with a colon is a drive only when nothing or a separator follows, so "E:" and "D:/b" are folders
// while "t:copies" is a remote. A leading "./" keeps a colon later on from making a remote.
TEST(CopyDestination, TellsRemotesFromFoldersAndReadsRclonesListing) {
    struct {
        const char* where;
        bool remote;
    } cases[] = {{"/mnt/usb/backups", false}, {"C:\\Backups", false}, {"D:/b", false},
                 {"\\\\nas\\share", false},   {"nas:backups", true},  {"s3:bucket/db", true},
                 {"my remote:", true},        {"./rel:x/y", false},   {"relative", false},
                 {"t:copies", true},          {"E:", false}};
    for (const auto& c : cases)
        EXPECT_EQ(IsRemoteName(c.where), c.remote) << c.where;
    try {
        OpenDestination("relative/folder", "rclone");
        ADD_FAILURE() << "a relative folder was taken";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("neither a folder given in full nor an rclone remote"),
                  std::string::npos);
    }

    const auto files = ParseFileListing(R"([
{"Path":"sub","Name":"sub","Size":-1,"ModTime":"2026-12-09T19:25:06Z","IsDir":true},
{"Path":"a \"b\".sql","Name":"a \"b\".sql","Size":6,"IsDir":false,"Hashes":{"md5":"x}"}},
{"Path":"caf\u00e9.sql.zst","Name":"caf\u00e9.sql.zst","Size":1234567890123,"IsDir":false}
])");
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].name, "a \"b\".sql");
    EXPECT_EQ(files[0].size, 6);
    EXPECT_EQ(files[1].name, "caf\xc3\xa9.sql.zst");
    EXPECT_EQ(files[1].size, 1234567890123);
    EXPECT_TRUE(ParseFileListing("[]").empty());
    // An error line that rclone prints in place of a listing must throw, not read as an empty
    // folder.
    EXPECT_THROW(ParseFileListing("2026/12/09 ERROR : nope"), std::runtime_error);
}

TEST_P(Copies, ArriveWholeAndAStopMidCopyLeavesNoFinalNameUntilTheNextRunCompletesIt) {
    const std::string first = TakeBackup("os_copy", local.str());
    RecordingUi ui;
    CopyOutcome out = SyncCopies(request(first), ui);
    ASSERT_TRUE(out.ok) << out.error;
    // copied lists only the names sent in this run.
    EXPECT_EQ(out.copied, std::vector<std::string>{nameOf(first)});
    EXPECT_EQ(ReadFile(there + "/" + nameOf(first)), ReadFile(first));
    EXPECT_NE(log().find(first + " was copied to " + where), std::string::npos) << log();

    // The destination goes away once the second backup is up under its temporary name.
    const std::string second = TakeBackup("os_copy", local.str());
    // The action fires once the second backup is up under its temporary name, so the step that
    // gives it its final name fails.
    atUpload() = [&](UserInterface&) { takeAway(); };
    out = SyncCopies(request(second), ui);
    atUpload() = nullptr;
    // A lost destination counts as a failure, not a cancellation. The error quotes the file name
    // and names the destination.
    EXPECT_FALSE(out.ok);
    EXPECT_FALSE(out.cancelled);
    EXPECT_NE(out.error.find("\"" + nameOf(second) + "\" was not copied to " + where),
              std::string::npos)
        << out.error;
    EXPECT_NE(log().find(second + " was NOT copied"), std::string::npos) << log();
    bringBack();
    // This is checked after bringBack, so that the folder can be read again, and the final name
    // must still be absent.
    EXPECT_EQ(filesIn(there).count(nameOf(second)), 0u);
    EXPECT_TRUE(fs::exists(second)) << "the backup itself stands";

    // The next run brings both up and clears the half copy.
    const std::string third = TakeBackup("os_copy", local.str());
    out = SyncCopies(request(third), ui);
    ASSERT_TRUE(out.ok) << out.error;
    // The just-written backup is sent first, then the earlier one still missing at the
    // destination.
    EXPECT_EQ(out.copied, (std::vector<std::string>{nameOf(third), nameOf(second)}));
    EXPECT_FALSE(anyHalfCopy(there));
    for (const std::string& f : {first, second, third})
        EXPECT_EQ(ReadFile(there + "/" + nameOf(f)), ReadFile(f)) << f;
    // With true the copies are read back, so each backup must exist locally and at the
    // destination, with no damage.
    for (const CopyState& s : ListCopies(request(""), true, ui))
        EXPECT_TRUE(s.local && s.there && !s.damaged) << s.name;
}

TEST_P(Copies, DamageAtTheDestinationIsFound) {
    const std::string backup = TakeBackup("os_copy", local.str());
    RecordingUi ui;
    // Changed after it went up and before it is read back: it never gets its name.
    atUpload() = [&](UserInterface&) {
        for (const std::string& n : filesIn(there))
            if (n.find(".partial") != std::string::npos) flipByte(there + "/" + n, 200);
    };
    CopyOutcome out = SyncCopies(request(backup), ui);
    atUpload() = nullptr;
    EXPECT_FALSE(out.ok);
    EXPECT_NE(out.error.find("hash differs"), std::string::npos) << out.error;
    EXPECT_TRUE(filesIn(there).empty()) << "neither the copy nor its half";

    // A copy damaged later is found by reading the copies back, and a cut one by its size.
    ASSERT_TRUE(SyncCopies(request(backup), ui).ok);
    // Flipping a byte keeps the size, so only reading the copies back finds it, and FetchCopy
    // refuses the damaged copy.
    flipByte(there + "/" + nameOf(backup), -300);
    auto states = ListCopies(request(""), true, ui);
    ASSERT_EQ(states.size(), 1u);
    EXPECT_TRUE(states[0].damaged);
    EXPECT_THROW(FetchCopy(request(""), nameOf(backup), ui), std::runtime_error);
    // Cut to 100 bytes, the copy's size no longer matches, and the next sync sends it again.
    fs::resize_file(there + "/" + nameOf(backup), 100);
    out = SyncCopies(request(backup), ui);
    ASSERT_TRUE(out.ok) << out.error;
    EXPECT_EQ(out.copied.size(), 1u) << "a copy of another size is copied again";
    EXPECT_EQ(ReadFile(there + "/" + nameOf(backup)), ReadFile(backup));
}

// Four of our backups lie 1 to 4 hours old. Around them sit files the policy must not touch:
// another port, another database, another server, a renamed copy, a cut file under our naming, and
// a text file. With Last 2, the new backup and our newest stay, and the other three of ours go.
TEST_P(Copies, TheKeepPolicyThereDeletesOnlyOurOlderBackups) {
    fs::create_directories(there);
    const std::string server = ServerDetails().server, port = ServerDetails().port;
    const std::time_t now = std::time(nullptr);
    std::vector<std::string> ours; // newest first
    std::set<std::string> theirs;
    for (int i = 1; i <= 4; ++i)
        ours.push_back(nameOf(
            MakeBackupFile(there, server, "os_copy", now - i * 3600, i % 2 ? ".sql" : ".sql.zst")));
    theirs.insert(
        nameOf(MakeBackupFile(there, server, "os_copy", now - 9 * 3600, ".sql", 100, "3999")));
    theirs.insert(nameOf(MakeBackupFile(there, server, "os_other", now - 9 * 3600, ".sql.gz", 100,
                                        port, " (os_other)")));
    theirs.insert(nameOf(MakeBackupFile(there, "db.example.com", "os_copy", now - 9 * 3600)));
    const std::string renamed = there + "/" + "keep this one.sql";
    // The oldest of ours under a name outside our pattern, with the same content, must survive.
    fs::copy_file(there + "/" + ours.back(), renamed);
    theirs.insert(nameOf(renamed));
    // A cut file under one of our names is never deleted.
    const std::string cut =
        MakeBackupFile(there, server, "os_copy", now - 20 * 3600, ".sql", 100, port, " (2)");
    fs::resize_file(cut, fs::file_size(cut) - 40);
    theirs.insert(nameOf(cut));
    WriteFile(there + "/notes.txt", "mine\n");
    theirs.insert("notes.txt");

    const std::string backup = TakeBackup("os_copy", local.str());
    RecordingUi ui;
    CopyOutcome out = SyncCopies(request(backup, {KeepPolicy::Kind::Last, 2}), ui);
    ASSERT_TRUE(out.ok) << out.error;
    std::set<std::string> expected = theirs;
    expected.insert(nameOf(backup));
    // ours.front() is 1 hour old, so ours[1] to ours[3] are the three deletions.
    expected.insert(ours.front()); // with the one just written, the last two
    EXPECT_EQ(filesIn(there), expected);
    EXPECT_EQ(out.deleted.size(), 3u);
    EXPECT_NE(log().find(" was deleted by the keep policy"), std::string::npos);
}

TEST_P(Copies, ACancelledCopyLeavesNoFinalName) {
    const std::string backup = TakeBackup("os_copy", local.str());
    RecordingUi ui;
    atUpload() = [](UserInterface& host) {
        // The cast holds because SyncCopies receives the RecordingUi declared above. The cancel is
        // asked for at the first yield after the upload, before any final rename.
        auto& r = static_cast<RecordingUi&>(host);
        r.cancelAfterYields = r.yields + 1;
    };
    CopyOutcome out = SyncCopies(request(backup), ui);
    EXPECT_TRUE(out.cancelled);
    EXPECT_EQ(filesIn(there).count(nameOf(backup)), 0u);
}

// "sftp" and "webdav" start an RcloneServer of that kind, while "folder" uses a plain folder.
INSTANTIATE_TEST_SUITE_P(Destinations, Copies, ::testing::Values("folder", "sftp", "webdav"));

#endif
