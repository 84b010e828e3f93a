#pragma once
#include <cstddef>
#include <string>

namespace quorvane {

// Appends a value as a quoted SQL string that keeps it on one line: ' and \ doubled or
// escaped, NUL, CR, LF and Ctrl-Z as backslash escapes.
void AppendQuoted(std::string& out, const char* data, std::size_t n);
// Appends raw bytes as a hex literal (0x...); the empty value as ''.
void AppendHex(std::string& out, const char* data, std::size_t n);
// Replaces line breaks outside quotes and comments-free text with CR LF, so that statements
// from the server (which use LF) match the file's line ends without touching literals.
std::string NormaliseLineEnds(const std::string& sql);
// Text for inside a /* */ comment: a "*/" in a name would end the comment early.
std::string CommentSafe(const std::string& text);

} // namespace quorvane
