// kelvane-desktop [--prefs FILE] [PATH...]: the window. Paths given here are
// taken in as files handed over by another program.
#include <clocale>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <wx/app.h>
#include <wx/image.h>

#include "app/desktop/desktop_front_end.h"
#include "platform/appkit/file_names.h"

namespace {

// The arguments as the system gave them: names that are not UTF-8 must
// still reach their files.
std::vector<std::string> g_arguments;

class OKVApplication : public wxApp {
public:
    bool OnInit() override
    {
        std::setlocale(LC_ALL, "");
        wxInitAllImageHandlers();
        kv::desktop::desktop_config config;
        bool options_done = false;
        kv::appkit::use_byte_preserving_file_names();
        const std::vector<std::string>& args = g_arguments;
        const int count = static_cast<int>(args.size());
        for (int i = 1; i < count; ++i) {
            const std::string& a = args[i];
            if (!options_done && a == "--") {
                options_done = true;
            } else if (!options_done && a == "--prefs" && i + 1 < count) {
                config.prefs_path = args[++i];
            } else if (!options_done && a.rfind("--prefs=", 0) == 0 && a.size() > 8) {
                config.prefs_path = a.substr(8);
            } else if (!options_done && (a == "-h" || a == "--help")) {
                std::fputs("Usage: kelvane-desktop [--prefs FILE] [PATH...]\n"
                           "Opens the Kelvane window; the paths are converted as if dropped on it.\n",
                           stdout);
                return false;
            } else if (!options_done && !a.empty() && a[0] == '-') {
                std::fprintf(stderr, "kelvane-desktop: unknown option %s\n", a.c_str());
                return false;
            } else {
                wxString path;
                if (kv::appkit::file_name_from_bytes(a, &path))
                    config.handed_over.push_back(path);
                else
                    std::fprintf(stderr, "kelvane-desktop: cannot use the name %s\n",
                                 kv::appkit::printable_file_name(a).c_str());
            }
        }
        front_end_ = std::make_unique<kv::desktop::desktop_front_end>(std::move(config));
        if (!front_end_->launch())
            return false;
        SetTopWindow(front_end_->main_window());
        return true;
    }

    int OnExit() override
    {
        front_end_.reset();
        return wxApp::OnExit();
    }

private:
    std::unique_ptr<kv::desktop::desktop_front_end> front_end_;
};

} // namespace

wxIMPLEMENT_APP_NO_MAIN(OKVApplication);

int main(int argc, char** argv)
{
    g_arguments.assign(argv, argv + argc);
    return wxEntry(argc, argv);
}
