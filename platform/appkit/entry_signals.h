#pragma once
// Signals as this process came to them. What a program is started with
// ignored stays ignored (the convention `nohup` and the shells rely on: a
// batch under nohup runs on after the terminal goes), and a program this
// one starts gets the dispositions this one was started with, whatever it
// made of them for its own use meanwhile.
//
// take_signals_at_entry:       the first thing each program's main() does:
//                              notes which signals came ignored, then sets
//                              SIGCHLD to its default, which waiting for a
//                              started program needs (ignored, the kernel
//                              reaps the program itself and the wait fails).
// ignored_at_entry:            whether the signal came ignored; before
//                              take_signals_at_entry, none did.
// give_back_signals_at_entry:  every signal's disposition as it came:
//                              ignored where it came ignored, the default
//                              elsewhere. Safe between fork and exec.
namespace kv::appkit {

void take_signals_at_entry();
bool ignored_at_entry(int sig);
void give_back_signals_at_entry();

} // namespace kv::appkit
