#pragma once
// A date and time with its time zone, as previews record it.
#include <cstdint>
#include <string>

struct dng_date_time_info {
    static constexpr int32_t zone_none = -901; // no time zone known
    uint32_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    int32_t zone_minutes = zone_none; // offset east of UTC

    bool is_valid() const { return year > 0 && month >= 1 && month <= 12 && day >= 1 && day <= 31; }
    // "YYYY-MM-DDThh:mm:ss" with "Z" or "±hh:mm" when the zone is known;
    // empty when not valid.
    std::string iso_8601() const;
};

// The current local date and time with the local time zone.
dng_date_time_info dng_current_date_time();
