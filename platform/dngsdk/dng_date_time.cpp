/*
 * Formats a date and time with its zone offset as ISO 8601 text, and fills one from the system
 * clock's local time and zone.
 */
#include "platform/dngsdk/dng_date_time.h"

#include <cstdio>
#include <ctime>

std::string dng_date_time_info::iso_8601() const
{
    if (!is_valid())
        return {};
    char text[40];
    int n = std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02u", year, month, day, hour, minute, second);
    // A failed first format (n not positive) gets no zone suffix. An offset of zero prints "Z".
    // Otherwise the sign is printed, then hours and minutes of the absolute offset: -330 gives
    // "-05:30".
    if (zone_minutes != zone_none && n > 0) {
        if (zone_minutes == 0) {
            std::snprintf(text + n, sizeof text - size_t(n), "Z");
        } else {
            const int32_t a = zone_minutes < 0 ? -zone_minutes : zone_minutes;
            std::snprintf(text + n, sizeof text - size_t(n), "%c%02d:%02d", zone_minutes < 0 ? '-' : '+', int(a / 60),
                          int(a % 60));
        }
    }
    return text;
}

dng_date_time_info dng_current_date_time()
{
    dng_date_time_info info;
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // If local time cannot be had, the default record is returned, with year 0, which is_valid
    // rejects.
    if (!localtime_r(&now, &local))
        return info;
    info.year = uint32_t(local.tm_year + 1900);
    info.month = uint32_t(local.tm_mon + 1);
    info.day = uint32_t(local.tm_mday);
    info.hour = uint32_t(local.tm_hour);
    info.minute = uint32_t(local.tm_min);
    // A leap second of 60 is stored as 59.
    info.second = uint32_t(local.tm_sec > 59 ? 59 : local.tm_sec);
    // tm_gmtoff is in seconds east of UTC, so 19800 becomes 330 minutes.
    info.zone_minutes = int32_t(local.tm_gmtoff / 60);
    return info;
}
