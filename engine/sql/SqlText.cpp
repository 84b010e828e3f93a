#include "engine/sql/SqlText.h"

#include <array>

namespace quorvane {

namespace {

// 0: copy as is; otherwise the character that follows the backslash or doubled quote.
constexpr std::array<char, 256> makeEscapes() {
    std::array<char, 256> t{};
    t[0] = '0';
    t['\n'] = 'n';
    t['\r'] = 'r';
    t[0x1a] = 'Z';
    t['\\'] = '\\';
    t['\''] = '\'';
    return t;
}
constexpr std::array<char, 256> kEscapes = makeEscapes();

} // namespace

void AppendQuoted(std::string& out, const char* data, std::size_t n) {
    out += '\'';
    // Bytes that need no escape are appended in runs starting at runStart, not one at a time. For
    // example, it's gives 'it''s': a quote is doubled, and every other escaped byte gets a
    // backslash.
    std::size_t runStart = 0;
    for (std::size_t i = 0; i < n; ++i) {
        char e = kEscapes[static_cast<unsigned char>(data[i])];
        if (!e) continue;
        out.append(data + runStart, i - runStart);
        out += data[i] == '\'' ? '\'' : '\\';
        out += e;
        runStart = i + 1;
    }
    out.append(data + runStart, n - runStart);
    out += '\'';
}

void AppendHex(std::string& out, const char* data, std::size_t n) {
    if (n == 0) {
        out += "''";
        return;
    }
    static const char digits[] = "0123456789ABCDEF";
    std::size_t at = out.size();
    // Sizes the output once, with 2 characters for 0x plus 2 per byte, then writes in place; the
    // bytes 1F A0 give 0x1FA0.
    out.resize(at + 2 + 2 * n);
    char* p = out.data() + at;
    *p++ = '0';
    *p++ = 'x';
    for (std::size_t i = 0; i < n; ++i) {
        unsigned char c = static_cast<unsigned char>(data[i]);
        *p++ = digits[c >> 4];
        *p++ = digits[c & 15];
    }
}

std::string NormaliseLineEnds(const std::string& sql) {
    std::string out;
    out.reserve(sql.size() + 64);
    char quote = 0;
    for (std::size_t i = 0; i < sql.size(); ++i) {
        char c = sql[i];
        if (quote) {
            out += c;
            // A backslash in ' or " text carries the next byte with it, so an escaped quote does
            // not end the text; backticks take no escapes.
            if (c == '\\' && quote != '`' && i + 1 < sql.size()) {
                out += sql[++i];
            } else if (c == quote) {
                quote = 0;
            }
            continue;
        }
        if (c == '\'' || c == '"' || c == '`') {
            quote = c;
        } else if (c == '\n' && (i == 0 || sql[i - 1] != '\r')) {
            out += '\r';
        }
        out += c;
    }
    return out;
}

std::string CommentSafe(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        out += text[i];
        if (text[i] == '*' && i + 1 < text.size() && text[i + 1] == '/') out += ' ';
    }
    return out;
}

} // namespace quorvane
