#pragma once
// Finds where a view, trigger or routine reads another database.
#include <string>
#include <vector>

namespace quorvane {

// The databases other than `current` that the definition names as the first part of a dotted
// name (`db`.`t`, db.t, `db`.`t`.`c`, db.f(...)), in the order first met. Only names in
// `databases` count, and a two-part name whose first part is one of `localNames` (a table or
// view of this database, so most likely a table.column) does not. Strings and comments are
// skipped; the server's own schemas, which exist everywhere, are never reported.
std::vector<std::string> OtherDatabases(const std::string& definition, const std::string& current,
                                        const std::vector<std::string>& databases,
                                        const std::vector<std::string>& localNames);

} // namespace quorvane
