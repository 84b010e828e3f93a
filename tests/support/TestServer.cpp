/*
 * Gives tests access to the MariaDB server the test run starts. The server's folder comes from
 * QUORVANE_TEST_SERVER_DIR, and its port from that folder's port file, read again on every call.
 * On top of this it builds connection details and backup requests, opens admin connections and
 * runs the stock client. It also takes snapshots of a database (checksums and create statements)
 * by which two databases can be compared. The rest finds the source, test-data and build folders,
 * makes temporary folders that remove themselves, and reads or writes whole files.
 */
#include "tests/support/TestServer.h"
#include "engine/platform/Platform.h"
#include "tests/support/HostShell.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>

namespace fs = std::filesystem;

namespace quorvane::test {

namespace {

std::string serverDir() {
    const char* dir = std::getenv("QUORVANE_TEST_SERVER_DIR");
    // Unset and empty both throw, so a missing server setup fails at once.
    if (!dir || !*dir) throw std::runtime_error("QUORVANE_TEST_SERVER_DIR is not set");
    return LocalPath(dir);
}

// Reads the first whitespace-separated word of the port file; a missing or empty file gives an
// empty string, which is reported as a server that is not running.
std::string port() {
    std::ifstream in(serverDir() + "/port");
    std::string p;
    in >> p;
    if (p.empty()) throw std::runtime_error("The test server is not running");
    return p;
}

// Quotes for a POSIX shell by replacing each single quote with '\'' ; for example, it's becomes
// 'it'\''s'.
std::string shellQuote(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

} // namespace

ConnectionDetails ServerDetails(const std::string& database) {
    return {"127.0.0.1", "quorvane", "pa;ss", database, port()};
}

std::string ConnectionStringFor(const std::string& database) {
    return BuildConnectionString(ServerDetails(database));
}

BackupRequest BackupRequestFor(const ConnectionDetails& details, const std::string& folder) {
    BackupRequest r;
    // Uses the database-first form of the connection string.
    r.connectionString = BuildConnectionStringDatabaseFirst(details);
    r.folder = folder;
    r.serverName = details.server;
    r.databaseName = details.database;
    return r;
}

BackupRequest BackupRequestFor(const std::string& database, const std::string& folder) {
    return BackupRequestFor(ServerDetails(database), folder);
}

std::unique_ptr<Connection> Admin() {
    auto c = std::make_unique<Connection>();
    c->open(ServerDetails(), false);
    return c;
}

void RecreateDatabase(const std::string& name) {
    auto c = Admin();
    c->execute("DROP DATABASE IF EXISTS " + QuoteIdentifier(name));
    c->execute("CREATE DATABASE " + QuoteIdentifier(name) + " CHARACTER SET utf8mb4");
}

void DropDatabase(const std::string& name) {
    Admin()->execute("DROP DATABASE IF EXISTS " + QuoteIdentifier(name));
}

int RunWithClient(const std::string& commandTemplate) {
    std::string client = "MYSQL_PWD='pa;ss' mariadb --no-defaults --protocol=tcp -h127.0.0.1 -P" +
                         port() + " -uquorvane";
    std::string cmd = commandTemplate;
    // Only the first "{mariadb}" is replaced; 9 is its length.
    auto at = cmd.find("{mariadb}");
    if (at != std::string::npos) cmd.replace(at, 9, client);
    return RunShell(cmd);
}

int RunMariadbClient(const std::string& scriptPath, const std::string& database) {
    // An empty database adds no argument, so the script picks its own database.
    std::string db = database.empty() ? "" : " " + shellQuote(database);
    return RunWithClient("{mariadb}" + db + " < " + shellQuote(scriptPath));
}

std::map<std::string, std::string> Checksums(const std::string& database) {
    auto c = Admin();
    std::map<std::string, std::string> out;
    auto tables =
        c->query("SELECT TABLE_NAME FROM information_schema.TABLES WHERE TABLE_SCHEMA = '" +
                 c->escape(database) + "' AND TABLE_TYPE = 'BASE TABLE'");
    for (auto& t : tables) {
        auto r = c->query("CHECKSUM TABLE " + QuoteIdentifier(database) + "." +
                          QuoteIdentifier(t[0]) + " EXTENDED");
        // A table with no CHECKSUM row maps to an empty string.
        out[t[0]] = r.empty() ? "" : r[0][1];
    }
    return out;
}

std::map<std::string, std::string> CreateStatements(const std::string& database) {
    auto c = Admin();
    c->execute("USE " + QuoteIdentifier(database));
    std::map<std::string, std::string> out;
    for (auto& t : c->query("SHOW FULL TABLES")) {
        // SHOW FULL TABLES gives the name and the type; only the type "VIEW" goes to SHOW CREATE
        // VIEW.
        bool view = t.size() > 1 && t[1] == "VIEW";
        auto r = c->query(std::string(view ? "SHOW CREATE VIEW " : "SHOW CREATE TABLE ") +
                          QuoteIdentifier(t[0]));
        std::string text = r.empty() ? "" : r[0][1];
        if (!view) {
            // The next AUTO_INCREMENT value is not part of the contents.
            auto at = text.find(" AUTO_INCREMENT=");
            if (at != std::string::npos) {
                // Removes from the space before AUTO_INCREMENT= up to the next space, so
                // "ENGINE=InnoDB AUTO_INCREMENT=7 DEFAULT" becomes "ENGINE=InnoDB DEFAULT". When
                // no space follows, it removes to the end.
                auto end = text.find(' ', at + 1);
                text.erase(at, end == std::string::npos ? std::string::npos : end - at);
            }
        }
        out[t[0]] = text;
    }
    return out;
}

int LoadSample(const std::string& sample, const std::string& asName) {
    std::vector<std::string> files;
    if (sample == "sakila")
        files = {"sakila/sakila-mv-schema.sql", "sakila/sakila-mv-data.sql"};
    else
        files = {sample + "/" + sample + ".sql"};
    // A whole-word match, so "world" is renamed but "worldwide" is not; lines starting with "--"
    // keep the old name.
    const std::regex name("\\b" + sample + "\\b");
    TempDir tmp;
    std::string script;
    for (auto& f : files) {
        std::istringstream in(ReadFile(TestDataDir() + "/" + f));
        std::string line;
        while (std::getline(in, line)) {
            if (line.rfind("--", 0) != 0) line = std::regex_replace(line, name, asName);
            script += line;
            script += '\n';
        }
    }
    // The script lives in tmp, which is only removed after the client has run and returned.
    std::string path = (tmp.path() / "sample.sql").string();
    WriteFile(path, script);
    return RunMariadbClient(path);
}

std::string SourceDir() {
    return LocalPath(QUORVANE_SOURCE_DIR);
}
std::string TestDataDir() {
    return LocalPath(QUORVANE_TESTDATA_DIR);
}
std::string BuildDir() {
    const char* d = std::getenv("QUORVANE_BUILD_DIR");
    // Unset gives an empty string.
    return d ? LocalPath(d) : "";
}

TempDir::TempDir() {
    std::random_device rd;
    // Under Wine, in a folder the host's shell commands reach too.
    const char* host = UnderWine() ? std::getenv("QUORVANE_HOST_TMP") : nullptr;
    // The process id and a random number keep apart the folders of parallel test processes and of
    // several TempDirs.
    path_ = (host && *host ? fs::path(LocalPath(host)) : fs::temp_directory_path()) /
            ("quorvane-test-" + std::to_string(platform::ProcessId()) + "-" + std::to_string(rd()));
    fs::create_directories(path_);
}

TempDir::~TempDir() {
    // Errors are swallowed through the error_code so the destructor never throws.
    std::error_code ec;
    fs::remove_all(path_, ec);
}

std::vector<std::string> TempDir::files() const {
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(path_))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string ReadFile(const std::string& path) {
    // Binary mode, here and in WriteFile, so line ends pass through unchanged.
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void WriteFile(const std::string& path, const std::string& contents) {
    std::ofstream out(path, std::ios::binary);
    out << contents;
}

} // namespace quorvane::test
