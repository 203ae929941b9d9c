#include <clocale>
#include <cstdio>
#include <string>

#include "app/console_front_end.h"

int main(int argc, char** argv)
{
    std::setlocale(LC_ALL, "");
    kv::app::console_options options;
    std::string error;
    if (!kv::app::parse_console_arguments(argc, argv, &options, &error)) {
        std::fprintf(stderr, "kelvane: %s\n\n%s", error.c_str(), kv::app::console_usage().c_str());
        return kv::app::exit_usage;
    }
    if (options.help) {
        std::fputs(kv::app::console_usage().c_str(), stdout);
        return kv::app::exit_ok;
    }
    if (options.paths.empty()) {
        std::fputs(kv::app::console_usage().c_str(), stderr);
        return kv::app::exit_usage;
    }
    return kv::app::run_console(options);
}
