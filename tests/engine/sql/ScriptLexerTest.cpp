/*
 * Checks ScriptLexer, which pulls a SQL script through a Source callback and cuts it into
 * statements, each with the line where its text begins. It also checks the helpers
 * SplitSingleRowInsert, InsertTarget, FirstKeyword and HasInnerSemicolon. FromMemory feeds the
 * script in reads of a chosen size, and Lex drains next(), collecting text() and line(). One case
 * table is reused three ways: as written, with CRLF line ends, and concatenated and read in pieces
 * as small as one byte. So quotes, comments and DELIMITER changes must come out the same wherever
 * a read ends. Broken input and over-long statements surface as ScriptError carrying the offending
 * line.
 */
#include "engine/sql/ScriptLexer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <vector>

using namespace quorvane;

namespace {

// One statement as the lexer reports it; == and << let EXPECT_EQ compare whole vectors and print
// both sides on failure.
struct Stmt {
    std::string text;
    long long line;
    bool operator==(const Stmt& o) const { return text == o.text && line == o.line; }
};

std::ostream& operator<<(std::ostream& os, const Stmt& s) {
    return os << "{line " << s.line << ": \"" << s.text << "\"}";
}

// Hands out a script held in memory, at most piece bytes at a time.
ScriptLexer::Source FromMemory(std::string_view script, std::size_t piece = 1 << 20) {
    // The mutable capture keeps the read position between calls; once the script is used up, every
    // call returns 0, which ends the input. A 10-byte script with piece 4 gives reads of 4, 4, 2,
    // then 0. The string_view must outlive the returned Source.
    return [script, piece, at = std::size_t(0)](char* buffer, std::size_t size) mutable {
        // A read is bounded by the buffer size, the piece size and the bytes left, whichever is
        // smallest.
        std::size_t n = std::min({size, piece, script.size() - at});
        std::memcpy(buffer, script.data() + at, n);
        at += n;
        return n;
    };
}

// Cuts a script that arrives in pieces of the given size.
std::vector<Stmt> Lex(std::string_view script, std::size_t piece = 1 << 20, QuoteRules rules = {}) {
    // The same piece size is given as the lexer's second constructor argument.
    ScriptLexer lexer(FromMemory(script, piece), piece);
    // Default QuoteRules treat a backslash as an escape inside quotes, which is why the default
    // Lex of the sql-mode test throws.
    lexer.setQuoteRules(rules);
    std::vector<Stmt> out;
    while (lexer.next())
        out.push_back({lexer.text(), lexer.line()});
    return out;
}

struct Case {
    const char* name;
    std::string script;
    std::vector<Stmt> expected;
};

const std::vector<Case>& Cases() {
    static const std::vector<Case> cases = {
        // Quotes of all three kinds keep a ";" inside them.
        {"quotes",
         "SELECT 'a;b', \"c;d\", `e;f`;SELECT 2;",
         {{"SELECT 'a;b', \"c;d\", `e;f`", 1}, {"SELECT 2", 1}}},
        {"backslash escapes",
         "SELECT 'it\\'s; \\\\';SELECT \"say \\\"x;\\\"\";SELECT `a\\`;",
         {{"SELECT 'it\\'s; \\\\'", 1}, {"SELECT \"say \\\"x;\\\"\"", 1}, {"SELECT `a\\`", 1}}},
        {"doubled quotes",
         "SELECT 'it''s;', \"a\"\";\"\"b\", `we``ird;`;\nSELECT 1",
         {{"SELECT 'it''s;', \"a\"\";\"\"b\", `we``ird;`", 1}, {"SELECT 1", 2}}},
        {"dash dash comments",
         "-- heading; with a semicolon\nSELECT 1; -- trailing; note\nSELECT 2 --\n+ 3;\n"
         "SELECT 4 --\ttab;\n;",
         {{"SELECT 1", 2}, {"SELECT 2 \n+ 3", 3}, {"SELECT 4", 5}}},
        {"dash dash without a blank is not a comment",
         "SELECT 5--1;\nSELECT '--x', 6--x;",
         {{"SELECT 5--1", 1}, {"SELECT '--x', 6--x", 2}}},
        {"hash comments",
         "# whole line; here\nSELECT 1;# after; it\nSELECT '#kept', 2#gone;\n",
         {{"SELECT 1", 2}, {"SELECT '#kept', 2", 3}}},
        {"block comments dropped",
         "/* header;\n spanning; lines */\nSELECT/* inline; */1;\n/**/SELECT 2 /* end */;",
         {{"SELECT 1", 3}, {"SELECT 2", 4}}},
        {"executable comments kept",
         "/*!40101 SET NAMES utf8mb4 */;\n/*M!100100 SELECT 1 */;\n"
         "/*!40101 SET @a='*/;' */;\nSELECT 1 /*!, 2 */;",
         {{"/*!40101 SET NAMES utf8mb4 */", 1},
          {"/*M!100100 SELECT 1 */", 2},
          {"/*!40101 SET @a='*/;' */", 3},
          {"SELECT 1 /*!, 2 */", 4}}},
        {"delimiter double semicolon",
         "DELIMITER ;;\nCREATE TRIGGER t BEFORE INSERT ON x FOR EACH ROW BEGIN\n"
         "  SET @a = 1; SET @b = ';;'; END ;;\nDELIMITER ;\nSELECT 1;",
         {{"CREATE TRIGGER t BEFORE INSERT ON x FOR EACH ROW BEGIN\n"
           "  SET @a = 1; SET @b = ';;'; END",
           2},
          {"SELECT 1", 5}}},
        {"delimiter dollars and back",
         "delimiter $$\nCREATE PROCEDURE p() BEGIN SELECT 1; END$$\n"
         "CREATE FUNCTION f() RETURNS INT RETURN 1 $$\nDelimiter ;\nSELECT '$$';\n"
         "DELIMITER //\nSELECT 1//\nDELIMITER '%%'\nSELECT 2%%\nDELIMITER ;\n",
         {{"CREATE PROCEDURE p() BEGIN SELECT 1; END", 2},
          {"CREATE FUNCTION f() RETURNS INT RETURN 1", 3},
          {"SELECT '$$'", 5},
          {"SELECT 1", 7},
          {"SELECT 2", 9}}},
        {"delimiter only at a statement start",
         "SELECT 'x'\nDELIMITER ;;\nSELECT 1;\nSELECT delimiter;",
         {{"SELECT 'x'\nDELIMITER", 1}, {"SELECT 1", 3}, {"SELECT delimiter", 4}}},
        {"no trailing semicolon", "SELECT 1;\nSELECT 2", {{"SELECT 1", 1}, {"SELECT 2", 2}}},
        {"trailing blanks ignored", "SELECT 1;\n  \t\n   ", {{"SELECT 1", 1}}},
        {"nothing but blanks and comments", "\n  \n-- x\n/* y */\n;;\n", {}},
        {"empty file", "", {}},
        {"values keep empty and short lines",
         "INSERT INTO t VALUES('a\n\nb\n;\n-\n-- x\n# y\n/* z */\n');",
         {{"INSERT INTO t VALUES('a\n\nb\n;\n-\n-- x\n# y\n/* z */\n')", 1}}},
        {"line numbers",
         "\n\nSELECT 1;\n\nSELECT\n2;SELECT 3;\n\n\n'x\ny';SELECT 4",
         {{"SELECT 1", 3}, {"SELECT\n2", 5}, {"SELECT 3", 6}, {"'x\ny'", 9}, {"SELECT 4", 10}}},
        // The server keeps comments as part of a stored program's definition.
        {"comments kept inside stored programs",
         "DELIMITER ;;\nCREATE PROCEDURE p() BEGIN\n  -- counts; rows\n\n  # twice;;\n"
         "  SELECT 1 /* all;; */;\nEND;;\n/* between;; them */\n"
         "/*!50003 CREATE*/ /*!50017 DEFINER=`a`@`%`*/ /*!50003 TRIGGER t BEFORE INSERT ON x "
         "FOR EACH ROW -- c\nSET @a = 1 */;;\nDELIMITER ;\nSELECT /* gone */ 2 -- gone\n;",
         {{"CREATE PROCEDURE p() BEGIN\n  -- counts; rows\n\n  # twice;;\n"
           "  SELECT 1 /* all;; */;\nEND",
           2},
          {"/*!50003 CREATE*/ /*!50017 DEFINER=`a`@`%`*/ /*!50003 TRIGGER t BEFORE INSERT ON x "
           "FOR EACH ROW -- c\nSET @a = 1 */",
           9},
          {"SELECT  2", 12}}},
        {"byte order mark", "\xEF\xBB\xBFSELECT 1;", {{"SELECT 1", 1}}},
    };
    return cases;
}

TEST(ScriptLexer, CutsStatementsLikeTheCommandLineClient) {
    for (const Case& c : Cases())
        EXPECT_EQ(Lex(c.script), c.expected) << c.name;
}

// A CR goes before every LF; only CRs are removed from the results before comparing. The text may
// keep them, but line numbers must match exactly.
TEST(ScriptLexer, CrLfFilesGiveTheSameStatementsAsLfFiles) {
    for (const Case& c : Cases()) {
        std::string crlf;
        for (char ch : c.script) {
            if (ch == '\n') crlf += '\r';
            crlf += ch;
        }
        std::vector<Stmt> got = Lex(crlf);
        for (Stmt& s : got)
            s.text.erase(std::remove(s.text.begin(), s.text.end(), '\r'), s.text.end());
        EXPECT_EQ(got, c.expected) << c.name;
    }
}

// Every case except the byte order mark one is appended with ";\n" to close a trailing
// unterminated statement. One mark goes at the very front.
TEST(ScriptLexer, TinyPiecesGiveTheSameStatementsAsTheWholeFile) {
    std::string all;
    for (const Case& c : Cases())
        if (std::string_view(c.name) != "byte order mark") all += c.script + ";\n";
    all = "\xEF\xBB\xBF" + all;
    const std::vector<Stmt> whole = Lex(all);
    // Guards against both sides being empty, which would make the comparison pass trivially.
    ASSERT_GT(whole.size(), 30u);
    // Small and odd piece sizes split quotes, comment markers, delimiters and the mark across
    // reads.
    for (std::size_t piece : {1, 2, 3, 4, 5, 6, 7, 13})
        EXPECT_EQ(Lex(all, piece), whole) << "pieces of " << piece;
}

TEST(ScriptLexer, QuoteRulesFollowTheServersSqlMode) {
    const std::string script = "SELECT 'C:\\' AS a;\nSELECT \"x\\\" AS b;\n";
    QuoteRules noBackslash;
    noBackslash.backslashEscapes = false;
    // Without backslash escapes, 'C:\' closes at its second quote. With defaults the backslash
    // escapes it, the script ends inside a quote, and the lexer throws.
    EXPECT_EQ(Lex(script, 1 << 20, noBackslash),
              (std::vector<Stmt>{{"SELECT 'C:\\' AS a", 1}, {"SELECT \"x\\\" AS b", 2}}));
    EXPECT_THROW(Lex(script), ScriptError);

    QuoteRules ansi;
    ansi.ansiQuotes = true;
    // With ansiQuotes set and backslash escapes left on, the backslash before the closing double
    // quote does not escape it.
    EXPECT_EQ(Lex("SELECT \"x\\\" AS b;", 3, ansi),
              (std::vector<Stmt>{{"SELECT \"x\\\" AS b", 1}}));

    // The helpers take the same QuoteRules. Where 'a\' closes, the whole tuple is found and the
    // ";" counts as inner. Under defaults the quote stays open, so the split fails and no inner
    // semicolon is seen.
    SingleRowInsert ins;
    EXPECT_TRUE(SplitSingleRowInsert("INSERT INTO t VALUES('a\\', 'b')", ins, noBackslash));
    EXPECT_EQ(ins.tuple, "('a\\', 'b')");
    EXPECT_FALSE(SplitSingleRowInsert("INSERT INTO t VALUES('a\\', 'b')", ins));
    EXPECT_TRUE(HasInnerSemicolon("SELECT 'a\\'; SELECT 1", noBackslash));
    EXPECT_FALSE(HasInnerSemicolon("SELECT 'a\\'; SELECT 1"));
}

TEST(ScriptLexer, StatementInsideAnOpenExecutableCommentIsMarked) {
    // The ";" inside the executable comment cuts it. The first piece is flagged as ending inside
    // the comment, and the second piece closes it.
    std::string script = "/*!40101 SET @a=1; SET @b=2 */;SELECT 3;";
    ScriptLexer lexer(FromMemory(script));
    ASSERT_TRUE(lexer.next());
    EXPECT_EQ(lexer.text(), "/*!40101 SET @a=1");
    EXPECT_TRUE(lexer.endsInsideComment());
    ASSERT_TRUE(lexer.next());
    EXPECT_EQ(lexer.text(), "SET @b=2 */");
    EXPECT_FALSE(lexer.endsInsideComment());
    ASSERT_TRUE(lexer.next());
    EXPECT_FALSE(lexer.endsInsideComment());
    EXPECT_FALSE(lexer.next());
}

TEST(ScriptLexer, BrokenScriptsNameTheLine) {
    struct Broken {
        std::string script;
        long long line;
        const char* says;
    };
    const std::vector<Broken> cases = {
        {"SELECT 1;\nINSERT INTO t VALUES('abc;\n\n", 2, "quoted with '"},
        {"SELECT 1;\n\nSELECT \"abc\\\";", 3, "quoted with \""},
        {"SELECT `abc", 1, "quoted with `"},
        {"SELECT 1;\n/* never\nclosed ;", 2, "comment"},
        {"SELECT 1;\nDELIMITER\nSELECT 2;", 2, "DELIMITER"},
        {"SELECT 1;\nDELIMITER \\x\n", 2, "backslash"},
    };
    for (const Broken& b : cases) {
        for (std::size_t piece : {std::size_t(1), std::size_t(1) << 20}) {
            try {
                Lex(b.script, piece);
                ADD_FAILURE() << "no error for: " << b.script;
            } catch (const ScriptError& e) {
                EXPECT_EQ(e.line(), b.line) << b.script;
                EXPECT_NE(std::string(e.what()).find(b.says), std::string::npos) << e.what();
                EXPECT_NE(std::string(e.what()).find("line " + std::to_string(b.line)),
                          std::string::npos)
                    << e.what();
            }
        }
    }
}

// A complete statement before the open quote is still handed out; the error comes only on the next
// call.
TEST(ScriptLexer, StatementsBeforeABrokenEndStillArrive) {
    std::string script = "SELECT 1;\nSELECT 'open";
    ScriptLexer lexer(FromMemory(script));
    ASSERT_TRUE(lexer.next());
    EXPECT_EQ(lexer.text(), "SELECT 1");
    EXPECT_THROW(lexer.next(), ScriptError);
}

// A single-row insert is INSERT, in any case and possibly with IGNORE, then VALUES or VALUE. It
// has one parenthesised tuple of plain literals with only blanks after it. Parentheses and quotes
// inside strings do not end the tuple, and a backticked `values` table is not the keyword. The
// prefix loses the blank before the tuple. Several tuples, trailing clauses, calls, semicolons,
// comments, SELECT or SET forms, an open quote and REPLACE are all refused.
TEST(ScriptLexer, SingleRowInsertsAreRecognised) {
    struct Row {
        std::string statement;
        bool single;
        std::string prefix, tuple;
    };
    const std::vector<Row> rows = {
        {"INSERT INTO `t` VALUES('1', 'a')", true, "INSERT INTO `t` VALUES", "('1', 'a')"},
        {"insert into t (a,b) values (1,'x')  ", true, "insert into t (a,b) values", "(1,'x')"},
        {"INSERT IGNORE INTO db.t VALUE(NULL,0x0A,-1.5e3)", true, "INSERT IGNORE INTO db.t VALUE",
         "(NULL,0x0A,-1.5e3)"},
        {"INSERT INTO t VALUES('a)', ')(', 'it''s', 'b\\')')", true, "INSERT INTO t VALUES",
         "('a)', ')(', 'it''s', 'b\\')')"},
        {"INSERT INTO `values` VALUES(1)", true, "INSERT INTO `values` VALUES", "(1)"},
        {"INSERT INTO t VALUES(1),(2)", false, "", ""},
        {"INSERT INTO t VALUES (1), (2)", false, "", ""},
        {"INSERT INTO t VALUES(1) ON DUPLICATE KEY UPDATE a=1", false, "", ""},
        {"INSERT INTO t VALUES(1) RETURNING id", false, "", ""},
        {"INSERT INTO t VALUES(NOW())", false, "", ""},
        {"INSERT INTO t VALUES(1;2)", false, "", ""},
        {"INSERT INTO t SELECT * FROM u", false, "", ""},
        {"INSERT INTO t SET a=1", false, "", ""},
        {"INSERT INTO t VALUES('open)", false, "", ""},
        {"INSERT INTO t VALUES(1 /* c */)", false, "", ""},
        {"INSERT INTO t VALUES(1, 2 -- c\n)", false, "", ""},
        {"INSERTS INTO t VALUES(1)", false, "", ""},
        {"REPLACE INTO t VALUES(1)", false, "", ""},
        {"UPDATE t SET a=1", false, "", ""},
    };
    for (const Row& r : rows) {
        SingleRowInsert ins;
        // ASSERT stops the test, so a wrong answer is not followed by reading prefix and tuple.
        ASSERT_EQ(SplitSingleRowInsert(r.statement, ins), r.single) << r.statement;
        if (!r.single) continue;
        EXPECT_EQ(ins.prefix, r.prefix);
        EXPECT_EQ(ins.tuple, r.tuple);
    }
}

// InsertTarget reads schema and table from a prefix. It unquotes backticks, turning `a``b` into
// a`b. It skips modifiers, accepts a missing INTO and blanks around the dot, and leaves the schema
// empty when unqualified. It fails on an unclosed backtick.
TEST(ScriptLexer, InsertTargetsAndKeywords) {
    struct Target {
        std::string prefix, schema, table;
    };
    const std::vector<Target> targets = {
        {"INSERT INTO `t` VALUES", "", "t"},
        {"insert ignore into `d`.`a``b` values", "d", "a`b"},
        {"INSERT LOW_PRIORITY t VALUES", "", "t"},
        {"INSERT INTO db . tbl (a) VALUES", "db", "tbl"},
    };
    for (const Target& t : targets) {
        std::string schema, table;
        ASSERT_TRUE(InsertTarget(t.prefix, schema, table)) << t.prefix;
        EXPECT_EQ(schema, t.schema);
        EXPECT_EQ(table, t.table);
    }
    std::string schema, table;
    EXPECT_FALSE(InsertTarget("INSERT INTO `open VALUES", schema, table));

    // FirstKeyword skips leading blanks, looks inside both executable comment forms and
    // upper-cases the word; a statement starting with "(" gives an empty string.
    EXPECT_EQ(FirstKeyword("  insert into t"), "INSERT");
    EXPECT_EQ(FirstKeyword("/*!40101 SET NAMES utf8 */"), "SET");
    EXPECT_EQ(FirstKeyword("/*M!100100 call p() */"), "CALL");
    EXPECT_EQ(FirstKeyword("(SELECT 1)"), "");
    // Semicolons inside quotes of all three kinds do not count.
    EXPECT_FALSE(HasInnerSemicolon("SELECT ';', \";\", `;`"));
    EXPECT_TRUE(HasInnerSemicolon("BEGIN SELECT 1; END"));
}

} // namespace

TEST(ScriptLexer, AStatementOverTheLimitIsRefusedOrCutWithoutHoldingIt) {
    // A single 200000-byte quoted value, far over both limits below.
    const std::string huge = "INSERT INTO t VALUES ('" + std::string(200'000, 'a') + "');\n";
    const std::string script = "SET @a = 1;\n" + huge + "SELECT /* x */ 2;\n";
    // Refused as soon as it passes the limit: the reader has not gone far beyond it.
    std::size_t read = 0;
    // Wraps the source to count how many bytes the lexer actually pulled.
    auto counting = [&, source = FromMemory(script, 4096)](char* b, std::size_t n) mutable {
        const std::size_t got = source(b, n);
        read += got;
        return got;
    };
    ScriptLexer limited(counting, 4096);
    // The first statement fits under 10000 bytes; the second must throw with its own line, 2.
    limited.setStatementLimit(10'000);
    ASSERT_TRUE(limited.next());
    try {
        limited.next();
        FAIL() << "a statement over the limit went through";
    } catch (const ScriptError& e) {
        EXPECT_EQ(e.line(), 2);
        EXPECT_NE(std::string(e.what()).find("longer than 10000 bytes"), std::string::npos);
    }
    // Fewer than 20000 bytes read shows the lexer stops soon after passing the limit instead of
    // buffering the whole statement.
    EXPECT_LT(read, 20'000u);
    // Cut: the start of every statement, and the statements after it as they are.
    ScriptLexer cut(FromMemory(script, 4096), 4096);
    // With keepAtMost, an over-long statement is cut to its first 100 bytes but still read to its
    // end, so the statement after it starts where it should.
    cut.keepAtMost(100);
    std::vector<std::string> texts;
    while (cut.next())
        texts.push_back(cut.text());
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_EQ(texts[1], huge.substr(0, 100));
    EXPECT_EQ(texts[2], "SELECT  2"); // the comment still separates
}
