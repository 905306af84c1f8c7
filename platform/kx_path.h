// Paths as text: their folder and name, read from the "/" separators alone (the file
// system is not asked).
#pragma once
#include <string>

namespace kxp {

// The folder of path: what comes before its last "/"; "." when it has none, "/" for a
// name right under the root.
std::string folder_of(const std::string &path);

// The name of path: what comes after its last "/" (all of it when it has none).
std::string name_of(const std::string &path);

}  // namespace kxp
