#include "platform/appkit/preferences_store.h"
#include "platform/appkit/trusted_paths.h"
#include "tests/support/table_rows.h"
#include "tests/support/temp_folder.h"
#include "tests/support/waits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <csignal>
#include <cstddef>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <ucontext.h>
#include <unistd.h>

namespace {

using kv::test_support::folder_reach;
using kv::test_support::table_rows;
using kv::test_support::temp_folder;

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const std::string& path, const std::string& data)
{
    std::ofstream(path, std::ios::binary) << data;
}

std::vector<std::string> folder_entries(const std::string& path)
{
    std::vector<std::string> names;
    if (DIR* d = ::opendir(path.c_str())) {
        while (dirent* e = ::readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                names.push_back(e->d_name);
        ::closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST(PreferencesStore, DefaultsAnswerButAreNeverWritten)
{
    temp_folder dir;
    const std::string path = dir.path() + "/sub/kelvane/preferences";
    {
        preferences_store store(path);
        store.register_defaults({{"a_int", int64_t{7}}, {"a_bool", true}, {"a_text", std::string("generic")}});
        EXPECT_EQ(store.integer("a_int"), 7);
        EXPECT_TRUE(store.boolean("a_bool"));
        EXPECT_EQ(store.string("a_text"), "generic");
        EXPECT_FALSE(store.is_stored("a_int"));
        EXPECT_FALSE(store.value("missing").has_value());
        EXPECT_EQ(store.integer("missing"), 0);
        EXPECT_FALSE(store.boolean("missing"));
        EXPECT_EQ(store.string("missing"), "");

        ASSERT_TRUE(store.set("a_int", int64_t{9}));
        EXPECT_EQ(store.integer("a_int"), 9);
        EXPECT_TRUE(store.is_stored("a_int"));
    }
    const std::string data = read_file(path);
    EXPECT_NE(data.find("a_int=i:9\n"), std::string::npos);
    EXPECT_EQ(data.find("a_bool"), std::string::npos);
    EXPECT_EQ(data.find("a_text"), std::string::npos);
    // No temporary file is left beside it, only the writers' lock file.
    EXPECT_EQ(folder_entries(dir.path() + "/sub/kelvane"),
              (std::vector<std::string>{"preferences", "preferences.lock"}));

    preferences_store again(path);
    again.register_defaults({{"a_int", int64_t{7}}});
    EXPECT_EQ(again.integer("a_int"), 9);
    ASSERT_TRUE(again.remove("a_int"));
    EXPECT_EQ(again.integer("a_int"), 7);
    EXPECT_EQ(preferences_store(path).value("a_int"), std::nullopt);
}

TEST(PreferencesStore, ValuesSurviveARoundTrip)
{
    temp_folder dir;
    const std::string path = dir.path() + "/preferences";
    const std::string awkward = std::string("line1\nline2\\x\r\t=#\x01 end ", 21) + std::string(1, '\0') + "\xc3\xa9";
    struct row {
        const char* key;
        preference_value value;
    };
    const row rows[] = {
        {"int_zero", int64_t{0}},  {"int_negative", int64_t{-42}}, {"int_large", int64_t{INT64_MAX}},
        {"bool_true", true},       {"bool_false", false},          {"text_empty", std::string()},
        {"text_awkward", awkward},
    };
    {
        preferences_store store(path);
        for (const row& r : rows)
            ASSERT_TRUE(store.set(r.key, r.value)) << r.key;
    }
    preferences_store store(path);
    for (const row& r : rows)
        EXPECT_EQ(store.value(r.key), r.value) << r.key;
}

TEST(PreferencesStore, ConvertsBetweenKinds)
{
    temp_folder dir;
    preferences_store store(dir.path() + "/p");
    struct row {
        preference_value value;
        int64_t as_int;
        bool as_bool;
        const char* as_text;
    };
    // A flag is read from a number or text as an on/off value, anything
    // else as false.
    const row rows[] = {
        {int64_t{5}, 5, false, "5"},
        {int64_t{1}, 1, true, "1"},
        {int64_t{0}, 0, false, "0"},
        {true, 1, true, "1"},
        {false, 0, false, "0"},
        {std::string("12"), 12, false, "12"},
        {std::string(" -3 "), -3, false, " -3 "},
        {std::string("1"), 1, true, "1"},
        {std::string("YES"), 0, true, "YES"},
        {std::string("true"), 0, true, "true"},
        {std::string("On"), 0, true, "On"},
        {std::string("no"), 0, false, "no"},
        {std::string("OFF"), 0, false, "OFF"},
        {std::string(" on"), 0, false, " on"},
        {std::string("12abc"), 0, false, "12abc"},
    };
    for (const row& r : rows) {
        ASSERT_TRUE(store.set("k", r.value));
        EXPECT_EQ(store.integer("k"), r.as_int);
        EXPECT_EQ(store.boolean("k"), r.as_bool);
        EXPECT_EQ(store.string("k"), r.as_text);
    }
}

TEST(PreferencesStore, RefusesBadKeys)
{
    temp_folder dir;
    preferences_store store(dir.path() + "/p");
    for (const std::string& key : std::vector<std::string>{"", "a b", "a=b", "#a", "a\nb", std::string(300, 'k')})
        EXPECT_FALSE(store.set(key, int64_t{1})) << key;
    EXPECT_TRUE(store.set(std::string(256, 'k'), int64_t{1}));
}

TEST(PreferencesStore, SkipsWhatDoesNotParse)
{
    temp_folder dir;
    const std::string path = dir.path() + "/p";
    write_file(path, "# comment\n"
                     "good_int=i:12\r\n"
                     "bad_int=i:12x\n"
                     "overflow=i:99999999999999999999\n"
                     "bad_bool=b:yes\n"
                     "bad_escape=s:abc\\q\n"
                     "cut_escape=s:abc\\x4\n"
                     "unknown_kind=z:1\n"
                     "no_equals\n"
                     "=s:empty key\n"
                     "good_text=s:a\\x41\\n\n"
                     "good_int=i:13\n"
                     "last=b:1");
    preferences_store store(path);
    EXPECT_EQ(store.value("good_int"), preference_value(int64_t{13}));
    EXPECT_EQ(store.value("good_text"), preference_value(std::string("aA\n")));
    EXPECT_EQ(store.value("last"), preference_value(true));
    for (const char* key : {"bad_int", "overflow", "bad_bool", "bad_escape", "cut_escape", "unknown_kind", "no_equals"})
        EXPECT_FALSE(store.is_stored(key)) << key;
}

// A file edited by hand: a line of a key whose value does not parse is not
// read (the registered default answers) and neither is a value of another
// kind than the default's that does not convert without a guess; the store
// says what the file holds for either, and writes every line back as it
// stands when it writes the file for another key. Setting or removing the
// key replaces the line.
TEST(PreferencesStore, AValueItCannotReadAnswersWithTheDefaultAndStaysInTheFile)
{
    temp_folder dir;
    const std::string path = dir.path() + "/p";
    struct row {
        const char* key;
        std::vector<const char*> values;       // its lines' values, in the file's order
        preference_value fallback;             // the registered default
        std::optional<preference_value> reads; // nothing: read as the default
        std::optional<std::string> not_read;
    };
    const row rows[] = {
        // Lines whose value does not parse.
        {"flag_two", {"b:2"}, true, std::nullopt, "b:2"},
        {"flag_word", {"b:x"}, false, std::nullopt, "b:x"},
        {"flag_negative", {"b:-1"}, true, std::nullopt, "b:-1"},
        {"number_word", {"i:x"}, int64_t{7}, std::nullopt, "i:x"},
        {"number_fraction", {"i:1.5"}, int64_t{7}, std::nullopt, "i:1.5"},
        {"number_overflow", {"i:99999999999999999999"}, int64_t{7}, std::nullopt, "i:99999999999999999999"},
        {"text_escape", {"s:abc\\q"}, std::string("d"), std::nullopt, "s:abc\\q"},
        {"unknown_kind", {"z:1"}, int64_t{7}, std::nullopt, "z:1"},
        // Values of another kind than the default's.
        {"text_for_number", {"s:x"}, int64_t{7}, std::nullopt, "s:x"},
        {"number_for_flag", {"i:2"}, false, std::nullopt, "i:2"},
        {"text_for_flag", {"s:maybe"}, true, std::nullopt, "s:maybe"},
        {"digits_for_number", {"s:12"}, int64_t{7}, std::string("12"), std::nullopt},
        {"flag_for_number", {"b:1"}, int64_t{7}, true, std::nullopt},
        {"word_flag_for_number", {"b:on"}, int64_t{7}, std::nullopt, "b:on"},
        {"number_for_text", {"i:5"}, std::string("d"), int64_t{5}, std::nullopt},
        // Where the default is a flag, the text after any kind is read as on
        // or off, and only one of the on/off words is.
        {"one_for_flag", {"i:1"}, false, true, std::nullopt},
        {"word_for_flag", {"s:No"}, true, false, std::nullopt},
        {"word_number_for_flag", {"i:on"}, false, true, std::nullopt},
        {"word_flag_for_flag", {"b:Yes"}, false, true, std::nullopt},
        {"escaped_word_for_flag", {"s:\\x6fff"}, true, false, std::nullopt},
        {"padded_one_for_flag", {"i:01"}, false, std::nullopt, "i:01"},
        {"blank_one_for_flag", {"i: 1"}, false, std::nullopt, "i: 1"},
        {"empty_for_flag", {"s:"}, true, std::nullopt, "s:"},
        // A line that parses is read as it stands and kept as it stands.
        {"blank_number", {"i: 5"}, int64_t{7}, int64_t{5}, std::nullopt},
        // The last line of a key decides.
        {"twice", {"b:2", "b:1"}, false, true, std::nullopt},
        {"again", {"b:1", "b:2"}, false, std::nullopt, "b:2"},
    };
    std::string file = "# edited by hand\n";
    std::map<std::string, preference_value> defaults;
    for (const row& r : rows) {
        for (const char* value : r.values)
            file += std::string(r.key) + "=" + value + "\n";
        defaults[r.key] = r.fallback;
    }
    write_file(path, file + "unregistered=b:2\n");
    preferences_store store(path);
    store.register_defaults(defaults);
    for (const row& r : rows) {
        SCOPED_TRACE(r.key);
        EXPECT_EQ(store.value(r.key), r.reads ? *r.reads : r.fallback);
        EXPECT_EQ(store.value_not_read(r.key), r.not_read);
        // A flag's line counts as stored when it is read.
        if (std::holds_alternative<bool>(r.fallback)) {
            EXPECT_EQ(store.is_stored(r.key), r.reads.has_value());
        }
    }
    EXPECT_EQ(store.value("unregistered"), std::nullopt);
    EXPECT_EQ(store.value_not_read("unregistered"), std::optional<std::string>("b:2"));

    // Written for another key, the file keeps every line it could not read.
    ASSERT_TRUE(store.set("other", int64_t{1}));
    const std::string rewritten = read_file(path);
    for (const char* line : {"flag_two=b:2\n",
                             "flag_word=b:x\n",
                             "flag_negative=b:-1\n",
                             "number_word=i:x\n",
                             "number_fraction=i:1.5\n",
                             "number_overflow=i:99999999999999999999\n",
                             "text_escape=s:abc\\q\n",
                             "unknown_kind=z:1\n",
                             "text_for_number=s:x\n",
                             "number_for_flag=i:2\n",
                             "text_for_flag=s:maybe\n",
                             "again=b:2\n",
                             "twice=b:1\n",
                             "word_flag_for_number=b:on\n",
                             "word_number_for_flag=i:on\n",
                             "padded_one_for_flag=i:01\n",
                             "blank_one_for_flag=i: 1\n",
                             "empty_for_flag=s:\n",
                             "blank_number=i: 5\n",
                             "unregistered=b:2\n",
                             "other=i:1\n"})
        EXPECT_NE(rewritten.find(std::string("\n") + line), std::string::npos) << line << " in\n" << rewritten;

    // Set or removed, the key's line goes.
    ASSERT_TRUE(store.set("flag_two", false));
    ASSERT_TRUE(store.remove("number_word"));
    ASSERT_TRUE(store.remove("unregistered"));
    const std::string after = read_file(path);
    EXPECT_NE(after.find("\nflag_two=b:0\n"), std::string::npos) << after;
    EXPECT_EQ(after.find("flag_two=b:2"), std::string::npos) << after;
    EXPECT_EQ(after.find("number_word="), std::string::npos) << after;
    EXPECT_EQ(after.find("unregistered="), std::string::npos) << after;
    EXPECT_NE(after.find("\nflag_word=b:x\n"), std::string::npos) << after;
    preferences_store again(path);
    again.register_defaults(defaults);
    EXPECT_EQ(again.value_not_read("flag_two"), std::nullopt);
    EXPECT_EQ(again.value("flag_two"), preference_value(false));
    EXPECT_EQ(again.value_not_read("number_word"), std::nullopt);
    EXPECT_EQ(again.value_not_read("flag_word"), std::optional<std::string>("b:x"));
}

// Each failed write keeps the value in memory and tells the handler why.
TEST(PreferencesStore, KeepsTheValueWhenTheFileCannotBeWritten)
{
    struct row {
        const char* what;
        std::function<std::string(const std::string& dir)> make; // the store's path
        const char* reason;
    };
    const row rows[] = {
        {"the parent is a plain file",
         [](const std::string& dir) {
             write_file(dir + "/blocker", "");
             return dir + "/blocker/p";
         },
         "Not a directory"},
        {"links in a circle",
         [](const std::string& dir) {
             ::symlink("b", (dir + "/a").c_str());
             ::symlink("a", (dir + "/b").c_str());
             return dir + "/a";
         },
         "Too many levels of symbolic links"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        temp_folder dir;
        preferences_store store(r.make(dir.path()));
        std::vector<std::string> reasons;
        store.set_write_failure_handler([&](const std::string& reason) { reasons.push_back(reason); });
        EXPECT_FALSE(store.set("k", int64_t{3}));
        EXPECT_EQ(store.integer("k"), 3);
        bool written = true;
        store.exchange(
            "n", [](const auto&) { return int64_t{1}; }, &written);
        EXPECT_FALSE(written);
        EXPECT_FALSE(store.remove("k"));
        EXPECT_EQ(reasons, std::vector<std::string>(3, r.reason));
        store.set_write_failure_handler({});
        EXPECT_FALSE(store.set("k", int64_t{4}));
        EXPECT_EQ(reasons.size(), 3u);
    }
    // A write that succeeds says nothing.
    temp_folder dir;
    preferences_store store(dir.path() + "/p");
    int failures = 0;
    store.set_write_failure_handler([&](const std::string&) { ++failures; });
    EXPECT_TRUE(store.set("k", int64_t{3}));
    EXPECT_EQ(failures, 0);
}

std::string octal(mode_t mode)
{
    char text[16];
    std::snprintf(text, sizeof text, "0%o", static_cast<unsigned>(mode));
    return text;
}

constexpr uid_t nobody = 65534;

// Writes `text` to `path` with `mode` (and, when `owner` is not -1, that
// owner and group); what stat says of the file then.
struct stat made_file(const std::string& path, const std::string& text, mode_t mode, uid_t owner = uid_t(-1))
{
    write_file(path, text);
    struct stat st { };
    if ((owner != uid_t(-1) && ::chown(path.c_str(), owner, owner) != 0) || ::chmod(path.c_str(), mode) != 0 ||
        ::stat(path.c_str(), &st) != 0)
        ADD_FAILURE() << "cannot make " << path;
    return st;
}

// The lines of a colon-separated account file (/etc/passwd, /etc/group),
// each split into its fields.
std::vector<std::vector<std::string>> account_file(const std::string& path)
{
    std::vector<std::vector<std::string>> lines;
    std::istringstream in(read_file(path));
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> fields;
        std::istringstream parts(line);
        for (std::string field; std::getline(parts, field, ':');)
            fields.push_back(field);
        if (!line.empty() && line.back() == ':')
            fields.emplace_back();
        lines.push_back(fields);
    }
    return lines;
}

// Whether the runner's own group holds no account but the runner and root,
// as the system's account files say (read here, not asked of the store's
// own check): it lists no other member, and no other account has it as its
// primary group. Root's group does; an ordinary user's own group usually
// does, a group such as "users" or nogroup does not, and a file that group
// may write is refused as writable by other users. So is one of a group the
// files do not list (a container started with an arbitrary gid): nothing
// says who else is in it.
bool own_group_is_private()
{
    const auto passwd = account_file("/etc/passwd");
    const std::string runner = std::to_string(::geteuid()), group = std::to_string(::getegid());
    const auto only_runner_or_root = [&](const std::vector<std::string>& account) {
        return account.size() > 2 && (account[2] == runner || account[2] == "0");
    };
    for (const auto& account : passwd)
        if (account.size() > 3 && account[3] == group && !only_runner_or_root(account))
            return false;
    for (const auto& entry : account_file("/etc/group")) {
        if (entry.size() < 3 || entry[2] != group)
            continue;
        std::istringstream members(entry.size() > 3 ? entry[3] : "");
        for (std::string name; std::getline(members, name, ',');) {
            const auto account =
                std::find_if(passwd.begin(), passwd.end(), [&](const auto& a) { return !a.empty() && a[0] == name; });
            if (account == passwd.end() || !only_runner_or_root(*account))
                return false;
        }
        return true;
    }
    return false; // a group the file does not list
}

// Runs `check` (0 when it holds) in a child process as the ordinary user
// `nobody`, to whom `chown_paths` are given first, with the group `group`
// (root's by default: nobody's own group is also other accounts' primary
// group, so what it may write, others may write too); the child's result.
int as_nobody(const std::vector<std::string>& chown_paths, const std::function<int()>& check, gid_t group = 0)
{
    for (const std::string& p : chown_paths)
        if (::chown(p.c_str(), nobody, group) != 0)
            return 20;
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0)
            ::_exit(10);
        ::_exit(check());
    }
    int status = 0;
    if (!kv::test_support::wait_for_end(pid, &status, "the child process as nobody") || !WIFEXITED(status))
        return 30;
    return WEXITSTATUS(status);
}

// A preferences file its user made read-only is left as it is, although its
// folder would let a new file be renamed over it: the same file (not one
// renamed over it), its mode and what it holds, with "Permission denied" for
// the notice. Root, whom the system lets write any file, is held to the mode
// bits as well; the tests run as root, so both users are tried.
TEST(PreferencesStore, AFileMadeReadOnlyIsNotReplaced)
{
    const bool root = ::geteuid() == 0;
    table_rows tally("needs root, to act as the ordinary user nobody");
    for (const mode_t mode : {mode_t{0444}, mode_t{0400}, mode_t{0464}}) {
        SCOPED_TRACE("mode " + octal(mode));
        // A file its group may write, where that group is shared with other
        // users, is refused before it is read at all, as the next test shows.
        const bool group_writable_by_others = (mode & S_IWGRP) != 0 && !own_group_is_private();
        const char* const shared_group = "the runner's group is shared with other accounts, or not listed";
        const bool as_runner = tally.runs(!group_writable_by_others, shared_group);
        // Nobody runs it with root's group, which holds no one else.
        const bool by_nobody = tally.runs(root);
        if (!as_runner && !by_nobody)
            continue;
        // Given to nobody where they can reach it.
        temp_folder dir("kv_prefs_", folder_reach::other_users);
        ASSERT_FALSE(dir.path().empty());
        const std::string path = dir.path() + "/p";
        const std::string held = "fileNameOptions_sequenceStart=i:7\n";
        const struct stat before = made_file(path, held, mode);
        // What the user sees; 0 when it holds.
        auto check = [&]() -> int {
            preferences_store store(path);
            std::vector<std::string> reasons;
            store.set_write_failure_handler([&](const std::string& r) { reasons.push_back(r); });
            bool written = true;
            const auto taken = store.exchange(
                "fileNameOptions_sequenceStart", [](const auto& v) { return preference_integer(*v) + 1; }, &written);
            if (written || !taken || preference_integer(*taken) != 7)
                return 1;
            if (store.set("k", int64_t{2}) || store.integer("k") != 2 ||
                store.integer("fileNameOptions_sequenceStart") != 8)
                return 2; // kept in memory for this run
            if (reasons != std::vector<std::string>(2, "Permission denied"))
                return 3;
            if (read_file(path) != held)
                return 4;
            struct stat st { };
            if (::stat(path.c_str(), &st) != 0 || st.st_ino != before.st_ino || (st.st_mode & 07777) != mode)
                return 5;
            return 0;
        };
        // As whoever runs the tests (root here and in CI).
        if (as_runner) {
            EXPECT_EQ(check(), 0) << (root ? "as root" : "as an ordinary user");
        }
        if (by_nobody) { // and as an ordinary user owning the folder and the file
            EXPECT_EQ(as_nobody({dir.path(), path}, check), 0) << "as nobody";
        }
    }
}

// A file that may be written is replaced (a new file renamed over it) and
// keeps its permission bits, but never a setuid, setgid or sticky bit, which
// would grant more on a data file than it did. A file of another user is
// neither read nor replaced, whatever its mode says (root, who may write it,
// would otherwise write where that user points it). A new file is private
// to its user.
TEST(PreferencesStore, AReplacedFileKeepsItsMode)
{
    struct row {
        mode_t mode;
        bool nobodys; // the file is nobody's (tried as root)
        bool replaced;
        mode_t after;
    } const rows[] = {
        {0600, false, true, 0600},  {0644, false, true, 0644},  {0640, false, true, 0640},  {0664, false, true, 0664},
        {04644, false, true, 0644}, {02640, false, true, 0640}, {01600, false, true, 0600}, {06755, false, true, 0755},
        {0666, true, false, 0666},  {0662, true, false, 0662},  {0644, true, false, 0644},  {0660, true, false, 0660},
    };
    table_rows tally("needs root, to give the file to nobody");
    const bool group_private = own_group_is_private();
    for (const row& r : rows) {
        if (!tally.runs(!r.nobodys || ::geteuid() == 0))
            continue;
        SCOPED_TRACE(std::string(r.nobodys ? "nobody's file" : "own file") + ", mode " + octal(r.mode));
        temp_folder dir;
        // The runner's own file that its group may write, where that group
        // is shared with other users (run as an ordinary user whose group
        // others have too), is another user's to write: neither read nor
        // replaced.
        const bool others_may_write = !r.nobodys && (r.mode & S_IWGRP) != 0 && !group_private;
        const bool replaced = r.replaced && !others_may_write;
        const std::string path = dir.path() + "/p";
        const struct stat before = made_file(path, "k=i:1\n", r.mode, r.nobodys ? nobody : uid_t(-1));
        EXPECT_EQ(preferences_store(path).set("k", int64_t{2}), replaced);
        struct stat st { };
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_ino != before.st_ino, replaced);
        EXPECT_EQ(st.st_mode & 07777, r.after);
        EXPECT_EQ(st.st_uid, before.st_uid);
        EXPECT_EQ(st.st_gid, before.st_gid);
        EXPECT_EQ(preferences_store(path).integer("k"), replaced ? 2 : r.nobodys || others_may_write ? 0 : 1);
        if (!replaced) {
            EXPECT_EQ(read_file(path), "k=i:1\n");
        }
    }
    temp_folder dir;
    const std::string path = dir.path() + "/new/p";
    ASSERT_TRUE(preferences_store(path).set("k", int64_t{1}));
    struct stat st { };
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// A preferences file linked into place (a dotfiles repository) stays a link:
// the write goes to the file the links lead to, replaced in its own folder.
TEST(PreferencesStore, WritesThroughSymbolicLinksToTheirTarget)
{
    struct row {
        const char* name;
        std::vector<std::pair<std::string, std::string>> links; // link (in config), what it holds
        bool target_exists;
    };
    const row rows[] = {
        {"absolute link", {{"p", "@/repo/p"}}, true},
        {"relative link", {{"p", "../repo/p"}}, true},
        {"link to a link", {{"p", "q"}, {"q", "@/repo/p"}}, true},
        {"link to a file not made yet", {{"p", "../repo/p"}}, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        temp_folder dir;
        ASSERT_EQ(::mkdir((dir.path() + "/config").c_str(), 0700), 0);
        ASSERT_EQ(::mkdir((dir.path() + "/repo").c_str(), 0700), 0);
        const std::string target = dir.path() + "/repo/p";
        if (r.target_exists)
            write_file(target, "old=i:1\n");
        for (const auto& [link, to] : r.links) {
            const std::string holds = to[0] == '@' ? dir.path() + to.substr(1) : to;
            ASSERT_EQ(::symlink(holds.c_str(), (dir.path() + "/config/" + link).c_str()), 0);
        }
        const std::string path = dir.path() + "/config/p";
        preferences_store store(path);
        EXPECT_EQ(store.integer("old"), r.target_exists ? 1 : 0);
        ASSERT_TRUE(store.set("k", int64_t{7}));
        EXPECT_TRUE(store.set("s", std::string("x")));

        struct stat st { };
        ASSERT_EQ(::lstat(path.c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link was replaced by a file";
        EXPECT_NE(read_file(target).find("k=i:7\n"), std::string::npos) << read_file(target);
        EXPECT_EQ(preferences_store(target).integer("k"), 7);
        EXPECT_EQ(preferences_store(path).string("s"), "x");
        // Nothing left behind but the lock beside the file.
        std::vector<std::string> links;
        for (const auto& l : r.links)
            links.push_back(l.first);
        std::sort(links.begin(), links.end());
        EXPECT_EQ(folder_entries(dir.path() + "/config"), links);
        EXPECT_EQ(folder_entries(dir.path() + "/repo"), (std::vector<std::string>{"p", "p.lock"}));
    }

    // Links that go round in a circle: nothing is written, the value is kept.
    temp_folder dir;
    ASSERT_EQ(::symlink("b", (dir.path() + "/a").c_str()), 0);
    ASSERT_EQ(::symlink("a", (dir.path() + "/b").c_str()), 0);
    preferences_store store(dir.path() + "/a");
    EXPECT_FALSE(store.set("k", int64_t{3}));
    EXPECT_EQ(store.integer("k"), 3);
    EXPECT_EQ(folder_entries(dir.path()), (std::vector<std::string>{"a", "b"}));
}

// The lock file beside a linked-to file may sit in a folder others can
// write: a link planted under its name is not followed, so no file is made
// or opened where it points; the write fails and the value stays in memory.
TEST(PreferencesStore, ALinkInPlaceOfTheLockFileIsNotFollowed)
{
    temp_folder dir;
    ASSERT_EQ(::mkdir((dir.path() + "/shared").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((dir.path() + "/own").c_str(), 0700), 0);
    write_file(dir.path() + "/shared/p", "k=i:1\n");
    ASSERT_EQ(::symlink((dir.path() + "/shared/p").c_str(), (dir.path() + "/p").c_str()), 0);
    ASSERT_EQ(::symlink((dir.path() + "/own/made").c_str(), (dir.path() + "/shared/p.lock").c_str()), 0);
    preferences_store store(dir.path() + "/p");
    EXPECT_FALSE(store.set("k", int64_t{2}));
    EXPECT_EQ(store.integer("k"), 2);
    EXPECT_EQ(folder_entries(dir.path() + "/own"), std::vector<std::string>{});
    EXPECT_EQ(read_file(dir.path() + "/shared/p"), "k=i:1\n");
}

// What the tree under a folder holds, without following links: each entry
// with its kind, inode, owner, mode, and a regular file's text. Equal before
// and after means nothing was made, replaced or changed there.
std::map<std::string, std::string> tree_snapshot(const std::string& root)
{
    std::map<std::string, std::string> entries;
    std::vector<std::string> folders{root};
    while (!folders.empty()) {
        const std::string folder = folders.back();
        folders.pop_back();
        for (const std::string& name : folder_entries(folder)) {
            const std::string path = folder + "/" + name;
            struct stat st { };
            if (::lstat(path.c_str(), &st) != 0)
                continue;
            std::string what = std::to_string(st.st_ino) + " " + std::to_string(st.st_uid) + " " + octal(st.st_mode);
            if (S_ISREG(st.st_mode))
                what += " " + read_file(path);
            if (S_ISDIR(st.st_mode))
                folders.push_back(path);
            entries[path] = what;
        }
    }
    return entries;
}

// An access list as the system stores it (system.posix_acl_access).
struct acl_entry {
    uint16_t tag, rights;
    uint32_t id;
};
std::string access_list(std::initializer_list<acl_entry> entries)
{
    std::string list;
    const auto put = [&](uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            list += static_cast<char>((value >> (8 * i)) & 0xff);
    };
    put(2, 4);
    for (const acl_entry& e : entries) {
        put(e.tag, 2);
        put(e.rights, 2);
        put(e.id, 4);
    }
    return list;
}
constexpr uint16_t acl_user_obj = 1, acl_user = 2, acl_group_obj = 4, acl_mask = 0x10, acl_other = 0x20;
constexpr uint32_t acl_no_id = 0xffffffff;

// Who runs the store and who the other user is; the folder the case is
// built in belongs to the one who runs it.
struct users {
    uid_t runner;
    uid_t other; // 0 when there is none to act as
    const char* name;
    bool possible = true; // the tests' user can act as the runner and the other
};

// The users to try: root with nobody as the other user, and nobody with a
// user the system does not list. Run as an ordinary user, the tests try
// that user alone, with no other user to act as, and nobody not at all.
std::vector<users> users_to_try()
{
    if (::geteuid() != 0)
        return {{::geteuid(), 0, "as an ordinary user"}, {nobody, 54321, "as nobody", false}};
    return {{0, nobody, "as root"}, {nobody, 54321, "as nobody"}};
}

// The group the cases give what `id` owns: the account's number, as nobody's
// group is nobody's, except for an ordinary user running the tests, who can
// give only a group of their own.
gid_t group_of(uid_t id)
{
    return id == ::geteuid() && id != 0 ? ::getegid() : id;
}

// Runs `check` in a child process as `uid` (its groups dropped); what it
// returns (empty when all held) comes back.
std::string run_as(uid_t uid, const std::function<std::string()>& check)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return "no pipe";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        std::string out = "could not become the user";
        if (uid == ::geteuid() || (::setgroups(0, nullptr) == 0 && ::setgid(uid) == 0 && ::setuid(uid) == 0))
            out = check();
        const ssize_t written = ::write(fds[1], out.data(), out.size());
        ::_exit(written == static_cast<ssize_t>(out.size()) ? 0 : 1);
    }
    ::close(fds[1]);
    std::string out;
    kv::test_support::read_to_end(fds[0], &out, "the child process");
    ::close(fds[0]);
    int status = 0;
    if (!kv::test_support::wait_for_end(pid, &status, "the child process") || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0)
        out += " (the child did not end well)";
    return out;
}

// What a case is built of, made by root before the user looks.
struct builder {
    std::string dir; // the case's folder, the runner's
    users who;
    std::string at(const std::string& name) const { return dir + "/" + name; }
    void folder(const std::string& name, uid_t owner, mode_t mode) const
    {
        if (::mkdir(at(name).c_str(), 0700) != 0 || ::chown(at(name).c_str(), owner, group_of(owner)) != 0 ||
            ::chmod(at(name).c_str(), mode) != 0)
            ADD_FAILURE() << "cannot make " << at(name);
    }
    void file(const std::string& name, uid_t owner, gid_t group, mode_t mode,
              const std::string& text = planted_text) const
    {
        write_file(at(name), text);
        if (::chown(at(name).c_str(), owner, group_of(group)) != 0 || ::chmod(at(name).c_str(), mode) != 0)
            ADD_FAILURE() << "cannot make " << at(name);
    }
    void link(const std::string& name, const std::string& to, uid_t owner) const
    {
        if (::symlink(to.c_str(), at(name).c_str()) != 0 || ::lchown(at(name).c_str(), owner, group_of(owner)) != 0)
            ADD_FAILURE() << "cannot make " << at(name);
    }
    // What another user would put there: the open-with program that would
    // run after every save, and a key the test looks for.
    static constexpr const char* planted_text = "planted=i:1\n"
                                                "saveToOptions_openWithApp=b:1\n"
                                                "saveToOptions_openWithAppPath=s:/tmp/.config/evil.sh\n";
};

// Whether access lists can be set where the tests make their folders of
// that reach.
bool access_lists_work(folder_reach reach = folder_reach::owner_only)
{
    temp_folder dir("kv_prefs_", reach);
    write_file(dir.path() + "/f", "");
    const std::string list = access_list({{acl_user_obj, 6, acl_no_id},
                                          {acl_user, 4, nobody},
                                          {acl_group_obj, 4, acl_no_id},
                                          {acl_mask, 4, acl_no_id},
                                          {acl_other, 4, acl_no_id}});
    return ::setxattr((dir.path() + "/f").c_str(), "system.posix_acl_access", list.data(), list.size(), 0) == 0;
}

// A preferences file that another user could have planted or can redirect
// is neither read nor written, nor is anything it leads to; no lock file is
// made beside it; the values live in memory; and the store says why, in
// the words the notice shows. Tried as root, who has the most to lose
// (the system lets root write any file), and as an ordinary user.
TEST(PreferencesStore, AFileAnotherUserCanPlantOrRedirectIsNotUsed)
{
    const bool lists = access_lists_work(folder_reach::other_users);
    struct row {
        const char* what;
        std::function<std::string(const builder&)> make; // the path the store is given
        const char* reason;                              // "@" stands for the case's folder
        bool needs_root = false;
        bool needs_lists = false;
        bool needs_other = true; // a second user: run as root only
    };
    const row rows[] = {
        {"another user's home, its config folder missing (root with that user's HOME)",
         [](const builder& b) {
             b.folder("home", b.who.other, 0755);
             return b.at("home/.config/kelvane/p");
         },
         "the folder @/home is owned by another user"},
        {"another user's config folder, the program's folder missing",
         [](const builder& b) {
             b.folder("home", b.who.other, 0755);
             b.folder("home/.config", b.who.other, 0755);
             return b.at("home/.config/kelvane/p");
         },
         "the folder @/home/.config is owned by another user"},
        {"a missing folder in a folder others can write",
         [](const builder& b) {
             b.folder("w", b.who.runner, 0777);
             return b.at("w/kelvane/p");
         },
         "the folder @/w is writable by other users", false, false, false},
        {"a file in another user's folder",
         [](const builder& b) {
             b.folder("theirs", b.who.other, 0755);
             b.file("theirs/p", b.who.runner, b.who.runner, 0644);
             return b.at("theirs/p");
         },
         "the folder @/theirs is owned by another user"},
        {"another user's link to a file of the user's",
         [](const builder& b) {
             b.folder("cfg", b.who.runner, 0755);
             b.file("victim", b.who.runner, b.who.runner, 0644, "victim=i:1\n");
             b.link("cfg/p", b.at("victim"), b.who.other);
             return b.at("cfg/p");
         },
         "the link @/cfg/p is owned by another user"},
        {"another user's link in a sticky folder anyone can write",
         [](const builder& b) {
             b.folder("s", 0, 01777);
             b.file("victim", b.who.runner, b.who.runner, 0644, "victim=i:1\n");
             b.link("s/p", b.at("victim"), b.who.other);
             return b.at("s/p");
         },
         "the link @/s/p is owned by another user"},
        {"the user's own link in a sticky folder anyone can write",
         [](const builder& b) {
             b.folder("s", 0, 01777);
             b.file("victim", b.who.runner, b.who.runner, 0644, "victim=i:1\n");
             b.link("s/p", b.at("victim"), b.who.runner);
             return b.at("s/p");
         },
         "the folder @/s is writable by other users", true, false, false},
        {"a file in a folder others can write",
         [](const builder& b) {
             b.folder("w", b.who.runner, 0777);
             b.file("w/p", b.who.runner, b.who.runner, 0644);
             return b.at("w/p");
         },
         "the folder @/w is writable by other users", false, false, false},
        {"a folder on the way that is another user's link",
         [](const builder& b) {
             b.folder("theirs", b.who.other, 0755);
             b.file("theirs/p", b.who.other, b.who.other, 0644);
             b.link("kelvane", b.at("theirs"), b.who.other);
             return b.at("kelvane/p");
         },
         "the link @/kelvane is owned by another user"},
        {"another user's file",
         [](const builder& b) {
             b.file("p", b.who.other, b.who.other, 0644);
             return b.at("p");
         },
         "owned by another user"},
        {"the user's link to another user's file",
         [](const builder& b) {
             b.file("q", b.who.other, b.who.other, 0644);
             b.link("p", "q", b.who.runner);
             return b.at("p");
         },
         "it leads to @/q, which is owned by another user"},
        {"a file its group can write, a group other accounts have as their own",
         [](const builder& b) {
             b.file("p", b.who.runner, nobody, 0664); // nogroup: sync's and _apt's too
             return b.at("p");
         },
         "writable by other users", true, false, false},
        {"a file others can write",
         [](const builder& b) {
             b.file("p", b.who.runner, b.who.runner, 0646);
             return b.at("p");
         },
         "writable by other users", false, false, false},
        {"a file whose access list lets another user write",
         [](const builder& b) {
             b.file("p", b.who.runner, 0, 0640);
             const std::string list = access_list({{acl_user_obj, 6, acl_no_id},
                                                   {acl_user, 6, b.who.other},
                                                   {acl_group_obj, 4, acl_no_id},
                                                   {acl_mask, 6, acl_no_id},
                                                   {acl_other, 0, acl_no_id}});
             if (::setxattr(b.at("p").c_str(), "system.posix_acl_access", list.data(), list.size(), 0) != 0)
                 ADD_FAILURE() << "cannot set the access list";
             return b.at("p");
         },
         "writable by other users", false, true},
        {"a device",
         [](const builder& b) {
             if (::mknod(b.at("p").c_str(), S_IFCHR | 0666, ::makedev(1, 3)) != 0)
                 ADD_FAILURE() << "cannot make the device";
             return b.at("p");
         },
         "not a regular file", true, false, false},
        {"a FIFO",
         [](const builder& b) {
             if (::mkfifo(b.at("p").c_str(), 0666) != 0 ||
                 ::chown(b.at("p").c_str(), b.who.runner, group_of(b.who.runner)) != 0)
                 ADD_FAILURE() << "cannot make the FIFO";
             return b.at("p");
         },
         "not a regular file", false, false, false},
        {"a socket",
         [](const builder& b) {
             const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
             sockaddr_un address{};
             address.sun_family = AF_UNIX;
             std::snprintf(address.sun_path, sizeof address.sun_path, "%s", b.at("p").c_str());
             if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
                 ADD_FAILURE() << "cannot make the socket";
             ::close(fd);
             return b.at("p");
         },
         "not a regular file", false, false, false},
        {"a folder",
         [](const builder& b) {
             b.folder("p", b.who.runner, 0755);
             return b.at("p");
         },
         "not a regular file", false, false, false},
    };
    const bool root = ::geteuid() == 0;
    table_rows tally("needs root, to act as another user");
    for (const users& who : users_to_try()) {
        for (const row& r : rows) {
            const bool can_act = who.possible && (!r.needs_root || root) && (!r.needs_other || who.other != 0);
            if (!tally.runs(can_act && (!r.needs_lists || lists),
                            can_act ? "no access lists where the tests make their folders" : ""))
                continue;
            SCOPED_TRACE(std::string(r.what) + ", " + who.name);
            // The runner's, where nobody can reach it.
            temp_folder dir("kv_prefs_", folder_reach::other_users);
            ASSERT_FALSE(dir.path().empty());
            ASSERT_EQ(::chown(dir.path().c_str(), who.runner, group_of(who.runner)), 0);
            ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
            const builder b{dir.path(), who};
            const std::string path = r.make(b);
            std::string reason = r.reason;
            for (std::size_t at; (at = reason.find('@')) != std::string::npos;)
                reason.replace(at, 1, dir.path());
            const auto before = tree_snapshot(dir.path());
            const std::string failures = run_as(who.runner, [&]() -> std::string {
                std::string out;
                preferences_store store(path);
                if (store.integer("planted") != 0 || store.boolean("saveToOptions_openWithApp") ||
                    store.integer("victim") != 0)
                    out += "read what was planted; ";
                if (store.not_used_reason() != reason)
                    out += "not used because \"" + store.not_used_reason() + "\"; ";
                std::vector<std::string> reasons;
                store.set_write_failure_handler([&](const std::string& why) { reasons.push_back(why); });
                if (store.set("k", int64_t{2}))
                    out += "written; ";
                if (store.integer("k") != 2)
                    out += "the value was not kept in memory; ";
                bool written = true;
                store.exchange(
                    "n", [](const auto&) { return int64_t{1}; }, &written);
                if (written)
                    out += "exchanged; ";
                if (reasons != std::vector<std::string>(2, reason))
                    out += "the handler heard " + std::to_string(reasons.size()) + " reasons, the first \"" +
                           (reasons.empty() ? std::string() : reasons[0]) + "\"; ";
                return out;
            });
            EXPECT_EQ(failures, "");
            EXPECT_EQ(tree_snapshot(dir.path()), before) << "something was made, replaced or changed";
        }
    }
}

// What the user keeps in their own folders still works: a file in their own
// folder, a dotfiles link of their own, a link root made, a file that only
// root shares through its group, a file made read-only (read, not written).
TEST(PreferencesStore, TheUsersOwnFilesAndLinksAreUsed)
{
    struct row {
        const char* what;
        std::function<std::string(const builder&)> make; // the path the store is given
        const char* file;                                // where the values are, in the case's folder
        bool written;
        const char* link = nullptr; // a link that must stay one
        bool needs_root = false;    // only root can give root a link or a group
    };
    const row rows[] = {
        {"a file in the user's folder",
         [](const builder& b) {
             b.folder("cfg", b.who.runner, 0700);
             b.file("cfg/p", b.who.runner, b.who.runner, 0644);
             return b.at("cfg/p");
         },
         "cfg/p", true},
        {"a dotfiles link of the user's own",
         [](const builder& b) {
             b.folder("cfg", b.who.runner, 0755);
             b.folder("dotfiles", b.who.runner, 0755);
             b.file("dotfiles/p", b.who.runner, b.who.runner, 0644);
             b.link("cfg/p", "../dotfiles/p", b.who.runner);
             return b.at("cfg/p");
         },
         "dotfiles/p", true, "cfg/p"},
        {"a folder linked into place by root",
         [](const builder& b) {
             b.folder("real", b.who.runner, 0755);
             b.file("real/p", b.who.runner, b.who.runner, 0644);
             b.link("kelvane", b.at("real"), 0);
             return b.at("kelvane/p");
         },
         "real/p", true, "kelvane", true},
        {"a file its group can write, a group only root holds",
         [](const builder& b) {
             b.file("p", b.who.runner, 0, 0664);
             return b.at("p");
         },
         "p", true, nullptr, true},
        {"a file made read-only",
         [](const builder& b) {
             b.file("p", b.who.runner, b.who.runner, 0444);
             return b.at("p");
         },
         "p", false},
    };
    const bool root = ::geteuid() == 0;
    table_rows tally("needs root, to act as another user");
    for (const users& who : users_to_try()) {
        for (const row& r : rows) {
            if (!tally.runs(who.possible && (!r.needs_root || root)))
                continue;
            SCOPED_TRACE(std::string(r.what) + ", " + who.name);
            // The runner's, where nobody can reach it.
            temp_folder dir("kv_prefs_", folder_reach::other_users);
            ASSERT_FALSE(dir.path().empty());
            ASSERT_EQ(::chown(dir.path().c_str(), who.runner, group_of(who.runner)), 0);
            ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
            const builder b{dir.path(), who};
            const std::string path = r.make(b);
            const std::string failures = run_as(who.runner, [&]() -> std::string {
                std::string out;
                preferences_store store(path);
                if (store.integer("planted") != 1)
                    out += "not read; ";
                if (!store.not_used_reason().empty())
                    out += "not used because \"" + store.not_used_reason() + "\"; ";
                std::string failure;
                if (store.set_all({{"k", int64_t{2}}}, &failure) != r.written)
                    out += "written: " + failure + "; ";
                if (!r.written && failure != "Permission denied")
                    out += "refused because \"" + failure + "\"; ";
                return out;
            });
            EXPECT_EQ(failures, "");
            const std::string text = read_file(b.at(r.file));
            EXPECT_EQ(text.find("k=i:2\n") != std::string::npos, r.written) << text;
            EXPECT_NE(text.find("planted=i:1\n"), std::string::npos) << text;
            struct stat st { };
            if (r.link) {
                EXPECT_EQ(::lstat(b.at(r.link).c_str(), &st), 0);
                EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link was replaced";
            }
        }
    }
}

// A replaced file keeps its access list, so no one gains a right: a group
// that the list (through its mask) kept to reading does not become able to
// write. A file without a list gets none, even where its folder's default
// list would give a new file one.
TEST(PreferencesStore, AReplacedFileKeepsItsAccessList)
{
    if (!access_lists_work())
        GTEST_SKIP() << "no access lists where the tests make their files";
    temp_folder dir;
    const std::string path = dir.path() + "/p";
    made_file(path, "k=i:1\n", 0640);
    const std::string list = access_list({{acl_user_obj, 6, acl_no_id},
                                          {acl_user, 4, nobody},
                                          {acl_group_obj, 0, acl_no_id},
                                          {acl_mask, 4, acl_no_id},
                                          {acl_other, 0, acl_no_id}});
    ASSERT_EQ(::setxattr(path.c_str(), "system.posix_acl_access", list.data(), list.size(), 0), 0);
    struct stat before { };
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    ASSERT_TRUE(preferences_store(path).set("k", int64_t{2}));
    struct stat after { };
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    std::string copied(list.size() + 16, '\0');
    const ssize_t n = ::getxattr(path.c_str(), "system.posix_acl_access", copied.data(), copied.size());
    ASSERT_GT(n, 0);
    copied.resize(static_cast<std::size_t>(n));
    EXPECT_EQ(copied, list);

    const std::string plain = dir.path() + "/plain";
    made_file(plain, "k=i:1\n", 0600);
    const std::string inherited = access_list({{acl_user_obj, 7, acl_no_id},
                                               {acl_user, 7, nobody},
                                               {acl_group_obj, 5, acl_no_id},
                                               {acl_mask, 7, acl_no_id},
                                               {acl_other, 0, acl_no_id}});
    ASSERT_EQ(::setxattr(dir.path().c_str(), "system.posix_acl_default", inherited.data(), inherited.size(), 0), 0);
    ASSERT_TRUE(preferences_store(plain).set("k", int64_t{2}));
    EXPECT_LT(::getxattr(plain.c_str(), "system.posix_acl_access", nullptr, 0), 0);
    EXPECT_EQ(errno, ENODATA);
    struct stat st { };
    ASSERT_EQ(::stat(plain.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// A file that could not be read whole is never replaced, so the settings in
// it are not lost: nothing of it is read, the values live in memory, and
// the store says why. An unreadable file is tried as an ordinary user (root
// reads any file).
TEST(PreferencesStore, AFileNotReadWholeIsNeverReplaced)
{
    struct row {
        const char* what;
        std::string text;
        mode_t mode;
        const char* reason;
    };
    const std::string held = "k=i:1\nfileNameOptions_sequenceStart=i:7\n";
    const row rows[] = {
        {"past the size limit", held + std::string(preferences_store::max_file_bytes, '#'), 0600,
         "it is larger than 4 MiB and was not read"},
        {"unreadable to its user (mode 0200)", held, 0200, "it could not be read: Permission denied"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        // Given to nobody where they can reach it.
        temp_folder dir("kv_prefs_", folder_reach::other_users);
        ASSERT_FALSE(dir.path().empty());
        const std::string path = dir.path() + "/p";
        const struct stat before = made_file(path, r.text, r.mode);
        const uid_t runner = ::geteuid() == 0 ? nobody : ::geteuid();
        if (runner != ::geteuid()) {
            ASSERT_EQ(::chown(dir.path().c_str(), runner, runner), 0);
            ASSERT_EQ(::chown(path.c_str(), runner, runner), 0);
        }
        const std::string failures = run_as(runner, [&]() -> std::string {
            std::string out;
            preferences_store store(path);
            if (store.is_stored("k"))
                out += "read; ";
            if (store.not_used_reason() != r.reason)
                out += "not used because \"" + store.not_used_reason() + "\"; ";
            std::vector<std::string> reasons;
            store.set_write_failure_handler([&](const std::string& why) { reasons.push_back(why); });
            if (store.set("k", int64_t{2}))
                out += "written; ";
            bool written = true;
            store.exchange(
                "fileNameOptions_sequenceStart", [](const auto&) { return int64_t{2}; }, &written);
            if (written)
                out += "exchanged; ";
            if (store.integer("k") != 2 || store.integer("fileNameOptions_sequenceStart") != 2)
                out += "the values were not kept in memory; ";
            if (reasons != std::vector<std::string>(2, r.reason))
                out += "the handler heard " + std::to_string(reasons.size()) + " reasons; ";
            return out;
        });
        EXPECT_EQ(failures, "");
        struct stat after { };
        ASSERT_EQ(::stat(path.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino) << "replaced";
        EXPECT_EQ(after.st_mode & 07777, r.mode);
        ASSERT_EQ(::chmod(path.c_str(), 0600), 0); // for whoever runs the tests to read it
        EXPECT_TRUE(read_file(path) == r.text) << "what it held was changed";
        EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"p"}) << "a lock or a temporary file was left";
    }
}

// The other user a folder's default access list names: nobody, unless the
// tests run as nobody.
uid_t named_other()
{
    return ::geteuid() == nobody ? 54321 : nobody;
}

// What the access list of `fd` lets the user `other` do (rwx, 0 to 7),
// within its mask; 0 without a list or an entry.
int rights_of(int fd, uid_t other)
{
    char list[1024];
    const ssize_t n = ::fgetxattr(fd, "system.posix_acl_access", list, sizeof list);
    int user = 0, mask = 7;
    for (ssize_t at = 4; at + 8 <= n; at += 8) {
        uint16_t tag = 0, rights = 0;
        uint32_t id = 0;
        std::memcpy(&tag, list + at, 2);
        std::memcpy(&rights, list + at + 2, 2);
        std::memcpy(&id, list + at + 4, 4);
        if (tag == acl_user && id == other)
            user = rights & 7;
        else if (tag == acl_mask)
            mask = rights & 7;
    }
    return user & mask;
}

// Every fchmod of a child process is trapped: the handler makes the change
// itself and looks at what the file then lets the other user do, which must
// never exceed what it lets them do at the end (`other_may`).
namespace watched_chmod {
uid_t other = 0;
int other_may = 0;
volatile sig_atomic_t calls = 0;
volatile sig_atomic_t exceeded = 0;

void on_trap(int, siginfo_t*, void* context)
{
    auto* uc = static_cast<ucontext_t*>(context);
    const int fd = static_cast<int>(uc->uc_mcontext.gregs[REG_RDI]);
    const auto mode = static_cast<mode_t>(uc->uc_mcontext.gregs[REG_RSI]);
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    const long done = ::syscall(SYS_fchmodat, AT_FDCWD, path, mode);
    uc->uc_mcontext.gregs[REG_RAX] = done < 0 ? -errno : done;
    calls = calls + 1;
    if ((rights_of(fd, other) & ~other_may) != 0)
        exceeded = 1;
}

// Runs `work` in a child with every fchmod trapped; "" when no fchmod left
// the file granting more than at the end and `work` held, else what went wrong.
std::string run(uid_t other_user, int other_may_at_end, bool chmods, const std::function<bool()>& work)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        other = other_user;
        other_may = other_may_at_end;
        struct sigaction action { };
        action.sa_sigaction = on_trap;
        action.sa_flags = SA_SIGINFO;
        sock_filter filter[] = {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_fchmod, 0, 1),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRAP),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        };
        sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
        if (::sigaction(SIGSYS, &action, nullptr) != 0 || ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
            ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
            ::_exit(99);
        const bool held = work();
        ::_exit(exceeded ? 1 : (calls == 0) == chmods ? 2 : held ? 0 : 3);
    }
    int status = 0;
    if (pid < 0 || !kv::test_support::wait_for_end(pid, &status, "the child process") || !WIFEXITED(status))
        return "the child did not end well";
    switch (WEXITSTATUS(status)) {
    case 0:
        return "";
    case 1:
        return "the new file let the other user do more than at the end";
    case 2:
        return chmods ? "no fchmod was seen" : "a new file had its mode changed";
    case 3:
        return "the work failed";
    case 99:
        return "cannot trap fchmod here";
    }
    return "exit " + std::to_string(WEXITSTATUS(status));
}
} // namespace watched_chmod

// A folder whose default access list names another user gives every new
// file in it that user's entry. A replaced file takes the old file's rights
// (its list, or none), and until they are in place it grants no one more:
// its list goes in, or the inherited one goes, while it is still private,
// and its bits are widened last. A new file is private and keeps no
// inherited list. give_rights_of reads the old list through any descriptor
// open to read or write, and refuses one open only to look (O_PATH).
TEST(PreferencesStore, ANewFileGrantsNothingBeforeItsRightsAreInPlace)
{
    if (!access_lists_work())
        GTEST_SKIP() << "no access lists where the tests make their files";
    const uid_t other = named_other();
    const std::string inherited = access_list({{acl_user_obj, 7, acl_no_id},
                                               {acl_user, 6, other},
                                               {acl_group_obj, 7, acl_no_id},
                                               {acl_mask, 7, acl_no_id},
                                               {acl_other, 0, acl_no_id}});
    const std::string reading = access_list({{acl_user_obj, 6, acl_no_id},
                                             {acl_user, 4, other},
                                             {acl_group_obj, 4, acl_no_id},
                                             {acl_mask, 4, acl_no_id},
                                             {acl_other, 0, acl_no_id}});
    struct row {
        const char* what;
        bool exists;
        const std::string* list; // the old file's; none when null
        int other_may;           // what the other user may do at the end
    };
    const row rows[] = {
        {"a file without a list", true, nullptr, 0},
        {"a file whose list lets the other user read", true, &reading, 4},
        {"a new file", false, nullptr, 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        temp_folder dir;
        const std::string path = dir.path() + "/p";
        if (r.exists) {
            made_file(path, "k=i:1\n", 0640);
            if (r.list) {
                ASSERT_EQ(::setxattr(path.c_str(), "system.posix_acl_access", r.list->data(), r.list->size(), 0), 0);
            }
        }
        ASSERT_EQ(::setxattr(dir.path().c_str(), "system.posix_acl_default", inherited.data(), inherited.size(), 0), 0);
        EXPECT_EQ(watched_chmod::run(other, r.other_may, r.exists,
                                     [&] { return preferences_store(path).set("k", int64_t{2}); }),
                  "");
        EXPECT_EQ(preferences_store(path).integer("k"), 2);
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        struct stat st { };
        ASSERT_EQ(::fstat(fd, &st), 0);
        EXPECT_EQ(st.st_mode & 07777, r.exists ? 0640u : 0600u);
        EXPECT_EQ(rights_of(fd, other), r.other_may);
        std::string list(256, '\0');
        const ssize_t n = ::fgetxattr(fd, "system.posix_acl_access", list.data(), list.size());
        ::close(fd);
        if (r.list) {
            ASSERT_GT(n, 0);
            list.resize(static_cast<std::size_t>(n));
            EXPECT_EQ(list, *r.list);
        } else {
            EXPECT_LT(n, 0) << "a list was left on it";
        }
    }

    // The old file open to write only, as the external edit holds it.
    temp_folder dir;
    ASSERT_EQ(::setxattr(dir.path().c_str(), "system.posix_acl_default", inherited.data(), inherited.size(), 0), 0);
    const std::string old_path = dir.path() + "/old";
    const struct stat old_st = made_file(old_path, "old", 0640);
    ASSERT_EQ(::setxattr(old_path.c_str(), "system.posix_acl_access", reading.data(), reading.size(), 0), 0);
    const kv::appkit::unique_fd old(::open(old_path.c_str(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    const kv::appkit::unique_fd looked_at(::open(old_path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    const kv::appkit::unique_fd made(
        ::open((dir.path() + "/new").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    ASSERT_GE(old.get(), 0);
    ASSERT_GE(made.get(), 0);
    EXPECT_EQ(kv::appkit::give_rights_of(made.get(), looked_at.get(), old_st), EBADF);
    struct stat st { };
    ASSERT_EQ(::fstat(made.get(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "rights were given although the old list was not read";
    EXPECT_EQ(watched_chmod::run(other, 4, true,
                                 [&] { return kv::appkit::give_rights_of(made.get(), old.get(), old_st) == 0; }),
              "");
    ASSERT_EQ(::fstat(made.get(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(rights_of(made.get(), other), 4);
}

// Nothing needs /proc: in a mount namespace whose /proc is an empty file
// system, an existing file is replaced and keeps its rights (its access
// list too, where root can name another user in it).
TEST(PreferencesStore, AFileIsReplacedWithoutProc)
{
    temp_folder dir;
    const bool lists = ::geteuid() == 0 && access_lists_work();
    const std::string list = access_list({{acl_user_obj, 6, acl_no_id},
                                          {acl_user, 4, nobody},
                                          {acl_group_obj, 4, acl_no_id},
                                          {acl_mask, 4, acl_no_id},
                                          {acl_other, 0, acl_no_id}});
    const std::string plain = dir.path() + "/plain", listed = dir.path() + "/listed";
    made_file(plain, "k=i:1\n", 0640);
    made_file(listed, "k=i:1\n", 0640);
    if (lists) {
        ASSERT_EQ(::setxattr(listed.c_str(), "system.posix_acl_access", list.data(), list.size(), 0), 0);
    }
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        // An ordinary user gets the right to mount in a namespace of its own.
        bool alone = ::unshare(CLONE_NEWNS) == 0;
        if (!alone && ::unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0) {
            const auto put = [](const char* file, const std::string& text) {
                const int fd = ::open(file, O_WRONLY | O_CLOEXEC);
                const bool ok = fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
                if (fd >= 0)
                    ::close(fd);
                return ok;
            };
            alone = put("/proc/self/setgroups", "deny") &&
                    put("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") &&
                    put("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
        }
        if (!alone || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("kelvane-test", "/proc", "tmpfs", 0, "size=4k") != 0)
            ::_exit(99);
        struct stat st { };
        if (::stat("/proc/self/fd", &st) == 0)
            ::_exit(98);
        bool ok = preferences_store(plain).set("k", int64_t{2});
        ok = preferences_store(listed).set("k", int64_t{2}) && ok;
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_TRUE(kv::test_support::wait_for_end(pid, &status, "the child process"));
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 99)
        GTEST_SKIP() << "cannot set this up here (a private mount needs the right to mount)";
    ASSERT_EQ(WEXITSTATUS(status), 0) << "98: /proc was still there; 1: a write failed";
    for (const std::string& path : {plain, listed}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(preferences_store(path).integer("k"), 2);
        struct stat st { };
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0640u);
    }
    if (lists) {
        std::string copied(list.size() + 16, '\0');
        const ssize_t n = ::getxattr(listed.c_str(), "system.posix_acl_access", copied.data(), copied.size());
        ASSERT_GT(n, 0);
        copied.resize(static_cast<std::size_t>(n));
        EXPECT_EQ(copied, list);
    }
}

TEST(PreferencesStore, DefaultPathFollowsXdgConfigHome)
{
    const char* old_xdg = std::getenv("XDG_CONFIG_HOME");
    const std::string saved = old_xdg ? old_xdg : "";
    setenv("XDG_CONFIG_HOME", "/somewhere/config", 1);
    EXPECT_EQ(preferences_store::default_path(), "/somewhere/config/kelvane/preferences");
    setenv("XDG_CONFIG_HOME", "relative", 1);
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') {
        EXPECT_EQ(preferences_store::default_path(), std::string(home) + "/.config/kelvane/preferences");
    }
    if (old_xdg)
        setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    else
        unsetenv("XDG_CONFIG_HOME");
}

TEST(PreferencesStore, WritersOnSeveralThreadsLoseNothing)
{
    temp_folder dir;
    const std::string path = dir.path() + "/p";
    {
        preferences_store store(path);
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&store, t] {
                for (int i = 0; i < 25; ++i)
                    store.set("key_" + std::to_string(t) + "_" + std::to_string(i), int64_t{t * 100 + i});
            });
        for (std::thread& th : threads)
            th.join();
    }
    preferences_store store(path);
    for (int t = 0; t < 4; ++t)
        for (int i = 0; i < 25; ++i)
            EXPECT_EQ(store.integer("key_" + std::to_string(t) + "_" + std::to_string(i)), t * 100 + i);
    EXPECT_EQ(folder_entries(dir.path()), (std::vector<std::string>{"p", "p.lock"}));
}

// Runs `work` in a child process with a store of its own over `path` (as
// another program would have) and waits for it; false when it failed.
bool in_other_process(const std::string& path, const std::function<bool(preferences_store&)>& work)
{
    const pid_t child = ::fork();
    if (child == 0) {
        preferences_store store(path);
        ::_exit(work(store) ? 0 : 1);
    }
    int status = 0;
    return child > 0 && kv::test_support::wait_for_end(child, &status, "the other process") && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

// The counter's next number moves on by one and the number it held is taken.
int64_t take(preferences_store& store)
{
    const auto before = store.exchange("counter", [](const std::optional<preference_value>& now) -> preference_value {
        return (now ? preference_integer(*now) : 0) + 1;
    });
    return before ? preference_integer(*before) : 0;
}

TEST(PreferencesStore, AStaleCopyWritesOnlyItsOwnKeysAndReadsTheOthers)
{
    temp_folder dir;
    const std::string path = dir.path() + "/p";
    preferences_store window(path);
    ASSERT_TRUE(window.set("counter", int64_t{7}));
    ASSERT_TRUE(window.set("dropped_later", true));
    ASSERT_EQ(window.integer("counter"), 7);

    // Another program stores a key, takes number 7 and removes a key.
    ASSERT_TRUE(in_other_process(path, [](preferences_store& console) {
        return console.set("previewSize", int64_t{3}) && take(console) == 7 && console.remove("dropped_later");
    }));

    // The window's next write keeps all of that, and its reads see it.
    ASSERT_TRUE(window.set("tab", int64_t{2}));
    preferences_store file(path);
    EXPECT_EQ(file.value("previewSize"), preference_value(int64_t{3}));
    EXPECT_EQ(file.integer("counter"), 8);
    EXPECT_EQ(file.integer("tab"), 2);
    EXPECT_FALSE(file.is_stored("dropped_later"));
    EXPECT_EQ(window.integer("counter"), 8);
    EXPECT_EQ(window.integer("previewSize"), 3);
    EXPECT_FALSE(window.is_stored("dropped_later"));
    EXPECT_EQ(take(window), 8);
    EXPECT_EQ(file.integer("counter"), 9);
}

TEST(PreferencesStore, ProcessesWritingAtOnceLoseNoKeyAndTakeEveryNumberOnce)
{
    temp_folder dir;
    const std::string path = dir.path() + "/p";
    ASSERT_TRUE(preferences_store(path).set("counter", int64_t{100}));
    constexpr int processes = 4, rounds = 25;
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::vector<pid_t> children;
    for (int p = 0; p < processes; ++p) {
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(fds[0]);
            preferences_store store(path);
            bool ok = true;
            for (int i = 0; i < rounds; ++i) {
                ok = store.set("key_" + std::to_string(p) + "_" + std::to_string(i), int64_t{i}) && ok;
                const int64_t n = take(store);
                ok = ::write(fds[1], &n, sizeof n) == static_cast<ssize_t>(sizeof n) && ok;
            }
            ::_exit(ok ? 0 : 1);
        }
        ASSERT_GT(child, 0);
        children.push_back(child);
    }
    ::close(fds[1]);
    std::string told;
    kv::test_support::read_to_end(fds[0], &told, "the child processes");
    ::close(fds[0]);
    std::vector<int64_t> taken;
    for (size_t at = 0; at + sizeof(int64_t) <= told.size(); at += sizeof(int64_t)) {
        int64_t n = 0;
        std::memcpy(&n, told.data() + at, sizeof n);
        taken.push_back(n);
    }
    for (pid_t child : children) {
        int status = 0;
        ASSERT_TRUE(kv::test_support::wait_for_end(child, &status, "the child process"));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }

    std::sort(taken.begin(), taken.end());
    ASSERT_EQ(taken.size(), static_cast<size_t>(processes * rounds));
    for (size_t i = 0; i < taken.size(); ++i)
        ASSERT_EQ(taken[i], 100 + static_cast<int64_t>(i)) << "a number was taken twice or skipped";
    preferences_store file(path);
    EXPECT_EQ(file.integer("counter"), 100 + processes * rounds);
    for (int p = 0; p < processes; ++p)
        for (int i = 0; i < rounds; ++i)
            EXPECT_EQ(file.value("key_" + std::to_string(p) + "_" + std::to_string(i)), preference_value(int64_t{i}));
}

} // namespace
