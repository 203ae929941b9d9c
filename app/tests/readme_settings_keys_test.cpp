// The README lists every key `--set` takes under "Settings keys", with the
// values a menu's key takes, each key's default and the naming tokens; the
// list is checked against the store's key table and the panel's rows here,
// so that neither can change alone.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/preferences.h"
#include "tests/support/readme.h"

namespace {

// The back-quoted words of an item.
std::vector<std::string> quoted(const std::string& item)
{
    std::vector<std::string> words;
    static const std::regex word("`([^`]+)`");
    for (auto it = std::sregex_iterator(item.begin(), item.end(), word); it != std::sregex_iterator(); ++it)
        words.push_back((*it)[1]);
    return words;
}

std::string default_text(const preference_default& d)
{
    switch (d.type) {
    case preference_type::integer:
    case preference_type::boolean:
        return std::to_string(d.number);
    case preference_type::string:
        return d.text && *d.text ? "\"" + std::string(d.text) + "\"" : "empty";
    case preference_type::url:
        break;
    }
    return "";
}

TEST(ReadmeSettingsKeys, EveryKeyIsListedWithItsValuesAndDefault)
{
    const std::string section = kv::test_support::readme_section(kv::test_support::readme_text(), "### Settings keys");
    ASSERT_FALSE(section.empty()) << "README.md has no \"### Settings keys\" section";

    // Each key's item; an item may name more than one key (the keys no
    // control writes go in pairs).
    std::map<std::string, std::string> item_of;
    std::map<std::string, int> keys_in_item;
    for (const std::string& item : kv::test_support::readme_list_items(section)) {
        std::vector<std::string> keys;
        for (const std::string& w : quoted(item))
            if (find_preference_key(w))
                keys.push_back(w);
        for (const std::string& k : keys) {
            EXPECT_FALSE(item_of.count(k)) << k << " is listed twice";
            item_of[k] = item;
            keys_in_item[k] = static_cast<int>(keys.size());
        }
    }

    for (const preference_key& key : preference_keys())
        EXPECT_TRUE(item_of.count(key.name)) << key.name << " is not listed under Settings keys";

    // Each key's item gives its default, and the values of a key that
    // takes only its list (a menu, the save-to rows, the tabs, the older
    // compression pair) as "value = title".
    for (const preference_key& key : preference_keys()) {
        if (!item_of.count(key.name))
            continue;
        const std::string& item = item_of[key.name];
        SCOPED_TRACE(key.name);
        ASSERT_EQ(keys_in_item[key.name], 1) << "every key has an item of its own";
        if (key.initial.registered) {
            const std::string said = "Default: " + default_text(key.initial);
            const std::size_t at = item.find(said);
            const char after =
                at == std::string::npos || at + said.size() >= item.size() ? '\0' : item[at + said.size()];
            EXPECT_TRUE(after == '.' || after == ',')
                << "the default is not " << default_text(key.initial) << ": " << item;
        } else {
            EXPECT_NE(item.find("No default"), std::string::npos) << item;
        }
        if (key.initial.type == preference_type::boolean) {
            EXPECT_NE(item.find("on/off"), std::string::npos) << item;
        }
        for (const kv::app::control_item& choice : key.items) {
            EXPECT_NE(item.find(std::to_string(choice.tag) + " = " + choice.title), std::string::npos)
                << "the value " << choice.tag << " (" << choice.title << ") is not listed: " << item;
        }
    }
}

TEST(ReadmeSettingsKeys, EveryNamingTokenIsExplained)
{
    const std::string section = kv::test_support::readme_section(kv::test_support::readme_text(), "### Settings keys");
    ASSERT_FALSE(section.empty());
    std::set<std::string> explained;
    for (const std::string& item : kv::test_support::readme_list_items(section))
        for (const std::string& w : quoted(item))
            explained.insert(w);
    for (const kv::app::control_item& token : kv::app::items::name_tokens)
        EXPECT_TRUE(explained.count(token.title)) << "the naming token \"" << token.title << "\" is not explained";
}

} // namespace
