#pragma once
// Helpers for tests that talk to the throwaway MariaDB server the test run starts.
#include "engine/backup/Backup.h"
#include "engine/core/Connection.h"
#include "engine/core/UserInterface.h"
#include "tests/support/HostShell.h"

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace quorvane::test {

// The test server's details: 127.0.0.1, its port, user "quorvane" with password "pa;ss".
ConnectionDetails ServerDetails(const std::string& database = "");
std::string ConnectionStringFor(const std::string& database);

// What the windows would ask SaveAll for: these details, this folder.
BackupRequest BackupRequestFor(const ConnectionDetails& details, const std::string& folder);
// The same for the test account and a database.
BackupRequest BackupRequestFor(const std::string& database, const std::string& folder);

// A connection as the test account, without a default database.
std::unique_ptr<Connection> Admin();

void RecreateDatabase(const std::string& name);
void DropDatabase(const std::string& name);

// Runs the stock `mariadb` client on a script (optionally with a default database);
// returns its exit status. Its standard error goes to the test's output.
int RunMariadbClient(const std::string& scriptPath, const std::string& database = "");
// Runs a shell command against the test server: "{mariadb}" is replaced by the client command
// with connection options. Returns the exit status.
int RunWithClient(const std::string& commandTemplate);

// Table name -> CHECKSUM TABLE ... EXTENDED, for base tables.
std::map<std::string, std::string> Checksums(const std::string& database);
// Object name -> its SHOW CREATE text (tables and views).
std::map<std::string, std::string> CreateStatements(const std::string& database);

// Loads a sample database of the sample data in tests/data ("world" or "sakila") under another
// name, with the stock client. Returns the client's exit status.
int LoadSample(const std::string& sample, const std::string& asName);

std::string TestDataDir();
std::string SourceDir();
std::string BuildDir();

class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::filesystem::path& path() const { return path_; }
    std::string str() const { return path_.string(); }
    std::vector<std::string> files() const; // names of the files in it, sorted

private:
    std::filesystem::path path_;
};

// Records what the engine asks of its host.
class RecordingUi : public UserInterface {
public:
    bool yield() override {
        ++yields;
        return !cancelAfterYields || yields < cancelAfterYields;
    }
    void setStatus(const std::string& caption) override { statuses.push_back(caption); }
    void showErrorReport(const std::string& text) override { reports.push_back(text); }
    std::string nowText() override { return "3/5/2024 2:07:31 PM"; }

    int yields = 0;
    int cancelAfterYields = 0; // 0: never cancel
    std::vector<std::string> statuses;
    std::vector<std::string> reports;
};

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& contents);

} // namespace quorvane::test
