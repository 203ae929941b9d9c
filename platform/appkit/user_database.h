#pragma once
// The system's user database (accounts and groups, through its name
// service), read with the re-entrant calls so any thread may ask.
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace kv::appkit {

struct user_account {
    uid_t uid = 0;
    gid_t gid = 0; // the primary group
    std::string name;
    std::string home;
};

std::optional<user_account> account_with_id(uid_t uid);
std::optional<user_account> account_named(const std::string& name);

// The names the group lists as its members (not the accounts whose primary
// group it is); nothing when the database does not know the group.
std::optional<std::vector<std::string>> group_member_names(gid_t gid);

// The accounts whose primary group is `gid`, as far as the database lists
// its accounts; nothing when they cannot be listed.
std::optional<std::vector<uid_t>> accounts_with_primary_group(gid_t gid);

} // namespace kv::appkit
