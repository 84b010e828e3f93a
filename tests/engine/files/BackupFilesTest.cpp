// Backup files on disk: compressed writing and reading, unique temporary files, names that never
// replace another database's backup, left-over clean-up, and folders that are refused.
#include "tests/support/BackupFiles.h"
#include "engine/backup/Backup.h"
#include "engine/compress/CompressedInput.h"
#include "engine/compress/Seal.h"
#include "engine/files/BackupFolder.h"
#include "engine/files/Files.h"
#include "engine/restore/Restore.h"
#include "tests/support/TestServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <random>

using namespace quorvane;
using namespace quorvane::test;
namespace fs = std::filesystem;

namespace {

// Text that compresses like a dump but not to nothing.
std::string sampleText(std::size_t bytes, unsigned seed = 7) {
    // A fixed seed gives the same text on every run, and a different seed gives a different text
    // of the same kind.
    std::mt19937 gen(seed);
    std::string s;
    while (s.size() < bytes)
        s += "INSERT INTO `t` VALUES(" + std::to_string(gen() % 100000) + ", 'row " +
             std::to_string(gen()) + "');\r\n";
    // The text is cut to the exact size asked for, which may end it in the middle of a line.
    s.resize(bytes);
    return s;
}

// Reads the whole script through OpenScriptSource, calling it with `chunk` bytes at a time until a
// call returns 0. Varying the chunk size tests reads that cut the text at different points.
std::string readAll(const std::string& path, std::size_t chunk) {
    auto source = OpenScriptSource(path);
    std::string text, buf(chunk, '\0');
    while (std::size_t n = source(buf.data(), buf.size()))
        text.append(buf.data(), n);
    return text;
}

// Matches any name containing ".partial", which is looser than IsTemporaryFileName, so no
// left-over of any shape goes unnoticed.
std::vector<std::string> temporaryFiles(const TempDir& dir) {
    std::vector<std::string> found;
    for (auto& name : dir.files())
        if (name.find(".partial") != std::string::npos) found.push_back(name);
    return found;
}

struct BackupFiles : ::testing::Test {
    TempDir temp;
    // Points TEMP at the fixture's own folder, so that backups.log, read by log(), belongs to this
    // test alone.
    void SetUp() override { setenv("TEMP", temp.str().c_str(), 1); }
    void TearDown() override {
        unsetenv("TEMP");
        AtomicFile::onCreatedForTesting({});
    }
    std::string log() const { return ReadFile(temp.str() + "/backups.log"); }
};

} // namespace

TEST(CompressedFiles, WhatIsWrittenCompressedReadsBackTheSame) {
    const std::string text = sampleText(5'300'000);
    for (Compression c : {Compression::None, Compression::Gzip, Compression::Zstd}) {
        SCOPED_TRACE(CompressionName(c));
        TempDir dir;
        const std::string path = dir.str() + "/b" + BackupExtension(c);
        {
            AtomicFile out(path, 1 << 16, c);
            // Small writes through the buffer and one larger than it.
            out.write(text.substr(0, 100000));
            out.write(text.substr(100000, 200000));
            out.write(text.substr(300000));
            // commit returns the final path because nothing else was there under that name.
            EXPECT_EQ(out.commit(), path);
        }
        if (c != Compression::None) {
            // The sample text repeats itself enough to compress to less than half its size.
            EXPECT_LT(fs::file_size(path), text.size() / 2);
        }
        Compression kind;
        // This overload reports the compression it detected through `kind`.
        OpenScriptSource(path, kind);
        EXPECT_EQ(kind, c);
        for (std::size_t chunk : {std::size_t(1), std::size_t(4096), std::size_t(1) << 20}) {
            if (chunk == 1 && c != Compression::None) continue; // slow, and nothing new
            EXPECT_EQ(readAll(path, chunk), text) << chunk;
        }
        // The kind is told by the first bytes, not by the name.
        const std::string renamed = dir.str() + "/renamed.sql";
        fs::copy_file(path, renamed);
        EXPECT_EQ(readAll(renamed, 1 << 20), text);
    }
}

TEST(CompressedFiles, ACutOrDamagedFileIsAnErrorNotAShortText) {
    const std::string text = sampleText(2'000'000);
    for (Compression c : {Compression::Gzip, Compression::Zstd}) {
        SCOPED_TRACE(CompressionName(c));
        TempDir dir;
        const std::string path = dir.str() + "/b" + BackupExtension(c);
        AtomicFile out(path, 1 << 20, c);
        out.write(text);
        out.commit();
        std::string bytes = ReadFile(path);
        // Keeps only the first two thirds of the file. Reading it must throw rather than hand back
        // a shorter text.
        WriteFile(dir.str() + "/cut", bytes.substr(0, bytes.size() * 2 / 3));
        EXPECT_THROW(readAll(dir.str() + "/cut", 1 << 20), std::runtime_error);
        // Flips bits in two bytes in the middle of the file. The compressed data is then no longer
        // valid and must fail to read.
        bytes[bytes.size() / 2] ^= 0x5A;
        bytes[bytes.size() / 2 + 1] ^= 0x33;
        WriteFile(dir.str() + "/damaged", bytes);
        EXPECT_THROW(readAll(dir.str() + "/damaged", 1 << 20), std::runtime_error);
    }
    EXPECT_THROW(OpenScriptSource("/nonexistent/file.sql"), std::runtime_error);
}

// Our gzip files are several members, read whole; the stock tool's one member of the same text
// (more than a member of ours holds) is read by the other way; both cut or damaged are errors.
TEST(CompressedFiles, GzipMembersOfOursAndOfTheStockToolReadTheSame) {
    // The text is more than twice kGzipMemberText, so our writer has to spread it over more than
    // two members. The stock tool's one member holds all of it.
    const std::string text = sampleText(kGzipMemberText * 2 + 12345, 11);
    TempDir dir;
    const std::string ours = dir.str() + "/ours.sql.gz";
    {
        AtomicFile out(ours, 1 << 20, Compression::Gzip);
        out.write(text);
        out.commit();
    }
    const std::string plain = dir.str() + "/plain.sql";
    WriteFile(plain, text);
    const std::string stock = dir.str() + "/stock.sql.gz";
    // gzip -1 writes the whole text as a single member. The exit status must be 0.
    ASSERT_EQ(RunShell("gzip -1 -c '" + plain + "' > '" + stock + "'"), 0);
    for (const std::string& path : {ours, stock}) {
        SCOPED_TRACE(path);
        // EXPECT_TRUE on == is used instead of EXPECT_EQ so that a failure does not print
        // megabytes of text.
        EXPECT_TRUE(readAll(path, 1 << 20) == text);
        std::string bytes = ReadFile(path);
        WriteFile(dir.str() + "/cut", bytes.substr(0, bytes.size() * 2 / 3));
        EXPECT_THROW(readAll(dir.str() + "/cut", 1 << 20), std::runtime_error);
        // A second, much shorter cut is also tried. Each cut must be an error and never a short
        // read.
        WriteFile(dir.str() + "/cut", bytes.substr(0, bytes.size() / 5));
        EXPECT_THROW(readAll(dir.str() + "/cut", 1 << 20), std::runtime_error);
        bytes[bytes.size() / 2] ^= 0x5A;
        bytes[bytes.size() / 2 + 1] ^= 0x33;
        WriteFile(dir.str() + "/damaged", bytes);
        EXPECT_THROW(readAll(dir.str() + "/damaged", 1 << 20), std::runtime_error);
    }
}

TEST(CompressedFiles, ReadingAheadHandsOnTheSameBytesAndTheSameError) {
    const std::string text = sampleText(3'000'000, 5);
    // A source that gives its text in odd pieces and, if told, fails after `failAt` bytes.
    auto sourceOf = [&](std::size_t failAt) {
        // The read position lives in a shared_ptr, so copies of the lambda made by Source all move
        // the same position forward.
        auto at = std::make_shared<std::size_t>(0);
        return ScriptLexer::Source([&text, at, failAt](char* buffer, std::size_t size) {
            if (*at >= failAt) throw std::runtime_error("broken at " + std::to_string(*at));
            // Gives at most 77,777 bytes per call. A call asking for 1 << 20 bytes therefore gets
            // 77,777, so pieces never line up with the reader's buffers.
            const std::size_t n = std::min({size, std::size_t{77'777}, text.size() - *at});
            std::memcpy(buffer, text.data() + *at, n);
            *at += n;
            return n;
        });
    };
    for (std::size_t chunk : {std::size_t{1}, std::size_t{4096}, std::size_t{1} << 20}) {
        // Whatever size the caller asks for, from 1 byte to 1 MiB, the bytes passed on must be
        // exactly the source's text.
        auto source = ReadingAhead(sourceOf(std::string::npos), 64 << 10, 4);
        std::string got, piece(chunk, '\0');
        for (std::size_t n; (n = source(piece.data(), chunk)) > 0;)
            got.append(piece, 0, n);
        EXPECT_TRUE(got == text) << chunk;
    }
    // This source throws once its position reaches 1,000,000, with the position in the message.
    // Everything read before the error must still be handed on.
    auto failing = ReadingAhead(sourceOf(1'000'000), 64 << 10, 4);
    std::string got, piece(1 << 16, '\0');
    try {
        for (std::size_t n; (n = failing(piece.data(), piece.size())) > 0;)
            got.append(piece, 0, n);
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        // rfind(..., 0) == 0 checks that the message starts with "broken at ", meaning the
        // source's own error arrives unchanged.
        EXPECT_EQ(std::string(e.what()).rfind("broken at ", 0), 0u) << e.what();
    }
    // The bytes received before the error are a prefix of the text. Together with the next line,
    // this shows that at least the first 1,000,000 bytes got through.
    EXPECT_TRUE(got == text.substr(0, got.size()));
    EXPECT_GE(got.size(), 1'000'000u);
    // Left after one read, it stops its thread when it goes.
    auto left = ReadingAhead(sourceOf(std::string::npos), 1 << 10, 2);
    EXPECT_GT(left(piece.data(), 10), 0u);
}

// The seal at the end of a compressed file vouches for every byte before it, and the stock tools
// read the file as if it were not there.
TEST(CompressedFiles, TheSealVouchesForTheBytesAndTheStockToolsSkipIt) {
    const std::string text = sampleText(1'500'000, 3);
    struct Kind {
        Compression c;
        const char* tool;
    };
    for (const Kind& k : {Kind{Compression::Gzip, "gzip"}, Kind{Compression::Zstd, "zstd"}}) {
        SCOPED_TRACE(k.tool);
        TempDir dir;
        const std::string path = dir.str() + "/b" + BackupExtension(k.c);
        AtomicFile out(path, 1 << 16, k.c);
        out.write(text);
        out.commit();
        // CheckSeal gives true when the seal matches and false when the bytes were changed. It
        // gives nullopt when no seal is found, as with the cut file and the plain script below.
        EXPECT_EQ(CheckSeal(path), std::optional<bool>(true));
        EXPECT_EQ(readAll(path, 1 << 20), text);
        const std::string unpacked = dir.str() + "/unpacked";
        // `-t` tests the file and `-dc` decompresses it to standard output. Both must succeed and
        // give the same text, so the seal does not disturb the stock tools.
        const std::string cmd = std::string(k.tool) + " -t '" + path + "' && " + k.tool + " -dc '" +
                                path + "' > '" + unpacked + "'";
        EXPECT_EQ(RunShell(cmd), 0) << cmd;
        EXPECT_TRUE(ReadFile(unpacked) == text);

        const std::string bytes = ReadFile(path);
        std::string changed = bytes;
        // One flipped bit in the middle of the file must make the seal report false.
        changed[changed.size() / 2] ^= 0x01;
        WriteFile(dir.str() + "/changed", changed);
        EXPECT_EQ(CheckSeal(dir.str() + "/changed"), std::optional<bool>(false));
        std::string resealed = bytes;
        resealed[resealed.size() - 12] ^= 0x01; // in the hash (zstd) or its trailer (gzip)
        WriteFile(dir.str() + "/resealed", resealed);
        // Either false or no seal is accepted here. What matters is that the seal no longer
        // vouches for the file.
        EXPECT_NE(CheckSeal(dir.str() + "/resealed"), std::optional<bool>(true));
        // Dropping the last byte leaves no seal that can be found.
        WriteFile(dir.str() + "/cut", bytes.substr(0, bytes.size() - 1));
        EXPECT_EQ(CheckSeal(dir.str() + "/cut"), std::nullopt);
    }
    TempDir dir;
    WriteFile(dir.str() + "/plain.sql", text);
    EXPECT_EQ(CheckSeal(dir.str() + "/plain.sql"), std::nullopt);
}

// A sealed file that was changed after all is read through before anything runs, and refused.
TEST(CompressedFiles, AChangedSealedBackupIsRefusedBeforeAnythingRuns) {
    RecreateDatabase("bf_sealed");
    Admin()->execute("CREATE TABLE bf_sealed.t (id INT PRIMARY KEY, v TEXT) ENGINE=InnoDB");
    // 5,000 rows, with v from 0 to 199 characters long (seq % 200), so the dump spans a good
    // amount of compressed data.
    Admin()->execute("INSERT INTO bf_sealed.t SELECT seq, REPEAT('v', seq % 200) FROM "
                     "bf_sealed.seq_1_to_5000");
    TempDir dir;
    BackupRequest request = BackupRequestFor("bf_sealed", dir.str());
    request.compression = Compression::Zstd;
    RecordingUi backupUi;
    BackupOutcome backup = SaveAll(request, backupUi);
    ASSERT_TRUE(backup.ok) << backup.error;
    std::string bytes = ReadFile(backup.path);
    // Flips one bit of the sealed file after the backup has finished.
    bytes[bytes.size() / 2] ^= 0x01;
    WriteFile(backup.path, bytes);
    // Leaves 10 rows. Any statement the restore ran would change that count, so "10" afterwards
    // shows that nothing ran.
    Admin()->execute("DELETE FROM bf_sealed.t WHERE id > 10");
    RecordingUi ui;
    RestoreOutcome out = RestoreAll(ConnectionStringFor("bf_sealed"), backup.path, ui);
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(Admin()->query("SELECT COUNT(*) FROM bf_sealed.t").at(0).at(0), "10");
    DropDatabase("bf_sealed");
}

TEST(AtomicFileNames, TemporaryFilesAreUniqueOursAndGoneAfterwards) {
    TempDir dir;
    const std::string final = dir.str() + "/same.sql";
    // Two files with the same final path must still get different temporary files.
    AtomicFile a(final), b(final);
    EXPECT_NE(a.temporaryPath(), b.temporaryPath());
    for (auto* f : {&a, &b}) {
        const std::string name = fs::path(f->temporaryPath()).filename().string();
        EXPECT_TRUE(IsTemporaryFileName(name)) << name;
        // A temporary name is a dot, then the final file name, then a dot and a random part, all
        // in the same folder as the final file.
        EXPECT_EQ(name.rfind(".same.sql.", 0), 0u) << name;
        EXPECT_EQ(fs::path(f->temporaryPath()).parent_path(), dir.path());
    }
    a.line("first");
    b.line("second");
    a.commit();
    b.commit(); // the later replaces the earlier where nothing says otherwise
    // line() ends each line with "\r\n", and the later commit's content is the one that stays.
    EXPECT_EQ(ReadFile(final), "second\r\n");
    EXPECT_TRUE(temporaryFiles(dir).empty());

    // The accepted names show the shape: a leading dot, a final name, eight letters or digits, and
    // ".partial". The rejected names each break that shape once: no leading dot, no random part, a
    // '-' in it, a trailing '~', or an empty final name.
    for (const char* name :
         {".x.sql.abcdefgh.partial", ".a b 2024-03-05 207PM.sql.zst.Q1w2E3r4.partial"})
        EXPECT_TRUE(IsTemporaryFileName(name)) << name;
    for (const char* name : {"x.sql.abcdefgh.partial", ".notes.partial", ".x.sql.abc-efgh.partial",
                             ".x.sql.abcdefgh.partial~", "..abcdefgh"})
        EXPECT_FALSE(IsTemporaryFileName(name)) << name;
}

TEST(AtomicFileNames, CommitKeepsWhatMayNotBeReplaced) {
    TempDir dir;
    const std::string final = dir.str() + "/n.sql";
    WriteFile(final, "kept");
    WriteFile(dir.str() + "/n (1).sql", "kept too");
    AtomicFile out(final);
    out.line("new");
    // The first callback answers false for every existing file, so none is replaced. The second
    // names alternative n. Since n.sql and n (1).sql are both taken, the result is n (2).sql.
    const std::string got =
        out.commit([](const std::string&) { return false; },
                   [&](int n) { return dir.str() + "/n (" + std::to_string(n) + ").sql"; });
    EXPECT_EQ(got, dir.str() + "/n (2).sql");
    EXPECT_EQ(ReadFile(final), "kept");
    EXPECT_EQ(ReadFile(dir.str() + "/n (1).sql"), "kept too");
    EXPECT_EQ(ReadFile(got), "new\r\n");
}

TEST(LeftoverFiles, OnlyOursThatNoLiveRunHoldsAreRemoved) {
    TempDir dir;
    // Backdates each file by 10 minutes, so it looks like an abandoned run's file rather than one
    // being written now.
    auto old = [&](const std::string& name) {
        const std::string path = dir.str() + "/" + name;
        WriteFile(path, "partial");
        fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::minutes(10));
        return path;
    };
    old(".db 2024-03-05 207PM.sql.aaaaaaaa.partial");     // a killed run's
    old(".db 2024-03-05 208PM.sql.zst.bbbbbbbb.partial"); // a killed run's, compressed
    const std::string held = old(".db 2024-03-05 209PM.sql.cccccccc.partial"); // a live one's
    // Written just now, so it counts as a run that has just begun and must stay.
    WriteFile(dir.str() + "/.db 2024-03-05 210PM.sql.dddddddd.partial", "just begun");
    // These names do not have the temporary-file shape, so however old they are, they stay.
    old(".notes.partial");
    old("mine.sql");
    {
        // HeldFile holds the file as a live run would. RemoveLeftoverTemporaryFiles must leave it
        // alone while the hold lasts.
        HeldFile hold(held);
        ASSERT_TRUE(hold.held());
        RemoveLeftoverTemporaryFiles(dir.str());
    }
    EXPECT_EQ(dir.files(), (std::vector<std::string>{".db 2024-03-05 209PM.sql.cccccccc.partial",
                                                     ".db 2024-03-05 210PM.sql.dddddddd.partial",
                                                     ".notes.partial", "mine.sql"}));
}

TEST(BackupFolderCheck, EmptyOrRelativeFoldersAreRefusedWithoutAFile) {
    struct Case {
        std::string folder, says;
    } cases[] = {{"", "No backup folder is set"},
                 {"   ", "No backup folder is set"},
                 {"backups", "is not a full path"},
                 {"./backups", "is not a full path"}};
    for (auto& c : cases) {
        RecordingUi ui;
        // Any server has a `mysql` database, so the refusal can come only from the folder.
        auto out = SaveAll(BackupRequestFor("mysql", c.folder), ui);
        EXPECT_FALSE(out.ok) << c.folder;
        EXPECT_NE(out.error.find(c.says), std::string::npos) << out.error;
        ASSERT_EQ(ui.reports.size(), 1u);
        EXPECT_NE(ui.reports[0].find(c.says), std::string::npos);
    }
    // The relative folder is never created in the working directory.
    EXPECT_FALSE(fs::exists("backups"));
}

TEST_F(BackupFiles, ABackupNeverReplacesAFileOfTheSameName) {
    RecreateDatabase("bf_names");
    Admin()->execute("CREATE TABLE bf_names.t (id int PRIMARY KEY)");
    const auto server = ServerDetails().server;
    // What is already at the final name when the backup ends: another database's backup, a
    // file of the user's, another host's backup, an older backup of the same minute.
    const std::string cases[] = {
        BackupHeader(server, "other_db") + "USE other_db;\r\n",
        "my own notes\r\n",
        BackupHeader("another-host", "bf_names"),
        BackupHeader(server, "bf_names") + "an older backup of the same minute\r\n",
    };
    for (auto& c : cases) {
        TempDir dir;
        std::string planted;
        // The other file appears while the backup runs, as with two runs in the same minute.
        AtomicFile::onCreatedForTesting([&](const AtomicFile& f) {
            planted = f.finalPath();
            WriteFile(planted, c);
        });
        RecordingUi ui;
        auto out = SaveAll(BackupRequestFor("bf_names", dir.str()), ui);
        // Cleared straight away so that no later backup plants a file.
        AtomicFile::onCreatedForTesting({});
        ASSERT_TRUE(out.ok) << out.error;
        EXPECT_TRUE(IsBackupOf(out.path, server, "bf_names"));
        // The backup takes the first alternative name instead of replacing the planted file.
        EXPECT_EQ(out.path, DistinctBackupName(planted, "bf_names", 1));
        EXPECT_EQ(ReadFile(planted), c);
        // Exactly two files remain, the planted one and the backup, so no temporary file is left
        // behind.
        EXPECT_EQ(dir.files().size(), 2u);
        EXPECT_NE(log().find(out.path + " was backup saved at "), std::string::npos);
        EXPECT_TRUE(temporaryFiles(dir).empty());
    }
    // The database name's slash becomes an underscore. The name and number go in parentheses
    // before the whole extension ".sql.zst".
    EXPECT_EQ(DistinctBackupName("/b/h 2024-03-05 207PM.sql.zst", "a/b", 2),
              "/b/h 2024-03-05 207PM (a_b 2).sql.zst");
    DropDatabase("bf_names");
}

TEST_F(BackupFiles, ALeftoverOfAKilledRunGoesWithTheNextBackup) {
    RecreateDatabase("bf_left");
    Admin()->execute("CREATE TABLE bf_left.t (id int PRIMARY KEY)");
    TempDir dir;
    const std::string left = dir.str() + "/.x 2024-03-05 207PM.sql.Zz9Zz9Zz.partial";
    WriteFile(left, "half a dump");
    // Backdated by five minutes, so it is treated as a killed run's left-over and removed by the
    // next backup.
    fs::last_write_time(left, fs::file_time_type::clock::now() - std::chrono::minutes(5));
    RecordingUi ui;
    auto out = SaveAll(BackupRequestFor("bf_left", dir.str()), ui);
    ASSERT_TRUE(out.ok) << out.error;
    EXPECT_FALSE(fs::exists(left));
    // Only the new backup remains in the folder.
    EXPECT_EQ(dir.files(), std::vector<std::string>{fs::path(out.path).filename().string()});
    DropDatabase("bf_left");
}

TEST_F(BackupFiles, CompressedBackupsRestoreIdenticallyAlsoThroughTheStockTools) {
    // LoadSample returns 0 on success.
    ASSERT_EQ(LoadSample("world", "bf_world"), 0);
    const auto sums = Checksums("bf_world");
    const auto creates = CreateStatements("bf_world");
    TempDir dir;
    struct Case {
        Compression compression;
        std::string tool; // decompresses to standard output
    } cases[] = {{Compression::Zstd, "zstd -dc"}, {Compression::Gzip, "gzip -dc"}};
    for (auto& c : cases) {
        SCOPED_TRACE(CompressionName(c.compression));
        BackupRequest r = BackupRequestFor("bf_world", dir.str());
        r.compression = c.compression;
        RecordingUi ui;
        auto out = SaveAll(r, ui);
        ASSERT_TRUE(out.ok) << out.error;
        EXPECT_TRUE(out.path.ends_with(BackupExtension(c.compression))) << out.path;
        EXPECT_TRUE(IsBackupOf(out.path, r.serverName, "bf_world"));

        DropDatabase("bf_world");
        // The connection names no database, so the restore recreates bf_world from the file alone.
        auto restored = RestoreAll(ConnectionStringFor(""), out.path, ui);
        ASSERT_TRUE(restored.ok) << restored.error;
        EXPECT_EQ(Checksums("bf_world"), sums);
        EXPECT_EQ(CreateStatements("bf_world"), creates);

        DropDatabase("bf_world");
        // Decompressed by the stock tool and piped into the server's client, the backup must give
        // the same data again.
        ASSERT_EQ(RunWithClient(c.tool + " '" + out.path + "' | {mariadb}"), 0);
        EXPECT_EQ(Checksums("bf_world"), sums);

        // Named like a plain script, still compressed.
        const std::string plainName = dir.str() + "/looks plain.sql";
        // (Not overwrite_existing: GCC 12's copy_file refuses to overwrite on Windows.)
        fs::remove(plainName);
        // Copied under a plain-script name, the file must still be recognised as compressed by its
        // first bytes.
        fs::copy_file(out.path, plainName);
        DropDatabase("bf_world");
        restored = RestoreAll(ConnectionStringFor(""), plainName, ui);
        ASSERT_TRUE(restored.ok) << restored.error;
        EXPECT_EQ(Checksums("bf_world"), sums);
        // The same RecordingUi is shared by all three restores, so none of them reported anything.
        EXPECT_TRUE(ui.reports.empty());
    }
    DropDatabase("bf_world");
}

TEST(CompressedFiles, AFullDiskWhileCompressingFailsTheFileAndLeavesNothing) {
    for (Compression c : {Compression::Gzip, Compression::Zstd}) {
        SCOPED_TRACE(CompressionName(c));
        TempDir dir;
        // Makes writes fail once 200,000 bytes have gone to disk. It is reset with -1 after the
        // try, whether or not anything threw.
        AtomicFile::failAfterBytesForTesting(200000);
        bool failed = false;
        try {
            AtomicFile out(dir.str() + "/full" + BackupExtension(c), 1 << 16, c);
            for (int i = 0; i < 40; ++i)
                out.write(sampleText(100000, i)); // compressed, still well over the limit
            out.commit();
        } catch (const std::runtime_error& e) {
            failed = true;
            // The error must say the backup file could not be written, not fail in some other way.
            EXPECT_NE(std::string(e.what()).find("Cannot write the backup file"), std::string::npos)
                << e.what();
        }
        AtomicFile::failAfterBytesForTesting(-1);
        EXPECT_TRUE(failed);
        // Neither the final file nor the temporary file is left behind.
        EXPECT_TRUE(dir.files().empty());
    }
}
