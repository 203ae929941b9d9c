#include "platform/appkit/user_database.h"

#include <cerrno>
#include <mutex>

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

namespace kv::appkit {

namespace {

// Runs a re-entrant lookup `call(buffer, size)` -> error with a buffer that
// grows until the entry fits; the lookup's error, 0 when it answered.
template <class Call>
int with_buffer(std::vector<char>& buffer, Call call)
{
    const long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    buffer.resize(hint > 0 ? static_cast<std::size_t>(hint) : 4096);
    for (;;) {
        const int error = call(buffer.data(), buffer.size());
        if (error != ERANGE || buffer.size() >= (std::size_t{1} << 24))
            return error;
        buffer.resize(buffer.size() * 2);
    }
}

// The account a re-entrant lookup `call(entry, buffer, size, found)` finds.
template <class Call>
std::optional<user_account> find_account(Call call)
{
    std::vector<char> buffer;
    passwd entry{};
    passwd* found = nullptr;
    if (with_buffer(buffer, [&](char* b, std::size_t n) { return call(&entry, b, n, &found); }) != 0 || !found)
        return std::nullopt;
    return user_account{entry.pw_uid, entry.pw_gid, entry.pw_name ? entry.pw_name : "",
                        entry.pw_dir ? entry.pw_dir : ""};
}

} // namespace

std::optional<user_account> account_with_id(uid_t uid)
{
    return find_account(
        [&](passwd* entry, char* b, std::size_t n, passwd** found) { return ::getpwuid_r(uid, entry, b, n, found); });
}

std::optional<user_account> account_named(const std::string& name)
{
    return find_account([&](passwd* entry, char* b, std::size_t n, passwd** found) {
        return ::getpwnam_r(name.c_str(), entry, b, n, found);
    });
}

std::optional<std::vector<std::string>> group_member_names(gid_t gid)
{
    std::vector<char> buffer;
    group entry{};
    group* found = nullptr;
    if (with_buffer(buffer, [&](char* b, std::size_t n) { return ::getgrgid_r(gid, &entry, b, n, &found); }) != 0 ||
        !found)
        return std::nullopt;
    std::vector<std::string> names;
    for (char** member = entry.gr_mem; member && *member; ++member)
        names.emplace_back(*member);
    return names;
}

std::optional<std::vector<uid_t>> accounts_with_primary_group(gid_t gid)
{
    // The listing walks one cursor that the process shares.
    static std::mutex listing;
    std::lock_guard lock(listing);
    std::vector<uid_t> uids;
    std::vector<char> buffer;
    ::setpwent();
    int error = 0;
    for (;;) {
        passwd entry{};
        passwd* found = nullptr;
        error = with_buffer(buffer, [&](char* b, std::size_t n) { return ::getpwent_r(&entry, b, n, &found); });
        if (error != 0 || !found)
            break;
        if (entry.pw_gid == gid)
            uids.push_back(entry.pw_uid);
    }
    ::endpwent();
    // The end of the list is ENOENT; anything else leaves the list unknown.
    if (error != 0 && error != ENOENT)
        return std::nullopt;
    return uids;
}

} // namespace kv::appkit
