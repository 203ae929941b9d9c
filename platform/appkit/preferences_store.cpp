#include "platform/appkit/preferences_store.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/appkit/file_io.h"
#include "platform/appkit/folders.h"
#include "platform/appkit/unique_fd.h"

namespace appkit = kv::appkit;
using appkit::unique_fd;

namespace {

// Why nothing is read or written when the store has no file.
constexpr const char* no_file_reason = "no home folder was found";

std::string escape(const std::string& text)
{
    static const char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c < 0x20 || c == 0x7f) {
                out += "\\x";
                out += hex[c >> 4];
                out += hex[c & 15];
            } else {
                out += ch;
            }
        }
    }
    return out;
}

int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::optional<std::string> unescape(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        if (++i >= text.size())
            return std::nullopt;
        switch (text[i]) {
        case '\\':
            out += '\\';
            break;
        case 'n':
            out += '\n';
            break;
        case 'r':
            out += '\r';
            break;
        case 't':
            out += '\t';
            break;
        case 'x': {
            if (i + 2 >= text.size())
                return std::nullopt;
            const int hi = hex_digit(text[i + 1]);
            const int lo = hex_digit(text[i + 2]);
            if (hi < 0 || lo < 0)
                return std::nullopt;
            out += static_cast<char>(hi * 16 + lo);
            i += 2;
            break;
        }
        default:
            return std::nullopt;
        }
    }
    return out;
}

// Parses "t:payload" into `out`; false when the line's value is not valid.
bool parse_value(std::string_view text, preference_value& out)
{
    if (text.size() < 2 || text[1] != ':')
        return false;
    const std::string_view payload = text.substr(2);
    switch (text[0]) {
    case 'i':
        if (const std::optional<int64_t> v = parse_preference_integer(payload)) {
            out.emplace<int64_t>(*v);
            return true;
        }
        return false;
    case 'b':
        if (payload != "1" && payload != "0")
            return false;
        out.emplace<bool>(payload == "1");
        return true;
    case 's':
        if (std::optional<std::string> v = unescape(payload)) {
            out.emplace<std::string>(std::move(*v));
            return true;
        }
        return false;
    default:
        return false;
    }
}

std::string format_value(const preference_value& value)
{
    if (const auto* i = std::get_if<int64_t>(&value))
        return "i:" + std::to_string(*i);
    if (const auto* b = std::get_if<bool>(&value))
        return *b ? "b:1" : "b:0";
    return "s:" + escape(std::get<std::string>(value));
}

bool write_all(int fd, const std::string& data)
{
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool is_key_text(std::string_view key)
{
    if (key.empty() || key.size() > preferences_store::max_key_bytes)
        return false;
    for (const char ch : key) {
        const auto c = static_cast<unsigned char>(ch);
        if (c <= 0x20 || c == 0x7f || c == '=' || c == '#')
            return false;
    }
    return true;
}

// The values of a file's lines that parse, and every line's value as the
// file holds it ("b:2", "i:1"); the last line of a key decides.
struct parsed_file {
    std::map<std::string, preference_value> values;
    std::map<std::string, std::string> lines;
};

parsed_file parse_file(std::string_view rest)
{
    parsed_file parsed;
    while (!rest.empty()) {
        const std::size_t eol = rest.find('\n');
        std::string_view line = rest.substr(0, eol);
        rest = eol == std::string_view::npos ? std::string_view() : rest.substr(eol + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.empty() || line.front() == '#')
            continue;
        const std::size_t eq = line.find('=');
        if (eq == std::string_view::npos || !is_key_text(line.substr(0, eq)))
            continue;
        std::string key(line.substr(0, eq));
        preference_value value;
        if (parse_value(line.substr(eq + 1), value))
            parsed.values[key] = std::move(value);
        else
            parsed.values.erase(key);
        parsed.lines[std::move(key)] = std::string(line.substr(eq + 1));
    }
    return parsed;
}

// Whether `value` reads as a value of the kind `kind` is, as the typed reads
// take it, for a number or text (a flag is read from the line's text,
// on_off_of_line): anything as text; a whole number, a flag, or text holding
// a whole number as a number.
bool reads_as_kind_of(const preference_value& value, const preference_value& kind)
{
    if (std::holds_alternative<std::string>(kind))
        return true;
    if (const auto* text = std::get_if<std::string>(&value))
        return parse_preference_integer(*text).has_value();
    return true;
}

// What a line's value says as an on/off value: the text after its kind
// ("b:on", "i:0", "s:Yes"), a string's escapes undone, whatever the kind.
std::optional<bool> on_off_of_line(std::string_view line)
{
    if (line.size() < 2 || line[1] != ':')
        return std::nullopt;
    const std::string_view payload = line.substr(2);
    switch (line[0]) {
    case 'b':
    case 'i':
        return parse_preference_on_off(payload);
    case 's':
        if (const std::optional<std::string> text = unescape(payload))
            return parse_preference_on_off(*text);
        return std::nullopt;
    default:
        return std::nullopt;
    }
}

// 0 when this process may replace the file `st` describes (`name` in
// `folder`), else the errno of the refusal: the system must let it write the
// file, and so must the file's owner bits where root replaces it. The
// system's check passes any file for root, whom mode bits do not stop; but
// the mode bits are what a user sets to make the file read-only, so they
// answer for root too. A file root uses is root's own: one of another owner
// is not trusted and never reaches this. (For any other user the system's
// check, which also reads access lists, decides.)
int write_refusal(int folder, const std::string& name, const struct stat& st)
{
    if (::faccessat(folder, name.c_str(), W_OK, AT_EACCESS) != 0)
        return errno;
    if (::geteuid() != 0)
        return 0;
    return (st.st_mode & S_IWUSR) != 0 ? 0 : EACCES;
}

// Makes a file of a fresh name beside `name` in `folder`, private to the
// user; its name goes to *made. Not open, with errno saying why, when none
// could be made.
unique_fd make_temporary(int folder, const std::string& name, std::string* made)
{
    unique_fd fd;
    const int error = appkit::take_fresh_name([&](const std::string& random) {
        *made = name + "." + random;
        fd.reset(::openat(folder, made->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        return fd.get() >= 0 ? 0 : errno;
    });
    errno = error;
    return fd;
}

// Why a file that could not be read whole is not used.
std::string not_read_reason(int error)
{
    if (error == EFBIG)
        return "it is larger than " + std::to_string(preferences_store::max_file_bytes >> 20) + " MiB and was not read";
    return std::string("it could not be read: ") + std::strerror(error);
}

// What the file at a trusted location holds.
struct file_contents {
    appkit::trusted_file file; // open when there is a trusted regular file
    parsed_file parsed;
    std::string not_used; // why it is not used (not trusted, or not read whole); empty when read or missing
};

file_contents read_located(const appkit::trusted_location& at)
{
    file_contents contents;
    contents.file = appkit::open_trusted_file(at, O_RDONLY);
    if (contents.file.refusal) {
        contents.not_used = contents.file.refusal.describe();
        return contents;
    }
    if (contents.file.fd.get() < 0) {
        if (contents.file.error != ENOENT)
            contents.not_used = not_read_reason(contents.file.error);
        return contents;
    }
    std::string data;
    int error = EFBIG;
    if (contents.file.st.st_size >= 0 &&
        static_cast<uint64_t>(contents.file.st.st_size) <= preferences_store::max_file_bytes)
        error = appkit::read_whole_file(contents.file.fd.get(), preferences_store::max_file_bytes, &data);
    if (error != 0)
        contents.not_used = not_read_reason(error);
    else
        contents.parsed = parse_file(data);
    return contents;
}

} // namespace

std::optional<int64_t> parse_preference_integer(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    int64_t value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc() || ptr != end)
        return std::nullopt;
    return value;
}

std::optional<bool> parse_preference_on_off(std::string_view text)
{
    for (const char* on : {"1", "yes", "true", "on"})
        if (equals_ignoring_ascii_case(text, on))
            return true;
    for (const char* off : {"0", "no", "false", "off"})
        if (equals_ignoring_ascii_case(text, off))
            return false;
    return std::nullopt;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

std::string preferences_store::default_path()
{
    const std::string config = kv::appkit::config_folder();
    return config.empty() ? std::string() : config + "/kelvane/preferences";
}

preferences_store::preferences_store(std::string path) : path_(std::move(path))
{
    load();
}

bool preferences_store::is_valid_key(const std::string& key)
{
    return is_key_text(key);
}

preferences_store::file_version preferences_store::version_of(const struct stat& st)
{
    file_version v;
    v.exists = true;
    v.device = st.st_dev;
    v.inode = st.st_ino;
    v.size = static_cast<uint64_t>(st.st_size);
    v.modified_ns = int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
    v.changed_ns = int64_t{st.st_ctim.tv_sec} * 1000000000 + st.st_ctim.tv_nsec;
    return v;
}

appkit::trusted_file preferences_store::load(const appkit::trusted_location* located) const
{
    file_contents contents;
    if (path_.empty()) {
        contents.not_used = no_file_reason;
    } else {
        appkit::trusted_location found;
        if (!located) {
            found = appkit::locate_trusted(path_, false);
            located = &found;
        }
        if (located->refusal)
            contents.not_used = located->refusal.describe();
        else if (located->usable())
            contents = read_located(*located);
    }
    std::map<std::string, preference_value> values = std::move(contents.parsed.values);
    std::map<std::string, std::string> lines = std::move(contents.parsed.lines);
    for (const auto& [key, value] : unsaved_) {
        lines.erase(key);
        if (value)
            values[key] = *value;
        else
            values.erase(key);
    }
    stored_ = std::move(values);
    lines_ = std::move(lines);
    not_used_ = std::move(contents.not_used);
    // What the name shows now, also where nothing was read, so that only a
    // change makes it read again.
    loaded_ = contents.file.fd.get() >= 0 ? version_of(contents.file.st) : current_version();
    return std::move(contents.file);
}

preferences_store::file_version preferences_store::current_version() const
{
    struct stat st { };
    return !path_.empty() && ::stat(path_.c_str(), &st) == 0 ? version_of(st) : file_version{};
}

void preferences_store::refresh() const
{
    if (!(current_version() == loaded_))
        load();
}

std::string preferences_store::replace_file(const appkit::trusted_location& at, const appkit::trusted_file& old,
                                            const std::map<std::string, preference_value>& values,
                                            const std::map<std::string, std::string>& lines)
{
    // A file made read-only stays as it is (renaming over it would not ask).
    const bool exists = old.fd.get() >= 0;
    if (exists)
        if (const int refusal = write_refusal(at.folder.get(), at.name, old.st))
            return std::strerror(refusal);
    // A line not changed stays as the user wrote it, so that it reads the
    // same ("i:01" is not on or off, "i:1" is).
    std::map<std::string, std::string> out = lines;
    for (const auto& [key, value] : values)
        out.emplace(key, format_value(value));
    std::string data = "# Kelvane preferences: key=i:integer, key=b:0|1, key=s:text\n";
    for (const auto& [key, line] : out)
        data += key + "=" + line + "\n";

    std::string temp;
    unique_fd fd = make_temporary(at.folder.get(), at.name, &temp);
    if (fd.get() < 0)
        return std::strerror(errno);
    int error = write_all(fd.get(), data) ? 0 : errno;
    // The new file takes the old one's owner and group where the system lets
    // this user give them (root may; for anyone else a file of another owner
    // becomes theirs), then its rights, which a change of owner would clear
    // in part. A new file is private to its user.
    if (error == 0 && exists && (old.st.st_uid != ::geteuid() || old.st.st_gid != ::getegid())) {
        const bool given = ::fchown(fd.get(), old.st.st_uid, old.st.st_gid) == 0;
        static_cast<void>(given);
    }
    if (error == 0 && exists)
        error = appkit::give_rights_of(fd.get(), old.fd.get(), old.st);
    // A new file is private: a list its folder's default list gave it goes.
    if (error == 0 && !exists)
        error = appkit::remove_access_list(fd.get());
    if (error == 0 && ::fsync(fd.get()) != 0)
        error = errno;
    if (::close(fd.release()) != 0 && error == 0)
        error = errno;
    if (error == 0 && ::renameat(at.folder.get(), temp.c_str(), at.folder.get(), at.name.c_str()) != 0)
        error = errno;
    if (error != 0) {
        ::unlinkat(at.folder.get(), temp.c_str(), 0);
        return std::strerror(error);
    }
    // The rename reaches the disk with its folder.
    unique_fd folder(::openat(at.folder.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() >= 0)
        ::fsync(folder.get());
    return {};
}

std::string preferences_store::write_changes(const std::function<void(changes&)>& decide)
{
    // Writers that reach the file through a link and writers that name it
    // directly take the same lock, beside the file itself. The lock file is
    // made only beside a file that is used, never beside a device, a FIFO, a
    // file of another user or one that cannot be read whole.
    std::string reason = path_.empty() ? no_file_reason : std::string();
    appkit::trusted_location at;
    unique_fd lock;
    if (reason.empty()) {
        at = appkit::locate_trusted(path_, true);
        if (at.refusal)
            reason = at.refusal.describe();
        else if (at.error != 0)
            reason = std::strerror(at.error);
    }
    if (reason.empty()) {
        const appkit::trusted_file file = appkit::open_trusted_file(at, O_RDONLY);
        if (file.refusal)
            reason = file.refusal.describe();
        else if (file.error != 0 && file.error != ENOENT)
            reason = not_read_reason(file.error);
        else if (file.fd.get() >= 0 && static_cast<uint64_t>(file.st.st_size) > max_file_bytes)
            reason = not_read_reason(EFBIG);
    }
    if (reason.empty()) {
        // Held until its descriptor closes; another process's writer waits
        // here. A link in the lock file's place is never followed.
        lock.reset(::openat(at.folder.get(), (at.name + ".lock").c_str(),
                            O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
        if (lock.get() < 0)
            reason = std::strerror(errno);
    }
    while (reason.empty() && ::flock(lock.get(), LOCK_EX) != 0)
        if (errno != EINTR)
            reason = std::strerror(errno);

    // What the file holds now, with this process's unsaved changes over it;
    // a file that is not used, or was not read whole, is never replaced.
    const appkit::trusted_file old = load(reason.empty() ? &at : nullptr);
    if (reason.empty())
        reason = not_used_;
    changes change;
    decide(change);
    for (const auto& [key, value] : change) {
        unsaved_[key] = value;
        lines_.erase(key);
        if (value)
            stored_[key] = *value;
        else
            stored_.erase(key);
    }
    if (reason.empty())
        reason = replace_file(at, old, stored_, lines_);
    if (!reason.empty())
        return reason; // kept in memory until a later write stores it
    unsaved_.clear();
    loaded_ = current_version();
    return {};
}

std::string preferences_store::not_used_reason() const
{
    std::lock_guard lock(mutex_);
    return not_used_;
}

void preferences_store::set_write_failure_handler(std::function<void(const std::string& reason)> handler)
{
    std::lock_guard lock(handler_mutex_);
    write_failed_ = std::move(handler);
}

bool preferences_store::report_write(const std::string& reason, std::string* failure)
{
    if (reason.empty())
        return true;
    if (failure)
        *failure = reason;
    std::lock_guard lock(handler_mutex_);
    if (write_failed_)
        write_failed_(reason);
    return false;
}

bool preferences_store::flag_key_locked(const std::string& key) const
{
    const auto fallback = defaults_.find(key);
    return fallback != defaults_.end() && std::holds_alternative<bool>(fallback->second);
}

std::optional<std::string> preferences_store::held_line_locked(const std::string& key) const
{
    if (auto it = lines_.find(key); it != lines_.end())
        return it->second;
    if (auto it = stored_.find(key); it != stored_.end())
        return format_value(it->second);
    return std::nullopt;
}

std::optional<preference_value> preferences_store::current_locked(const std::string& key) const
{
    const auto fallback = defaults_.find(key);
    if (flag_key_locked(key)) {
        if (const std::optional<std::string> line = held_line_locked(key))
            if (const std::optional<bool> flag = on_off_of_line(*line))
                return *flag;
        return fallback->second;
    }
    if (auto it = stored_.find(key); it != stored_.end())
        if (fallback == defaults_.end() || reads_as_kind_of(it->second, fallback->second))
            return it->second;
    if (fallback != defaults_.end())
        return fallback->second;
    return std::nullopt;
}

void preferences_store::register_defaults(const std::map<std::string, preference_value>& defaults)
{
    std::lock_guard lock(mutex_);
    for (const auto& [key, value] : defaults)
        defaults_[key] = value;
}

std::optional<preference_value> preferences_store::value(const std::string& key) const
{
    std::lock_guard lock(mutex_);
    refresh();
    return current_locked(key);
}

bool preferences_store::is_stored(const std::string& key) const
{
    std::lock_guard lock(mutex_);
    refresh();
    if (flag_key_locked(key)) {
        const std::optional<std::string> line = held_line_locked(key);
        return line && on_off_of_line(*line);
    }
    return stored_.count(key) != 0;
}

std::optional<std::string> preferences_store::value_not_read(const std::string& key) const
{
    std::lock_guard lock(mutex_);
    refresh();
    const std::optional<std::string> line = held_line_locked(key);
    if (!line)
        return std::nullopt;
    const auto fallback = defaults_.find(key);
    const auto it = stored_.find(key);
    const bool read = flag_key_locked(key) ? on_off_of_line(*line).has_value()
                                           : it != stored_.end() && (fallback == defaults_.end() ||
                                                                     reads_as_kind_of(it->second, fallback->second));
    if (read)
        return std::nullopt;
    return line;
}

int64_t preference_integer(const preference_value& value)
{
    if (const auto* i = std::get_if<int64_t>(&value))
        return *i;
    if (const auto* b = std::get_if<bool>(&value))
        return *b ? 1 : 0;
    return parse_preference_integer(std::get<std::string>(value)).value_or(0);
}

int64_t preferences_store::integer(const std::string& key) const
{
    const auto v = value(key);
    return v ? preference_integer(*v) : 0;
}

bool preferences_store::boolean(const std::string& key) const
{
    const auto v = value(key);
    if (!v)
        return false;
    if (const auto* b = std::get_if<bool>(&*v))
        return *b;
    if (const auto* i = std::get_if<int64_t>(&*v))
        return parse_preference_on_off(std::to_string(*i)).value_or(false);
    return parse_preference_on_off(std::get<std::string>(*v)).value_or(false);
}

std::string preferences_store::string(const std::string& key) const
{
    const auto v = value(key);
    if (!v)
        return std::string();
    if (const auto* i = std::get_if<int64_t>(&*v))
        return std::to_string(*i);
    if (const auto* b = std::get_if<bool>(&*v))
        return *b ? "1" : "0";
    return std::get<std::string>(*v);
}

bool preferences_store::set(const std::string& key, const preference_value& value)
{
    return set_all({{key, value}});
}

bool preferences_store::set_all(const std::vector<std::pair<std::string, preference_value>>& values,
                                std::string* failure)
{
    for (const auto& kv : values)
        if (!is_valid_key(kv.first))
            return false;
    std::string reason;
    {
        std::lock_guard lock(mutex_);
        reason = write_changes([&](changes& change) {
            for (const auto& [key, value] : values)
                change[key] = value;
        });
    }
    return report_write(reason, failure);
}

bool preferences_store::remove(const std::string& key)
{
    std::string reason;
    {
        std::lock_guard lock(mutex_);
        refresh();
        if (stored_.count(key) == 0 && lines_.count(key) == 0)
            return true;
        reason = write_changes([&](changes& change) { change[key] = std::nullopt; });
    }
    return report_write(reason);
}

std::optional<preference_value>
preferences_store::exchange(const std::string& key,
                            const std::function<preference_value(const std::optional<preference_value>&)>& change,
                            bool* written)
{
    std::optional<preference_value> before;
    bool ok = false;
    if (is_valid_key(key)) {
        std::string reason;
        {
            std::lock_guard lock(mutex_);
            reason = write_changes([&](changes& c) {
                before = current_locked(key);
                c[key] = change(before);
            });
        }
        ok = report_write(reason);
    }
    if (written)
        *written = ok;
    return before;
}
