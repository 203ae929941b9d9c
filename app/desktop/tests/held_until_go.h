#pragma once
// The hold of the libraries a window test preloads into a program (the main
// loop's start, the window's making, the check for pending events): the
// file "held" is made in the test's folder, saying `where` it was held, then
// the calling thread waits until the test has made the file "go" there.
// Without headers or libraries of the toolkit's: each library is loaded into
// a program that has them.
#include <ctime>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace kv::desktop::testing {

inline void held_until_go(const std::string& folder, const std::string& where)
{
    const int held = ::open((folder + "/held").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (held >= 0) {
        const std::string text = "held " + where + "\n";
        [[maybe_unused]] const ssize_t written = ::write(held, text.data(), text.size());
        ::close(held);
    }
    const std::string go = folder + "/go";
    const timespec a_while{0, 2'000'000};
    while (::access(go.c_str(), F_OK) != 0)
        ::nanosleep(&a_while, nullptr);
}

} // namespace kv::desktop::testing
