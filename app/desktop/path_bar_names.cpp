#include "app/desktop/path_bar_names.h"

#include <algorithm>

namespace kv::desktop::path_bar {

std::optional<int> widest_name(int whole, int ellipsis, int largest,
                               const std::function<int(std::optional<int> cap)>& least_width)
{
    if (largest <= 0 || whole <= ellipsis)
        return std::nullopt;
    const int with_names_whole = least_width(std::nullopt);
    if (with_names_whole <= largest)
        return std::nullopt;
    // Where something else holds the chooser as wide, no name gives up
    // anything for nothing.
    const int narrowest = least_width(ellipsis);
    if (narrowest >= with_names_whole)
        return std::nullopt;
    const int wanted = std::max(largest, narrowest);
    // least_width(fits) <= wanted < least_width(too_wide)
    int fits = ellipsis, too_wide = whole;
    while (too_wide - fits > 1) {
        const int cap = fits + (too_wide - fits) / 2;
        (least_width(cap) <= wanted ? fits : too_wide) = cap;
    }
    return fits;
}

bar_change keep_current_in_view(const laid_out_bar& bar)
{
    const std::size_t count = bar.folders.size();
    bar_change change;
    change.margins.assign(count, 0);
    if (bar.current >= count)
        return change;
    const auto without_margin = [&](std::size_t i) { return bar.folders[i].least - bar.folders[i].margin; };
    // The first folder the bar counts: the one farthest from the current
    // folder given a margin, else the first shown where the bar lays the
    // names out from it and leaves the current folder out.
    std::optional<std::size_t> first;
    for (std::size_t i = count; i-- > bar.current + 1;)
        if (bar.folders[i].margin > 0) {
            first = i;
            break;
        }
    if (!first && !bar.folders[bar.current].shown && !bar.user_slid)
        for (std::size_t i = count; i-- > bar.current + 1;)
            if (bar.folders[i].shown) {
                first = i;
                break;
            }
    if (!first)
        return change;
    int counted = *first + 1 < count ? bar.arrow : 0; // the folders above the home folder
    for (std::size_t i = 0; i <= *first; ++i)
        counted += without_margin(i);
    int from_current = 2 * bar.arrow;
    for (std::size_t i = bar.current; i <= *first; ++i)
        from_current += without_margin(i);
    if (counted <= bar.width && from_current > bar.width)
        change.margins[*first] = bar.width - counted + 1;
    // The current folder's button left out otherwise: the bar was slid
    // away from it.
    const bool same = std::equal(change.margins.begin(), change.margins.end(), bar.folders.begin(),
                                 [](int margin, const laid_out_bar::folder& f) { return margin == f.margin; });
    change.slide_on =
        same && !bar.folders[bar.current].shown && !bar.user_slid && bar.slid_back < static_cast<int>(count);
    return change;
}

} // namespace kv::desktop::path_bar
