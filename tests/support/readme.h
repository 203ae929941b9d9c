#pragma once
// Reading the README's sections and lists, for the tests that keep a list
// there equal to the table it describes (the cameras, the settings keys).
// Header only: KV_SOURCE_ROOT is the including test's.
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace kv::test_support {

inline std::string readme_text()
{
    std::ifstream in(std::string(KV_SOURCE_ROOT) + "/README.md", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The section under `heading` ("## Cameras", "### Settings keys"), from its
// heading up to the next heading of its level or above; empty when there is
// none.
inline std::string readme_section(const std::string& readme, const std::string& heading)
{
    const std::string line = "\n" + heading + "\n";
    const std::size_t start = readme.find(line);
    if (start == std::string::npos)
        return {};
    const std::string level = "\n" + heading.substr(0, heading.find(' ') + 1);
    std::size_t end = start + line.size();
    for (;; ++end) {
        end = readme.find('\n', end);
        if (end == std::string::npos)
            break;
        // A heading of the same level or above: "\n#" with no more '#'s
        // than this one's.
        const std::size_t hashes = readme.find_first_not_of('#', end + 1) - (end + 1);
        if (hashes > 0 && hashes < level.size() - 1 && readme[end + 1 + hashes] == ' ')
            break;
    }
    return readme.substr(start + 1, end == std::string::npos ? std::string::npos : end - start);
}

// A section's list items ("- " with continuation lines indented by two
// blanks), each joined into one line.
inline std::vector<std::string> readme_list_items(const std::string& section)
{
    std::vector<std::string> items;
    std::istringstream lines(section);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("- ", 0) == 0)
            items.push_back(line.substr(2));
        else if (!items.empty() && line.rfind("  ", 0) == 0 && line.find_first_not_of(' ') != std::string::npos)
            items.back() += " " + line.substr(line.find_first_not_of(' '));
    }
    return items;
}

} // namespace kv::test_support
