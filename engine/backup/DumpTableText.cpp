// Small readings of the server's table texts that decide how a table is written.
#include "engine/backup/DumpTableText.h"

#include <algorithm>
#include <cctype>

namespace quorvane::dump {

bool EnumHasEmptyMember(const std::string& columnType) {
    std::size_t i = columnType.find('(');
    if (i == std::string::npos) return false;
    // Members are quoted with '' for a quote inside; an empty one is '' between ( , or ).
    while (++i < columnType.size()) {
        if (columnType[i] != '\'') return false;
        std::size_t length = 0;
        for (++i; i < columnType.size(); ++i, ++length) {
            if (columnType[i] == '\\') {
                ++i;
            } else if (columnType[i] == '\'') {
                if (i + 1 < columnType.size() && columnType[i + 1] == '\'') {
                    ++i;
                    continue;
                }
                break;
            }
        }
        if (length == 0) return true;
        ++i; // now at "," or ")"
        if (i >= columnType.size() || columnType[i] != ',') return false;
    }
    return false;
}

bool TakeTableAutoIncrement(std::string& create, std::string& value) {
    // The table options follow the closing parenthesis of the column list, AUTO_INCREMENT
    // before any COMMENT that could hold the same words.
    const std::size_t options = create.rfind("\n)");
    if (options == std::string::npos) return false;
    static const std::string kKey = " AUTO_INCREMENT=";
    const std::size_t at = create.find(kKey, options);
    if (at == std::string::npos) return false;
    std::size_t end = at + kKey.size();
    while (end < create.size() && std::isdigit(static_cast<unsigned char>(create[end])))
        ++end;
    value = create.substr(at + kKey.size(), end - at - kKey.size());
    if (value.empty()) return false;
    create.erase(at, end - at);
    return true;
}

bool RowsLiveElsewhere(const std::string& engine) {
    std::string e = engine;
    for (char& c : e)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // A MERGE table shows the rows of its parts; the others show another server's rows, which a
    // restore would insert there.
    return e == "MRG_MYISAM" || e == "MRG_MARIA" || e == "FEDERATED" || e == "CONNECT" ||
           e == "SPIDER";
}

} // namespace quorvane::dump
