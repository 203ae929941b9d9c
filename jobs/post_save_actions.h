#pragma once
// What happens to a converted file after it is saved: tags from the job's
// keywords, the input's file dates, the lock, and opening it in a chosen
// application, in that order. Every failure is silent: the job still counts
// as saved.
#include <string>
#include <vector>

#include <wx/string.h>

#include "jobs/conversion_options.h"

namespace kv::jobs {

// The keywords split at every ",", each trimmed of white space and line
// breaks, empty pieces dropped; UTF-8.
std::vector<std::string> keyword_tags(const wxString& keywords);

void apply_post_save_actions(const OstranaProcessingJob& job, const wxString& input_path, const wxString& output_path);

} // namespace kv::jobs
