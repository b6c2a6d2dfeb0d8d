#pragma once

#include <string>
#include <string_view>

namespace tolvin {

// Names of work folders and half-built packages carry their owner: "<pid>@<host>+". A name's
// owner is gone when it was made on this machine by a process that no longer runs; files of
// other machines (a shared home or workspace) are never judged.
std::string OwnerTag();

// name starts with prefix followed by an owner tag, and that owner is gone.
bool OwnerIsGone(std::string_view name, std::string_view prefix);

}  // namespace tolvin
