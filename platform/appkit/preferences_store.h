// User preferences: one flat key per setting, in two layers.
//
// Registered defaults answer for every key the user never set (and again
// after a key is removed); they live in memory only and are never written.
// Stored values are what the user set; each change is written to the file at
// once, atomically (a temporary file renamed over the old one), so a crash
// never leaves a half-written file. The store may be used from any thread.
//
// The file is shared with other processes (the console program, a second
// window). A write takes an exclusive lock on a lock file beside it
// ("<file>.lock"), reads the file again, changes only the keys it was given
// and replaces the file, so no other process's key is lost. Reads see other
// processes' writes: when the file changed since it was last read (another
// inode, size or time), it is read again first. Values whose write failed
// stay in memory over what the file holds until a later write stores it;
// the write failure handler hears of each failed write.
//
// The file decides what the programs run (the open-with program) and where
// they write, so it is read and written only when no other user can have
// planted or redirected it (platform/appkit/trusted_paths.h): it and its
// folder belong to the user or root and no other user can write them, and
// links on the way are followed only when they are as trusted. A file that
// fails the rule, or that is not a regular file (a device, a FIFO, a
// socket, a folder), is neither read nor replaced, and no lock file is made
// beside it; its values then live in memory only and not_used_reason() says
// why. Folders on the way are made only inside folders that pass the rule
// (root whose HOME names another user's home makes nothing there). A file
// that cannot be read whole (larger than max_file_bytes, unreadable to its
// user, a read that fails) is never replaced either, so no setting in it is
// lost: the values live in memory, and not_used_reason() says why. With no
// path (no home folder was found) nothing is read or written.
//
// A file its user may not write (made read-only) is left as it is: a write
// fails ("Permission denied"). Root, whom the system lets write any file, is
// held to the mode bits too, as the user the file's owner, group or other
// bits speak for. A replaced file keeps its owner and group (where root
// replaces it), its permission bits and its access list, and never grants
// more than before, not for an instant: no setuid, setgid or sticky bit is
// carried over, and the new file is private until its list is in place. A
// new file is private to its user (a default access list of its folder is
// not taken). Nothing of this reads /proc. A path that is a symbolic link (a dotfiles
// repository) stays one: the write replaces the file the link leads to, in
// that file's folder, and the lock file sits beside that file.
//
// The file is UTF-8 text, one "key=t:value" line per stored key, where t is
// i (integer), b (boolean) or s (string, with backslash escapes). It is
// outside input, edited by hand at times: a key's line is written back as it
// stands until the key is set or removed, and a line whose value does not
// parse (b:2, i:1.5) or that its key's kind does not read is not read
// (value_not_read); lines without a key are skipped, and a file larger than
// max_file_bytes is not read at all (and not replaced). For a key whose
// registered default is a flag, the text after any of the three kinds is
// read as an on/off value (parse_preference_on_off: "b:on", "i:1", "s:No").
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include <sys/stat.h>
#include <vector>

#include "platform/appkit/trusted_paths.h"

using preference_value = std::variant<int64_t, bool, std::string>;

class preferences_store {
public:
    static constexpr std::size_t max_file_bytes = 4u << 20;
    static constexpr std::size_t max_key_bytes = 256;

    // kelvane/preferences in the user's config folder ($XDG_CONFIG_HOME,
    // else ~/.config, the home folder from the user database where HOME is
    // not an absolute path); empty when there is no home folder.
    static std::string default_path();

    // Reads the stored values of `path`; a missing or unreadable file means
    // that nothing is stored yet. An empty path: values in memory only.
    explicit preferences_store(std::string path = default_path());

    preferences_store(const preferences_store&) = delete;
    preferences_store& operator=(const preferences_store&) = delete;

    const std::string& path() const { return path_; }

    // Why the file was not used when it was last read, in plain words ("owned
    // by another user", "not a regular file", "no home folder was found",
    // "it could not be read: Permission denied"); empty when it was used or
    // does not exist yet.
    std::string not_used_reason() const;

    // Adds to (or replaces in) the defaults layer. Nothing is written.
    void register_defaults(const std::map<std::string, preference_value>& defaults);

    // The stored value, else the registered default, else nothing. A stored
    // value of another kind than the registered default is read only when
    // it converts without a guess (text holding a whole number as a number),
    // else the default answers (value_not_read). Where the default is a flag,
    // the answer is a flag: the stored value's text read as on or off
    // (whatever its kind), else the default.
    std::optional<preference_value> value(const std::string& key) const;
    // Whether a value of the key is stored (a line of the file whose value
    // parses, or one set here); where the default is a flag, one that is
    // read as on or off.
    bool is_stored(const std::string& key) const;
    // What the file holds for `key` when the reads above answer with the
    // registered default instead, as the file holds it ("b:2", "i:1.5",
    // "s:x" where the default is a number, "s:maybe" where it is a flag);
    // nothing otherwise.
    std::optional<std::string> value_not_read(const std::string& key) const;

    // Typed reads with the usual conversions between the three kinds (a
    // number or text as a flag by parse_preference_on_off, anything else
    // false); a key with no value reads as 0, false or "".
    int64_t integer(const std::string& key) const;
    bool boolean(const std::string& key) const;
    std::string string(const std::string& key) const;

    // Stores a value and writes the file. The value is kept in memory even
    // when the file cannot be written; the result says whether it was.
    // A key that is empty, too long or holds a blank, '=', '#' or a control
    // character is refused (false, nothing changes).
    bool set(const std::string& key, const preference_value& value);
    // Stores all the values and writes the file once; when any key is
    // refused, nothing changes (false). When the write fails, *failure (when
    // given) takes its reason, as the write failure handler hears it.
    bool set_all(const std::vector<std::pair<std::string, preference_value>>& values, std::string* failure = nullptr);
    // Removes a stored value, or a line whose value was not read (the
    // registered default answers again).
    bool remove(const std::string& key);

    // Reads the key's current value from the file (the stored value, else the
    // registered default, else nothing) and stores what `change` makes of it,
    // in one step no other writer comes between. Returns the value read;
    // *written says whether the file was written.
    std::optional<preference_value>
    exchange(const std::string& key,
             const std::function<preference_value(const std::optional<preference_value>&)>& change,
             bool* written = nullptr);

    static bool is_valid_key(const std::string& key);

    // Called after every write of the file that failed (the values stay in
    // memory), with the reason: the system's ("Permission denied", "File too
    // large") or why the file is not used ("owned by another user"); on the
    // writing thread, outside the store's lock. Empty: none.
    void set_write_failure_handler(std::function<void(const std::string& reason)> handler);

private:
    // What identifies one version of the file (it is replaced, never
    // rewritten in place); `exists` false for no readable file.
    struct file_version {
        bool exists = false;
        uint64_t device = 0, inode = 0, size = 0;
        int64_t modified_ns = 0, changed_ns = 0;
        bool operator==(const file_version&) const = default;
    };
    using changes = std::map<std::string, std::optional<preference_value>>; // nullopt: removed

    static file_version version_of(const struct stat& st);
    // With mutex_ held: reads the file again when it changed.
    void refresh() const;
    // With mutex_ held: reads the file at `at` (found again when null), and
    // returns it open when it is there and trusted.
    kv::appkit::trusted_file load(const kv::appkit::trusted_location* at = nullptr) const;
    // What the path shows now (its links followed by the system).
    file_version current_version() const;
    // With mutex_ held: under the file lock, reads the file with the unsaved
    // changes over it, adds what `decide` changes in view of it, and replaces
    // the file. Returns an empty string, or why the file was not written.
    std::string write_changes(const std::function<void(changes&)>& decide);
    // Replaces the file at `at` (`old`, open to read; not open when there
    // is none) by one holding the lines of `lines` as they stand and
    // `values` for the other keys; an empty string, or why it was not
    // replaced.
    static std::string replace_file(const kv::appkit::trusted_location& at, const kv::appkit::trusted_file& old,
                                    const std::map<std::string, preference_value>& values,
                                    const std::map<std::string, std::string>& lines);
    // Hands a failed write's reason to the handler (without mutex_ held) and
    // to *failure; whether the write succeeded.
    bool report_write(const std::string& reason, std::string* failure = nullptr);
    std::optional<preference_value> current_locked(const std::string& key) const;
    // With mutex_ held: whether the key's registered default is a flag.
    bool flag_key_locked(const std::string& key) const;
    // With mutex_ held: the key's value as the file holds it ("b:on"), or as
    // it will hold the value set here; nothing when none is stored.
    std::optional<std::string> held_line_locked(const std::string& key) const;

    std::string path_;
    mutable std::mutex mutex_;
    std::map<std::string, preference_value> defaults_;
    mutable std::map<std::string, preference_value> stored_; // the file's values with the unsaved ones over them
    // The values of the file's lines as they stand ("b:on", "i:1.5"), by key,
    // for the keys not changed here since it was read; a value that did not
    // parse is here alone.
    mutable std::map<std::string, std::string> lines_;
    mutable file_version loaded_;
    mutable std::string not_used_; // why the file was not read, at the last load
    changes unsaved_;              // written to memory, not yet to the file
    std::mutex handler_mutex_;
    std::function<void(const std::string&)> write_failed_;
};

// The integer a value reads as (booleans 1 and 0, text in decimal, else 0).
int64_t preference_integer(const preference_value& value);

// A decimal integer with an optional sign and surrounding blanks, and nothing
// else; nothing when the text is not one or does not fit in 64 bits.
std::optional<int64_t> parse_preference_integer(std::string_view text);

// What an on/off text says: on for 1, yes, true and on, off for 0, no,
// false and off, in any letter case; nothing for anything else (blanks
// around one of these included). --set and the preferences file's flags are
// read by it alone.
std::optional<bool> parse_preference_on_off(std::string_view text);

// Equality of two texts ignoring the case of ASCII letters.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);
