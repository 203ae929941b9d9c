#pragma once
// How the path bar of a chooser of GTK's own (the row of buttons naming the
// folders on the way to the one the chooser is in) shows the folders' names:
// each whole, unless the chooser could not otherwise be as narrow as its
// work area lets it be; and the current folder's button in view. The rules
// need no display, so tests check them without one; toolkit_glue.cpp
// measures the bar and the chooser and applies them.
#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

namespace kv::desktop::path_bar {

// The widest a folder's name may be laid out (the toolkit's pixels, its
// button's padding counted), none where every name shows whole. `whole` is
// the widest name whole, `ellipsis` the least any name can be (its ellipsis
// alone), `largest` the widest the chooser's inside may be (0 while that is
// not known), and `least_width(cap)` the chooser's least width with every
// name no wider than `cap` (none: all whole), which grows with `cap`.
// Where the chooser is wider than `largest` with the names whole, the
// widest cap with which it is no wider; where no cap makes it so narrow,
// the widest with which it is as narrow as the names can make it; and none
// where shortening names would not make it narrower at all.
std::optional<int> widest_name(int whole, int ellipsis, int largest,
                               const std::function<int(std::optional<int> cap)>& least_width);

// A path bar as the toolkit has laid it out, in its pixels.
struct laid_out_bar {
    struct folder {
        int least = 0;  // its button's least width, `margin` included
        int margin = 0; // the room given beside it to make the bar slide
        bool shown = false;
    };
    // The folders' buttons in the bar's order: the deepest folder it
    // remembers (below the current one, after going up) first, the first
    // folder (the file system's root, or the home folder) last.
    std::vector<folder> folders;
    std::size_t current = 0; // the folder the chooser is in
    int width = 0;           // the bar's
    int arrow = 0;           // the width of each of its two arrows
    bool user_slid = false;  // the user slid the bar since it went to the current folder
    int slid_back = 0;       // the steps it was slid back since the current folder's button last showed
};

// What is done to a bar to keep its current folder's button in view.
struct bar_change {
    std::vector<int> margins; // each folder's margin from now on, in the bar's order
    bool slide_on = false;    // slide the bar a step towards the current folder
};

// GTK's path bar of the 3.24 series lays its buttons out between its two
// arrows, which it always shows. Where the buttons' least widths add up to
// no more than its width it lays them out from the first folder on (each
// folder above the home folder left out and counted as an arrow) and leaves
// out what does not fit before the arrow at the end, the current folder's
// button too: it counts the arrows as no room when it judges whether the
// names fit. Otherwise it slides: lays them out from the current folder's
// up, as many as fit, so the current folder shows whole. Where the names
// fit but for the arrows, the first folder's button (the one sliding leaves
// out) is given room enough beside it that the bar slides: no name is
// shortened. Where the bar shows another part of the path than the current
// folder's without the user sliding it, it is slid back, a step at a time
// (a step for each folder at the most: a bar that does not move is not
// pushed again and again).
bar_change keep_current_in_view(const laid_out_bar& bar);

} // namespace kv::desktop::path_bar
